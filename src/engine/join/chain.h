// The join chain: the relations joined from left to right, the first with
// the second, that result with the third, and so on.
//
// Joined one step at a time, a chain copies at each step every value of the
// rows so far: a chain of N relations of one row each copies about N^2 / 2
// values. Instead, the chain is cut into runs of steps that each join a
// relation sharing no column with the rows so far (a product), or a
// relation of at most one row (which keeps or drops each row so far, and
// adds the same values to every row kept). Such a run is the product of its
// relations, each cut down to the rows that the one-row relations' shared
// values keep, and is built in one pass. Other steps join as before
// (join.h).
//
// Built in one pass, the run's rows are sorted once, where each step would
// have sorted the rows it made. Both give the same rows in the same order
// when sorting has one outcome, which holds unless rows can tie without
// being equal: unless some "int" column holds two texts of one number (7 and
// 07). A run whose relations hold such a pair is joined step by step.
#ifndef RELJOIN_CHAIN_H_
#define RELJOIN_CHAIN_H_

#include <vector>

#include "datatable.h"
#include "workers.h"

namespace reljoin {

// The join chain of `relations`, as the steps of join_relations() (join.h)
// give it: the result has the same columns, and the same rows in the same
// order. The relations' rows are freed as soon as the result no longer
// needs them. A single relation is its own result. Parts may run on
// `workers`.
// REQUIRES: at least one relation.
DataTable join_left_to_right(std::vector<DataTable> relations,
                             Workers& workers);

}  // namespace reljoin

#endif  // RELJOIN_CHAIN_H_
