#include "plain_cluster.h"

#include <algorithm>
#include <utility>

namespace reljoin {

PlainClusterReplay::PlainClusterReplay(std::vector<uint32_t> group_start)
    : group_start_(std::move(group_start)) {
  const size_t groups = group_start_.size() - 1;
  least_.assign(groups, kNone);
  bulk_from_.assign(groups, kNone);
  next_.assign(groups, kNone);
  before_.assign(groups, kNone);
  in_list_.assign(groups, 0);
  met_least_.assign(groups, kNone);
  marked_.assign(groups, 0);
}

void PlainClusterReplay::unlink(uint32_t g) {
  (before_[g] == kNone ? head_ : next_[before_[g]]) = next_[g];
  (next_[g] == kNone ? tail_ : before_[next_[g]]) = before_[g];
  in_list_[g] = 0;
}

void PlainClusterReplay::append(uint32_t g) {
  // At the end as the list is read: the head where it is read backwards.
  uint32_t& end = turned_ ? head_ : tail_;
  std::vector<uint32_t>& out = turned_ ? before_ : next_;
  std::vector<uint32_t>& in = turned_ ? next_ : before_;
  in[g] = end;
  out[g] = kNone;
  if (end == kNone) {
    head_ = tail_ = g;
  } else {
    out[end] = g;
    end = g;
  }
  in_list_[g] = 1;
}

void PlainClusterReplay::sort(const Arrival* first, const Arrival* last) {
  // The groups whose first run is a low chunk, in current order.
  low_groups_.clear();
  for (const Chunk& chunk : low_chunks_) {
    if (!marked_[chunk.group]) {
      marked_[chunk.group] = 1;
      low_groups_.push_back(chunk.group);
    }
  }
  for (const uint32_t g : low_groups_) marked_[g] = 0;
  // The new rows: each group's bulk holds all its rows from its least old
  // row up; a new row below the least met so far takes a low chunk.
  taken_.clear();
  met_.clear();
  for (const Arrival* row = first; row < last; ++row) {
    const uint32_t g = row->group;
    if (!marked_[g]) {
      marked_[g] = 1;
      met_.push_back(g);
      met_least_[g] = least_[g];
    }
    if (row->rank < met_least_[g]) {
      taken_.push_back({g, row->rank, met_least_[g]});
      met_least_[g] = row->rank;
    }
  }
  // A group whose first run was a low chunk stands whole in its bulk now,
  // unless new rows below it take low chunks again.
  for (const uint32_t g : low_groups_) bulk_from_[g] = least_[g];
  for (const uint32_t g : met_) {
    bulk_from_[g] = least_[g];
    least_[g] = met_least_[g];
    marked_[g] = 0;
  }
  // The bulks taken at the low chunks come last, in reverse; the others
  // turn round.
  for (const uint32_t g : low_groups_) {
    if (in_list_[g]) unlink(g);
  }
  turned_ = !turned_;
  for (size_t i = low_groups_.size(); i-- > 0;) append(low_groups_[i]);
  low_chunks_.assign(taken_.rbegin(), taken_.rend());
}

void PlainClusterReplay::sorts_without_rows(size_t count) {
  if (count == 0) return;
  sort(nullptr, nullptr);
  // From then on each sort only turns the bulks round.
  if ((count - 1) % 2 == 1) turned_ = !turned_;
}

std::vector<uint32_t> PlainClusterReplay::order() const {
  std::vector<uint32_t> ranks;
  ranks.reserve(group_start_.back() - group_start_.front());
  auto add = [&](uint32_t g, uint32_t low, uint32_t high) {
    const uint32_t end = std::min(high, group_start_[g + 1]);
    for (uint32_t rank = low; rank < end; ++rank) ranks.push_back(rank);
  };
  for (const Chunk& chunk : low_chunks_)
    add(chunk.group, chunk.low, chunk.high);
  for (uint32_t g = turned_ ? tail_ : head_; g != kNone;
       g = turned_ ? before_[g] : next_[g]) {
    add(g, bulk_from_[g], kNone);
  }
  return ranks;
}

}  // namespace reljoin
