#include "merge_walk.h"

#include <algorithm>

namespace reljoin {

namespace {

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

}  // namespace

bool MergeWalk::ascending(bool right, size_t begin, size_t end) const {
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

bool ascending(const MergeWalk& walk, bool right, size_t rows,
               Workers& workers) {
  const size_t ranges = range_count(rows, workers);
  std::vector<uint8_t> ok(ranges, 0);
  workers.run(ranges, [&](size_t t) {
    ok[t] = walk.ascending(right, rows * t / ranges, rows * (t + 1) / ranges);
  });
  return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

size_t pair_count(const MergeWalk& walk, size_t left_rows, Workers& workers) {
  const size_t ranges = range_count(left_rows, workers);
  std::vector<size_t> counts(ranges, 0);
  workers.run(ranges, [&](size_t t) {
    counts[t] =
        walk.pair_count(left_rows * t / ranges, left_rows * (t + 1) / ranges);
  });
  size_t total = 0;
  for (const size_t count : counts) total = saturating_sum(total, count);
  return total;
}

}  // namespace reljoin
