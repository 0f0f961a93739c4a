#include "result_columns.h"

#include <limits>
#include <stdexcept>

namespace reljoin {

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
  ValueSource* const source = result.source.data();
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
    ValueSource* const to_source = source + k;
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

}  // namespace reljoin
