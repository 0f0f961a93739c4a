// Sorts at block ends. A relation's rows are sorted at the end of each of
// its blocks: the selection runs over the rows as the last sort left them,
// followed by the block's rows in input order. Which rows such a sort can
// move, and how, follows from the selection:
//
// - Call a cluster top-level when no cluster at an earlier column holds it.
//   A row outside a top-level cluster C compares the same way with every row
//   of C, strictly less or strictly greater (a tie would put it and C into
//   one cluster at an earlier column). So the selection, whenever it takes a
//   row of C, takes the one that the selection of C's rows alone would take
//   next: C's rows end in the order that sorting C alone gives. The same
//   holds for the rows of C that were there at any earlier sort.
// - A row in no top-level cluster ties with no row but identical ones: its
//   place is fixed by the comparison alone, whatever came before.
// - A sort moves a cluster even when its block brought it no row: the
//   selection of a cluster's rows as they stand is in general not that
//   order again. One "int" column, 7 then 07 in one block: the sort gives
//   07 7 (both tie, the first is taken first and ends last). A block with
//   5 follows: the sort of 07 7 5 gives 5 7 07, the cluster turned round.
//   Sorting a cluster again and again without new rows soon repeats: for
//   groups without inner clusters, after one sort each group stands in its
//   own order, after two each group stands together, and from then on each
//   sort reverses the order of the groups.
// - A new row that ties with old rows at an earlier column than their
//   clusters joins them into one top-level cluster: those rows then enter
//   it in the order the last sort left them.
//
// So the sorts that a relation puts off (datatable.h) are replayed at the
// end: one sort of all rows by the refined order places every row outside a
// top-level cluster and gives each top-level cluster of the final rows its
// range; then each such cluster alone is put in the order that the block
// ends would have left it. Its rows split into leaves: a group of the
// cluster, or, where all of a group's rows hold one number in more than
// one text at a later column, each group of that inner cluster, and so on.
// Rows of two leaves always tie, so the cluster sorts as one whose groups
// are its leaves. How it is replayed depends on what ties inside its
// leaves (a cluster of up to tuning::kFewClusterRows rows where anything
// ties inside is sorted again at each block end that brings it rows,
// which costs less):
//
// - nothing (plain leaves): the closed form of plain_cluster.h, which costs
//   each block end what its rows cost;
// - identical rows, and the inner clusters that the flat closed form can
//   take in (cluster_leaves.h): one taken whole at every block end is one
//   value of its leaf, and one that is its leaf's least value has its
//   groups as leaves and the leaf's greater rows put back at the end
//   (flat_leaves.h); one that is its leaf's only rows until rows below it
//   come has its leaves as leaves until then, and is joined to its leaf
//   as one value after that sort; this costs each block end its rows and
//   the leaves with more than one run, and each join the inner cluster's
//   rows. Each inner cluster taken whole is replayed on its own, the same
//   way, and put where its rows stand;
// - inner clusters that the flat closed form can take in only from a
//   later sort on (NestedClusters::split_sorts): one whose leaf gets a row
//   below it only after its own rows and that is not joined, or a leaf's
//   least value whose first rows come with the last sort. In phases, split
//   at those sorts: the sorts before a split replay as those of a relation
//   whose first block brings the rows as the split before left them, then
//   the blocks' rows; the split is done as it stands. There the inner
//   clusters are taken whole or have no rows yet. Each phase costs a replay
//   of up to the cluster's rows, within limits (tuning::kPhaseRowsPerRow);
// - any other inner cluster: by runs of rows (cluster_runs.h), which
//   costs each block end that brings it rows
//   all its runs, as many as its rows alternate between groups, and a run
//   of block ends without its rows only until its runs repeat. Only a
//   cluster nested deeper than tuning::kMostRunDepth is sorted again, row
//   by row, at each block end that brings it rows.
#ifndef RELJOIN_BLOCK_REPLAY_H_
#define RELJOIN_BLOCK_REPLAY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "ranges.h"

namespace reljoin {

// The rows [0, sort_ends.back()) of a relation, `width` cells each at
// `cells`, as the sorts at sort_ends would have left them, one row after
// the other. Sort j sorts rows [0, sort_ends[j]) from the order sort j - 1
// left them in; the rows stand as they did before sort 0. The counts
// ascend, and may repeat: a block without rows. "int" columns are where
// `is_int` says. The sorts of many rows run on the workers of `split`.
// REQUIRES: sort_ends.back() rows at `cells`.
UninitVector<Cell> replay_block_sorts(const Cell* cells, size_t width,
                                      const std::vector<uint8_t>& is_int,
                                      const std::vector<size_t>& sort_ends,
                                      const WorkSplit& split);

}  // namespace reljoin

#endif  // RELJOIN_BLOCK_REPLAY_H_
