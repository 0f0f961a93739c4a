#include "scatter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ranges.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

namespace {

// The first entry of each key's run, in key order, then n; empty where the
// entries hold more than `most_keys` keys.
std::vector<size_t> key_runs(const SortEntry* entries, size_t n,
                             size_t most_keys) {
  std::vector<size_t> run_begin = {0};
  for (size_t i = 1; i < n; ++i) {
    if (key_of(entries[i]) == key_of(entries[i - 1])) continue;
    if (run_begin.size() == most_keys) return {};
    run_begin.push_back(i);
  }
  if (run_begin.size() > most_keys) return {};
  run_begin.push_back(n);
  return run_begin;
}

// Where range t of `ranges` equal ranges of rows puts its first row of the
// j-th key: at[t][j]. The rows of a key stand in their current order among
// its entries (the radix sort is stable), so range t's rows of key j go to
// the places from there on, one after the other.
std::vector<std::vector<size_t>> first_places(
    const SortEntry* entries, size_t n, const std::vector<size_t>& run_begin,
    size_t ranges) {
  const size_t keys = run_begin.size() - 1;
  std::vector<std::vector<size_t>> at(ranges, std::vector<size_t>(keys));
  for (size_t t = 0; t < ranges; ++t) {
    const size_t first_row = range_start(0, n, ranges, t);
    for (size_t j = 0; j < keys; ++j) {
      at[t][j] = static_cast<size_t>(
          std::partition_point(
              entries + run_begin[j], entries + run_begin[j + 1],
              [first_row](SortEntry e) { return row_of(e) < first_row; }) -
          entries);
    }
  }
  return at;
}

// Copies rows [begin, end) of `from` to their places in `to`, each row to
// the next place of its key from place[key] on, and gives back the pages
// of `from` that the copy has passed, `step` rows at a time.
void copy_to_places(const Cell* from, Cell* to, size_t width, size_t begin,
                    size_t end, const uint8_t* key_of_row, size_t* place,
                    size_t step) {
  // The bytes from here to the row under way are read no more; the pages
  // of the range before are not this range's to give back.
  const char* const start = reinterpret_cast<const char*>(from + begin * width);
  const char* released = start;
  for (size_t r = begin; r < end;) {
    const size_t stop = std::min(end, r + step);
    for (; r < stop; ++r) {
      std::copy_n(from + r * width, width, to + place[key_of_row[r]]++ * width);
    }
    const char* const passed =
        reinterpret_cast<const char*>(from + stop * width);
    release_consumed(released, passed);
    // A page that the next call finishes begins at most a page before.
    const uintptr_t page_start =
        reinterpret_cast<uintptr_t>(passed) & ~(kLargeBlock - 1);
    released = std::max(start, reinterpret_cast<const char*>(page_start));
  }
}

}  // namespace

bool scatter_rows(UninitVector<Cell>& source, size_t width,
                  UninitVector<SortEntry>& sorted_entries,
                  UninitVector<Cell>& rows, const SortOptions& options) {
  const size_t n = sorted_entries.size();
  SortEntry* const entries = sorted_entries.data();
  const WorkSplit split = options.split();
  // Each range of rows writes one stream of places per key, and each
  // stream holds a page that it has written only a part of. A key is
  // numbered in a byte.
  const size_t ranges = split.ranges(n, 1);
  const size_t page_bytes = std::max<size_t>(options.page_bytes, 1);
  const size_t bytes = n * width * sizeof(Cell);
  const size_t most_keys = std::min<size_t>(
      256, bytes / tuning::kScatterPartPageShare / ranges / page_bytes);
  if (most_keys == 0) return false;
  const std::vector<size_t> run_begin = key_runs(entries, n, most_keys);
  if (run_begin.empty()) return false;
  const std::vector<std::vector<size_t>> at =
      first_places(entries, n, run_begin, ranges);

  // Each row's key number; the entries number the places.
  UninitVector<uint8_t> key_number(n);
  uint8_t* const key_of_row = key_number.data();
  run_ranges(n, split.ranges(n, tuning::kSortRangesPerWorker), split.workers,
             [&](size_t, size_t begin, size_t end) {
               size_t j = static_cast<size_t>(
                              std::upper_bound(run_begin.begin(),
                                               run_begin.end(), begin) -
                              run_begin.begin()) -
                          1;
               for (size_t i = begin; i < end; ++i) {
                 while (run_begin[j + 1] == i) ++j;
                 key_of_row[row_of(entries[i])] = static_cast<uint8_t>(j);
                 entries[i] = with_row(entries[i], i);
               }
             });

  UninitVector<Cell> copy;
  // Set aside, not written: each row is written once, at its place.
  copy.resize(n * width);
  // Rows a range copies between two looks at the memory it can give back.
  const size_t step = std::max<size_t>(1, page_bytes / (width * sizeof(Cell)));
  run_ranges(n, ranges, split.workers, [&](size_t t, size_t begin, size_t end) {
    // On this thread's stack: the ranges' places change at every row.
    size_t place[256];
    std::copy(at[t].begin(), at[t].end(), place);
    copy_to_places(source.data(), copy.data(), width, begin, end, key_of_row,
                   place, step);
  });
  UninitVector<Cell>().swap(source);
  rows.swap(copy);
  return true;
}

}  // namespace reljoin
