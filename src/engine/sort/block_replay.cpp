#include "block_replay.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "cluster_leaves.h"
#include "cluster_runs.h"
#include "flat_leaves.h"
#include "order_rule.h"
#include "plain_cluster.h"
#include "resorted_cluster.h"
#include "tuning.h"

namespace reljoin {

namespace {

// Replays the sorts put off at the block ends of one relation (see
// replay_block_sorts), top-level cluster by top-level cluster.
class BlockReplay {
 public:
  BlockReplay(const Cell* cells, size_t width,
              const std::vector<uint8_t>& is_int,
              const std::vector<size_t>& sort_ends, const WorkSplit& split)
      : BlockReplay(cells, width, is_int, sort_ends, split,
                    &own_phase_rows_left_, 0, 0) {}
  // A phase of a cluster of another replay, `depth` deep as that cluster,
  // which shares the rows left to its splits, `phase_depth` splits deep.
  BlockReplay(const Cell* cells, size_t width,
              const std::vector<uint8_t>& is_int,
              const std::vector<size_t>& sort_ends, const WorkSplit& split,
              size_t* phase_rows_left, size_t depth, size_t phase_depth)
      : cells_(cells),
        width_(width),
        is_int_(is_int),
        sort_ends_(sort_ends),
        split_(split),
        phase_rows_left_(phase_rows_left),
        depth_(depth),
        phase_depth_(phase_depth),
        resorted_(width, is_int, split) {}

  UninitVector<Cell> run();

 private:
  const Cell& cell(RowId r, size_t k) const {
    return cells_[size_t{r} * width_ + k];
  }
  void sort_by_refined_order(size_t n);
  void find_clusters();
  // A top-level cluster: rows refined_[begin, end), which tie at `column`.
  struct Cluster {
    size_t begin, end, column;
  };
  void replay_cluster(const Cluster& cluster, Cell* out);
  // Replays a cluster `depth` deep inside a top-level one (0 for that) by
  // what ties inside its leaves (cluster_leaves.h).
  void replay(const Cluster& cluster, size_t depth, Cell* out);
  // Whether no two rows of one of the cluster's groups tie, as in most
  // clusters; then its groups are its leaves (no group is a cluster whole,
  // cluster_leaves.h), whose first ranks, then the row count, it puts in
  // `leaf_first`. A quick look before the leaves; BlockSortsTest.* hold
  // both ways to the selection.
  bool plain_groups(const Cluster& cluster,
                    std::vector<uint32_t>& leaf_first) const;
  ClusterRows rows_of(const Cluster& cluster) const {
    return {cells_,
            width_,
            is_int_.data(),
            refined_.data() + cluster.begin,
            static_cast<uint32_t>(cluster.end - cluster.begin),
            cluster.column};
  }
  // replay_cluster() of a cluster whose leaves are plain, in closed form.
  void replay_plain(const Cluster& cluster,
                    const std::vector<uint32_t>& leaf_first, Cell* out);
  // replay_cluster() of a cluster whose leaves tie inside only where rows
  // are identical or in inner clusters that the flat closed form takes in
  // (flat_leaves.h), each inner cluster taken whole replayed on its own one
  // level deeper.
  void replay_flat(const Cluster& cluster,
                   const std::vector<uint32_t>& leaf_first,
                   const NestedClusters& nested, size_t depth, Cell* out);
  // replay_cluster() by runs (cluster_runs.h); false where it gives up.
  bool replay_by_runs(const Cluster& cluster, Cell* out);
  // replay() of a cluster whose inner clusters can be taken in only after
  // the sorts `splits` (NestedClusters::split_sorts), in phases: the sorts
  // before the first split, of the rows that they bring; that sort; the
  // sorts up to the next split, from the rows as it left them; that sort,
  // and so on. Between two splits the sorts are replayed as those of a
  // relation whose first block brings the rows as they stand first, then
  // the rows of the blocks: there every inner cluster that a row below it
  // stands before is taken whole, and none has rows below it that come
  // after its own, or first rows that come with the next split.
  void replay_in_phases(const Cluster& cluster,
                        const std::vector<size_t>& splits, size_t depth,
                        Cell* out);

