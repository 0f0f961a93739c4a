// A tie cluster's leaves, and what ties inside them.
//
// A cluster's rows tie at its column wherever their texts differ there
// (tie_rule.h), so rows of two of its groups tie whichever rows they are.
// So do rows of two groups of a cluster that a group is, whole: rows that
// hold one number in more than one text at a later column, and agree in
// text on the columns between. What splits no further is a leaf. Rows of
// two leaves always tie; rows of one leaf are compared as the order says,
// from the column where the leaf stops splitting. So the selection of the
// cluster is that of a cluster whose groups are its leaves: the first row
// not taken names its leaf, which takes its greatest row.
//
// Inside a leaf, rows tie where they are identical, or where they stand in
// a cluster of their own beside rows of other numbers: an inner cluster.
// BlockSortsTest.ClusterRunsMatchTheSelection and
// DeeplyNestedClustersMatchTheSelection hold the replays on leaves to the
// literal selection.
#ifndef RELJOIN_CLUSTER_LEAVES_H_
#define RELJOIN_CLUSTER_LEAVES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "cell.h"

namespace reljoin {

// The m rows of one cluster that ties at `column`, by the refined order:
// rank i is row rows[i], whose values are at cells + rows[i] * width.
struct ClusterRows {
  const Cell* cells;
  size_t width;
  const uint8_t* is_int;
  const RowId* rows;
  uint32_t m;
  size_t column;

  const Cell& at(uint32_t rank, size_t k) const {
    return cells[size_t{rows[rank]} * width + k];
  }
};

// A cluster inside a leaf: ranks [begin, end), which tie at `column`.
struct InnerCluster {
  uint32_t begin, end;
  size_t column;
};

// Scratch space of the functions below, kept from cluster to cluster.
struct LeafScratch {
  // Ranks [begin, end) agree in text on the columns before `column`.
  struct AgreeingRanks {
    uint32_t begin, end;
    size_t column;
  };
  std::vector<AgreeingRanks> ranges;
  std::vector<InnerCluster> found;
};

// The first rank of each leaf, then m, into `leaf_first`.
void find_leaves(const ClusterRows& cluster, LeafScratch& scratch,
                 std::vector<uint32_t>& leaf_first);

// What ties inside the leaves, as the replays need to know it.
enum class Inside {
  kPlain,    // nothing
  kFlat,     // identical rows, and the inner clusters of NestedClusters
  kCluster,  // anything else
};

// The inner clusters of a cluster's leaves that the flat closed form
// (flat_cluster.h) can take in, by ranks of the cluster.
struct NestedClusters {
  // Inner clusters that their leaf takes whole at every block end: at the
  // block end of its first row, a row of the leaf below it stands first in
  // the leaf (see inside_leaves). Then, at every block end that has its
  // rows, the leaf's first run begins with a row below it and takes it
  // whole, in the order of its own selection: its rows end in the order
  // that sorting it alone gives, standing together, as one value of the
  // leaf.
  std::vector<InnerCluster> taken_whole;
  // An inner cluster that is its leaf's least value, [begin, inner_end),
  // with rows of greater values above it, [inner_end, end); its groups
  // (`leaf_first`, then inner_end) are leaves that the flat closed form can
  // take in, and it had a row before the last block end. Whenever a row of
  // the leaf is first among those not taken, the leaf takes its greatest:
  // a greater row while any is left. So the inner cluster's rows are taken
  // as its groups would be if they were leaves of the cluster and the
  // greater rows were not there, and the greater rows before them all:
  // after a sort they stand behind its rows. At the last sort they
  // are taken as soon as the inner cluster's first row is first, and so
  // end, ascending, just after the rows of that row's group. An inner
  // cluster among the greater rows is then taken whole, and counts among
  // those in `taken_whole`.
  //
  // A group of an attached inner cluster may hold one in turn: its least
  // value, with the group's greater rows above it. Then the same holds one
  // level deeper, the group being the leaf: its greater rows are kept apart
  // and go, at the end, just after the rows of its inner cluster's group
  // whose row stood first before the last sort; and they stand among the
  // rows of the group above them.
  struct Attached {
    uint32_t begin, inner_end, end;
    std::vector<uint32_t> leaf_first;
    uint32_t level;  // 0 in a leaf, one more in a group of another
  };
  std::vector<Attached> attached;
  // An inner cluster that is its leaf's least value until sort `sort`
  // brings rows below it, after every row of its own in that block; whose
  // leaves hold identical rows at most. Until that sort its leaves are
  // leaves of the cluster: the leaf is the inner cluster whole, or it has
  // greater rows, [inner.end, leaf_end), which come only where it had rows
  // sorted before, and which then stand apart as those of an attached one
  // (`attached`); an inner cluster among them is taken whole, or else the
  // replay splits. At that sort the leaf's first
  // row is the inner cluster's, and the leaf takes every greater row
  // then; after them the rows below are one leaf more: one of them that
  // stands first among the rows not taken would make the leaf take a row
  // of the inner cluster after it, but none stands after it then, the rows
  // before it being taken and the block's own rows of the inner cluster
  // coming before it. So after that sort the rows below stand first in the
  // leaf, the inner cluster's behind them and the greater rows last, just
  // after the rows of the group whose row stood first before it. From the
  // next sort on the inner cluster is taken whole: it is also in
  // `taken_whole`. `leaf_first`: its leaves' first ranks, then its end.
  struct JoinedLater {
    InnerCluster inner;
    std::vector<uint32_t> leaf_first;
    uint32_t leaf_end;
    size_t sort;
  };
  std::vector<JoinedLater> joined_later;
  // Where inner clusters can be taken in only from a later sort on (then
  // inside_leaves() gives kCluster): those sorts, ascending, at which the
  // replay splits into phases (block_replay.h). An inner cluster whose
  // leaf had no row below it when its first row was sorted, though it has
  // such rows later, and that is not in `joined_later`, gives the sort
  // that first brings one: sorted, it leaves a row below the inner cluster
  // first in its leaf, so from the next sort on the inner cluster is taken
  // whole. A leaf's least value whose first rows come with the last sort
  // gives that sort: the sorts before it have none of its rows.
  std::vector<size_t> split_sorts;
};

// What ties inside the leaves of `cluster`, whose rows come in `sorts`
// block ends; `first_sort(rank)` gives the block end of rank's row, and
// rows came in the order of their ids (cluster.rows). Inner clusters that
// the flat closed form can take in are appended to `nested`, none where
// `nest` is false. An inner cluster is taken whole where its leaf's first
// row at the first sort of its rows is below it: the leaf had a row below
// it sorted before, or none sorted before and one below it came first.
Inside inside_leaves(const ClusterRows& cluster,
                     const std::vector<uint32_t>& leaf_first, bool nest,
                     size_t sorts,
                     const std::function<size_t(uint32_t)>& first_sort,
                     LeafScratch& scratch, NestedClusters* nested);

}  // namespace reljoin

#endif  // RELJOIN_CLUSTER_LEAVES_H_
