// The ranges that need no radix pass: identical rows, small ranges, ranges
// in order already and texts that agree on a long start. Identical rows
// come out the latest first, as the selection (order_rule.h) leaves them;
// RendezesTest.ColumnCases and RendezesTest.MatchesSelectionSort* hold the
// finishes to the rule.
#include <algorithm>
#include <vector>

#include "copied_rows.h"
#include "in_order.h"
#include "order_rule.h"
#include "range_sort.h"
#include "tuning.h"

namespace reljoin {

// Sorts a range that needs no radix pass: identical rows, a small range or
// texts that agree on a long start. Returns false for other ranges.
bool RangeSorter::finish(const AgreeingRange& range) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  if (range.column == width_) {
    std::reverse(first, last);  // identical rows: the latest first
    for (SortEntry* e = first + 1; e < last; ++e) boundary(e, width_, false);
    return true;
  }
  if (range.end - range.begin >= tuning::kSmallRange &&
      range.offset <= tuning::kLongPrefix) {
    return finish_in_order(range);
  }
  if (range.offset != 0) {
    finish_by_comparing(range);
  } else {
    finish_by_keys(range);
  }
  return true;
}

void RangeSorter::record_boundaries(const AgreeingRange& range, size_t from,
                                    size_t to) {
  SortEntry* const first = entries_.data() + range.begin;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  size_t known_column = width_;
  int32_t known = 0;
  for (size_t i = from; i < to; ++i) {
    bool joint;
    const size_t at =
        rows.first_difference(row_of(first[i - 1]), row_of(first[i]), k,
                              numbers_equal, joint, known_column, known);
    boundary(first + i, at, joint);
  }
}

// A range whose rows stand in the refined order already, as a join's result
// often does once the first pass has put its first column in order, is
// finished as sorting it would finish it: the boundaries recorded, and each
// run of identical rows turned round, the latest first. Returns whether the
// rows stood so.
bool RangeSorter::finish_in_order(const AgreeingRange& range) {
  SortEntry* const first = entries_.data() + range.begin;
  const size_t m = range.end - range.begin;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  auto source = [&](RowId i, size_t k) -> const Cell& {
    return rows.cell(row_of(first[i]), k);
  };
  if (!in_order(m, source, width_, is_int_.data(), split_)) return false;
  // Without an "int" column no rows tie but identical ones, whose order
  // nothing shows.
  if (!ties_.active()) return true;
  // In order, no two neighbours are different texts of one number: no
  // joints.
  in_ranges(m, [&](size_t, size_t begin, size_t end) {
    record_boundaries(range, std::max<size_t>(begin, 1), end);
  });
  // A run of identical rows is turned round by the range where it starts.
  auto identical_before = [&](size_t i) {
    return i > 0 && ties_.identical_before(range.begin + i);
  };
  in_ranges(m, [&](size_t, size_t begin, size_t end) {
    size_t i = begin;
    while (i < end && identical_before(i)) ++i;
    while (i < end) {
      size_t run_end = i + 1;
      while (run_end < m && identical_before(run_end)) ++run_end;
      std::reverse(first + i, first + run_end);
      i = run_end;
    }
  });
  return true;
}

// The texts agree on their first `offset` bytes, which a key read from
// their start cannot tell apart: compare the rows.
void RangeSorter::finish_by_comparing(const AgreeingRange& range) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  std::sort(first, last, [&](SortEntry a, SortEntry b) {
    const int c = rows.compare_from(row_of(a), row_of(b), k, numbers_equal);
    return c != 0 ? c < 0 : row_of(a) > row_of(b);
  });
  if (!ties_.active()) return;
  record_boundaries(range, 1, range.end - range.begin);
  // A range keyed from an offset holds only a part of its own column's
  // cluster.
  ties_.resolve_inside(entries_.data(), range.begin, range.end, k + 1);
}

// Each row gets a key for the range's column, read once: its number, or
// its text's order key. Different keys decide; equal keys mean equal
// numbers, equal short texts, or long texts with the same start.
void RangeSorter::finish_by_keys(const AgreeingRange& range) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  const bool by_number = is_int_[k] && !numbers_equal;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  std::vector<Keyed>& keyed = keyed_;
  keyed.clear();
  for (const SortEntry* e = first; e < last; ++e) {
    const Cell& c = rows.cell(row_of(*e), k);
    keyed.push_back(
        {by_number ? uint64_t{int_sort_key(c.number())} : c.order_key(),
         row_of(*e)});
  }
  // Where keys are equal, the comparison goes on from here.
  auto tie = [&](RowId a, RowId b) {
    if (by_number) return rows.compare_from(a, b, k, true);
    if (rows.cell(a, k).is_short())
      return rows.compare_from(a, b, k + 1, false);
    return rows.compare_from(a, b, k, numbers_equal);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    const int c = tie(a.row, b.row);
    return c != 0 ? c < 0 : a.row > b.row;
  });
  for (size_t i = 0; i < keyed.size(); ++i) first[i] = keyed[i].row;
  if (!ties_.active()) return;
  for (size_t i = 1; i < keyed.size(); ++i) {
    if (keyed[i].key != keyed[i - 1].key) {
      // Different numbers, or different texts: a joint in an "int" column,
      // whose numbers are then known equal.
      boundary(first + i, k, !by_number && is_int_[k]);
    } else {
      bool joint;
      const size_t at = rows.first_difference(keyed[i - 1].row, keyed[i].row, k,
                                              numbers_equal, joint);
      boundary(first + i, at, joint);
    }
  }
  ties_.resolve_inside(entries_.data(), range.begin, range.end, k);
}

}  // namespace reljoin
