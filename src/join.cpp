#include "join.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "order.h"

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
  std::vector<Schema::Added> added;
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
ResultColumns result_columns(const Schema& left, const Schema& right) {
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

// Matching pairs of rows: row numbers in the left and the right relation.
struct Pairs {
  BigVector<RowId> left, right;

  void reserve(size_t count) {
    check_row_count(count);
    left.reserve(count);
    right.reserve(count);
  }
};

// Every left row with every right row, in the nested loop's order.
void all_pairs(size_t left_rows, size_t right_rows, Pairs& pairs) {
  pairs.reserve(checked_product(left_rows, right_rows));
  for (size_t l = 0; l < left_rows; ++l) {
    for (size_t r = 0; r < right_rows; ++r) {
      pairs.left.push_back(static_cast<RowId>(l));
      pairs.right.push_back(static_cast<RowId>(r));
    }
  }
}

// The pairs whose key columns hold the same texts, in the nested loop's
// order: left rows in stored order, each with its right rows in stored
// order.
void matching_pairs(const DataTable& left, const DataTable& right,
                    const ResultColumns& columns, Pairs& pairs) {
  const std::vector<size_t>& left_keys = columns.left_keys;
  const size_t lw = left.column_count();
  const size_t left_rows = left.row_count();
  const Cell* const left_cells = left.cells();
  const KeyIndex index(right.cells(), right.column_count(), right.row_count(),
                       columns.right_keys);
  // Probe with every left row. The reads of a probe go to random places:
  // long key texts, the slot, the right row it names; each is asked for
  // some rows ahead of its use, so that the cache misses overlap.
  pairs.reserve(left_rows);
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
    for (RowId r = index.find(left_row(l), left_keys, hashes[l % kRing]);
         r != KeyIndex::kNone; r = index.next(r)) {
      check_row_count(pairs.left.size() + 1);
      pairs.left.push_back(static_cast<RowId>(l));
      pairs.right.push_back(r);
    }
  }
}

// join_relations(); with `taken_left` and `taken_right` (the inputs
// themselves, or both null) the result takes over the left columns and the
// arenas of both, once the rows are copied.
DataTable join(const DataTable& left, const DataTable& right,
               const std::function<void()>& copied, Workers& /*workers*/,
               DataTable* taken_left, DataTable* taken_right) {
  ResultColumns columns = result_columns(left.sema(), right.sema());

  Pairs pairs;
  if (columns.left_keys.empty()) {
    all_pairs(left.row_count(), right.row_count(), pairs);
  } else {
    matching_pairs(left, right, columns, pairs);
  }

  // The result's rows are the pairs' values, sorted.
  const size_t n = pairs.left.size();
  const Cell* const left_cells = left.cells();
  const Cell* const right_cells = right.cells();
  const size_t lw = left.column_count();
  const size_t rw = right.column_count();
  const Source* const source = columns.source.data();
  auto cell = [&](RowId i, size_t k) -> const Cell& {
    const Source& from = source[k];
    return from.right ? right_cells[size_t{pairs.right[i]} * rw + from.column]
                      : left_cells[size_t{pairs.left[i]} * lw + from.column];
  };
  BigVector<Cell> cells = RowSorter(columns.is_int).sort(n, cell, [&] {
    BigVector<RowId>().swap(pairs.left);
    BigVector<RowId>().swap(pairs.right);
    copied();
  });
  // The left columns, taken over or copied, with the right ones added.
  Schema sema = taken_left != nullptr ? taken_left->take_sema() : left.sema();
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

DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied,
                         Workers& workers) {
  return join(left, right, copied, workers, nullptr, nullptr);
}

DataTable join_relations(DataTable&& left, DataTable&& right,
                         Workers& workers) {
  DataTable result = join(
      left, right,
      [&] {
        left.drop_rows();
        right.drop_rows();
      },
      workers, &left, &right);
  // Without columns the rows were not copied, and are not needed either.
  left.drop_rows();
  right.drop_rows();
  return result;
}

}  // namespace reljoin
