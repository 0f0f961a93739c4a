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

}  // namespace

DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied,
                         Workers& /*workers*/) {
  ResultColumns columns = result_columns(left.sema(), right.sema());
  DataTable result("result", std::move(columns.sema), columns.declared);
  result.keep_arenas_of(left);
  result.keep_arenas_of(right);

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
  BigVector<Cell> cells = RowSorter(result.int_columns()).sort(n, cell, [&] {
    BigVector<RowId>().swap(pairs.left);
    BigVector<RowId>().swap(pairs.right);
    copied();
  });
  result.adopt_sorted_rows(std::move(cells), n);
  return result;
}

}  // namespace reljoin
