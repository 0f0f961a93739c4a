#include <algorithm>
#include <vector>

#include "row_sorter.h"

namespace reljoin {

size_t RowSorter::scatter_ranges() const {
  if (workers_ == nullptr || n_ < 2 * least_range_rows_) return 1;
  return std::min<size_t>(n_ / least_range_rows_, workers_->count());
}

bool RowSorter::scatter_rows(BigVector<Cell>& source) {
  const size_t n = n_;
  const size_t width = width_;
  SortEntry* const entries = entries_.data();
  // Each range of rows writes one stream of places per key, and each
  // stream holds a page that it has written only a part of. A key is
  // numbered in a byte.
  const size_t ranges = scatter_ranges();
  const size_t bytes = n * width * sizeof(Cell);
  const size_t most_keys =
      std::min<size_t>(256, bytes / 4 / ranges / page_bytes_);
  if (most_keys == 0) return false;
  // run_begin[j]: the first entry with the j-th least key; then n.
  std::vector<size_t> run_begin = {0};
  for (size_t i = 1; i < n; ++i) {
    if (key_of(entries[i]) == key_of(entries[i - 1])) continue;
    if (run_begin.size() == most_keys) return false;
    run_begin.push_back(i);
  }
  if (run_begin.size() > most_keys) return false;
  const size_t keys = run_begin.size();
  run_begin.push_back(n);

  // The rows of a key stand in their current order among its entries
  // (the radix sort is stable): the rows of range t with key j go to the
  // places from at[t][j] on, one after the other.
  std::vector<std::vector<size_t>> at(ranges, std::vector<size_t>(keys));
  for (size_t t = 0; t < ranges; ++t) {
    const size_t first_row = n * t / ranges;
    for (size_t j = 0; j < keys; ++j) {
      at[t][j] = static_cast<size_t>(
          std::partition_point(
              entries + run_begin[j], entries + run_begin[j + 1],
              [first_row](SortEntry e) { return row_of(e) < first_row; }) -
          entries);
    }
  }
  // Each row's key number; the entries number the places.
  BigVector<uint8_t> key_number(n);
  uint8_t* const key_of_row = key_number.data();
  in_ranges(n, [&](size_t begin, size_t end) {
    size_t j = static_cast<size_t>(
                   std::upper_bound(run_begin.begin(), run_begin.end(), begin) -
                   run_begin.begin()) -
               1;
    for (size_t i = begin; i < end; ++i) {
      while (run_begin[j + 1] == i) ++j;
      key_of_row[row_of(entries[i])] = static_cast<uint8_t>(j);
      entries[i] = (entries[i] & ~uint64_t{0xffffffff}) | i;
    }
  });

  BigVector<Cell> rows;
  // Set aside, not written: each row is written once, at its place.
  rows.resize(n * width);
  const Cell* const from = source.data();
  Cell* const to = rows.data();
  // Rows a range copies between two looks at the memory it can give back.
  const size_t step = std::max<size_t>(1, page_bytes_ / (width * sizeof(Cell)));
  auto copy_range = [&](size_t t) {
    const size_t begin = n * t / ranges;
    const size_t end = n * (t + 1) / ranges;
    // On this thread's stack: the ranges' places change at every row.
    size_t place[256];
    std::copy(at[t].begin(), at[t].end(), place);
    // The bytes from here to the row under way are read no more; the
    // pages of the range before are not this range's to give back.
    const char* const start =
        reinterpret_cast<const char*>(from + begin * width);
    const char* released = start;
    for (size_t r = begin; r < end;) {
      const size_t stop = std::min(end, r + step);
      for (; r < stop; ++r) {
        std::copy_n(from + r * width, width,
                    to + place[key_of_row[r]]++ * width);
      }
      const char* const passed =
          reinterpret_cast<const char*>(from + stop * width);
      release_consumed(released, passed);
      // A page that the next call finishes begins at most a page before.
      const uintptr_t page_start =
          reinterpret_cast<uintptr_t>(passed) & ~(kLargeBlock - 1);
      released = std::max(start, reinterpret_cast<const char*>(page_start));
    }
  };
  if (ranges == 1) {
    copy_range(0);
  } else {
    workers_->run(ranges, copy_range);
  }
  BigVector<Cell>().swap(source);
  rows_.swap(rows);
  return true;
}

}  // namespace reljoin
