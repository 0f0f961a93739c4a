#include "join.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "row_sorter.h"

namespace reljoin {

namespace {

// Where a result column takes its values from: a left column or a right
// one.
struct Source {
  uint32_t column;
  bool right;
};

// The result's columns, from the two schemas.
struct ResultColumns {
  // The right columns that are not shared, with their places among the left
  // ones: the left columns with these added are the result's columns.
  std::vector<Sema::Added> added;
  // Entry a: the place of added[a] in the right relation.
  std::vector<size_t> added_from;
  // Entry k: declared position of the k-th result column (name order).
  std::vector<int32_t> declared;
  // Entry k: where the k-th result column takes its values from. (Not
  // zeroed when sized: every entry is written.)
  BigVector<Source> source;
  // Entry k: whether the k-th result column is "int".
  std::vector<uint8_t> is_int;
  // The shared columns, in name order: their places in the left and the
  // right relation.
  std::vector<size_t> left_keys, right_keys;
};

// Finds each right column's place among the left columns, searching on
// from the place of the one before: a right relation of a few columns
// costs a few comparisons of names, however many columns the left one has.
// The declared columns are the left ones in name order, then the right ones
// that are not shared; a result column is one of them, and has its name's
// place in the merged order.
ResultColumns result_columns(const Sema& left, const Sema& right) {
  ResultColumns result;
  size_t at = 0;  // the place in `left` that the search goes on from
  for (size_t ri = 0; ri < right.size(); ++ri) {
    at = left.lower_bound(right.name(ri), at);
    if (at < left.size() && left.name(at) == right.name(ri)) {
      // A shared column: the left one stands for both.
      result.left_keys.push_back(at);
      result.right_keys.push_back(ri);
      ++at;
    } else {
      result.added.push_back({at, right.name(ri), right.type(ri)});
      result.added_from.push_back(ri);
    }
  }
  // The left columns in order, each added right column in front of the
  // left one at its place.
  const size_t width = left.size() + result.added.size();
  if (width > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("too many columns");
  }
  result.declared.resize(width);
  result.source.resize(width);
  result.is_int.resize(width);
  int32_t* const declared = result.declared.data();
  Source* const source = result.source.data();
  uint8_t* const is_int = result.is_int.data();
  const uint8_t* const left_int = left.int_columns().data();
  const int32_t right_first = static_cast<int32_t>(left.size());
  size_t k = 0;  // the next result column
  size_t li = 0;
  for (size_t a = 0; a <= result.added.size(); ++a) {
    const size_t before =
        a < result.added.size() ? result.added[a].before : left.size();
    const uint32_t first = static_cast<uint32_t>(li);
    const uint32_t run = static_cast<uint32_t>(before - li);
    int32_t* const to_declared = declared + k;
    Source* const to_source = source + k;
    uint8_t* const to_int = is_int + k;
    const uint8_t* const from_int = left_int + li;
    for (uint32_t j = 0; j < run; ++j) {
      to_declared[j] = static_cast<int32_t>(first + j);
      to_source[j] = {first + j, false};
      to_int[j] = from_int[j];
    }
    li = before;
    k += run;
    if (a == result.added.size()) break;
    const size_t ri = result.added_from[a];
    declared[k] = right_first + static_cast<int32_t>(a);
    source[k] = {static_cast<uint32_t>(ri), true};
    is_int[k] = right.is_int(ri);
    ++k;
  }
  return result;
}

// Where the values of a result row come from.
struct Layout {
  Layout(const ResultColumns& columns, const DataTable& left,
         const DataTable& right)
      : Layout(columns, left, right.cells(), right.column_count()) {}
  // Right rows that are `rw` cells apart from `right` on.
  Layout(const ResultColumns& columns, const DataTable& left, const Cell* right,
         size_t rw)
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
  const Source* source;  // entry k: where the k-th result column comes from
};

// The rows that one task finds, in the nested loop's order: the first ones
// in a region of the result's cells set aside for the task, the others,
// if more come, in a spill of its own.
class RowWriter {
 public:
  RowWriter(const Layout& layout, Cell* region, size_t region_rows)
      : layout_(&layout), region_(region), region_rows_(region_rows) {}

