#include "row_sorter.h"

namespace reljoin {

BigVector<Cell> RowSorter::sort_rows(BigVector<Cell> rows, size_t n) {
  check_row_count(n);
  copied_in_places_ = false;
  sorted_in_buckets_ = false;
  if (width_ == 0) return {};
  const Cell* const cells = rows.data();
  const size_t width = width_;
  auto source = [cells, width](RowId r, size_t k) -> const Cell& {
    return cells[size_t{r} * width + k];
  };
  if (in_order(n, source)) return rows;
  sorted_in_buckets_ = sort_in_buckets(rows, n);
  if (sorted_in_buckets_) return rows;
  const bool first_pass = sort_by_first_column(n, source);
  copied_in_places_ = first_pass && scatter_rows(rows);
  if (!copied_in_places_) {
    copy_in_entry_order(source);
    BigVector<Cell>().swap(rows);
  }
  return sort_copied(first_pass);
}

}  // namespace reljoin
