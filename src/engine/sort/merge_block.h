// Strategy "merging a new block": where no two different rows tie (every
// "int" value written as its number), the rows that a sort left sorted and
// the rows added since, sorted on their own, are merged: the selection of
// the merged rows keeps both orders.
#ifndef RELJOIN_MERGE_BLOCK_H_
#define RELJOIN_MERGE_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "cell.h"

namespace reljoin {

// Merges `added_rows` rows at `added`, sorted, into `sorted_rows` rows at
// `sorted`, sorted, by the refined order (compare_rows in order_rule.h) of
// rows whose columns are "int" where `is_int` says: an old row goes before
// a new one unless the new one is less. REQUIRES: no two different rows
// tie. RendezesTest.BlockAfterBlockMatchesSelectionSort holds it to the
// selection.
UninitVector<Cell> merge_block(const Cell* sorted, size_t sorted_rows,
                               const Cell* added, size_t added_rows,
                               const std::vector<uint8_t>& is_int);

}  // namespace reljoin

#endif  // RELJOIN_MERGE_BLOCK_H_
