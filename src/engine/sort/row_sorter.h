// The typed order of a relation's rows.
//
// RowSorter sorts rows into exactly the order that repeated selection of
// the first greatest row gives (rendezes() in datatable.h), in O(n log n)
// plus the work for ties (ties.h). It promises: the rows it returns are the
// rows it was given, in that order, each row's values in column order.
// It requires: at most 2^32 - 1 rows, and a source that stays valid until
// the rows are copied, which it tells by calling `release`. The views that
// cells return point into the cells or their arenas; the sorter keeps no
// view after it returns.
//
// How: rows that are in order already are only checked and copied.
// Otherwise rows are sorted by the refined order (in an "int" column by
// number and then by text; identical rows in reverse of their current
// order), a part of the rows at a time: every range of rows that agree so
// far is radix-sorted by a 32-bit key made of the next part (a column's
// number, or the next four bytes of its text), and the runs of equal keys
// go on with the part after. Small ranges, and texts that agree on a long
// start, are sorted by comparing rows. Meanwhile the places where adjacent
// rows first differ are recorded, and the ties are resolved from them.
//
// The rows lie anywhere in memory, and reading them in sorted order would
// miss the cache at every row. So the first pass (all rows, by the first
// column) reads them where they are, and then they are copied in its
// order: every later step reads one range of neighbouring rows, and the
// last step moves rows only within their ranges. A range's rows stay in
// their current order there, since the radix sort is stable.
//
// Rows that sort_rows() takes are copied the other way round where the
// first column holds few keys: each row, read in its current order, is
// written to its place, a few streams of places, and the rows' memory goes
// back to the system as the copy passes it. The rows and their copy are
// then never both whole.
//
// Many rows whose first column holds many keys are sorted by sort_rows() in
// buckets instead, in their own memory: the rows are moved in place into
// buckets of first-column keys, each key's rows in one bucket and the
// buckets in the typed order, and each bucket is sorted on its own, one
// bucket a worker. A bucket's rows are near each other, and its temporaries
// are a bucket long. Moving the rows by cycles does not keep their current
// order within a bucket, which only rows that tie without being identical
// would show: so the buckets are only taken where every "int" value is
// written as its number.
#ifndef RELJOIN_ROW_SORTER_H_
#define RELJOIN_ROW_SORTER_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string_view>
#include <vector>

#include "big_memory.h"
#include "bucket_moves.h"
#include "cell.h"
#include "order_rule.h"
#include "radix.h"
#include "sort_entry.h"
#include "tie_recorder.h"
#include "workers.h"

namespace reljoin {

// The fewest rows that a sort hands to a worker as one range: fewer would
// cost more to share out than they save.
constexpr size_t kLeastRangeRows = size_t{1} << 16;

// The fewest rows that sort_rows() sorts in buckets, and how many buckets.
constexpr size_t kLeastBucketRows = size_t{1} << 20;
constexpr size_t kBuckets = 32;
// The fewest distinct first-column keys in the sample for the buckets:
// rows of fewer keys are copied to their places by key, which costs less.
constexpr size_t kLeastBucketKeys = 257;

class RowSorter {
 public:
  // Rows of one relation, whose columns are "int" where `is_int` says.
  // The passes over at least twice `least_range_rows` rows are cut into
  // ranges of at least that many rows that `workers`, if given, take at
  // once; the order is the same. `page_bytes` is the memory that the
  // system hands out and takes back at once: sort_rows() writes its copy
  // in streams where their pages, written a part at a time, come to at
  // most a quarter of the rows' bytes.
  explicit RowSorter(std::vector<uint8_t> is_int, Workers* workers = nullptr,
                     size_t least_range_rows = kLeastRangeRows,
                     size_t page_bytes = kLargeBlock);

  // The rows in the order of repeated selection. `source(r, k)` gives row
  // r's value in column k (a const Cell&); rows are numbered in their
  // current order. Once the rows are copied, `source` is no longer read and
  // `release()` is called, so that the caller can free them. Returns the
  // values of the sorted rows, one row after the other.
  template <class CellOf, class Release>
  BigVector<Cell> sort(size_t n, CellOf source, Release release);

