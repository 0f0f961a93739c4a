// Strategy "a cluster by runs": the sorts at block ends of any top-level
// cluster, including those whose groups tie inside (identical rows, or a
// cluster at a later column inside a group), computed on runs of rows
// instead of on the rows.
//
// The selection of a cluster (tie_rule.h) splits into two parts. Each
// group's rows, taken alone, are taken in the order that the selection of
// that group alone gives: its take order. And the first row not yet taken,
// in current order, names the group that takes next. So read the current
// order as runs, each a stretch of rows of one group that stand together.
// The first row of a run stays first among those not taken until the run
// is used up, so its group is named again and again until every row of the
// run is taken: the run is used up at the greatest place in its group's
// take order that any of its rows holds. Walking the runs in current order
// then gives the sort as "pieces": group g takes its rows from where it
// stood up to that place, unless an earlier run took them already. The
// sort puts the pieces in the reverse of the order they were taken in, each
// piece in the reverse of its group's take order.
//
// A group's own order, the order its rows stand in, is always: its rows by
// the refined order, with the rows of the last block after them. Its take
// order (the selection of the group alone): elements by the refined order,
// greatest first, where an element is either a set of identical rows,
// taken in the order they stand, or a cluster inside the group, taken in
// its own take order (the same construction one level down). After a sort
// a group stands in the reverse of its take order: elements ascending, each
// identical set reversed (which looks the same) and each inner cluster in
// its new order. So a group is described by counts per element (Fenwick
// trees), and a cluster by its list of runs, each a range of places in its
// group's own order. A place's place in the take order is the count of
// rows in greater elements plus its place inside its element; the greatest
// over a range of the sorted rows is at the first element it touches.
//
// A sort costs the runs of the cluster and of the clusters inside it, each
// with a logarithmic step. The groups' rows can stay interleaved (with
// identical rows of two values, the rows of the least value interleave and
// each sort turns them round; flat_cluster.h builds on that), and then
// there are as many runs as alternations: each sort walks them all. The
// replay uses this where a leaf of the cluster (block_replay.h) holds a
// cluster beside rows of other numbers.
// BlockSortsTest.ClusterRunsMatchTheSelection holds it to the literal
// selection after every block.
#ifndef RELJOIN_CLUSTER_RUNS_H_
#define RELJOIN_CLUSTER_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "cell.h"

namespace reljoin {

class ClusterRuns {
 public:
  // The m rows of one top-level cluster that ties at `column`, by their
  // refined order: rank i is row rows[i], whose values are at
  // cells + rows[i] * width. Gives up (ok() false) where clusters nest
  // deeper than `most_depth`.
  ClusterRuns(const Cell* cells, size_t width, const uint8_t* is_int,
              const uint32_t* rows, size_t m, size_t column, size_t most_depth);
  bool ok() const { return ok_; }

  // Row of rank i arrives: a block brings it, after the rows arrived so far.
  void arrive(uint32_t rank);
  // One block end: the sort of all rows arrived.
  void sort();
  // `count` block ends whose blocks brought the cluster no row.
  void sorts_without_rows(size_t count);
  // The ranks of all rows, in the order the sorts so far left them.
  // REQUIRES: every row has arrived and been sorted.
  std::vector<uint32_t> order() const;

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  // A stretch of group `group`'s own order, places [lo, hi).
  struct Run {
    uint32_t group, lo, hi;
  };
  // Rows that group `group` takes in one go: places (a, b] of its take
  // order, which are places (at, at + b - a] of the cluster's take order.
  struct Piece {
    uint32_t group, a, b, at;
  };
  // A cluster: its groups and runs, and the pieces of the sort under way.
  struct Node {
    uint32_t first_group = 0, groups = 0;
    uint32_t outer = kNone;  // the element that it is, in a group above
    uint32_t rows = 0;       // rows arrived
    std::vector<Run> runs;
    std::vector<uint32_t> run_end;  // where each run ends, in places
    std::vector<Piece> pieces;
  };
  // A row of the last block: its element, and how many of that element
  // arrived in the block before it.
  struct Arrival {
    uint32_t element, before;
  };
  struct Group {
    uint32_t node = 0, first_element = 0, elements = 0;
    uint32_t rows = 0, sorted = 0;  // rows arrived; of them, sorted
    uint32_t taken = 0;             // during a sort: places taken so far
    std::vector<Arrival> arrivals;
    std::vector<uint32_t> pieces;  // during a sort: its pieces, in order
  };
  // Identical rows (inner == kNone) or a cluster inside a group.
  struct Element {
    uint32_t group = 0, inner = kNone, first_rank = 0;
    uint32_t sorted = 0, arrived = 0;
  };

  // The rows by rank, as the constructor gets them.
  struct Ranked {
    const Cell* cells;
    size_t width;
    const uint8_t* is_int;
    const uint32_t* rows;
    const Cell& at(uint32_t rank, size_t k) const {
      return cells[size_t{rows[rank]} * width + k];
    }
  };
  // A cluster to build: rows of ranks [begin, end) that tie at `column`,
  // nested `depth` deep.
  struct ToBuild {
    uint32_t node, begin, end;
    size_t column, depth;
  };
  void add_group(const Ranked& ranked, const ToBuild& job, uint32_t begin,
                 uint32_t end, std::vector<ToBuild>& to_build);
  // The group's elements' counts: sorted rows, and all arrived rows.
  void add(std::vector<uint32_t>& tree, uint32_t element, uint32_t count);
  uint32_t sum_to(const std::vector<uint32_t>& tree, uint32_t element) const;
  // The element at place p of a group's sorted rows, and where it starts.
  uint32_t element_at(const Group& group, uint32_t p, uint32_t* start) const;
  uint32_t rows_above(const Group& group, uint32_t element) const;

  uint32_t greatest_take(uint32_t group, uint32_t lo, uint32_t hi) const;
  uint32_t greatest_take_in_node(uint32_t node, uint32_t lo, uint32_t hi) const;
  void find_pieces(Node& node);
  void commit(Node& node);
  void append_run(Node& node, uint32_t group, uint32_t place);
  std::vector<uint32_t> state() const;
  void put_group(uint32_t group, uint32_t lo, uint32_t hi,
                 std::vector<uint32_t>& out) const;
  void put_node(uint32_t node, uint32_t lo, uint32_t hi,
                std::vector<uint32_t>& out) const;

  bool ok_ = true;
  std::vector<Node> nodes_;  // the top-level cluster first, inner ones later
  std::vector<Group> groups_;
  std::vector<Element> elements_;
  std::vector<uint32_t> sorted_tree_, arrived_tree_;  // Fenwick, by element
  std::vector<uint32_t> element_of_rank_;             // the innermost one
  std::vector<uint32_t> touched_;  // groups with rows in the last block
  std::vector<uint32_t> path_;     // scratch of arrive()
};

}  // namespace reljoin

#endif  // RELJOIN_CLUSTER_RUNS_H_
