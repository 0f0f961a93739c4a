// Strategy "ranges": rows sorted by the refined order (order_rule.h) a part
// at a time, and the ties then interleaved by the tie rule (tie_rule.h).
//
// Every range of rows that agree so far is radix-sorted by a 32-bit key
// made of the next part (a column's number, or the next four bytes of its
// text), and the runs of equal keys go on with the part after. Small
// ranges, and texts that agree on a long start, are finished by comparing
// rows (range_finish.cpp). Meanwhile the places where adjacent rows first
// differ are recorded (tie_recorder.h), and the ties are resolved from
// them.
//
// The rows lie anywhere in memory, and reading them in sorted order would
// miss the cache at every row. So the first pass (all rows, by the first
// column) reads them where they are, and then they are copied in its
// order: every later step reads one range of neighbouring rows, and the
// last step moves rows only within their ranges. A range's rows stay in
// their current order there, since the radix sort is stable.
#ifndef RELJOIN_RANGE_SORT_H_
#define RELJOIN_RANGE_SORT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "ranges.h"
#include "sort_entry.h"
#include "tie_recorder.h"

namespace reljoin {

class RangeSorter {
 public:
  // What a sorter may leave out, and what it keeps.
  struct Mode {
    // Whether rows that differ may tie (in an "int" column): false leaves
    // the tie rule out, where the caller knows that only identical rows tie.
    bool ties = true;
    // Whether the scratch space outlives a sort, for the next one.
    bool keep_scratch = false;
  };

  // Rows whose columns are "int" where `is_int` says; the passes over many
  // rows run on the workers of `split`.
  RangeSorter(const std::vector<uint8_t>& is_int, const WorkSplit& split,
              Mode mode);

  // The first pass: numbers the entries of `n` rows and, when they are
  // many, sorts them by the first column. Returns whether it sorted.
  bool sort_by_first_column(size_t n, RowCells rows);
  // Copies the rows in the order of the entries, which then number them.
  void copy_in_entry_order(RowCells rows);
  // The entries of the first pass, for a copy made elsewhere (scatter.h),
  // which then numbers them and hands its rows to adopt_copied().
  UninitVector<SortEntry>& entries() { return entries_; }
  void adopt_copied(UninitVector<Cell>& rows) { rows_.swap(rows); }

  // The steps after the copy, on the copied rows; returns them sorted.
  // Nothing of the sort outlives it.
  UninitVector<Cell> sort_copied(bool first_pass);
  // The steps after the copy, the sorted rows written to `to`.
  void sort_copied_to(bool first_pass, Cell* to);
  // All steps for `n` rows that are not in order, read from `rows` and left
  // as they are; returns them sorted.
  UninitVector<Cell> sort_copy(size_t n, RowCells rows);

 private:
  // Entries [begin, end) agree on the columns before `column`, and on
  // `offset` bytes of its text: they wait for a radix pass by the next
  // part, or are finished.
  struct AgreeingRange {
    size_t begin, end;
    size_t column;
    size_t offset;  // text bytes of `column` known equal
    bool text;      // an "int" column's numbers are known equal
  };
  // A row of a range with its key for the range's column (finish_by_keys).
  struct Keyed {
    uint64_t key;
    RowId row;
  };
  // Whether a text of column `range.column` in a run goes on after the
  // four bytes from `range.offset`, and else whether all have one length.
  struct Lengths {
    bool longer, same;
  };

  // Sets the keys of the entries in [first, last) for `range`.
  void set_keys(SortEntry* first, SortEntry* last, const AgreeingRange& range,
                RowCells rows) const;
  // Sorts the ranges of the copied rows and moves the rows within them.
  void sort_ranges(bool first_pass);
  void add(const AgreeingRange& range);
  // Splits a radix-sorted range into its runs of equal keys, and those into
  // the ranges that go on; a long range in pieces on the workers.
  void split_runs(const AgreeingRange& range);
  // The runs of `range` that begin in [from, to): records their boundaries
  // and appends the ranges that go on to `found`, in order.
  void split_piece(const AgreeingRange& range, SortEntry* from, SortEntry* to,
                   std::vector<AgreeingRange>& found);
  void split_run(SortEntry* run, SortEntry* end, const AgreeingRange& range,
                 std::vector<AgreeingRange>& found);
  void split_by_length(SortEntry* run, SortEntry* end,
                       const AgreeingRange& range,
                       std::vector<AgreeingRange>& found);
  Lengths lengths(const SortEntry* run, const SortEntry* end,
                  const AgreeingRange& range) const;

  // Finishes a range that needs no radix pass (range_finish.cpp).
  bool finish(const AgreeingRange& range);
  bool finish_in_order(const AgreeingRange& range);
  // Records the boundaries before entries [from, to) of `range`, counted
  // from its start. REQUIRES: from >= 1, the tie recorder active.
  void record_boundaries(const AgreeingRange& range, size_t from, size_t to);
  void finish_by_comparing(const AgreeingRange& range);
  void finish_by_keys(const AgreeingRange& range);
  // The entry at `at` begins a part where the rows differ at `column`.
  void boundary(const SortEntry* at, size_t column, bool joint) {
    ties_.boundary(static_cast<size_t>(at - entries_.data()), column, joint);
  }

  // The number of ranges that a pass over `n` entries is cut into.
  size_t ranges(size_t n) const;
  // Runs f(t, begin, end) for the ranges of a pass over `n` entries.
  template <class F>
  void in_ranges(size_t n, F&& f) const {
    run_ranges(n, ranges(n), split_.workers, f);
  }

  const std::vector<uint8_t> is_int_;  // per column: whether it is "int"
  const WorkSplit split_;              // where the passes share out work
  const size_t width_;                 // values per row
  // Whether rows that differ can tie: then the tie recorder runs.
  const bool record_ties_;
  // Whether the scratch space outlives a sort, for the next one.
  const bool keep_scratch_;
  size_t n_ = 0;  // rows of the sort under way
  // A key and a row number per row; in the end the rows' sorted order.
  UninitVector<SortEntry> entries_;
  // Scratch space of the radix passes, as long as the longest range.
  UninitVector<SortEntry> buffer_;
  // The rows copied in the order of the first pass, moved into their final
  // order at the end.
  UninitVector<Cell> rows_;
  // The ranges that wait for a radix pass.
  std::vector<AgreeingRange> ranges_;
  // The ranges that each piece of a split found, kept for the next split.
  std::vector<std::vector<AgreeingRange>> found_;
  // Scratch space of finish_by_keys(), kept for the next range.
  std::vector<Keyed> keyed_;
  // Where adjacent rows first differ, for the tie rule.
  TieRecorder ties_;
};

}  // namespace reljoin

#endif  // RELJOIN_RANGE_SORT_H_