  // Hands a cluster's rows to its replay as the blocks bring them: for each
  // block end that brings rows, without_rows(count) for the block ends
  // before it since the last, arrive(rank) for each of its rows (by rank in
  // the refined order) in input order, then block_end(); and
  // without_rows(count) for the block ends after the last.
  template <class WithoutRows, class Arrive, class BlockEnd>
  void replay_blocks(const Cluster& cluster, WithoutRows without_rows,
                     Arrive arrive, BlockEnd block_end) const;
  // Writes the cluster's rows of the ranks `ranks`, in that order, to `out`.
  void put_ranks(const Cluster& cluster, const std::vector<uint32_t>& ranks,
                 Cell* out) const {
    for (size_t i = 0; i < ranks.size(); ++i) {
      std::copy_n(&cell(refined_[cluster.begin + ranks[i]], 0), width_,
                  out + i * width_);
    }
  }
  // Appends row r's cells to `to`.
  void append_row(RowId r, UninitVector<Cell>& to) const {
    to.insert(to.end(), &cell(r, 0), &cell(r, 0) + width_);
  }
  // The sort at the end of the block that brings row r.
  size_t sort_of(RowId r) const {
    return static_cast<size_t>(
        std::upper_bound(sort_ends_.begin(), sort_ends_.end(), r) -
        sort_ends_.begin());
  }

  static constexpr uint32_t kNoInner = UINT32_MAX;
  // Clusters of up to this many rows are sorted by the selection itself.
  static constexpr size_t kFewRows = tuning::kFewClusterRows;

