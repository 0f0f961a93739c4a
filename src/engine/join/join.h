// The natural join of two relations.
//
// join_relations() promises the rows of left x right whose shared columns
// (same name) hold the same texts, or every pair when no column is shared,
// in the order of the nested loop (left rows in stored order, each with the
// right rows in stored order), then sorted as rendezes() sorts. The
// result's columns are the left ones and the right ones not shared, built
// straight from the two schemas; as declared columns they stand in that
// order (the left ones in name order, then the right ones), which is how
// insert() reads a later row of the result. The result is named "result"
// and keeps the inputs' arenas alive, so that none of its values dangles
// when the inputs go. Neither input changes.
//
// How: where the shared columns come first in both relations, with the
// same types, and both stand in their order (as sorted relations do unless
// a key column holds a number written two ways), one walk along both finds
// the pairs. Otherwise the right relation is indexed by the hash of its key
// texts (KeyIndex), and every left row probes it, the reads of each probe
// asked for some rows ahead. Each pair's values are copied into the
// result's rows as it is found; then the inputs are no longer read, and
// the rows are sorted (row_sorter.h), which leaves rows that come in order
// where they are.
#ifndef RELJOIN_JOIN_H_
#define RELJOIN_JOIN_H_

#include <cstddef>
#include <functional>

#include "datatable.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

// The natural join of `left` and `right` (above). `copied()` is called
// once the result no longer reads the inputs' rows, so that a caller that
// needs them no more can free them then. Parts of the join may run on
// `workers`.
DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied, Workers& workers);

// join_relations() of two relations that are not needed afterwards: their
// rows are freed as soon as the result has copied its values, and the
// result takes over the left columns and the arenas of both instead of
// copying them. Before that, the left rows are taken in rounds, and after
// each round the memory of the input rows that no later round reads moves
// to the result's rows about to be written or goes back to the system
// (PageMover in big_memory.h), so that the result's rows grow while the
// inputs shrink. A right relation that the key index copies is freed as
// soon as the copy is made, before the result's rows are set aside. Both are
// left without columns and rows. A chain of joins that passes its result on
// this way pays at each step for the columns it adds, not for all the
// columns so far.
//
// A key index of at least `least_index_rows` right rows is built on the
// workers, when there are several (KeyIndex).
DataTable join_relations(DataTable&& left, DataTable&& right, Workers& workers,
                         size_t least_index_rows = tuning::kLeastIndexRows);

}  // namespace reljoin

#endif  // RELJOIN_JOIN_H_