  // sort() of `n` rows that stand one after the other in `rows`, which it
  // takes: rows in order already are handed back as they are, without a
  // copy; others are sorted, and the memory of `rows` goes back as they
  // are copied, in whole pages where their first column holds few keys,
  // all at once otherwise.
  BigVector<Cell> sort_rows(BigVector<Cell> rows, size_t n);
  // Whether the last sort_rows() copied its rows to their places as it
  // read them, giving their memory back in whole pages.
  bool copied_in_places() const { return copied_in_places_; }
  // Sets when sort_rows() sorts in buckets: from `least_rows` rows on,
  // where a sample of the first column holds `least_keys` distinct keys or
  // more, in at most `buckets` (2 to 256) buckets. Fewer buckets are made
  // where keys are few, and none where one key holds an eighth of the rows.
  void set_buckets(size_t least_rows, size_t buckets, size_t least_keys);
  // Whether the last sort_rows() sorted its rows in buckets.
  bool sorted_in_buckets() const { return sorted_in_buckets_; }

  // Merges `added` rows, sorted, into `sorted` rows, sorted: an old row
  // goes before a new one unless the new one is less. Right where no two
  // different rows tie (see ties.h), as then the selection of the merged
  // rows keeps both orders.
  BigVector<Cell> merge(const Cell* sorted, size_t sorted_rows,
                        const Cell* added, size_t added_rows) const;

 private:
  static constexpr size_t kSmallRange = 32;
  static constexpr size_t kLongPrefix = 64;
  // Entries [begin, end) agree on the columns before `column`.
  struct Range {
    size_t begin, end;
    size_t column;
    size_t offset;  // text bytes of `column` known equal
    bool text;      // an "int" column's numbers are known equal
  };
  struct Keyed {
    uint64_t key;
    RowId row;
  };

  // Whether each row follows the one before or equals it in every text.
  template <class CellOf>
  bool in_order(size_t n, CellOf& source) const;
  // Whether rows [first, end) each follow the row before them as in_order()
  // asks, checked on this thread. Stops early once `stop` is set, when its
  // answer no longer counts. REQUIRES: first >= 1.
  template <class CellOf>
  bool rows_in_order(size_t first, size_t end, CellOf& source,
                     const std::atomic<bool>& stop) const;
  // sort() of rows that are not in order.
  template <class CellOf, class Release>
  BigVector<Cell> sort_unordered(size_t n, CellOf& source, Release& release);
  // Numbers the entries of `n` rows and, when they are many, sorts them by
  // the first column: the first pass. Returns whether it ran.
  template <class CellOf>
  bool sort_by_first_column(size_t n, CellOf& source);
  // Sets the keys of the entries in [first, last) for `range`, reading the
  // rows through `cell`.
  template <class CellOf>
  void set_keys(SortEntry* first, SortEntry* last, const Range& range,
                CellOf&& cell) const;
  // Copies the rows in the order of the entries, which then number them.
  template <class CellOf>
  void copy_in_entry_order(CellOf& source);

  // Copies `source`, rows in their current order, to the places that the
  // entries sorted by the first pass give them, which the entries then
  // number, and frees `source`, giving its memory back as the copy passes
  // it. Only where the entries hold few keys; returns false, and does
  // nothing, elsewhere.
  bool scatter_rows(BigVector<Cell>& source);
  // The number of ranges that scatter_rows() cuts the rows into.
  size_t scatter_ranges() const;

  // Sorts the `n` rows in place in buckets, where they are many and their
  // first column holds many keys; returns false, and leaves the rows as
  // they stand, elsewhere.
  bool sort_in_buckets(BigVector<Cell>& rows, size_t n);

  // Sorts the `m` rows at `part` where they stand: a bucket's rows.
  void sort_part(Cell* part, size_t m);

