#include "join.h"

#include <algorithm>
#include <string>
#include <vector>

#include "datatable.h"
#include "order.h"

namespace reljoin {

DataTable DataTable::join(const DataTable& right) const {
  return join_then(right, [] {});
}

DataTable DataTable::join_consuming(DataTable left, DataTable right) {
  return left.join_then(right, [&] {
    left.drop_rows();
    right.drop_rows();
  });
}

void DataTable::drop_rows() {
  BigVector<Cell>().swap(cells_);
  rows_ = sorted_rows_ = checked_rows_ = 0;
  odd_numbers_ = false;
}

template <class Copied>
DataTable DataTable::join_then(const DataTable& right, Copied copied) const {
  // Shared columns, by walking both column maps in name order.
  std::vector<size_t> left_keys, right_keys;
  std::vector<uint8_t> right_shared(right.sema_.size(), 0);
  {
    auto l = sema_.begin();
    auto r = right.sema_.begin();
    size_t li = 0, ri = 0;
    while (l != sema_.end() && r != right.sema_.end()) {
      if (l->first < r->first) {
        ++l, ++li;
      } else if (r->first < l->first) {
        ++r, ++ri;
      } else {
        left_keys.push_back(li);
        right_keys.push_back(ri);
        right_shared[ri] = 1;
        ++l, ++li, ++r, ++ri;
      }
    }
  }
  const bool natural = !left_keys.empty();

  // The result's header text: the left columns, then the right columns
  // that are not shared. A left relation without columns contributes no
  // item, so that the right columns are declared.
  std::string header = "(";
  header += get_sema_str();
  if (natural) {
    size_t ri = 0;
    for (const auto& [name, type] : right.sema_) {
      if (right_shared[ri++]) continue;
      header += ',';
      header += name;
      header += ' ';
      header += type;
    }
  } else {
    if (!sema_.empty()) header += ',';
    header += right.get_sema_str();
  }
  header += ')';

  DataTable result;
  result.sema_feltoltes(header);
  result.keep_arenas_of(*this);
  result.keep_arenas_of(right);

  // Where each declared item comes from: the left row's values, then the
  // right row's unshared values.
  const size_t lw = sema_.size();
  const size_t rw = right.sema_.size();
  std::vector<size_t> right_taken;
  for (size_t k = 0; k < rw; ++k) {
    if (!right_shared[k]) right_taken.push_back(k);
  }
  // Where each result column (name order) takes its value from: its
  // declared item is a left value or an unshared right value.
  struct Source {
    bool right;
    size_t column;
  };
  std::vector<Source> source;
  for (const int32_t item : result.order_) {
    const size_t d = static_cast<size_t>(item);
    source.push_back(d < lw ? Source{false, d}
                            : Source{true, right_taken[d - lw]});
  }

  // The matching pairs of rows, in the nested loop's order: left rows in
  // stored order, each with its right rows in stored order.
  BigVector<RowId> pair_left, pair_right;
  auto add_pairs = [&](size_t count) {
    check_row_count(count);
    pair_left.reserve(count);
    pair_right.reserve(count);
  };
  if (!natural) {
    add_pairs(checked_product(rows_, right.rows_));
    for (size_t l = 0; l < rows_; ++l) {
      for (size_t r = 0; r < right.rows_; ++r) {
        pair_left.push_back(static_cast<RowId>(l));
        pair_right.push_back(static_cast<RowId>(r));
      }
    }
  } else {
    const KeyIndex index(right.cells_.data(), rw, right.rows_, right_keys);
    // Probe with every left row. The reads of a probe go to random places:
    // long key texts, the slot, the right row it names; each is asked for
    // some rows ahead of its use, so that the cache misses overlap.
    add_pairs(rows_);
    constexpr size_t kAhead = KeyIndex::kAhead;
    auto left_row = [&](size_t l) { return cells_.data() + l * lw; };
    // Hashes are computed once, 2 * kAhead rows ahead, and kept in a ring.
    constexpr size_t kRing = 4 * kAhead;
    uint64_t hashes[kRing];
    auto hash_ahead = [&](size_t l) {
      const uint64_t h = KeyIndex::hash(left_row(l), left_keys);
      hashes[l % kRing] = h;
      index.prefetch(h);
    };
    for (size_t l = 0; l < std::min(rows_, 2 * kAhead); ++l) hash_ahead(l);
    for (size_t l = 0; l < rows_; ++l) {
      if (l + 3 * kAhead < rows_) {
        for (size_t k : left_keys) left_row(l + 3 * kAhead)[k].prefetch();
      }
      if (l + 2 * kAhead < rows_) hash_ahead(l + 2 * kAhead);
      if (l + kAhead < rows_) index.prefetch_row(hashes[(l + kAhead) % kRing]);
      for (RowId r = index.find(left_row(l), left_keys, hashes[l % kRing]);
           r != KeyIndex::kNone; r = index.next(r)) {
        check_row_count(pair_left.size() + 1);
        pair_left.push_back(static_cast<RowId>(l));
        pair_right.push_back(r);
      }
    }
  }

  // The result's rows are the pairs' values, sorted.
  const size_t n = pair_left.size();
  auto cell = [&](RowId i, size_t k) -> const Cell& {
    const Source& from = source[k];
    return from.right ? right.cells_[size_t{pair_right[i]} * rw + from.column]
                      : cells_[size_t{pair_left[i]} * lw + from.column];
  };
  result.cells_ = RowSorter(result.int_columns()).sort(n, cell, [&] {
    BigVector<RowId>().swap(pair_left);
    BigVector<RowId>().swap(pair_right);
    copied();
  });
  result.rows_ = n;
  result.sorted_rows_ = n;
  result.set_nev("result");
  return result;
}

}  // namespace reljoin
