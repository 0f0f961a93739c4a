/*
 * Merges two sorted arrays of rows in one pass over each, copying whole rows into a new vector and
 * leaving both inputs as they were.
 */
#include "merge_block.h"

#include "order_rule.h"

namespace reljoin {

UninitVector<Cell> merge_block(const Cell* sorted, size_t sorted_rows,
                               const Cell* added, size_t added_rows,
                               const std::vector<uint8_t>& is_int) {
  const size_t width = is_int.size();
  UninitVector<Cell> merged;
  merged.reserve(checked_product(sorted_rows + added_rows, width));
  const Cell* old_row = sorted;
  const Cell* const old_end = sorted + sorted_rows * width;
  auto append = [&](const Cell* row) {
    merged.insert(merged.end(), row, row + width);
  };
  for (const Cell* new_row = added; new_row < added + added_rows * width;
       new_row += width) {
    // Equal rows compare as 0, so the old ones go first: old 1, 3 and new 1, 2 give old 1, new 1,
    // new 2, old 3.
    while (old_row < old_end && compare_rows(old_row, new_row, is_int) <= 0) {
      append(old_row);
      old_row += width;
    }
    append(new_row);
  }
  for (; old_row < old_end; old_row += width) append(old_row);
  return merged;
}

}  // namespace reljoin