  // The steps after the copy, on the copied rows; returns them sorted.
  BigVector<Cell> sort_copied(bool first_pass);
  // Sorts the ranges of the copied rows and moves the rows within them.
  void sort_ranges(bool first_pass);
  void add(const Range& range);
  // Splits a radix-sorted range into its runs of equal keys, and those into
  // the ranges that go on; a long range in pieces on the workers.
  void split_runs(const Range& range);
  // The runs of `range` that begin in [from, to): records their boundaries
  // and appends the ranges that go on to `found`, in order.
  void split_piece(const Range& range, SortEntry* from, SortEntry* to,
                   std::vector<Range>& found);
  void split_run(SortEntry* run, SortEntry* end, const Range& range,
                 std::vector<Range>& found);
  void split_by_length(SortEntry* run, SortEntry* end, const Range& range,
                       std::vector<Range>& found);
  // Whether a text of column `range.column` in a run goes on after the
  // four bytes from `range.offset`, and else whether all have one length.
  struct Lengths {
    bool longer, same;
  };
  Lengths lengths(const SortEntry* run, const SortEntry* end,
                  const Range& range) const;
  bool finish(const Range& range);
  bool finish_in_order(const Range& range);
  // Records the boundaries before entries [from, to) of `range`, counted
  // from its start. REQUIRES: from >= 1, the tie recorder active.
  void record_boundaries(const Range& range, size_t from, size_t to);
  void finish_by_comparing(const Range& range);
  void finish_by_keys(const Range& range);
  // The entry at `at` begins a part where the rows differ at `column`.
  void boundary(const SortEntry* at, size_t column, bool joint) {
    ties_.boundary(static_cast<size_t>(at - entries_.data()), column, joint);
  }

  // The number of ranges that in_ranges() cuts n entries into.
  size_t range_count(size_t n) const;
  // Runs f(begin, end) for ranges that cover [0, n): on the workers when
  // there are some and n is large, else at once.
  template <class F>
  void in_ranges(size_t n, F f) const;
  // in_ranges() that also tells each call its range's number t, of
  // range_count(n): f(t, begin, end).
  template <class F>
  void in_pieces(size_t n, F f) const;
  // Sorts entries [first, last) as radix_sort() does, on the workers when
  // they are many.
  void radix(SortEntry* first, SortEntry* last, SortEntry* buffer) const;

