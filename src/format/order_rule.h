// The typed order of a relation's rows, stated once.
//
// A relation keeps its rows in the order that repeated selection gives:
// the first greatest remaining row goes in front of the rows taken before
// it, until none is left (selection_order below). Rows compare column by
// column (row_less): the first column whose texts differ decides, by the
// order of its two values (value_less); in a column of type "int" values
// order by their numbers, elsewhere byte by byte. So two different texts of
// one number ("7" and "07") make their rows tie although they differ, and
// the selection then interleaves them: tie_rule.h says how. Identical rows
// tie too, and come out of a selection in the reverse of their order
// before it.
//
// The functions work on any value type V with `a == b` (equal texts),
// `a.compare(b)` (byte-wise, negative, zero or positive) and
// `number_of(a)` (atoi32 of the text), found beside V. A string or a string
// view takes number_of() below; the cells that hold a relation's values
// give their own (cell.h).
#ifndef RELJOIN_FORMAT_ORDER_RULE_H_
#define RELJOIN_FORMAT_ORDER_RULE_H_

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "number.h"

namespace reljoin {

// The number of a text in an "int" column.
inline int32_t number_of(std::string_view text) { return atoi32(text); }

// kisebb: whether value a is less than value b of a column that is "int"
// when `as_int`: by number there, byte-wise elsewhere.
template <class V>
bool value_less(const V& a, const V& b, bool as_int) {
  if (as_int) return number_of(a) < number_of(b);
  return a.compare(b) < 0;
}

// svkisebb: whether row x is less than row y, each `width` values in
// column order, the columns "int" where `is_int` says. The first column
// whose texts differ decides by value_less(); equal texts everywhere, or
// different texts of one number where they first differ, leave the rows
// equivalent: neither is less.
template <class V>
bool row_less(const V* x, const V* y, size_t width, const uint8_t* is_int) {
  for (size_t k = 0; k < width; ++k) {
    if (x[k] == y[k]) continue;
    return value_less(x[k], y[k], is_int[k] != 0);
  }
  return false;
}

// maxkiv: the first greatest of rows 0..count-1. The candidate starts at
// row 0, and each row r in turn that the candidate is less than,
// less(candidate, r), becomes the candidate; a row merely equivalent to it
// never does. 0 when count is 0.
template <class Less>
size_t first_greatest(size_t count, Less less) {
  size_t candidate = 0;
  for (size_t r = 1; r < count; ++r) {
    if (less(candidate, r)) candidate = r;
  }
  return candidate;
}

// rendezes: the order of rows 0..n-1 (in their current order) after the
// selection: first_greatest() of the rows left is moved to the front of the
// output, n times. Writes the rows' numbers in their new order to
// order[0..n). Rows that tie with each other, identical rows among them,
// come out reversed where nothing else takes part. O(n^2) comparisons.
template <class Less>
void selection_order(size_t n, Less less, size_t* order) {
  std::iota(order, order + n, size_t{0});
  // order[0, left) holds the rows left, in current order; the rows taken
  // stand behind them, the latest taken in front.
  for (size_t left = n; left > 1; --left) {
    const size_t best = first_greatest(
        left, [&](size_t a, size_t b) { return less(order[a], order[b]); });
    const size_t taken = order[best];
    for (size_t i = best; i + 1 < left; ++i) order[i] = order[i + 1];
    order[left - 1] = taken;
  }
}

// The refined order that the sort places rows in before the ties are
// interleaved: in an "int" column by number and then by text, elsewhere by
// text. It never contradicts value_less(), and ties only equal texts.
// Negative, zero or positive.
template <class V>
int compare_values(const V& x, const V& y, bool as_int) {
  if (as_int) {
    const int32_t u = number_of(x);
    const int32_t v = number_of(y);
    if (u != v) return u < v ? -1 : 1;
  }
  return x.compare(y);
}

// The refined order of two rows whose columns are "int" where `is_int`
// says: the first column where compare_values() is not zero decides. Zero
// for identical rows only.
template <class V>
int compare_rows(const V* x, const V* y, const std::vector<uint8_t>& is_int) {
  for (size_t k = 0; k < is_int.size(); ++k) {
    if (const int c = compare_values(x[k], y[k], is_int[k]); c != 0) return c;
  }
  return 0;
}

// An "int" value's sort key: its number as an unsigned number of 32 bits
// whose order is the numbers' order.
constexpr uint32_t int_sort_key(int32_t number) {
  return static_cast<uint32_t>(number) ^ 0x80000000u;
}

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_ORDER_RULE_H_
