// The typed order of a relation's rows.
//
// RowSorter sorts rows into exactly the order that repeated selection of
// the first greatest row gives (selection_order in order_rule.h, rendezes()
// in datatable.h), in O(n log n) plus the work for ties (tie_rule.h). It
// promises: the rows it leaves are the rows it was given, in that order,
// each row's values in column order. It requires: at most 2^32 - 1 rows.
// The views that cells return point into the cells or their arenas; the
// sorter keeps no view after it returns.
//
// It is a set of strategies, one file each, and sort_block_ends() is the one
// place that chooses among them; its comment lists the order in which they
// are tried.
#ifndef RELJOIN_ROW_SORTER_H_
#define RELJOIN_ROW_SORTER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "order_rule.h"
#include "sort_options.h"

namespace reljoin {

// A relation's rows when the sorts put off at its block ends are due.
struct BlockEnds {
  // The rows, one after the other, each one value per column: sorted where
  // they stand, taken and handed back, or overwritten by their sorted copy.
  UninitVector<Cell>& cells;
  size_t rows;    // the rows in `cells`
  size_t sorted;  // rows [0, sorted) stand as the latest sort left them
  // The sorts put off, each as the number of rows it sorts, ascending; a
  // count repeats for a block without rows. Not empty.
  const std::vector<size_t>& sort_ends;
  // Whether some "int" value is not written as its number, so that rows
  // that differ can tie. Asked at most once, and only where it matters.
  std::function<bool()> odd_numbers;
};

class RowSorter {
 public:
  // The strategy that a sort took in the end.
  enum class Strategy {
    kNothing,  // nothing was due to move
    kReplay,   // the sorts replayed one by one (block_replay.h)
    kInOrder,  // the rows stood in order already (in_order.h)
    kBuckets,  // sorted in buckets, in place (buckets.h)
    kScatter,  // copied to their places by first key (scatter.h)
    kRanges,   // copied in first-column order (range_sort.h)
  };

  // Rows of one relation, whose columns are "int" where `is_int` says.
  explicit RowSorter(std::vector<uint8_t> is_int,
                     const SortOptions& options = {});
  RowSorter(std::vector<uint8_t> is_int, Workers* workers);

  // Puts rows [0, sort_ends.back()) of `job` in the order that a sort at
  // each of the block ends would have left them, each sort running from the
  // order the last one left (rows [0, sorted) as the latest sort before
  // left them). The rows behind sort_ends.back() stay as they are.
  void sort_block_ends(BlockEnds& job);

  // One sort of the `n` rows in `rows`, which it takes: rows in order
  // already are handed back as they are, without a copy; others are
  // sorted, and the memory of `rows` goes back as they are copied.
  UninitVector<Cell> sort_rows(UninitVector<Cell> rows, size_t n);

  Strategy last_strategy() const { return last_; }
  // Whether the last sort copied its rows to their places as it read them,
  // giving their memory back in whole pages.
  bool copied_in_places() const { return last_ == Strategy::kScatter; }
  // Whether the last sort sorted its rows in buckets.
  bool sorted_in_buckets() const { return last_ == Strategy::kBuckets; }

 private:
  // Puts `sorted`, the sorted rows [0, end), in place of those rows.
  static void place(BlockEnds& job, UninitVector<Cell>& sorted, size_t end);

  const std::vector<uint8_t> is_int_;   // per column: whether it is "int"
  const SortOptions options_;           // how the sorts go about their work
  const size_t width_;                  // values per row
  Strategy last_ = Strategy::kNothing;  // what the last sort did
};

}  // namespace reljoin

#endif  // RELJOIN_ROW_SORTER_H_
