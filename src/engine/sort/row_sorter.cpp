#include "row_sorter.h"

#include <algorithm>
#include <utility>

#include "block_replay.h"
#include "buckets.h"
#include "in_order.h"
#include "merge_block.h"
#include "range_sort.h"
#include "scatter.h"
#include "sort_entry.h"

namespace reljoin {

RowSorter::RowSorter(std::vector<uint8_t> is_int, const SortOptions& options)
    : is_int_(std::move(is_int)), options_(options), width_(is_int_.size()) {}

RowSorter::RowSorter(std::vector<uint8_t> is_int, Workers* workers)
    : RowSorter(std::move(is_int), SortOptions{.workers = workers}) {}

// The strategies, tried in this order:
//  1. Nothing moves: fewer than two rows, rows without values, or, where
//     only identical rows tie, no row added since the latest sort.
//  2. Several sorts put off while rows that differ can tie: they are
//     replayed (block_replay.h).
//  3. Rows added behind sorted ones while only identical rows tie: the new
//     rows are sorted on their own (4 to 7) and merged in (merge_block.h).
//  4. Rows in order already stay as they are (in_order.h).
//  5. Rows the sort may take, many and of many first keys, while only
//     identical rows tie: sorted in buckets in place (buckets.h).
//  6. Rows the sort may take, of few first keys: after a first pass by the
//     first column, copied to their places (scatter.h) and sorted by
//     ranges (range_sort.h).
//  7. Else after the first pass copied in its order and sorted by ranges.
void RowSorter::sort_block_ends(BlockEnds& job) {
  check_row_count(job.rows);
  last_ = Strategy::kNothing;
  const size_t end = job.sort_ends.back();
  if (end < 2 || width_ == 0) return;
  // A single sort of rows that none stand sorted runs from the rows as they
  // stand either way, and needs no look at the numbers.
  const bool one_sort_of_all = job.sort_ends.size() == 1 && job.sorted == 0;
  const bool plain = !one_sort_of_all && !job.odd_numbers();
  if (plain && end == job.sorted) return;
  if (!plain && job.sort_ends.size() > 1) {
    last_ = Strategy::kReplay;
    UninitVector<Cell> sorted = replay_block_sorts(
        job.cells.data(), width_, is_int_, job.sort_ends, options_.split());
    place(job, sorted, end);
    return;
  }
  const size_t first = plain ? job.sorted : 0;
  const size_t n = end - first;
  // Rows the sort may take: all of them, none merged with.
  const bool taken = first == 0 && end == job.rows;
  const RowCells rows{job.cells.data() + first * width_, width_};
  UninitVector<Cell> sorted;
  if (in_order(n, rows, width_, is_int_.data(), options_.split())) {
    last_ = Strategy::kInOrder;
    if (taken) return;
    sorted.assign(rows.cells, rows.cells + checked_product(n, width_));
  } else if (taken && sort_in_buckets(job.cells, n, is_int_, options_)) {
    last_ = Strategy::kBuckets;
    return;
  } else {
    RangeSorter sorter(is_int_, options_.split(), {});
    const bool first_pass = sorter.sort_by_first_column(n, rows);
    UninitVector<Cell> copy;
    if (taken && first_pass &&
        scatter_rows(job.cells, width_, sorter.entries(), copy, options_)) {
      last_ = Strategy::kScatter;
      sorter.adopt_copied(copy);
    } else {
      last_ = Strategy::kRanges;
      sorter.copy_in_entry_order(rows);
      if (taken) UninitVector<Cell>().swap(job.cells);
    }
    sorted = sorter.sort_copied(first_pass);
  }
  if (first > 0) {
    sorted = merge_block(job.cells.data(), first, sorted.data(), n, is_int_);
  }
  place(job, sorted, end);
}

void RowSorter::place(BlockEnds& job, UninitVector<Cell>& sorted, size_t end) {
  if (end == job.rows) {
    job.cells.swap(sorted);
  } else {
    std::copy(sorted.begin(), sorted.end(), job.cells.begin());
  }
}

UninitVector<Cell> RowSorter::sort_rows(UninitVector<Cell> rows, size_t n) {
  const std::vector<size_t> one_sort = {n};
  BlockEnds job{rows, n, 0, one_sort, [] { return false; }};
  sort_block_ends(job);
  return rows;
}

}  // namespace reljoin
