#include "cluster_leaves.h"

#include <algorithm>

namespace reljoin {

void find_leaves(const ClusterRows& cluster, LeafScratch& scratch,
                 std::vector<uint32_t>& leaf_first) {
  // Ranks that agree in text on the columns from the cluster's up to the
  // range's column stand by the refined order of the columns after.
  std::vector<LeafScratch::AgreeingRanks>& to_split = scratch.ranges;
  to_split.assign(1, {0, cluster.m, cluster.column});
  leaf_first.clear();
  while (!to_split.empty()) {
    const LeafScratch::AgreeingRanks stretch = to_split.back();
    to_split.pop_back();
    const uint32_t first = stretch.begin, last = stretch.end - 1;
    // In the refined order the first and the last text of a column differ
    // when any two do.
    size_t k = stretch.column;
    while (k < cluster.width && cluster.at(first, k) == cluster.at(last, k)) {
      ++k;
    }
    if (k == cluster.width || !cluster.is_int[k] ||
        cluster.at(first, k).number() != cluster.at(last, k).number()) {
      leaf_first.push_back(first);
      continue;
    }
    for (uint32_t begin = first; begin < stretch.end;) {
      uint32_t end = begin + 1;
      while (end < stretch.end && cluster.at(end, k) == cluster.at(begin, k)) {
        ++end;
      }
      to_split.push_back({begin, end, k + 1});
      begin = end;
    }
  }
  std::sort(leaf_first.begin(), leaf_first.end());
  leaf_first.push_back(cluster.m);
}

namespace {

// Records inner cluster c, the least value of a leaf that ends at
// `leaf_end`, as one whose leaf's greater rows are attached to its groups,
// where those groups are leaves that the flat closed form can take in.
// Its groups' inner clusters taken whole go with the others in `nested`,
// and those attached in turn one level deeper. False where they are not;
// and then, where only inner clusters of its groups that can be taken in
// from a later sort on stand in the way, the sorts where its groups' replay
// would split (NestedClusters::split_sorts) in `split_sorts`.
bool attach(const ClusterRows& cluster, const InnerCluster& c,
            uint32_t leaf_end, bool nest, size_t sorts,
            const std::function<size_t(uint32_t)>& first_sort,
            NestedClusters* nested, std::vector<size_t>* split_sorts) {
  const ClusterRows inner = {cluster.cells,   cluster.width,
                             cluster.is_int,  cluster.rows + c.begin,
                             c.end - c.begin, c.column};
  LeafScratch scratch;
  std::vector<uint32_t> leaf_first;
  find_leaves(inner, scratch, leaf_first);
  NestedClusters inside;
  if (inside_leaves(
          inner, leaf_first, nest, sorts,
          [&](uint32_t rank) { return first_sort(c.begin + rank); }, scratch,
          &inside) == Inside::kCluster) {
    *split_sorts = std::move(inside.split_sorts);
    return false;
  }
  if (!inside.joined_later.empty()) {
    // Not joined in place in a group of an attached inner cluster: split.
    for (const NestedClusters::JoinedLater& joined : inside.joined_later) {
      split_sorts->push_back(joined.sort);
    }
    return false;
  }
  for (InnerCluster whole : inside.taken_whole) {
    whole.begin += c.begin;
    whole.end += c.begin;
    nested->taken_whole.push_back(whole);
  }
  for (uint32_t& first : leaf_first) first += c.begin;
  nested->attached.push_back(
      {c.begin, c.end, leaf_end, std::move(leaf_first), 0});
  // Inner clusters attached in its groups, one level deeper.
  for (NestedClusters::Attached& a : inside.attached) {
    a.begin += c.begin;
    a.inner_end += c.begin;
    a.end += c.begin;
    for (uint32_t& first : a.leaf_first) first += c.begin;
    ++a.level;
    nested->attached.push_back(std::move(a));
  }
  return true;
}

// Each leaf is walked as the top-level clusters are found: rows that agree
// in text so far go on to the next column, and a run of one number in more
// than one text is an inner cluster, put in scratch.found (and kCluster
// given at once where `nest` is false). Rows that agree on every column
// are identical.
Inside walk_leaves(const ClusterRows& cluster,
                   const std::vector<uint32_t>& leaf_first, bool nest,
                   LeafScratch& scratch) {
  std::vector<LeafScratch::AgreeingRanks>& ranges = scratch.ranges;
  ranges.clear();
  for (size_t leaf = 0; leaf + 1 < leaf_first.size(); ++leaf) {
    ranges.push_back({leaf_first[leaf], leaf_first[leaf + 1], cluster.column});
  }
  Inside inside = Inside::kPlain;
  std::vector<InnerCluster>& found = scratch.found;
  found.clear();
  while (!ranges.empty()) {
    const LeafScratch::AgreeingRanks range = ranges.back();
    ranges.pop_back();
    const size_t k = range.column;
    if (k == cluster.width) {
      inside = Inside::kFlat;  // identical rows
      continue;
    }
    for (uint32_t begin = range.begin; begin < range.end;) {
      uint32_t end = begin + 1;
      if (cluster.is_int[k]) {
        const int32_t number = cluster.at(begin, k).number();
        while (end < range.end && cluster.at(end, k).number() == number) {
          ++end;
        }
        if (!(cluster.at(begin, k) == cluster.at(end - 1, k))) {
          if (!nest) return Inside::kCluster;
          found.push_back({begin, end, k});
          begin = end;
          continue;
        }
      } else {
        while (end < range.end && cluster.at(end, k) == cluster.at(begin, k)) {
          ++end;
        }
      }
      if (end - begin > 1) ranges.push_back({begin, end, k + 1});
      begin = end;
    }
  }
  return inside;
}

// Whether inner cluster c, the first of its leaf [leaf_begin, leaf_end),
// whose rows below come first with sort `lower`, after its own first rows,
// can be joined to its leaf in place (NestedClusters::JoinedLater): none of
// its rows after the first row below it in that block, and no inner
// cluster in its leaves; rows above it by that sort only where it had rows
// sorted before. Then fills `joined`.
bool joins_later(const ClusterRows& cluster, const InnerCluster& c,
                 uint32_t leaf_begin, uint32_t leaf_end, size_t lower,
                 size_t its_first,
                 const std::function<size_t(uint32_t)>& first_sort,
                 NestedClusters::JoinedLater* joined) {
  for (uint32_t r = c.end; r < leaf_end && its_first >= lower; ++r) {
    if (first_sort(r) <= lower) return false;
  }
  RowId first_below = cluster.rows[leaf_begin];
  for (uint32_t r = leaf_begin + 1; r < c.begin; ++r) {
    first_below = std::min(first_below, cluster.rows[r]);
  }
  for (uint32_t r = c.begin; r < c.end; ++r) {
    if (cluster.rows[r] > first_below && first_sort(r) == lower) return false;
  }
  const ClusterRows inner = {cluster.cells,   cluster.width,
                             cluster.is_int,  cluster.rows + c.begin,
                             c.end - c.begin, c.column};
  LeafScratch scratch;
  find_leaves(inner, scratch, joined->leaf_first);
  if (walk_leaves(inner, joined->leaf_first, false, scratch) ==
      Inside::kCluster) {
    return false;
  }
  for (uint32_t& first : joined->leaf_first) first += c.begin;
  joined->inner = c;
  joined->leaf_end = leaf_end;
  joined->sort = lower;
  return true;
}

// Inner cluster c, below which rows came only after its first (at sort
// `lower`): from the sort after theirs on, the leaf's first row is below c,
// and c is taken whole. Until then it is joined to its leaf later where it
// can be (it is the first of its leaf, and joins_later), else the replay
// splits at that sort.
void join_or_split(const ClusterRows& cluster, const InnerCluster& c,
                   bool first_of_leaf, uint32_t leaf_begin, uint32_t leaf_end,
                   size_t lower, size_t its_first,
                   const std::function<size_t(uint32_t)>& first_sort,
                   NestedClusters* nested) {
  NestedClusters::JoinedLater joined;
  if (first_of_leaf && joins_later(cluster, c, leaf_begin, leaf_end, lower,
                                   its_first, first_sort, &joined)) {
    nested->taken_whole.push_back(c);
    nested->joined_later.push_back(std::move(joined));
  } else {
    nested->split_sorts.push_back(lower);
  }
}

// The rank of the row that came first among ranks [begin, end): rows came
// in the order of their ids.
uint32_t first_to_come(const ClusterRows& cluster, uint32_t begin,
                       uint32_t end) {
  uint32_t first = begin;
  for (uint32_t r = begin + 1; r < end; ++r) {
    if (cluster.rows[r] < cluster.rows[first]) first = r;
  }
  return first;
}

}  // namespace

Inside inside_leaves(const ClusterRows& cluster,
                     const std::vector<uint32_t>& leaf_first, bool nest,
                     size_t sorts,
                     const std::function<size_t(uint32_t)>& first_sort,
                     LeafScratch& scratch, NestedClusters* nested) {
  const Inside inside = walk_leaves(cluster, leaf_first, nest, scratch);
  std::vector<InnerCluster>& found = scratch.found;
  if (inside == Inside::kCluster || found.empty()) return inside;
  // Each inner cluster against the rows of its leaf below and above it.
  std::sort(found.begin(), found.end(),
            [](const InnerCluster& a, const InnerCluster& b) {
              return a.begin < b.begin;
            });
  size_t leaf = 0, lower_first = SIZE_MAX;
  uint32_t rank = 0, first_in = 0, leaf_end = 0;
  std::vector<size_t>& split_sorts = nested->split_sorts;
  for (size_t j = 0; j < found.size(); ++j) {
    const InnerCluster& c = found[j];
    const bool first_of_leaf = c.begin >= leaf_end;
    if (first_of_leaf) {
      while (c.begin >= leaf_first[leaf + 1]) ++leaf;
      rank = leaf_first[leaf];
      leaf_end = leaf_first[leaf + 1];
      lower_first = SIZE_MAX;
      first_in = first_to_come(cluster, rank, leaf_end);
    }
    for (; rank < c.begin; ++rank) {
      lower_first = std::min(lower_first, first_sort(rank));
    }
    size_t its_first = SIZE_MAX;
    for (; rank < c.end; ++rank) {
      its_first = std::min(its_first, first_sort(rank));
    }
    // The leaf's first row at the first sort of c's rows: its least value
    // where it had rows sorted before, else the one that came first.
    if (lower_first < its_first || first_in < c.begin) {
      nested->taken_whole.push_back(c);
      // Its rows stand below any later inner cluster of the leaf.
      lower_first = std::min(lower_first, its_first);
      continue;
    }
    if (c.begin != leaf_first[leaf]) {
      join_or_split(cluster, c, first_of_leaf, leaf_first[leaf], leaf_end,
                    lower_first, its_first, first_sort, nested);
      lower_first = std::min(lower_first, its_first);
      continue;
    }
    // The leaf's least value, with rows of greater values above it, with a
    // row before the last sort.
    std::vector<size_t> inner_split;
    if (its_first + 1 >= sorts) {
      // Its first rows come with the last sort: the sorts before it have
      // none of them.
      split_sorts.push_back(its_first);
    } else if (!attach(cluster, c, leaf_end, nest, sorts, first_sort, nested,
                       &inner_split)) {
      if (inner_split.empty()) {
        split_sorts.clear();
        return Inside::kCluster;
      }
      split_sorts.insert(split_sorts.end(), inner_split.begin(),
                         inner_split.end());
    }
    // The greater rows are taken all at once, so an inner cluster among
    // them is taken whole.
    for (; j + 1 < found.size() && found[j + 1].begin < leaf_end; ++j) {
      nested->taken_whole.push_back(found[j + 1]);
    }
  }
  if (!split_sorts.empty()) {
    std::sort(split_sorts.begin(), split_sorts.end());
    split_sorts.erase(std::unique(split_sorts.begin(), split_sorts.end()),
                      split_sorts.end());
    return Inside::kCluster;
  }
  return Inside::kFlat;
}

}  // namespace reljoin
