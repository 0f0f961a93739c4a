#include "flat_leaves.h"

#include <algorithm>
#include <utility>

namespace reljoin {

namespace {

// Whether ranks a and b of one leaf are identical rows: they agree from the
// cluster's column on, and so on the columns before it too.
bool identical(const ClusterRows& cluster, uint32_t a, uint32_t b) {
  for (size_t k = cluster.column; k < cluster.width; ++k) {
    if (!(cluster.at(a, k) == cluster.at(b, k))) return false;
  }
  return true;
}

}  // namespace

FlatLeavesReplay::FlatLeavesReplay(const ClusterRows& cluster,
                                   const std::vector<uint32_t>& leaf_first,
                                   const NestedClusters& nested, size_t sorts)
    : attached_(nested.attached), sorts_(sorts), sorts_left_(sorts) {
  const uint32_t m = cluster.m;
  // The leaves of the closed form, by their first ranks: the cluster's
  // own, an attached inner cluster's groups in place of its leaf.
  std::vector<uint32_t> is_first(m, 0);
  for (size_t g = 0; g + 1 < leaf_first.size(); ++g)
    is_first[leaf_first[g]] = 1;
  place_of_.assign(m, 0);
  for (const NestedClusters::Attached& a : attached_) {
    std::fill(place_of_.begin() + a.inner_end, place_of_.begin() + a.end,
              kNone);
    for (size_t g = 1; g + 1 < a.leaf_first.size(); ++g) {
      is_first[a.leaf_first[g]] = 1;
    }
  }
  for (uint32_t r = 0; r < m; ++r) {
    if (place_of_[r] == kNone) continue;
    place_of_[r] = static_cast<uint32_t>(rank_of_.size());
    rank_of_.push_back(r);
  }
  // Values: runs of identical rows, and inner clusters taken whole.
  std::vector<uint32_t> whole(m, 0);
  for (const InnerCluster& c : nested.taken_whole) {
    std::fill(whole.begin() + c.begin + 1, whole.begin() + c.end, 1);
  }
  const uint32_t n = static_cast<uint32_t>(rank_of_.size());
  std::vector<uint32_t> group_first = {0}, value_first = {0};
  value_of_.assign(n, 0);
  for (uint32_t p = 1; p < n; ++p) {
    const uint32_t r = rank_of_[p];
    if (is_first[r]) {
      value_first.push_back(p);
      group_first.push_back(static_cast<uint32_t>(value_first.size() - 1));
    } else if (!whole[r] && !identical(cluster, rank_of_[p - 1], r)) {
      value_first.push_back(p);
    }
    value_of_[p] = static_cast<uint32_t>(value_first.size() - 1);
  }
  group_first.push_back(static_cast<uint32_t>(value_first.size()));
  add_joinings(cluster, nested, group_first, value_first);
  value_first.push_back(n);
  flat_.emplace(group_first, std::move(value_first));
  // Until looked at, the first group of each attached inner cluster.
  after_group_.assign(attached_.size(), 0);
  for (uint32_t a = 0; a < attached_.size(); ++a) {
    const uint32_t level = attached_[a].level;
    if (levels_.size() <= level) levels_.resize(level + 1);
    levels_[level].push_back(a);
  }
  for (std::vector<uint32_t>& level : levels_) {
    std::sort(level.begin(), level.end(), [&](uint32_t a, uint32_t b) {
      return attached_[a].begin < attached_[b].begin;
    });
  }
}

void FlatLeavesReplay::add_joinings(const ClusterRows& cluster,
                                    const NestedClusters& nested,
                                    std::vector<uint32_t>& group_first,
                                    std::vector<uint32_t>& value_first) {
  if (nested.joined_later.empty()) return;
  value_before_join_.assign(rank_of_.size(), kNone);
  for (const NestedClusters::JoinedLater& joined : nested.joined_later) {
    Joining joining;
    joining.sort = joined.sort;
    joining.begin = place_of_[joined.inner.begin];
    joining.end = joining.begin + (joined.inner.end - joined.inner.begin);
    joining.above_end = joining.end + (joined.leaf_end - joined.inner.end);
    joining.value = value_of_[joining.begin];
    joining.group = static_cast<uint32_t>(std::upper_bound(group_first.begin(),
                                                           group_first.end(),
                                                           joining.value) -
                                          group_first.begin() - 1);
    // Its leaves, as groups after the cluster's, each a run of values of
    // identical rows.
    for (size_t l = 0; l + 1 < joined.leaf_first.size(); ++l) {
      joining.parts.push_back(static_cast<uint32_t>(group_first.size() - 1));
      joining.part_first.push_back(place_of_[joined.leaf_first[l]]);
      for (uint32_t r = joined.leaf_first[l]; r < joined.leaf_first[l + 1];
           ++r) {
        const uint32_t p = place_of_[r];
        if (r == joined.leaf_first[l] || !identical(cluster, r - 1, r)) {
          value_first.push_back(p);
        }
        value_before_join_[p] = static_cast<uint32_t>(value_first.size() - 1);
      }
      group_first.push_back(static_cast<uint32_t>(value_first.size()));
    }
    joinings_.push_back(std::move(joining));
  }
  std::sort(joinings_.begin(), joinings_.end(),
            [](const Joining& a, const Joining& b) { return a.sort < b.sort; });
  joining_at_.assign(rank_of_.size(), kNone);
  for (uint32_t j = 0; j < joinings_.size(); ++j) {
    std::fill(joining_at_.begin() + joinings_[j].begin,
              joining_at_.begin() + joinings_[j].above_end, j);
  }
}

void FlatLeavesReplay::note_first_parts(const std::vector<uint32_t>& before) {
  for (const uint32_t p : before) {
    const uint32_t j = joining_at_[p];
    if (j == kNone || joinings_[j].sort + 1 != sorts_ ||
        joinings_[j].last_part != kNone || p >= joinings_[j].end) {
      continue;
    }
    const std::vector<uint32_t>& first = joinings_[j].part_first;
    joinings_[j].last_part = static_cast<uint32_t>(
        std::upper_bound(first.begin(), first.end(), p) - first.begin() - 1);
  }
}

uint32_t FlatLeavesReplay::holder(const std::vector<uint32_t>& level,
                                  uint32_t r) const {
  // Those of one level stand apart, by rank.
  const auto after = std::upper_bound(
      level.begin(), level.end(), r,
      [&](uint32_t rank, uint32_t a) { return rank < attached_[a].begin; });
  if (after == level.begin()) return kNone;
  const uint32_t a = *(after - 1);
  return r < attached_[a].inner_end ? a : kNone;
}

uint32_t FlatLeavesReplay::group_in(uint32_t a, uint32_t r) const {
  const std::vector<uint32_t>& first = attached_[a].leaf_first;
  return static_cast<uint32_t>(std::upper_bound(first.begin(), first.end(), r) -
                               first.begin() - 1);
}

void FlatLeavesReplay::look_before_last_sort() {
  if (looked_ || sorts_left_ != 1) return;
  looked_ = true;
  const bool joins_last =
      !joinings_.empty() && joinings_.back().sort + 1 == sorts_;
  if (attached_.empty() && !joins_last) return;
  // One pass over the order per level: each row names the attached inner
  // cluster of the level that holds it, the first one noted. The greater
  // rows kept apart stand behind rows of their group, so none is first.
  // Inner clusters joined at the last sort are noted the same way.
  const std::vector<uint32_t> before = flat_->order();
  if (joins_last) note_first_parts(before);
  std::vector<uint8_t> noted(attached_.size(), 0);
  for (const std::vector<uint32_t>& level : levels_) {
    size_t left = level.size();
    for (size_t i = 0; i < before.size() && left > 0; ++i) {
      const uint32_t r = rank_of_[before[i]];
      const uint32_t a = holder(level, r);
      if (a == kNone || noted[a]) continue;
      noted[a] = 1;
      --left;
      after_group_[a] = group_in(a, r);
    }
  }
}

void FlatLeavesReplay::arrive(uint32_t rank) {
  look_before_last_sort();
  const uint32_t p = place_of_[rank];
  if (p == kNone) return;
  const uint32_t j = joining_at_.empty() ? kNone : joining_at_[p];
  if (j == kNone) {
    flat_->arrive(value_of_[p]);
  } else if (p < joinings_[j].end) {
    flat_->arrive(value_before_join_[p]);
  } else {
    joinings_[j].waiting.push_back(value_of_[p]);
  }
}

void FlatLeavesReplay::sort() {
  look_before_last_sort();
  flat_->sort();
  const size_t done = sorts_ - sorts_left_;
  --sorts_left_;
  // A sort that joins brings rows below the inner cluster: no sort without
  // rows joins.
  for (; joined_ < joinings_.size() && joinings_[joined_].sort == done;
       ++joined_) {
    Joining& joining = joinings_[joined_];
    std::sort(joining.waiting.begin(), joining.waiting.end());
    flat_->join_groups(joining.group, joining.parts, joining.value,
                       joining.waiting, joining.last_part);
    std::fill(joining_at_.begin() + joining.begin,
              joining_at_.begin() + joining.above_end, kNone);
  }
}

void FlatLeavesReplay::sorts_without_rows(size_t count) {
  count = std::min(count, sorts_left_);
  if (!looked_ && count > 0 && count == sorts_left_) {
    // The last sort is among them: look before it.
    const size_t before_last = count - 1;
    flat_->sorts_without_rows(before_last);
    sorts_left_ -= before_last;
    count -= before_last;
    look_before_last_sort();
  }
  flat_->sorts_without_rows(count);
  sorts_left_ -= count;
}

std::vector<uint32_t> FlatLeavesReplay::order() {
  const std::vector<uint32_t> places = flat_->order();
  std::vector<uint32_t> ranks;
  ranks.reserve(place_of_.size());
  for (const uint32_t p : places) ranks.push_back(rank_of_[p]);
  // The greater rows of each attached inner cluster follow the last row of
  // the group noted before the last sort, ascending; the deepest first, as
  // their rows count among those of the group above them.
  std::vector<uint32_t> with_greater;
  for (size_t level = levels_.size(); level-- > 0;) {
    std::vector<std::pair<uint32_t, uint32_t>> after;  // (place, attached)
    std::vector<uint32_t> last(attached_.size(), kNone);
    for (uint32_t i = 0; i < ranks.size(); ++i) {
      const uint32_t a = holder(levels_[level], ranks[i]);
      if (a != kNone && group_in(a, ranks[i]) == after_group_[a]) last[a] = i;
    }
    for (const uint32_t a : levels_[level]) after.push_back({last[a], a});
    // None is left out, even were a group noted without rows: kNone sorts
    // last.
    std::sort(after.begin(), after.end());
    with_greater.clear();
    size_t next = 0;
    const auto put_greater = [&](uint32_t a) {
      for (uint32_t r = attached_[a].inner_end; r < attached_[a].end; ++r) {
        with_greater.push_back(r);
      }
    };
    for (uint32_t i = 0; i < ranks.size(); ++i) {
      with_greater.push_back(ranks[i]);
      for (; next < after.size() && after[next].first == i; ++next) {
        put_greater(after[next].second);
      }
    }
    for (; next < after.size(); ++next) put_greater(after[next].second);
    ranks.swap(with_greater);
  }
  return ranks;
}

}  // namespace reljoin
