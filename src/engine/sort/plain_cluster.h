// Strategy "closed form of a plain cluster": the sorts at block ends of a
// cluster whose groups tie nowhere inside, in O(1) per block end and per
// row instead of a sort of the whole cluster at each block end. Its groups
// may be the leaves of a cluster (block_replay.h): rows of two leaves tie
// just as rows of two groups do.
//
// A cluster's groups are plain when no two rows of one group tie: they are
// neither identical nor first differ in an "int" column at one number. A
// plain group's rows then have one order of their own, the refined order,
// whatever their current order. The selection of the cluster (tie_rule.h)
// takes, again and again, the greatest remaining row of the group that the
// first row not yet taken names. Read by runs of the current order (rows
// of one group standing together), that gives the closed form of one sort:
//
//   Walk the runs in current order, keeping for each group the least row
//   met so far. A run whose least row is below its group's least row so
//   far is taken whole with the rows between: the group's rows from that
//   row up to the one before the least so far form a chunk. The sort puts
//   the chunks in the reverse of the order they were taken in, each in its
//   group's order; a run that brings no lower row adds nothing.
//
// After one sort each group stands in its own order. At a block end the
// block's rows of the cluster follow as runs of their own, so the first
// run of every group that had rows before holds its least old row and
// takes all its rows from there up, old and new: its "bulk". Only the new
// rows below every old row of their group make chunks of their own, "low
// chunks", in the order of the new rows. So a sort leaves
//
//   the low chunks, latest first; then the bulks of the groups whose first
//   run stood among the bulks, in reverse; then the bulks of the groups
//   whose first run was a low chunk of the sort before, the group whose
//   low chunk stood last first.
//
// Without new rows a sort turns the bulks round, and a second one leaves
// them as they were: the two-step period. The bulks are a list that is
// turned round by a flag, so a block end costs what its rows and the low
// chunks of the one before cost, and a run of block ends without rows of
// the cluster costs one step. This test holds it to the literal selection
// after every block:
//   BlockSortsTest.PlainClusterClosedFormMatchesTheSelection
#ifndef RELJOIN_PLAIN_CLUSTER_H_
#define RELJOIN_PLAIN_CLUSTER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace reljoin {

class PlainClusterReplay {
 public:
  // A cluster whose rows are numbered by their refined order (its rank):
  // group g holds the ranks [group_start[g], group_start[g + 1]).
  explicit PlainClusterReplay(std::vector<uint32_t> group_start);

  // A row of the cluster that a block brings: its group and its rank.
  struct Arrival {
    uint32_t group, rank;
  };
  // One block end whose block brought rows [first, last) of the cluster,
  // in input order.
  void sort(const Arrival* first, const Arrival* last);
  // `count` block ends whose blocks brought the cluster no row.
  void sorts_without_rows(size_t count);

  // The ranks of all rows, in the order that the sorts so far left them.
  // REQUIRES: every row has arrived.
  std::vector<uint32_t> order() const;

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  // Rows of `group` whose rank is in [low, high): in the order that the
  // group's rows stand, ascending.
  struct Chunk {
    uint32_t group, low, high;
  };

  // The bulks' list: linked both ways, read backwards when turned.
  void unlink(uint32_t g);
  void append(uint32_t g);

  const std::vector<uint32_t> group_start_;  // each group's first rank
  std::vector<Chunk> low_chunks_;            // the low chunks, in current order
  // Per group: the least rank arrived (kNone before its first row), and
  // where its bulk begins (its ranks from there up that have arrived).
  std::vector<uint32_t> least_, bulk_from_;
  // The bulks' list, by group: the next and the one before, a group in it,
  // its ends, and whether it is read backwards.
  std::vector<uint32_t> next_, before_;
  std::vector<uint8_t> in_list_;
  uint32_t head_ = kNone, tail_ = kNone;
  bool turned_ = false;
  // Scratch space of one sort: the groups of the low chunks before it in
  // their current order, each group's least row met so far, the groups met
  // (marked while they are), and the low chunks taken, in that order.
  std::vector<uint32_t> low_groups_, met_least_, met_;
  std::vector<uint8_t> marked_;
  std::vector<Chunk> taken_;
};

}  // namespace reljoin

#endif  // RELJOIN_PLAIN_CLUSTER_H_
