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

bool MergeWalk::ascending(bool right, size_t begin, size_t end,
                          KeyRuns& runs) const {
  const Cell* const cells = right ? right_ : left_;
  const size_t width = right ? rw_ : lw_;
  const size_t first = std::max<size_t>(begin, 1);
  runs = {};
  if (first >= end) {
    runs.first = runs.last = runs.longest = end > begin ? 1 : 0;
    return true;
  }
  // Where the first key is an "int" column, its number is read once a
  // row and kept for the comparison with the next row.
  const bool first_int = keys_ > 0 && is_int_[0] != 0;
  int32_t before = first_int ? cells[(first - 1) * width].number() : 0;
  bool odd = false;
  size_t run = 1;  // the rows of the run under way, row first - 1 the first
  const auto new_run = [&] {
    if (runs.one) runs.first = run;
    runs.one = false;
    runs.longest = std::max(runs.longest, run);
    run = 1;
  };
  for (size_t r = first; r < end; ++r) {
    const Cell* const x = cells + (r - 1) * width;
    const Cell* const y = cells + r * width;
    if (first_int && !(x[0] == y[0])) {
      const int32_t now = y[0].number();
      // Equal numbers with different texts are a number written two ways.
      if (now <= before) return false;
      before = now;
      new_run();
      continue;
    }
    const int order = compare_keys(x, y, is_int(), keys_, odd);
    if (order > 0 || odd) return false;
    if (order < 0) {
      new_run();
    } else {
      ++run;
    }
  }
  if (runs.one) runs.first = run;
  runs.last = run;
  runs.longest = std::max(runs.longest, run);
  return true;
}

bool ascending(const MergeWalk& walk, bool right, size_t rows, Workers& workers,
               size_t& longest_run) {
  const size_t ranges = range_count(rows, workers);
  std::vector<uint8_t> ok(ranges, 0);
  std::vector<MergeWalk::KeyRuns> runs(ranges);
  workers.run(ranges, [&](size_t t) {
    ok[t] = walk.ascending(right, rows * t / ranges, rows * (t + 1) / ranges,
                           runs[t]);
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
  // A range's runs start at the row before it, the last row of the range
  // before: a run that crosses from one range into the next counts that
  // row in both.
  longest_run = 0;
  size_t open = 0;  // the run that reaches the end of the ranges so far
  for (size_t t = 0; t < ranges; ++t) {
    const MergeWalk::KeyRuns& r = runs[t];
    if (r.longest == 0) continue;  // no rows
    const size_t joined = open == 0 ? r.first : open + r.first - 1;
    longest_run = std::max({longest_run, r.longest, joined});
    open = r.one ? joined : r.last;
  }
  return true;
}

bool both_ascending(const MergeWalk& walk, size_t left_rows, size_t right_rows,
                    Workers& workers, size_t& pair_bound) {
  size_t left_run = 0, right_run = 0;
  if (!ascending(walk, false, left_rows, workers, left_run) ||
      !ascending(walk, true, right_rows, workers, right_run)) {
    return false;
  }
  pair_bound = std::min(saturating_product(left_rows, right_run),
                        saturating_product(right_rows, left_run));
  return true;
}

size_t pair_count(const MergeWalk& walk, size_t left_rows, Workers& workers) {
  return count_in_ranges(left_rows, workers, [&](size_t begin, size_t end) {
    return walk.pair_count(begin, end);
  });
}

}  // namespace reljoin
