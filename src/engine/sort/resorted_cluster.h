// Strategy "sort again": a cluster's rows sorted at each block end that
// brings it rows, one sort after the other, as the block ends did. Sorting
// a cluster again and again without new rows soon repeats (block_replay.h),
// so once an order comes back the rest follows from the number of sorts
// left. Each sort costs a sort of the cluster's rows: the replays of
// block_replay.h keep it for a few rows, the clusters they cannot take in
// closed form, and the one sort between two phases of a replay.
#ifndef RELJOIN_RESORTED_CLUSTER_H_
#define RELJOIN_RESORTED_CLUSTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "ranges.h"

namespace reljoin {

class ResortedCluster {
 public:
  // Rows of `width` cells, "int" where `is_int` says; a large sort shares
  // out as `split` says.
  ResortedCluster(size_t width, const std::vector<uint8_t>& is_int,
                  const WorkSplit& split)
      : width_(width), is_int_(is_int), split_(split) {}

  // The rows as they stand, one after the other: a row arrives at the end.
  UninitVector<Cell>& rows() { return rows_; }
  // `times` sorts, each from the order the last one left.
  void sort(size_t times);

 private:
  // One sort of the rows, into sorted_.
  void sort_once(size_t rows);

  const size_t width_;
  const std::vector<uint8_t>& is_int_;
  const WorkSplit split_;
  // The rows, and the orders of the last two sorts (kept to see the order
  // repeat).
  UninitVector<Cell> rows_, sorted_, earlier_;
};

}  // namespace reljoin

#endif  // RELJOIN_RESORTED_CLUSTER_H_
