#include "join.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "order.h"

namespace reljoin {

namespace {

// Where a result column takes its values from: a left column or a right
// one.
struct Source {
  bool right;
  size_t column;
};

// The result's columns, from the two schemas.
struct ResultColumns {
  DataTable::Sema sema;
  // Entry k: declared position of the k-th result column (name order).
  std::vector<int32_t> declared;
  // Entry k: where the k-th result column takes its values from.
  std::vector<Source> source;
  // The shared columns, in name order: their places in the left and the
  // right relation.
  std::vector<size_t> left_keys, right_keys;
};

// Walks both schemas in name order. The declared columns are the left ones
// in name order, then the right ones that are not shared; a result column
// is one of them, and has its name's place in the merged order.
ResultColumns result_columns(const DataTable::Sema& left,
                             const DataTable::Sema& right) {
  ResultColumns result;
  const int32_t right_first = static_cast<int32_t>(left.size());
  int32_t right_taken = 0;  // declared right columns so far
  auto l = left.begin();
  auto r = right.begin();
  size_t li = 0, ri = 0;
  auto take = [&](const std::string& name, const std::string& type,
                  int32_t declared, Source source) {
    result.sema.emplace_hint(result.sema.end(), name, type);
    result.declared.push_back(declared);
    result.source.push_back(source);
  };
  while (l != left.end() || r != right.end()) {
    if (r == right.end() || (l != left.end() && l->first < r->first)) {
      take(l->first, l->second, static_cast<int32_t>(li), {false, li});
      ++l, ++li;
    } else if (l == left.end() || r->first < l->first) {
      take(r->first, r->second, right_first + right_taken++, {true, ri});
      ++r, ++ri;
    } else {
      // A shared column: the left one stands for both.
      result.left_keys.push_back(li);
      result.right_keys.push_back(ri);
      take(l->first, l->second, static_cast<int32_t>(li), {false, li});
      ++l, ++li, ++r, ++ri;
    }
  }
  return result;
}

// The result's rows, built in the nested loop's order as the pairs of
// matching rows are found: each pair's values are copied once, while the
// inputs' rows are read in the order they stand in.
class ResultRows {
 public:
  ResultRows(const ResultColumns& columns, const DataTable& left,
             const DataTable& right)
      : left_(left.cells()),
        right_(right.cells()),
        lw_(left.column_count()),
        rw_(right.column_count()) {
    for (const Source& s : columns.source) {
      offsets_.push_back(s.column);
      from_right_.push_back(s.right);
    }
  }

  void reserve(size_t rows) {
    check_row_count(rows);
    cells_.reserve(checked_product(rows, offsets_.size()));
  }

  // Adds the row of left row `l` and right row `r`.
  void add(size_t l, size_t r) {
    check_row_count(rows_ + 1);
    const Cell* const from[2] = {left_ + l * lw_, right_ + r * rw_};
    for (size_t k = 0; k < offsets_.size(); ++k) {
      cells_.push_back(from[from_right_[k]][offsets_[k]]);
    }
    ++rows_;
  }

  // Forgets the rows added so far.
  void clear() {
    BigVector<Cell>().swap(cells_);
    rows_ = 0;
  }

  size_t rows() const { return rows_; }
  BigVector<Cell>& cells() { return cells_; }

