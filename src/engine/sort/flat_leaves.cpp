#include "flat_leaves.h"

#include <algorithm>
#include <utility>

namespace reljoin {

FlatLeavesReplay::FlatLeavesReplay(const ClusterRows& cluster,
                                   const std::vector<uint32_t>& leaf_first,
                                   const NestedClusters& nested, size_t sorts)
    : attached_(nested.attached), sorts_left_(sorts) {
  const uint32_t m = cluster.m;
  // The leaves of the closed form, by first rank: the cluster's own, an
  // attached inner cluster's groups in place of its leaf.
  std::vector<uint32_t> firsts(leaf_first.begin(), leaf_first.end() - 1);
  place_of_.assign(m, 0);
  for (const NestedClusters::Attached& a : attached_) {
    std::fill(place_of_.begin() + a.inner_end, place_of_.begin() + a.end,
              kNone);
    firsts.insert(firsts.end(), a.leaf_first.begin() + 1,
                  a.leaf_first.end() - 1);
  }
  std::sort(firsts.begin(), firsts.end());
  for (uint32_t r = 0; r < m; ++r) {
    if (place_of_[r] == kNone) continue;
    place_of_[r] = static_cast<uint32_t>(rank_of_.size());
    rank_of_.push_back(r);
  }
  // Values: runs of identical rows, and inner clusters taken whole.
  std::vector<uint32_t> is_first(m, 0), whole(m, 0);
  for (const uint32_t r : firsts) is_first[r] = 1;
  for (const InnerCluster& c : nested.taken_whole) {
    std::fill(whole.begin() + c.begin + 1, whole.begin() + c.end, 1);
  }
  const uint32_t n = static_cast<uint32_t>(rank_of_.size());
  std::vector<uint32_t> group_first = {0}, value_first = {0};
  group_first_place_ = {0};
  value_of_.assign(n, 0);
  for (uint32_t p = 1; p < n; ++p) {
    const uint32_t r = rank_of_[p];
    if (is_first[r]) {
      value_first.push_back(p);
      group_first.push_back(static_cast<uint32_t>(value_first.size() - 1));
      group_first_place_.push_back(p);
    } else if (!whole[r]) {
      const uint32_t q = rank_of_[p - 1];
      size_t k = cluster.column;
      while (k < cluster.width && cluster.at(q, k) == cluster.at(r, k)) ++k;
      if (k < cluster.width) value_first.push_back(p);
    }
    value_of_[p] = static_cast<uint32_t>(value_first.size() - 1);
  }
  value_first.push_back(n);
  group_first.push_back(static_cast<uint32_t>(value_first.size() - 1));
  flat_.emplace(group_first, std::move(value_first));
  // Until looked at, the first group of each attached inner cluster.
  for (const NestedClusters::Attached& a : attached_) {
    after_group_.push_back(group_of(place_of_[a.begin]));
  }
}

uint32_t FlatLeavesReplay::group_of(uint32_t p) const {
  return static_cast<uint32_t>(std::upper_bound(group_first_place_.begin(),
                                                group_first_place_.end(), p) -
                               group_first_place_.begin() - 1);
}

void FlatLeavesReplay::look_before_last_sort() {
  if (looked_ || sorts_left_ != 1) return;
  looked_ = true;
  if (attached_.empty()) return;
  // One pass over the order: each row names the attached inner cluster
  // that holds it (they stand by rank), the first one noted.
  const std::vector<uint32_t> before = flat_->order();
  std::vector<uint8_t> noted(attached_.size(), 0);
  size_t left = attached_.size();
  for (size_t i = 0; i < before.size() && left > 0; ++i) {
    const uint32_t r = rank_of_[before[i]];
    const size_t j = static_cast<size_t>(
        std::upper_bound(attached_.begin(), attached_.end(), r,
                         [](uint32_t rank, const NestedClusters::Attached& a) {
                           return rank < a.begin;
                         }) -
        attached_.begin());
    if (j == 0 || r >= attached_[j - 1].inner_end || noted[j - 1]) continue;
    noted[j - 1] = 1;
    --left;
    after_group_[j - 1] = group_of(before[i]);
  }
}

void FlatLeavesReplay::arrive(uint32_t rank) {
  look_before_last_sort();
  if (place_of_[rank] != kNone) flat_->arrive(value_of_[place_of_[rank]]);
}

void FlatLeavesReplay::sort() {
  look_before_last_sort();
  flat_->sort();
  --sorts_left_;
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

std::vector<uint32_t> FlatLeavesReplay::order() const {
  const std::vector<uint32_t> places = flat_->order();
  // The greater rows of each attached inner cluster follow the last row of
  // the group noted before the last sort, ascending.
  std::vector<uint32_t> last_of_group(group_first_place_.size(), kNone);
  for (uint32_t i = 0; i < places.size(); ++i) {
    last_of_group[group_of(places[i])] = i;
  }
  std::vector<std::pair<uint32_t, size_t>> after;  // (place, attached)
  for (size_t j = 0; j < attached_.size(); ++j) {
    after.push_back({last_of_group[after_group_[j]], j});
  }
  std::sort(after.begin(), after.end());
  std::vector<uint32_t> ranks;
  ranks.reserve(place_of_.size());
  size_t next = 0;
  for (uint32_t i = 0; i < places.size(); ++i) {
    ranks.push_back(rank_of_[places[i]]);
    for (; next < after.size() && after[next].first == i; ++next) {
      const NestedClusters::Attached& a = attached_[after[next].second];
      for (uint32_t r = a.inner_end; r < a.end; ++r) ranks.push_back(r);
    }
  }
  // None is left out, even were a group noted without rows.
  for (; next < after.size(); ++next) {
    const NestedClusters::Attached& a = attached_[after[next].second];
    for (uint32_t r = a.inner_end; r < a.end; ++r) ranks.push_back(r);
  }
  return ranks;
}

}  // namespace reljoin
