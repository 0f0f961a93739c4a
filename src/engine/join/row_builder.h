// The rows of a join's result, written as the pairs are found: on the
// workers, in rounds, each range of left rows into a region of its own.
#ifndef RELJOIN_ROW_BUILDER_H_
#define RELJOIN_ROW_BUILDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "datatable.h"
#include "result_columns.h"
#include "step_size.h"
#include "workers.h"

namespace reljoin {

// Where the values of a result row come from.
struct RowLayout {
  RowLayout(const ResultColumns& columns, const DataTable& left,
            const DataTable& right)
      : RowLayout(columns, left, right.cells(), right.column_count()) {}
  // Right rows that are `rw` cells apart from `right` on.
  RowLayout(const ResultColumns& columns, const DataTable& left,
            const Cell* right, size_t rw)
      : left(left.cells()),
        right(right),
        lw(left.column_count()),
        rw(rw),
        width(columns.source.size()),
        source(columns.source.data()) {}
  const Cell* left;
  const Cell* right;
  size_t lw;
  size_t rw;  // cells from one right row to the next
  size_t width;
  // Entry k: where the k-th result column comes from.
  const ValueSource* source;
};

// The rows that one task finds, in the nested loop's order: the first ones
// in a region of the result's cells set aside for the task, the others,
// if more come, in a spill of its own.
class RowWriter {
 public:
  RowWriter(const RowLayout& layout, Cell* region, size_t region_rows)
      : layout_(&layout), region_(region), region_rows_(region_rows) {}

  // Adds the row of left row `l` and right row `r`.
  void add(size_t l, size_t r) {
    const RowLayout& layout = *layout_;
    const size_t width = layout.width;
    Cell* to;
    if (rows_ < region_rows_) {
      to = region_ + rows_ * width;
    } else {
      check_row_count(rows_ + 1);
      spill_.resize(spill_.size() + width);
      to = spill_.data() + spill_.size() - width;
    }
    const Cell* const from[2] = {layout.left + l * layout.lw,
                                 layout.right + r * layout.rw};
    const ValueSource* const source = layout.source;
    for (size_t k = 0; k < width; ++k) {
      to[k] = from[source[k].right][source[k].column];
    }
    ++rows_;
  }

  size_t rows() const { return rows_; }
  const Cell* region() const { return region_; }
  Cell* region() { return region_; }
  size_t region_rows() const { return std::min(rows_, region_rows_); }
  size_t region_size() const { return region_rows_; }
  const UninitVector<Cell>& spill() const { return spill_; }

