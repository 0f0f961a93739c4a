// The rows that the sort has copied, read through plain values, and their
// refined comparison from a column on.
#ifndef RELJOIN_COPIED_ROWS_H_
#define RELJOIN_COPIED_ROWS_H_

#include <cstdint>

#include "cell.h"
#include "order_rule.h"
#include "sort_entry.h"

namespace reljoin {

// The copied rows, read through plain values: the entries that the sort
// writes could otherwise alias the sorter's members, which the compiler
// would then read again after every write.
struct CopiedRows {
  const Cell* cells;
  size_t width;
  const uint8_t* is_int;

  const Cell& cell(RowId r, size_t k) const {
    return cells[size_t{r} * width + k];
  }

  // Refined order (compare_rows in order_rule.h) of rows that agree on the
  // columns before `k`: by number and then by text in "int" columns, by
  // text elsewhere; it never ties rows that differ. `numbers_equal`: their
  // numbers in column k are known equal.
  int compare_from(RowId a, RowId b, size_t k, bool numbers_equal) const {
    for (; k < width; ++k, numbers_equal = false) {
      const Cell& x = cell(a, k);
      const Cell& y = cell(b, k);
      if (const int c = compare_values(x, y, is_int[k] && !numbers_equal);
          c != 0) {
        return c;
      }
    }
    return 0;
  }

  // The first column from `k` on at which two such rows' texts differ, and
  // whether it is a joint: an "int" column where the numbers are equal (a
  // tie of row_less in order_rule.h). RendezesTest.MatchesSelectionSort*
  // hold both to the rule.
  size_t first_difference(RowId a, RowId b, size_t k, bool numbers_equal,
                          bool& joint) const {
    size_t known_column = width;  // nothing known of row a
    int32_t known = 0;
    return first_difference(a, b, k, numbers_equal, joint, known_column, known);
  }

  // first_difference(), where `known` is row a's number in column
  // `known_column` when that is below the width; both are then set for
  // row b, the number kept where it was read. For neighbours taken in
  // turn, which often differ first in the same column.
  size_t first_difference(RowId a, RowId b, size_t k, bool numbers_equal,
                          bool& joint, size_t& known_column,
                          int32_t& known) const {
    for (; k < width; ++k, numbers_equal = false) {
      const Cell& x = cell(a, k);
      const Cell& y = cell(b, k);
      if (x != y) {
        if (is_int[k] && !numbers_equal) {
          const int32_t then = known_column == k ? known : x.number();
          known = y.number();
          known_column = k;
          joint = then == known;
        } else {
          joint = is_int[k] && numbers_equal;
          known_column = width;
        }
        return k;
      }
    }
    // Row b is row a again: what is known of a holds for b.
    joint = false;
    return width;
  }
};

}  // namespace reljoin

#endif  // RELJOIN_COPIED_ROWS_H_