  const Cell* const cells_;               // the rows, one after the other
  const size_t width_;                    // values per row
  const std::vector<uint8_t>& is_int_;    // per column: whether "int"
  const std::vector<size_t>& sort_ends_;  // the rows each sort sorts
  const WorkSplit split_;                 // where a large sort shares out
  // The rows that splits into phases may still cost the top-level cluster
  // being replayed, shared with the replays of its phases; how deep inside
  // a top-level cluster of the first replay this replay's clusters are;
  // and how many splits this replay is a phase of.
  size_t own_phase_rows_left_ = 0;
  size_t* const phase_rows_left_;
  const size_t depth_;
  const size_t phase_depth_;
  // All rows by the refined order, and the ranges of it that hold the
  // top-level clusters.
  std::vector<RowId> refined_;
  std::vector<Cluster> clusters_;
  // A cluster sorted again at each block end; reused from cluster to
  // cluster.
  ResortedCluster resorted_;
  LeafScratch leaf_scratch_;
};

template <class WithoutRows, class Arrive, class BlockEnd>
void BlockReplay::replay_blocks(const Cluster& cluster,
                                WithoutRows without_rows, Arrive arrive,
                                BlockEnd block_end) const {
  // The rows in the order they come, by row number, with their ranks.
  const size_t m = cluster.end - cluster.begin;
  std::vector<std::pair<RowId, uint32_t>> coming(m);
  for (size_t i = 0; i < m; ++i) {
    coming[i] = {refined_[cluster.begin + i], static_cast<uint32_t>(i)};
  }
  std::sort(coming.begin(), coming.end());
  size_t sorts_done = 0;
  for (size_t i = 0; i < m;) {
    const size_t sort = sort_of(coming[i].first);
    without_rows(sort - sorts_done);
    for (; i < m && coming[i].first < sort_ends_[sort]; ++i) {
      arrive(coming[i].second);
    }
    block_end();
    sorts_done = sort + 1;
  }
  without_rows(sort_ends_.size() - sorts_done);
}

UninitVector<Cell> BlockReplay::run() {
  const size_t n = sort_ends_.back();
  sort_by_refined_order(n);
  find_clusters();
  UninitVector<Cell> out;
  out.reserve(checked_product(n, width_));
  for (const RowId r : refined_) append_row(r, out);
  for (const Cluster& cluster : clusters_) {
    own_phase_rows_left_ =
        tuning::kPhaseRowsPerRow * (cluster.end - cluster.begin);
    replay(cluster, depth_, out.data() + cluster.begin * width_);
  }
  return out;
}

void BlockReplay::replay(const Cluster& cluster, size_t depth, Cell* out) {
  std::vector<uint32_t> leaf_first;
  if (plain_groups(cluster, leaf_first)) {
    replay_plain(cluster, leaf_first, out);
    return;
  }
  const ClusterRows rows = rows_of(cluster);
  find_leaves(rows, leaf_scratch_, leaf_first);
  NestedClusters nested;
  const Inside inside = inside_leaves(
      rows, leaf_first, depth < tuning::kMostRunDepth, sort_ends_.size(),
      [&](uint32_t rank) { return sort_of(refined_[cluster.begin + rank]); },
      leaf_scratch_, &nested);
  const size_t m = cluster.end - cluster.begin;
  if (inside == Inside::kPlain) {
    replay_plain(cluster, leaf_first, out);
  } else if (m <= kFewRows) {
    // A few rows: each sort is a selection among them, which costs less
    // than setting up a closed form.
    replay_cluster(cluster, out);
  } else if (inside == Inside::kFlat) {
    replay_flat(cluster, leaf_first, nested, depth, out);
  } else if (!nested.split_sorts.empty() &&
             phase_depth_ < tuning::kMostPhaseDepth &&
             *phase_rows_left_ / (nested.split_sorts.size() + 1) >= m) {
    // Each phase costs a replay of up to the cluster's rows.
    *phase_rows_left_ -= m * (nested.split_sorts.size() + 1);
    replay_in_phases(cluster, nested.split_sorts, depth, out);
  } else if (!replay_by_runs(cluster, out)) {
    replay_cluster(cluster, out);
  }
}

// The rows in the refined order: by number and then by text in "int"
// columns, by text elsewhere. Where that order ties, rows are identical,
// and any order of them looks the same; row numbers break the tie, so that
// the order does not depend on the sort.
//
// Sorted a column at a time: the rows of a range that agree on the
// columns before are sorted by a key of the column (an "int" column's
// number and its text's first four bytes, a text column's first seven
// bytes and length), texts whose keys agree by the texts themselves, and
// the runs of one value go on to the next column. BlockSortsTest.* hold
// the replays, and so this order, to the literal selection.
void BlockReplay::sort_by_refined_order(size_t n) {
  refined_.resize(n);
  std::iota(refined_.begin(), refined_.end(), RowId{0});
  struct Keyed {
    uint64_t key;
    RowId row;
  };
  // Rows refined_[begin, end) agree on the columns before `column`.
  struct AgreeingRows {
    size_t begin, end, column;
  };
  std::vector<AgreeingRows> ranges{{0, n, 0}};
  std::vector<Keyed> keyed;
  while (!ranges.empty()) {
    const AgreeingRows range = ranges.back();
    ranges.pop_back();
    const size_t k = range.column;
    keyed.resize(range.end - range.begin);
    for (size_t i = 0; i < keyed.size(); ++i) {
      const RowId r = refined_[range.begin + i];
      const Cell& c = cell(r, k);
      keyed[i] = {is_int_[k] ? uint64_t{int_sort_key(c.number())} << 32 |
                                   c.order_key() >> 32
                             : c.order_key(),
                  r};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.key != b.key) return a.key < b.key;
      // Equal keys: equal numbers, and texts that agree on their start.
      if (const int c = cell(a.row, k).compare(cell(b.row, k)); c != 0) {
        return c < 0;
      }
      return a.row < b.row;
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
      refined_[range.begin + i] = keyed[i].row;
    }
    if (k + 1 == width_) continue;
    for (size_t begin = range.begin; begin < range.end;) {
      size_t end = begin + 1;
      while (end < range.end &&
             cell(refined_[end], k) == cell(refined_[begin], k)) {
        ++end;
      }
      if (end - begin > 1) ranges.push_back({begin, end, k + 1});
      begin = end;
    }
  }
}

// The top-level clusters (tie_rule.h): walking the columns from the first,
// a run of rows that agree on the columns before and hold one number in an
// "int" column in more than one text is one; a run that agrees in text
// there goes on to the next column. BlockSortsTest.* hold it to the rule.
void BlockReplay::find_clusters() {
  // Rows refined_[begin, end) agree on the columns before `column`.
  struct AgreeingRows {
    size_t begin, end, column;
  };
  std::vector<AgreeingRows> ranges{{0, refined_.size(), 0}};
  while (!ranges.empty()) {
    const AgreeingRows range = ranges.back();
    ranges.pop_back();
    const size_t k = range.column;
    auto at = [&](size_t i) -> const Cell& { return cell(refined_[i], k); };
    for (size_t begin = range.begin; begin < range.end;) {
      size_t end = begin + 1;
      if (is_int_[k]) {
        const int32_t number = at(begin).number();
        while (end < range.end && at(end).number() == number) ++end;
        // Texts of one number are in byte order: the first and the last
        // differ when any two do.
        if (!(at(begin) == at(end - 1))) {
          clusters_.push_back({begin, end, k});
          begin = end;
          continue;
        }
      } else {
        while (end < range.end && at(end) == at(begin)) ++end;
      }
      if (end - begin > 1 && k + 1 < width_) {
        ranges.push_back({begin, end, k + 1});
      }
      begin = end;
    }
  }
}

bool BlockReplay::plain_groups(const Cluster& cluster,
                               std::vector<uint32_t>& leaf_first) const {
  const RowId* const rows = refined_.data() + cluster.begin;
  const uint32_t m = static_cast<uint32_t>(cluster.end - cluster.begin);
  leaf_first.assign(1, 0);
  for (uint32_t i = 1; i < m; ++i) {
    const Cell* const x = &cell(rows[i - 1], 0);
    const Cell* const y = &cell(rows[i], 0);
    if (!(x[cluster.column] == y[cluster.column])) {
      leaf_first.push_back(i);  // a new group
      continue;
    }
    // Neighbours in the refined order of one group: any two rows of the
    // group tie only where two neighbours do.
    size_t k = cluster.column + 1;
    while (k < width_ && x[k] == y[k]) ++k;
    if (k == width_ || (is_int_[k] && x[k].number() == y[k].number())) {
      return false;
    }
  }
  leaf_first.push_back(m);
  return true;
}

void BlockReplay::replay_plain(const Cluster& cluster,
                               const std::vector<uint32_t>& leaf_first,
                               Cell* out) {
  // The leaves are the groups; ranks are places in the refined order,
  // which is each leaf's own.
  const size_t m = cluster.end - cluster.begin;
  std::vector<uint32_t> group_of(m);
  for (size_t g = 0; g + 1 < leaf_first.size(); ++g) {
    std::fill(group_of.begin() + leaf_first[g],
              group_of.begin() + leaf_first[g + 1], static_cast<uint32_t>(g));
  }
  PlainClusterReplay replay(leaf_first);
  std::vector<PlainClusterReplay::Arrival> block;
  replay_blocks(
      cluster, [&](size_t count) { replay.sorts_without_rows(count); },
      [&](uint32_t rank) {
        block.push_back({group_of[rank], rank});
      },
      [&] {
        replay.sort(block.data(), block.data() + block.size());
        block.clear();
      });
  put_ranks(cluster, replay.order(), out);
}

void BlockReplay::replay_flat(const Cluster& cluster,
                              const std::vector<uint32_t>& leaf_first,
                              const NestedClusters& nested, size_t depth,
                              Cell* out) {
  const size_t m = cluster.end - cluster.begin;
  FlatLeavesReplay flat(rows_of(cluster), leaf_first, nested,
                        sort_ends_.size());
  replay_blocks(
      cluster, [&](size_t count) { flat.sorts_without_rows(count); },
      [&](uint32_t rank) { flat.arrive(rank); }, [&] { flat.sort(); });
  const std::vector<uint32_t> order = flat.order();
  put_ranks(cluster, order, out);
  // Each inner cluster, sorted on its own at every block end, goes to the
  // places where its rows stand: taken whole, they stand together
  // (cluster_leaves.h).
  const std::vector<InnerCluster>& inner = nested.taken_whole;
  std::vector<uint32_t> inner_of(m, kNoInner);
  for (uint32_t j = 0; j < inner.size(); ++j) {
    std::fill(inner_of.begin() + inner[j].begin,
              inner_of.begin() + inner[j].end, j);
  }
  std::vector<std::vector<uint32_t>> places(inner.size());
  for (uint32_t p = 0; p < m; ++p) {
    if (inner_of[order[p]] != kNoInner) places[inner_of[order[p]]].push_back(p);
  }
  UninitVector<Cell> rows_of_inner;
  for (size_t j = 0; j < inner.size(); ++j) {
    const InnerCluster& c = inner[j];
    rows_of_inner.resize(size_t{c.end - c.begin} * width_);
    replay({cluster.begin + c.begin, cluster.begin + c.end, c.column},
           depth + 1, rows_of_inner.data());
    for (size_t i = 0; i < places[j].size(); ++i) {
      std::copy_n(rows_of_inner.data() + i * width_, width_,
                  out + size_t{places[j][i]} * width_);
    }
  }
}

bool BlockReplay::replay_by_runs(const Cluster& cluster, Cell* out) {
  const size_t m = cluster.end - cluster.begin;
  const RowId* const rows = refined_.data() + cluster.begin;
  ClusterRuns replay(cells_, width_, is_int_.data(), rows, m, cluster.column,
                     tuning::kMostRunDepth);
  if (!replay.ok()) return false;
  replay_blocks(
      cluster, [&](size_t count) { replay.sorts_without_rows(count); },
      [&](uint32_t rank) { replay.arrive(rank); }, [&] { replay.sort(); });
  put_ranks(cluster, replay.order(), out);
  return true;
}

void BlockReplay::replay_in_phases(const Cluster& cluster,
                                   const std::vector<size_t>& splits,
                                   size_t depth, Cell* out) {
  const size_t m = cluster.end - cluster.begin;
  std::vector<RowId> coming(refined_.begin() + cluster.begin,
                            refined_.begin() + cluster.end);
  std::sort(coming.begin(), coming.end());
  size_t next = 0;
  UninitVector<Cell> rows;  // as they stand
  // Adds the cluster's rows that the block of sort j brings.
  const auto bring = [&](size_t j) {
    for (; next < m && coming[next] < sort_ends_[j]; ++next) {
      append_row(coming[next], rows);
    }
  };
  // Sorts [first, end): the rows as they stand, then each block's.
  std::vector<size_t> ends;
  const auto replay_phase = [&](size_t first, size_t end) {
    ends.clear();
    for (size_t j = first; j < end; ++j) {
      bring(j);
      ends.push_back(rows.size() / width_);
    }
    if (ends.empty() || rows.empty()) return;
    rows = BlockReplay(rows.data(), width_, is_int_, ends, split_,
                       phase_rows_left_, depth, phase_depth_ + 1)
               .run();
  };
  size_t first = 0;
  for (const size_t split : splits) {
    replay_phase(first, split);
    bring(split);
    resorted_.rows().swap(rows);
    resorted_.sort(1);
    resorted_.rows().swap(rows);
    first = split + 1;
  }
  replay_phase(first, sort_ends_.size());
  std::copy(rows.begin(), rows.end(), out);
}

// Sorts the cluster as the block ends did, one sort after the other, and
// writes its rows to `out`.
void BlockReplay::replay_cluster(const Cluster& cluster, Cell* out) {
  UninitVector<Cell>& rows = resorted_.rows();
  rows.clear();
  replay_blocks(
      cluster, [&](size_t count) { resorted_.sort(count); },
      [&](uint32_t rank) { append_row(refined_[cluster.begin + rank], rows); },
      [&] { resorted_.sort(1); });
  std::copy(rows.begin(), rows.end(), out);
}

}  // namespace

UninitVector<Cell> replay_block_sorts(const Cell* cells, size_t width,
                                      const std::vector<uint8_t>& is_int,
                                      const std::vector<size_t>& sort_ends,
                                      const WorkSplit& split) {
  if (width == 0 || sort_ends.empty()) return {};
  return BlockReplay(cells, width, is_int, sort_ends, split).run();
}

}  // namespace reljoin