 private:
  const RowLayout* layout_;
  Cell* region_;
  size_t region_rows_;
  size_t rows_ = 0;
  UninitVector<Cell> spill_;
};

// The number of ranges of `rows` left rows that the join's tasks take: one
// without other workers, else a few per worker, of some thousand rows at
// least. The rows found do not depend on it.
size_t range_count(size_t rows, const Workers& workers);

// The sum (saturated) of count(begin, end) over the range_count() ranges of
// `rows` left rows, each counted on `workers`.
template <class Count>
size_t count_in_ranges(size_t rows, Workers& workers, Count count) {
  const size_t ranges = range_count(rows, workers);
  std::vector<size_t> counts(ranges, 0);
  workers.run(ranges, [&](size_t t) {
    counts[t] = count(rows * t / ranges, rows * (t + 1) / ranges);
  });
  size_t total = 0;
  for (const size_t c : counts) total = saturating_sum(total, c);
  return total;
}

// The number of rounds that a join which consumes its inputs cuts its left
// rows into: after each round the memory of the input rows that no later
// round reads moves to the result's rows, or goes back to the system, while
// the result's rows grow. Many enough that a round's rows are a small part
// of the result, few enough that a round's ranges keep the workers busy.
size_t round_count(size_t left_rows);

// Moves the mover's pages to the regions of writers [first, end), which
// have written nothing yet, from `placed` on (the end of the pages moved
// before, which `placed` is moved on to): to the part of each region that
// it is expected to fill, going by how much of their regions the writers
// before `first` filled, the earliest first. Regions filled up to their
// ends join the next ones, so that huge pages can span them.
//
// Pages moved ahead of the round under way keep memory in use that the
// consumed rows held before, no more; a region filled less than expected
// keeps pages that it does not use until the result is done.
void fill_regions(std::vector<RowWriter>& writers, size_t first, size_t end,
                  size_t width, PageMover& mover, Cell*& placed);

// Builds the result's rows: the left rows are cut into `rounds` rounds, one
// after the other, and each round into ranges that run at once on
// `workers`; `each(begin, end, writer)` adds the rows of left rows [begin,
// end) to the writer, in the nested loop's order. Before each round but the
// first, `between(done, mover)` is called with the number of left rows
// done, and may hand the input rows that no later round reads to the mover:
// their memory moves to the parts of the round's regions that it is
// expected to write, and what is left over goes back to the system. Each
// range gets `per_row` rows set aside for every left row, in one array:
// where none spills, the ranges' rows only close up in place.
template <class Each, class Between>
void build_rows(const RowLayout& layout, size_t left_rows, size_t per_row,
                size_t rounds, Workers& workers, Each each, Between between,
                UninitVector<Cell>& cells, size_t& rows) {
  const size_t width = layout.width;
  // begin[t], begin[t + 1]: the left rows of task t; round j runs tasks
  // [round_first[j], round_first[j + 1]).
  std::vector<size_t> begin{0};
  std::vector<size_t> round_first{0};
  for (size_t j = 0; j < rounds; ++j) {
    const size_t from = left_rows * j / rounds;
    const size_t rows_of_round = left_rows * (j + 1) / rounds - from;
    const size_t ranges = range_count(rows_of_round, workers);
    for (size_t t = 1; t <= ranges; ++t) {
      begin.push_back(from + rows_of_round * t / ranges);
    }
    round_first.push_back(begin.size() - 1);
  }
  const size_t tasks = begin.size() - 1;
  UninitVector<Cell> out;
  // Set aside, not written: only the rows written take memory.
  out.resize(checked_product(checked_product(left_rows, per_row), width));
  std::vector<RowWriter> writers;
  writers.reserve(tasks);
  for (size_t t = 0; t < tasks; ++t) {
    writers.emplace_back(layout, out.data() + begin[t] * per_row * width,
                         (begin[t + 1] - begin[t]) * per_row);
  }
  PageMover mover;
  Cell* placed = out.data();  // pages were moved up to here
  for (size_t j = 0; j < rounds; ++j) {
    const size_t first = round_first[j];
    if (j > 0) {
      between(begin[first], mover);
      fill_regions(writers, first, tasks, width, mover, placed);
      mover.release();
    }
    workers.run(round_first[j + 1] - first, [&](size_t i) {
      const size_t t = first + i;
      each(begin[t], begin[t + 1], writers[t]);
    });
  }
  size_t total = 0;
  bool spilled = false;
  for (const RowWriter& w : writers) {
    total += w.rows();
    spilled = spilled || !w.spill().empty();
  }
  check_row_count(total);
  if (!spilled) {
    size_t at = 0;
    for (const RowWriter& w : writers) {
      const size_t n = w.rows() * width;
      if (w.region() != out.data() + at) {
        std::memmove(static_cast<void*>(out.data() + at), w.region(),
                     n * sizeof(Cell));
      }
      at += n;
    }
    out.resize(at);
  } else {
    UninitVector<Cell> all;
    all.reserve(checked_product(total, width));
    for (const RowWriter& w : writers) {
      all.insert(all.end(), w.region(), w.region() + w.region_rows() * width);
      all.insert(all.end(), w.spill().begin(), w.spill().end());
    }
    out.swap(all);
  }
  cells.swap(out);
  rows = total;
}

// Every left row in [begin, end) with every right row, in the nested
// loop's order.
void all_pairs(size_t begin, size_t end, size_t right_rows, RowWriter& out);

}  // namespace reljoin

#endif  // RELJOIN_ROW_BUILDER_H_
