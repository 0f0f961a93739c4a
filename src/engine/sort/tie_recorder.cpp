#include "tie_recorder.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include "platform.h"
#include "tie_rule.h"

namespace reljoin {

void TieRecorder::start(size_t n, size_t width, bool active) {
  active_ = active;
  n_ = n;
  width_ = width;
  lcp_ = UninitVector<uint32_t>(active ? n : 0);
  joints_ = std::vector<std::atomic<size_t>>(width);
  if (active && n > 0) lcp_[0] = 0;
}

// Interleaves the groups of the cluster of `m` entries at `cluster`, whose
// entry i begins a new group where starts[i] == group_start, and which
// were the rows first..first+m-1 if it keeps its rows.
void TieRecorder::interleave(SortEntry* cluster, size_t m,
                             const uint32_t* starts, uint32_t group_start,
                             size_t first) {
  if (members_.size() < m) {
    members_.resize(m);
    group_of_.resize(m);
    group_end_.resize(m);
    by_position_.resize(m);
    taken_.resize(m);
  }
  RowId* const member = members_.data();
  uint32_t* const group = group_of_.data();
  uint32_t* const group_rest = group_end_.data();  // one past each group
  uint32_t* const position = by_position_.data();
  uint8_t* const is_taken = taken_.data();
  RowId lowest = std::numeric_limits<RowId>::max(), highest = 0;
  uint32_t groups = 0;
  for (size_t i = 0; i < m; ++i) {
    const RowId row = row_of(cluster[i]);
    member[i] = row;
    lowest = std::min(lowest, row);
    highest = std::max(highest, row);
    if (i > 0 && starts[i] == group_start) {
      group_rest[groups++] = static_cast<uint32_t>(i);
    }
    group[i] = groups;
    is_taken[i] = 0;
  }
  group_rest[groups] = static_cast<uint32_t>(m);
  // The cluster's members in current order. Mostly they are the rows
  // first..first+m-1 (a range keeps its rows), which places them
  // directly.
  if (lowest == first && highest == first + m - 1) {
    for (size_t i = 0; i < m; ++i) {
      position[member[i] - first] = static_cast<uint32_t>(i);
    }
  } else {
    std::iota(position, position + m, 0u);
    std::sort(position, position + m,
              [&](uint32_t a, uint32_t b) { return member[a] < member[b]; });
  }
  SortEntry* out = cluster + m;
  take_by_tie_rule(m, position, group, group_rest, is_taken,
                   [&](uint32_t row) { *--out = member[row]; });
}

// Resolves the clusters at column k within [from, to), which must hold
// whole clusters, and whose clusters at later columns are resolved.
void TieRecorder::resolve(SortEntry* entries, size_t k, size_t from,
                          size_t to) {
  const uint32_t* const starts = lcp_.data();
  const uint32_t group_start = static_cast<uint32_t>(k) | kJoint;
  size_t start = from;
  while (start < to) {
    // Extend the cluster that begins at `start`: the next row differs
    // after column k, or at k with the same number.
    size_t end = start + 1;
    bool several_groups = false;
    while (end < to &&
           ((starts[end] & ~kJoint) > k || starts[end] == group_start)) {
      several_groups |= starts[end] == group_start;
      ++end;
    }
    if (several_groups) {
      interleave(entries + start, end - start, starts + start, group_start,
                 start);
    }
    start = end;
  }
}

// The clusters are resolved at once, while the rows are in the caches; the
// other clusters wait for the end, when every range is sorted.
void TieRecorder::resolve_inside(SortEntry* entries, size_t from, size_t to,
                                 size_t first_whole) {
  if (!active_) return;
  uint32_t* const at = lcp_.data();
  auto inner_joint = [&](size_t i) {
    return (at[i] & kJoint) && (at[i] & ~kJoint) >= first_whole;
  };
  // Mostly the joints are all in one column.
  size_t lowest = width_, highest = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (inner_joint(i)) {
      lowest = std::min<size_t>(lowest, at[i] & ~kJoint);
      highest = std::max<size_t>(highest, at[i] & ~kJoint);
    }
  }
  if (lowest == width_) return;
  if (lowest == highest) {
    resolve(entries, lowest, from, to);
  } else {
    inner_columns_.clear();
    for (size_t i = from + 1; i < to; ++i) {
      if (inner_joint(i)) inner_columns_.push_back(at[i] & ~kJoint);
    }
    std::sort(inner_columns_.begin(), inner_columns_.end(),
              std::greater<size_t>());
    inner_columns_.erase(
        std::unique(inner_columns_.begin(), inner_columns_.end()),
        inner_columns_.end());
    for (const size_t k : inner_columns_) resolve(entries, k, from, to);
  }
  for (size_t i = from + 1; i < to; ++i) {
    if (inner_joint(i)) {
      at[i] &= ~kJoint;
      --joints_[at[i]];
    }
  }
}

void TieRecorder::resolve_rest(SortEntry* entries) {
  if (!active_) return;
  for (size_t k = width_; k-- > 0;) {
    if (joints_[k] > 0) resolve(entries, k, 0, n_);
  }
}

}  // namespace reljoin