 private:
  const Cell* left_;
  const Cell* right_;
  size_t lw_, rw_;
  std::vector<size_t> offsets_;
  std::vector<uint8_t> from_right_;
  BigVector<Cell> cells_;
  size_t rows_ = 0;
};

// Every left row with every right row, in the nested loop's order.
void all_pairs(size_t left_rows, size_t right_rows, ResultRows& out) {
  out.reserve(checked_product(left_rows, right_rows));
  for (size_t l = 0; l < left_rows; ++l) {
    for (size_t r = 0; r < right_rows; ++r) out.add(l, r);
  }
}

// The pairs whose key columns hold the same texts, in the nested loop's
// order: left rows in stored order, each with its right rows in stored
// order.
void matching_pairs(const DataTable& left, const DataTable& right,
                    const ResultColumns& columns, ResultRows& out) {
  const std::vector<size_t>& left_keys = columns.left_keys;
  const size_t lw = left.column_count();
  const size_t left_rows = left.row_count();
  const Cell* const left_cells = left.cells();
  const KeyIndex index(right.cells(), right.column_count(), right.row_count(),
                       columns.right_keys);
  // Probe with every left row. The reads of a probe go to random places:
  // long key texts, the slot, the right row it names; each is asked for
  // some rows ahead of its use, so that the cache misses overlap.
  out.reserve(left_rows);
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
  for (size_t l = 0; l < std::min(left_rows, 2 * kAhead); ++l) hash_ahead(l);
  for (size_t l = 0; l < left_rows; ++l) {
    if (l + 3 * kAhead < left_rows) {
      for (size_t k : left_keys) left_row(l + 3 * kAhead)[k].prefetch();
    }
    if (l + 2 * kAhead < left_rows) hash_ahead(l + 2 * kAhead);
    if (l + kAhead < left_rows) {
      index.prefetch_row(hashes[(l + kAhead) % kRing]);
    }
    bool more;
    RowId r = index.find(left_row(l), left_keys, hashes[l % kRing], more);
    if (r == KeyIndex::kNone) continue;
    out.add(l, r);
    if (!more) continue;
    for (r = index.next(r); r != KeyIndex::kNone; r = index.next(r)) {
      out.add(l, r);
    }
  }
}

// Order of the key values of a left row and a right row whose key columns
// are the first `keys` columns of both and have the same types: by number
// in an "int" column, by text elsewhere. Sets `odd` when two numbers are
// equal but their texts are not.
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

// Whether the rows stand ascending by their first `keys` columns, compared
// as compare_keys() does, with no two equal numbers written differently.
bool ascending_by_keys(const DataTable& table, const uint8_t* is_int,
                       size_t keys) {
  const size_t width = table.column_count();
  const Cell* const cells = table.cells();
  bool odd = false;
  for (size_t r = 1; r < table.row_count(); ++r) {
    if (compare_keys(cells + (r - 1) * width, cells + r * width, is_int, keys,
                     odd) > 0 ||
        odd) {
      return false;
    }
  }
  return true;
}

// matching_pairs() for two relations that stand in the order of their key
// columns, which come first in both: one walk along both, with no index.
// Rows with equal keys stand together in each, so a left row's right rows
// are the run of right rows with its key, in stored order. Returns false,
// with nothing added, when the relations are not so: key columns elsewhere
// or of other types, rows out of that order, or a number written two ways
// in a key column, which makes rows with different key texts stand
// together.
bool merged_pairs(const DataTable& left, const DataTable& right,
                  const ResultColumns& columns, ResultRows& out) {
  const size_t keys = columns.left_keys.size();
  const std::vector<uint8_t> left_int = left.int_columns();
  const std::vector<uint8_t> right_int = right.int_columns();
  for (size_t k = 0; k < keys; ++k) {
    if (columns.left_keys[k] != k || columns.right_keys[k] != k ||
        left_int[k] != right_int[k]) {
      return false;
    }
  }
  const uint8_t* const is_int = left_int.data();
  if (!ascending_by_keys(left, is_int, keys) ||
      !ascending_by_keys(right, is_int, keys)) {
    return false;
  }
  const size_t lw = left.column_count();
  const size_t rw = right.column_count();
  const size_t left_rows = left.row_count();
  const size_t right_rows = right.row_count();
  const Cell* const left_cells = left.cells();
  const Cell* const right_cells = right.cells();
  out.reserve(std::max(left_rows, right_rows));
  bool odd = false;
  // [run, run_end): the right rows with the key of the last left row that
  // had any.
  size_t run = 0, run_end = 0;
  for (size_t l = 0; l < left_rows; ++l) {
    const Cell* const row = left_cells + l * lw;
    if (run_end > run) {
      const int c =
          compare_keys(row, right_cells + run * rw, is_int, keys, odd);
      if (odd) break;
      if (c == 0) {
        for (size_t r = run; r < run_end; ++r) out.add(l, r);
        continue;
      }
      run = run_end;
    }
    int c = -1;
    while (run < right_rows && (c = compare_keys(row, right_cells + run * rw,
                                                 is_int, keys, odd)) > 0) {
      ++run;
    }
    if (odd) break;
    if (run == right_rows || c < 0) {
      run_end = run;
      continue;
    }
    run_end = run + 1;
    while (run_end < right_rows &&
           compare_keys(row, right_cells + run_end * rw, is_int, keys, odd) ==
               0 &&
           !odd) {
      ++run_end;
    }
    if (odd) break;
    for (size_t r = run; r < run_end; ++r) out.add(l, r);
  }
  if (odd) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied,
                         Workers& /*workers*/) {
  ResultColumns columns = result_columns(left.sema(), right.sema());
  DataTable result("result", std::move(columns.sema), columns.declared);
  result.keep_arenas_of(left);
  result.keep_arenas_of(right);

  ResultRows rows(columns, left, right);
  if (columns.left_keys.empty()) {
    all_pairs(left.row_count(), right.row_count(), rows);
  } else if (!merged_pairs(left, right, columns, rows)) {
    matching_pairs(left, right, columns, rows);
  }
  copied();

  // The result's rows, sorted.
  const size_t n = rows.rows();
  result.adopt_sorted_rows(
      RowSorter(result.int_columns()).sort_rows(std::move(rows.cells()), n), n);
  return result;
}

}  // namespace reljoin
