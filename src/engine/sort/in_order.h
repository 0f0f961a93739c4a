// Strategy "in order already": rows that each follow the row before them
// stay as they are. No row then ties with one it differs from, so the
// selection keeps their order, and identical rows look the same in any
// order. A join's rows often come this way.
#ifndef RELJOIN_IN_ORDER_H_
#define RELJOIN_IN_ORDER_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "ranges.h"
#include "tuning.h"

namespace reljoin {

// Whether rows [first, end) each follow the row before them: at the first
// column where their texts differ, the later row is greater (row_less in
// order_rule.h, with different texts of one number not following). Rows
// are read through `source(r, k)`, a const Cell&. Checked on this thread;
// stops early once `stop` is set, when its answer no longer counts.
// REQUIRES: first >= 1. These tests hold it to the rule:
//   SortRowsTest.NumbersKeptAcrossNeighboursSortAsTheSelection
//   RendezesTest.MatchesSelectionSort*
template <class CellOf>
bool rows_follow(CellOf source, size_t width, const uint8_t* is_int,
                 size_t first, size_t end, const std::atomic<bool>& stop) {
  // Where the first column is "int", its number is read once a row and
  // kept for the comparison with the next row.
  const bool first_int = is_int[0] != 0;
  int32_t before =
      first_int ? source(static_cast<RowId>(first - 1), 0).number() : 0;
  // Elsewhere the number of the row before in column `known_column`, when
  // the two rows before it differed first there: rows often differ first
  // in the same column, as a join's result does within its first key.
  size_t known_column = width;
  int32_t known = 0;
  for (size_t r = first; r < end; ++r) {
    if (r % tuning::kStopCheckRows == 0 &&
        stop.load(std::memory_order_relaxed)) {
      break;
    }
    for (size_t k = 0; k < width; ++k) {
      const Cell& x = source(static_cast<RowId>(r - 1), k);
      const Cell& y = source(static_cast<RowId>(r), k);
      if (x == y) continue;
      if (k == 0 && first_int) {
        const int32_t now = y.number();
        if (before >= now) return false;
        before = now;
        known_column = width;
      } else if (is_int[k]) {
        const int32_t then = known_column == k ? known : x.number();
        const int32_t now = y.number();
        if (then >= now) return false;
        known_column = k;
        known = now;
      } else {
        if (x.compare(y) > 0) return false;
        known_column = width;
      }
      break;
    }
  }
  return true;
}

// Whether each of the `n` rows follows the one before it or equals it in
// every text, checked in ranges of rows on the workers that `split` names,
// each row against the one before it, the first row of a range too; a row
// out of order stops them all.
template <class CellOf>
bool in_order(size_t n, CellOf source, size_t width, const uint8_t* is_int,
              const WorkSplit& split) {
  if (n < 2 || width == 0) return true;
  std::atomic<bool> out_of_order{false};
  run_ranges(
      n, split.ranges(n, tuning::kSortRangesPerWorker), split.workers,
      [&](size_t, size_t begin, size_t end) {
        if (!rows_follow(source, width, is_int, std::max<size_t>(begin, 1), end,
                         out_of_order)) {
          out_of_order.store(true, std::memory_order_relaxed);
        }
      });
  return !out_of_order.load();
}

}  // namespace reljoin

#endif  // RELJOIN_IN_ORDER_H_