  std::vector<uint8_t> is_int_;
  Workers* workers_;
  size_t least_range_rows_;
  size_t page_bytes_;
  size_t width_;
  bool any_int_;
  size_t n_ = 0;
  bool copied_in_places_ = false;
  size_t least_bucket_rows_ = kLeastBucketRows;
  size_t buckets_ = kBuckets;
  size_t least_bucket_keys_ = kLeastBucketKeys;
  bool sorted_in_buckets_ = false;
  // Whether the scratch space outlives a sort, for the next one.
  bool keep_scratch_ = false;
  BigVector<SortEntry> entries_;
  BigVector<SortEntry> buffer_;
  BigVector<Cell> rows_;
  std::vector<Range> ranges_;  // the ranges that wait for a radix pass
  // The ranges that each piece of a split found, kept for the next split.
  std::vector<std::vector<Range>> found_;
  std::vector<Keyed> keyed_;
  TieRecorder ties_;
};

inline size_t RowSorter::range_count(size_t n) const {
  const size_t least = least_range_rows_;
  if (workers_ == nullptr || workers_->count() == 1 || n < 2 * least) return 1;
  return std::min<size_t>(n / least, 4 * workers_->count());
}

template <class F>
void RowSorter::in_ranges(size_t n, F f) const {
  in_pieces(n, [&](size_t, size_t begin, size_t end) { f(begin, end); });
}

template <class F>
void RowSorter::in_pieces(size_t n, F f) const {
  const size_t ranges = range_count(n);
  if (ranges == 1) {
    f(size_t{0}, size_t{0}, n);
    return;
  }
  workers_->run(ranges,
                [&](size_t t) { f(t, n * t / ranges, n * (t + 1) / ranges); });
}

template <class CellOf>
bool RowSorter::in_order(size_t n, CellOf& source) const {
  if (n < 2 || width_ == 0) return true;
  // Ranges of rows on the workers, each row checked against the one before
  // it, the first row of a range too; a row out of order stops them all.
  std::atomic<bool> out_of_order{false};
  in_ranges(n, [&](size_t begin, size_t end) {
    if (!rows_in_order(std::max<size_t>(begin, 1), end, source, out_of_order)) {
      out_of_order.store(true, std::memory_order_relaxed);
    }
  });
  return !out_of_order.load();
}

template <class CellOf>
bool RowSorter::rows_in_order(size_t first, size_t end, CellOf& source,
                              const std::atomic<bool>& stop) const {
  const size_t width = width_;
  const uint8_t* const is_int = is_int_.data();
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
    if ((r & 0xfff) == 0 && stop.load(std::memory_order_relaxed)) break;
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

template <class CellOf>
void RowSorter::set_keys(SortEntry* first, SortEntry* last, const Range& range,
                         CellOf&& cell) const {
  const size_t k = range.column;
  const size_t offset = range.offset;
  const bool by_number = is_int_[k] && !range.text;
  for (SortEntry* e = first; e < last; ++e) {
    // Ask for a cell some entries ahead, and for a long text a little
    // later, so that the cache misses overlap.
    if (last - e > 16) __builtin_prefetch(&cell(row_of(e[16]), k));
    if (last - e > 8) cell(row_of(e[8]), k).prefetch();
    const Cell& c = cell(row_of(*e), k);
    const uint32_t key =
        by_number ? int_sort_key(c.number())
                  : static_cast<uint32_t>(text_prefix(
                        c.view().substr(std::min(offset, c.size())), 4));
    *e = (uint64_t{key} << 32) | row_of(*e);
  }
}

template <class CellOf>
void RowSorter::copy_in_entry_order(CellOf& source) {
  const size_t n = n_;
  const size_t width = width_;
  SortEntry* const entries = entries_.data();
  BigVector<Cell> rows;
  if (keep_scratch_) rows.swap(rows_);
  // Set aside, not written: each range writes its own rows.
  set_size(rows, checked_product(n, width));
  Cell* const to = rows.data();
  constexpr size_t kAhead = 16;
  in_ranges(n, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) {
        for (size_t k = 0; k < width; ++k) {
          __builtin_prefetch(&source(row_of(entries[i + kAhead]), k));
        }
      }
      for (size_t k = 0; k < width; ++k) {
        to[i * width + k] = source(row_of(entries[i]), k);
      }
      entries[i] = (entries[i] & ~uint64_t{0xffffffff}) | i;
    }
  });
  rows_.swap(rows);
}

template <class CellOf, class Release>
BigVector<Cell> RowSorter::sort(size_t n, CellOf source, Release release) {
  check_row_count(n);
  if (width_ == 0) return {};
  // Rows that are in order already, each one after the one before or equal
  // to it in every text, stay as they are: no row ties with another that it
  // differs from, so the selection keeps their order, and identical rows
  // look the same in any order. A join's rows often come this way.
  if (in_order(n, source)) {
    BigVector<Cell> rows(checked_product(n, width_));
    Cell* to = rows.data();
    const size_t width = width_;
    for (size_t r = 0; r < n; ++r) {
      for (size_t k = 0; k < width; ++k) {
        *to++ = source(static_cast<RowId>(r), k);
      }
    }
    release();
    return rows;
  }
  return sort_unordered(n, source, release);
}

template <class CellOf>
bool RowSorter::sort_by_first_column(size_t n, CellOf& source) {
  n_ = n;
  // Set aside, not written: each range numbers its own entries.
  set_size(entries_, n);
  SortEntry* const entries = entries_.data();
  if (n < kSmallRange) {
    for (size_t r = 0; r < n; ++r) entries[r] = r;
    return false;
  }
  set_size(buffer_, n);
  in_ranges(n, [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) entries[r] = r;
    set_keys(entries + begin, entries + end, Range{0, n, 0, 0, false}, source);
  });
  radix(entries, entries + n, buffer_.data());
  if (!keep_scratch_) BigVector<SortEntry>().swap(buffer_);
  return true;
}

template <class CellOf, class Release>
BigVector<Cell> RowSorter::sort_unordered(size_t n, CellOf& source,
                                          Release& release) {
  const bool first_pass = sort_by_first_column(n, source);
  copy_in_entry_order(source);
  release();
  return sort_copied(first_pass);
}

}  // namespace reljoin

#endif  // RELJOIN_ROW_SORTER_H_
