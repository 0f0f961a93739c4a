#include "resorted_cluster.h"

#include <algorithm>

#include "in_order.h"
#include "order_rule.h"
#include "range_sort.h"
#include "tuning.h"

namespace reljoin {

namespace {

// Clusters of up to this many rows are sorted by the selection itself.
constexpr size_t kFewRows = tuning::kFewClusterRows;

}  // namespace

void ResortedCluster::sort(size_t times) {
  const size_t rows = rows_.size() / width_;
  if (rows < 2) return;
  bool have_earlier = false;
  for (size_t done = 0; done < times;) {
    sort_once(rows);
    ++done;
    if (sorted_ == rows_) return;  // every further sort keeps it
    if (have_earlier && sorted_ == earlier_) {
      // From here the order alternates between the last two.
      if ((times - done) % 2 == 0) rows_.swap(sorted_);
      return;
    }
    earlier_.swap(rows_);
    rows_.swap(sorted_);
    have_earlier = true;
  }
}

// A few rows go through the repeated selection itself, which costs less
// than setting up the sort.
void ResortedCluster::sort_once(size_t rows) {
  if (rows > kFewRows) {
    const RowCells cluster{rows_.data(), width_};
    if (in_order(rows, cluster, width_, is_int_.data(), split_)) {
      sorted_ = rows_;
    } else {
      sorted_ = RangeSorter(is_int_, split_, {}).sort_copy(rows, cluster);
    }
    return;
  }
  const Cell* const row = rows_.data();
  const uint8_t* const is_int = is_int_.data();
  const size_t width = width_;
  size_t order[kFewRows];
  selection_order(
      rows,
      [&](size_t x, size_t y) {
        return row_less(row + x * width, row + y * width, width, is_int);
      },
      order);
  sorted_.resize(rows * width);
  for (size_t i = 0; i < rows; ++i) {
    std::copy_n(row + order[i] * width, width,
                sorted_.begin() + static_cast<ptrdiff_t>(i * width));
  }
}

}  // namespace reljoin
