// The sorts that a relation puts off at its block ends, replayed.
#ifndef RELJOIN_BLOCK_REPLAY_H_
#define RELJOIN_BLOCK_REPLAY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "cell.h"

namespace reljoin {

class Workers;

// The rows [0, sort_ends.back()) of a relation, `width` cells each at
// `cells`, as the sorts at sort_ends would have left them, one row after
// the other. Sort j sorts rows [0, sort_ends[j]) from the order sort j - 1
// left them in; the rows stand as they did before sort 0. The counts
// ascend, and may repeat: a block without rows. "int" columns are where
// `is_int` says. The sorts of many rows run on `workers`, if given, as
// RowSorter's with `least_range_rows` do. REQUIRES: sort_ends.back() rows
// at `cells`.
BigVector<Cell> replay_block_sorts(const Cell* cells, size_t width,
                                   const std::vector<uint8_t>& is_int,
                                   const std::vector<size_t>& sort_ends,
                                   Workers* workers, size_t least_range_rows);

}  // namespace reljoin

#endif  // RELJOIN_BLOCK_REPLAY_H_