  // Adds the row of left row `l` and right row `r`.
  void add(size_t l, size_t r) {
    const Layout& layout = *layout_;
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
    const Source* const source = layout.source;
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
  const BigVector<Cell>& spill() const { return spill_; }

 private:
  const Layout* layout_;
  Cell* region_;
  size_t region_rows_;
  size_t rows_ = 0;
  BigVector<Cell> spill_;
};

// The number of ranges of `rows` left rows that the join's tasks take: one
// without other workers, else a few per worker, of some thousand rows at
// least. The rows found do not depend on it.
size_t range_count(size_t rows, const Workers& workers) {
  if (workers.count() == 1) return 1;
  constexpr size_t kLeast = 256;
  return std::clamp<size_t>(rows / kLeast, 1, size_t{4} * workers.count());
}

// The number of rounds that a join which consumes its inputs cuts its left
// rows into: after each round the memory of the input rows that no later
// round reads moves to the result's rows, or goes back to the system, while
// the result's rows grow. Many enough that a round's rows are a small part
// of the result, few enough that a round's ranges keep the workers busy.
size_t round_count(size_t left_rows) {
  constexpr size_t kRounds = 32;
  constexpr size_t kLeast = 1024;
  return std::clamp<size_t>(left_rows / kLeast, 1, kRounds);
}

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
                  size_t width, PageMover& mover, Cell*& placed) {
  size_t set_aside = 0;
  size_t filled = 0;
  for (size_t t = 0; t < first; ++t) {
    set_aside += writers[t].region_size();
    filled += writers[t].region_rows();
  }
  if (filled == 0) return;
  // Fills [from, to), the part of it from `placed` on.
  auto fill = [&](Cell* from, Cell* to) {
    if (to <= placed) return;
    from = std::max(from, placed);
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(from) + kLargeBlock - 1) &
        ~(kLargeBlock - 1);
    const size_t moved = mover.fill(from, to);
    placed = mover.held() > 0 ? to : reinterpret_cast<Cell*>(start + moved);
  };
  Cell* from = nullptr;  // the part to fill under way: [from, to)
  Cell* to = nullptr;
  for (size_t t = first; t < end && mover.held() > 0; ++t) {
    RowWriter& w = writers[t];
    const size_t rows =
        std::min(w.region_size(),
                 static_cast<size_t>(static_cast<double>(w.region_size()) *
                                     static_cast<double>(filled) /
                                     static_cast<double>(set_aside)));
    if (w.region() != to) {
      if (from != nullptr) fill(from, to);
      from = w.region();
    }
    to = w.region() + rows * width;
  }
  if (from != nullptr && mover.held() > 0) fill(from, to);
}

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
void build_rows(const Layout& layout, size_t left_rows, size_t per_row,
                size_t rounds, Workers& workers, Each each, Between between,
                BigVector<Cell>& cells, size_t& rows) {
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
  BigVector<Cell> out;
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
    BigVector<Cell> all;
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
void all_pairs(size_t begin, size_t end, size_t right_rows, RowWriter& out) {
  for (size_t l = begin; l < end; ++l) {
    for (size_t r = 0; r < right_rows; ++r) out.add(l, r);
  }
}

// The pairs of left rows [begin, end) whose key columns hold the same texts
// as a right row's, in the nested loop's order: left rows in stored order,
// each with its right rows in stored order. The right rows are the index's
// copies.
void matching_pairs(const DataTable& left, const KeyIndex& index,
                    const std::vector<size_t>& left_keys, size_t begin,
                    size_t end, RowWriter& out) {
  const size_t lw = left.column_count();
  const Cell* const left_cells = left.cells();
  // Probe with every left row. The reads of a probe go to random places:
  // long key texts, the bucket's start, the bucket's rows; each is asked for
  // some rows ahead of its use, so that the cache misses overlap.
  constexpr size_t kAhead = KeyIndex::kAhead;
  auto left_row = [&](size_t l) { return left_cells + l * lw; };
  // Hashes are computed once, 2 * kAhead rows ahead, and kept in a ring.
  constexpr size_t kRing = 4 * kAhead;
  uint64_t hashes[kRing];
  auto hash_ahead = [&](size_t l) {
    const uint64_t h = KeyIndex::hash(left_row(l), left_keys);
    hashes[l % kRing] = h;
    index.prefetch(h);
  };
  for (size_t l = begin; l < std::min(end, begin + 2 * kAhead); ++l) {
    hash_ahead(l);
  }
  for (size_t l = begin; l < end; ++l) {
    if (l + 3 * kAhead < end) {
      for (size_t k : left_keys) left_row(l + 3 * kAhead)[k].prefetch();
    }
    if (l + 2 * kAhead < end) hash_ahead(l + 2 * kAhead);
    if (l + kAhead < end) index.prefetch_rows(hashes[(l + kAhead) % kRing]);
    index.find(left_row(l), left_keys, hashes[l % kRing],
               [&](size_t r) { out.add(l, r); });
  }
}

// Order of the key values of two rows of one relation, whose key columns are
// its first `keys` columns: by number in an "int" column, by text
// elsewhere. Sets `odd` when two numbers are equal but their texts are not.
int compare_keys(const Cell* x, const Cell* y, const uint8_t* is_int,
                 size_t keys, bool& odd) {
  for (size_t k = 0; k < keys; ++k) {
    if (x[k] == y[k]) continue;
    if (!is_int[k]) return x[k].compare(y[k]);
    const int32_t u = x[k].number();
    const int32_t v = y[k].number();
    if (u == v) {
      odd = true;
      return 0;
    }
    return u < v ? -1 : 1;
  }
  return 0;
}

// A walk along two relations that stand in the order of their key columns,
// which come first in both: a left row's right rows are then the run of
// right rows with its key, in stored order, and no index is needed.
class MergeWalk {
 public:
  MergeWalk(const DataTable& left, const DataTable& right,
            const ResultColumns& columns)
      : left_(left.cells()),
        right_(right.cells()),
        lw_(left.column_count()),
        rw_(right.column_count()),
        right_rows_(right.row_count()),
        keys_(columns.left_keys.size()) {
    const std::vector<uint8_t> left_int = left.int_columns();
    const std::vector<uint8_t> right_int = right.int_columns();
    applies_ = true;
    for (size_t k = 0; k < keys_; ++k) {
      applies_ = applies_ && columns.left_keys[k] == k &&
                 columns.right_keys[k] == k && left_int[k] == right_int[k];
    }
    if (applies_) is_int_.assign(left_int.begin(), left_int.begin() + keys_);
    first_int_ = applies_ && keys_ > 0 && is_int_[0] != 0;
  }

  // Whether the key columns come first in both, with the same types.
  bool applies() const { return applies_; }

  // Whether rows [begin, end) of the left (or the right) relation stand
  // ascending by their keys, each compared with the one before it, with no
  // number written two ways.
  bool ascending(bool right, size_t begin, size_t end) const {
    const Cell* const cells = right ? right_ : left_;
    const size_t width = right ? rw_ : lw_;
    const size_t first = std::max<size_t>(begin, 1);
    if (first >= end) return true;
    // Where the first key is an "int" column, its number is read once a
    // row and kept for the comparison with the next row.
    const bool first_int = keys_ > 0 && is_int_[0] != 0;
    int32_t before = first_int ? cells[(first - 1) * width].number() : 0;
    bool odd = false;
    for (size_t r = first; r < end; ++r) {
      const Cell* const x = cells + (r - 1) * width;
      const Cell* const y = cells + r * width;
      if (first_int && !(x[0] == y[0])) {
        const int32_t now = y[0].number();
        // Equal numbers with different texts are a number written two ways.
        if (now <= before) return false;
        before = now;
        continue;
      }
      if (compare_keys(x, y, is_int(), keys_, odd) > 0 || odd) return false;
    }
    return true;
  }

  // The first right row in [from, right rows) that is not less than left
  // row `l`. REQUIRES: the right rows before `from` are less than it.
  size_t lower_bound(size_t l, size_t from) const {
    size_t run = from;
    const int32_t l_number = left_number(l);
    for (size_t count = right_rows_ - from; count > 0;) {
      const size_t half = count / 2;
      if (compare(l, l_number, run + half) > 0) {
        run += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return run;
  }

  // The pairs of left rows [begin, end), whose right rows are not before
  // right row `from`: no right row before it is read.
  void pairs(size_t begin, size_t end, size_t from, RowWriter& out) const {
    if (begin == end) return;
    size_t run = lower_bound(begin, from);
    // [run, run_end): the right rows with the key of the last left row
    // that had any.
    size_t run_end = run;
    RightNumbers numbers;
    for (size_t l = begin; l < end; ++l) {
      const int32_t l_number = left_number(l);
      if (run_end > run) {
        if (compare(l, l_number, run, numbers) == 0) {
          for (size_t r = run; r < run_end; ++r) out.add(l, r);
          continue;
        }
        run = run_end;
      }
      int c = -1;
      while (run < right_rows_ &&
             (c = compare(l, l_number, run, numbers)) > 0) {
        ++run;
      }
      if (run == right_rows_ || c < 0) {
        run_end = run;
        continue;
      }
      run_end = run + 1;
      while (run_end < right_rows_ &&
             compare(l, l_number, run_end, numbers) == 0) {
        ++run_end;
      }
      for (size_t r = run; r < run_end; ++r) out.add(l, r);
    }
  }

 private:
  const uint8_t* is_int() const { return is_int_.data(); }

  // The numbers of the first keys of the right rows read last, one for
  // even rows and one for odd ones: the walk compares each right row with
  // several left rows, and a row with the next one in turn.
  struct RightNumbers {
    size_t row[2] = {SIZE_MAX, SIZE_MAX};
    int32_t number[2] = {0, 0};
  };

  // Order of the key values of left row `l` and right row `r`, each by
  // compare_values() (order.h): in an "int" column by number, then by text.
  // Each side stands in this order when ascending() holds for it, as the
  // texts of one side's equal numbers are then equal; and it tells key
  // values with different texts apart, so that the walk pairs exactly the
  // rows whose key texts are equal, a number written two ways across the
  // sides (7 on the left, 07 on the right) included.
  //
  // `l_number` is the number of left row `l`'s first key (left_number()),
  // read once for all the right rows that the row is compared with.
  // Inlined into the walk, which calls it for every step.
  [[gnu::always_inline]] int compare(size_t l, int32_t l_number,
                                     size_t r) const {
    RightNumbers none;
    return compare(l, l_number, r, none);
  }
  // compare(), with the right row's number kept in `numbers`.
  [[gnu::always_inline]] int compare(size_t l, int32_t l_number, size_t r,
                                     RightNumbers& numbers) const {
    const Cell* const x = left_ + l * lw_;
    const Cell* const y = right_ + r * rw_;
    if (first_int_ && !(x[0] == y[0])) {
      const size_t slot = r & 1;
      if (numbers.row[slot] != r) {
        numbers.row[slot] = r;
        numbers.number[slot] = y[0].number();
      }
      const int32_t v = numbers.number[slot];
      if (l_number != v) return l_number < v ? -1 : 1;
      return x[0].compare(y[0]);
    }
    for (size_t k = 0; k < keys_; ++k) {
      if (x[k] == y[k]) continue;
      return compare_values(x[k], y[k], is_int_[k] != 0);
    }
    return 0;
  }

  // The number of left row `l`'s first key when that key is an "int"
  // column, else 0.
  int32_t left_number(size_t l) const {
    return first_int_ ? left_[l * lw_].number() : 0;
  }

  const Cell* left_;
  const Cell* right_;
  size_t lw_, rw_, right_rows_, keys_;
  bool applies_;
  bool first_int_ = false;
  std::vector<uint8_t> is_int_;
};

// Whether rows [0, rows) of one side stand ascending for `walk`, checked in
// ranges at once.
bool ascending(const MergeWalk& walk, bool right, size_t rows,
               Workers& workers) {
  const size_t ranges = range_count(rows, workers);
  std::vector<uint8_t> ok(ranges, 0);
  workers.run(ranges, [&](size_t t) {
    ok[t] = walk.ascending(right, rows * t / ranges, rows * (t + 1) / ranges);
  });
  return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

// join_relations(); with `taken_left` and `taken_right` (the inputs
// themselves, or both null) the result takes over the left columns and the
// arenas of both, once the rows are copied, and the memory of the input
// rows is handed on as the rounds of build_rows() are done with them
// (PageMover): the left rows of the rounds done, and, in a walk along
// both, the right rows before the next round's first match. A key index
// of at least `least_index_rows` right rows is built on `workers`.
DataTable join(const DataTable& left, const DataTable& right,
               const std::function<void()>& copied, Workers& workers,
               DataTable* taken_left, DataTable* taken_right,
               size_t least_index_rows) {
  ResultColumns columns = result_columns(left.sema(), right.sema());

  const Layout layout(columns, left, right);
  const size_t left_rows = left.row_count();
  const size_t right_rows = right.row_count();
  const bool consuming = taken_left != nullptr;
  const size_t rounds = consuming ? round_count(left_rows) : 1;
  auto release_left = [&](size_t done, PageMover& mover) {
    mover.consume(left.cells(), left.cells() + done * layout.lw);
  };
  BigVector<Cell> cells;
  size_t n = 0;
  if (columns.left_keys.empty()) {
    check_row_count(checked_product(left_rows, right_rows));
    build_rows(
        layout, left_rows, right_rows, rounds, workers,
        [&](size_t begin, size_t end, RowWriter& out) {
          all_pairs(begin, end, right_rows, out);
        },
        release_left, cells, n);
  } else {
    // Where both relations stand in the order of their shared columns, as
    // sorted relations do, a walk along both finds the pairs; else an
    // index of the right relation does.
    const MergeWalk walk(left, right, columns);
    if (walk.applies() && ascending(walk, false, left_rows, workers) &&
        ascending(walk, true, right_rows, workers)) {
      // The first right row that the round under way may read.
      size_t from = 0;
      build_rows(
          layout, left_rows, 1, rounds, workers,
          [&](size_t begin, size_t end, RowWriter& out) {
            walk.pairs(begin, end, from, out);
          },
          [&](size_t done, PageMover& mover) {
            release_left(done, mover);
            from = walk.lower_bound(done, from);
            mover.consume(right.cells(), right.cells() + from * layout.rw);
          },
          cells, n);
    } else {
      const KeyIndex index(right.cells(), right.column_count(), right_rows,
                           columns.right_keys, &workers, least_index_rows);
      // The index holds copies of the right rows: a join that consumes its
      // inputs is done with them, and their memory can serve the result's.
      if (taken_right != nullptr) taken_right->drop_rows();
      const Layout index_layout(columns, left, index.rows(), index.stride());
      build_rows(
          index_layout, left_rows, 1, rounds, workers,
          [&](size_t begin, size_t end, RowWriter& out) {
            matching_pairs(left, index, columns.left_keys, begin, end, out);
          },
          release_left, cells, n);
    }
  }
  copied();

  // The result's rows, sorted.
  cells = RowSorter(columns.is_int, &workers).sort_rows(std::move(cells), n);
  // The left columns, taken over or copied, with the right ones added.
  Sema sema = taken_left != nullptr ? taken_left->take_sema() : left.sema();
  sema.insert(columns.added);
  DataTable result("result", std::move(sema), std::move(columns.declared));
  if (taken_left != nullptr) {
    result.take_arenas_of(*taken_left);
    result.take_arenas_of(*taken_right);
  } else {
    result.keep_arenas_of(left);
    result.keep_arenas_of(right);
  }
  result.adopt_sorted_rows(std::move(cells), n);
  return result;
}

}  // namespace

KeyIndex::KeyIndex(const Cell* cells, size_t width, size_t rows,
                   const std::vector<size_t>& keys, Workers* workers,
                   size_t least_rows)
    : stride_(width + 1), keys_(keys) {
  check_row_count(rows);
  // About one row a bucket, and two buckets at least.
  unsigned bits = 1;
  while (bits < 32 && (size_t{1} << bits) < rows) ++bits;
  shift_ = 64 - bits;
  const size_t buckets = size_t{1} << bits;
  BigVector<uint64_t> hashes(rows);
  BigVector<RowId> order(rows);
  // One row at least, so that rows() points into the array.
  entries_.resize(checked_product(std::max<size_t>(rows, 1), stride_));
  if (workers == nullptr || workers->count() == 1 || rows < least_rows) {
    starts_.assign(buckets + 1, 0);
    for (size_t r = 0; r < rows; ++r) {
      const uint64_t h = hash(cells + r * width, keys);
      hashes[r] = h;
      ++starts_[h >> shift_];
    }
    // Each bucket's end, then its start.
    for (size_t b = 1; b < buckets; ++b) starts_[b] += starts_[b - 1];
    starts_[buckets] = static_cast<RowId>(rows);
    place(hashes.data(), rows, 0, buckets, order.data());
    group(cells, width, keys, hashes.data(), order.data(), 0, buckets);
    return;
  }
  // The hashes, in a few ranges of rows per worker.
  const size_t count = workers->count();
  const size_t ranges = 4 * count;
  workers->run(ranges, [&](size_t t) {
    const size_t end = rows * (t + 1) / ranges;
    for (size_t r = rows * t / ranges; r < end; ++r) {
      hashes[r] = hash(cells + r * width, keys);
    }
  });
  // The counts and the places in ranges of buckets, one a worker: each
  // scans all the hashes for those of its buckets, so that no counts by
  // ranges of rows are kept and the places keep the stored order.
  starts_.resize(buckets + 1);
  starts_[buckets] = static_cast<RowId>(rows);
  RowId* const starts = starts_.data();
  const unsigned shift = shift_;
  auto first_bucket = [&](size_t t) { return buckets * t / count; };
  // Entry t: the rows of the buckets before range t, once the counts are in.
  std::vector<size_t> before(count + 1, 0);
  workers->run(count, [&](size_t t) {
    const size_t first = first_bucket(t);
    const size_t span = first_bucket(t + 1) - first;
    RowId* const counts = starts + first;
    std::fill(counts, counts + span, RowId{0});
    // A hash of another range counts here, which keeps branches out.
    RowId elsewhere = 0;
    for (size_t r = 0; r < rows; ++r) {
      const size_t b = (hashes[r] >> shift) - first;
      ++*(b < span ? counts + b : &elsewhere);
    }
    // The ends of the buckets, as if the range came first.
    RowId sum = 0;
    for (size_t b = 0; b < span; ++b) counts[b] = sum += counts[b];
    before[t + 1] = sum;
  });
  for (size_t t = 1; t <= count; ++t) before[t] += before[t - 1];
  workers->run(count, [&](size_t t) {
    const size_t first = first_bucket(t);
    const size_t end = first_bucket(t + 1);
    const RowId shifted = static_cast<RowId>(before[t]);
    for (size_t b = first; b < end; ++b) starts[b] += shifted;
    place(hashes.data(), rows, first, end, order.data());
  });
  // The copies, in ranges of buckets of about as many rows each: the rows
  // of bucket b take entries [starts_[b], starts_[b + 1]).
  const size_t groups = 4 * count;
  std::vector<size_t> group_first(groups + 1, buckets);
  group_first[0] = 0;
  for (size_t t = 1; t < groups; ++t) {
    group_first[t] = static_cast<size_t>(
        std::lower_bound(starts, starts + buckets,
                         static_cast<RowId>(rows * t / groups)) -
        starts);
  }
  workers->run(groups, [&](size_t t) {
    group(cells, width, keys, hashes.data(), order.data(), group_first[t],
          group_first[t + 1]);
  });
}

void KeyIndex::place(const uint64_t* hashes, size_t rows, size_t first,
                     size_t end, RowId* order) {
  // As the rows are put in from the last, each bucket's end moves to its
  // start.
  RowId* const starts = starts_.data();
  const unsigned shift = shift_;
  if (first == 0 && end == starts_.size() - 1) {
    for (size_t r = rows; r-- > 0;) {
      order[--starts[hashes[r] >> shift]] = static_cast<RowId>(r);
    }
    return;
  }
  const size_t span = end - first;
  for (size_t r = rows; r-- > 0;) {
    const size_t b = (hashes[r] >> shift) - first;
    if (b < span) order[--starts[first + b]] = static_cast<RowId>(r);
  }
}

void KeyIndex::group(const Cell* cells, size_t width,
                     const std::vector<size_t>& keys, const uint64_t* hashes,
                     RowId* order, size_t first, size_t end) {
  // In each bucket, the rows of each key in turn: at the place of its
  // first row, and after it the later ones of the bucket with the key.
  constexpr RowId kTaken = std::numeric_limits<RowId>::max();
  Cell* const entries = entries_.data();
  size_t to = starts_[first];
  auto copy = [&](size_t r, uint64_t word) {
    Cell* const entry = entries + to * stride_;
    entry[0] = cell_of(word);
    std::copy(cells + r * width, cells + (r + 1) * width, entry + 1);
    ++to;
  };
  for (size_t b = first; b < end; ++b) {
    const size_t bucket_end = starts_[b + 1];
    for (size_t i = starts_[b]; i < bucket_end; ++i) {
      const RowId r = order[i];
      if (r == kTaken) continue;
      const uint64_t h = hashes[r];
      const size_t first_entry = to;
      copy(r, 0);
      const Cell* const key_row = cells + size_t{r} * width;
      for (size_t j = i + 1; j < bucket_end; ++j) {
        const RowId other = order[j];
        if (other == kTaken || hashes[other] != h) continue;
        const Cell* const other_row = cells + size_t{other} * width;
        bool same = true;
        for (size_t k : keys) same = same && key_row[k] == other_row[k];
        if (!same) continue;
        copy(other, 0);
        order[j] = kTaken;
      }
      entries[first_entry * stride_] = cell_of(
          (uint64_t{to - first_entry} << 32) | static_cast<uint32_t>(h));
    }
  }
}

DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied,
                         Workers& workers) {
  return join(left, right, copied, workers, nullptr, nullptr, kLeastIndexRows);
}

DataTable join_relations(DataTable&& left, DataTable&& right, Workers& workers,
                         size_t least_index_rows) {
  DataTable result = join(
      left, right,
      [&] {
        left.drop_rows();
        right.drop_rows();
      },
      workers, &left, &right, least_index_rows);
  // Without columns the rows were not copied, and are not needed either.
  left.drop_rows();
  right.drop_rows();
  return result;
}

}  // namespace reljoin
