// Strategy "closed form of a flat cluster": the sorts at block ends of a
// cluster whose groups hold identical rows but no cluster inside, in time
// that does not grow with the rows the cluster holds. Its groups may be
// the leaves of a cluster (block_replay.h): rows of two leaves tie just as
// rows of two groups do.
//
// A group of such a cluster is a list of values, ascending, each held by
// one or more identical rows. Read the sort by runs (cluster_runs.h): a run
// of group g is used up at the greatest place in g's take order that its
// rows hold, and g's take order is its values from the greatest down, the
// identical rows of a value in the order they stand. Call mu the least
// value among g's rows sorted before. Since a group stands by its values
// after a sort, its first run holds rows of mu, and so it takes every row
// of a greater value (old and new) and then its own rows of mu. Each later
// run of g among the rows of mu takes exactly its own rows, "ordinary"; a
// run past them takes nothing, having been taken; the block's rows of g
// take by their own places, those of mu and below last. The sort puts the
// pieces in the reverse of the order they were taken in, each piece where
// its run stood: the cluster's list of runs turns round, and each group's
// own order turns round inside its rows of mu and below.
//
// So a sort touches only, per group, its first run, the run where its rows
// of mu end and those past them, and the runs of the block's rows. The
// ordinary runs keep their place in the list, which is turned round by a
// flag, and keep their places in the group's own order, which each sort
// mirrors: a run stores its places in coordinates of its group that a sign
// and an offset turn into places, and the sort changes those two alone.
// After one sort without new rows the group's rows of greater values stand
// in its last run, and from then on each sort only moves them between its
// first and last runs and turns the runs round: the two-step period.
//
// A sort moves only its group's runs, so a group without rows in a block
// does its sorts later, when a block next brings it rows or at the end:
// one, and one more where it missed an even number. A sort costs the groups
// with rows in the block, each doing at most two sorts it missed, and the
// runs that it removes. This test holds it to the literal selection after
// every block: BlockSortsTest.FlatClusterClosedFormMatchesTheSelection
#ifndef RELJOIN_FLAT_CLUSTER_H_
#define RELJOIN_FLAT_CLUSTER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace reljoin {

class FlatClusterReplay {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // The cluster's values: group g holds the values [group_first[g],
  // group_first[g + 1]), each group's in the refined order, and value v
  // identical rows whose ranks run from value_first[v] on; value_first
  // ends with the number of ranks. (Groups joined later (join_groups) give
  // ranks of rows that are also another group's.)
  FlatClusterReplay(const std::vector<uint32_t>& group_first,
                    std::vector<uint32_t> value_first);

  // A row of value v arrives: a block brings it, after the rows so far.
  void arrive(uint32_t v);
  // One block end: the sort of all rows arrived.
  void sort();
  // `count` block ends whose blocks brought the cluster no row.
  void sorts_without_rows(size_t count);
  // The ranks of all rows, in the order that the sorts so far left them.
  // REQUIRES: every row has arrived and been sorted.
  std::vector<uint32_t> order();

  // After a sort: every row of the groups `parts` becomes a row of value v
  // of group g, and rows of the values `above` (ascending) join g as rows
  // that stand just after those of the last run by place of group
  // parts[last], or of any of the parts' runs where `last` is kNone.
  // REQUIRES: the parts' rows stand, as the list is read, behind every row
  // of g; g has no row of v or above; `above` are g's values above v.
  void join_groups(uint32_t g, const std::vector<uint32_t>& parts, uint32_t v,
                   const std::vector<uint32_t>& above, uint32_t last);

 private:
  // A run: group g's places [lo, hi), stored as coordinates (x, y) of the
  // group (place_range); linked in the cluster's list and in its group's
  // list, which goes by the coordinates, ascending.
  struct Run {
    uint32_t group;
    int64_t x, y;
    uint32_t next, before;              // the cluster's list
    uint32_t group_next, group_before;  // the group's list
  };
  struct Group {
    uint32_t first_value = 0, values = 0;
    uint32_t sorted = 0;           // rows sorted so far
    uint32_t least = kNone;        // the least value among them
    int64_t sign = 1, offset = 0;  // coordinate q is place sign * q + offset
    uint32_t head = kNone, tail = kNone, runs = 0;  // its list
    size_t sorts_done = 0;  // the sorts that it has done (catch_up)
    // The block's rows, by value, and its runs, each with the end of its
    // rows in `arrivals`.
    std::vector<uint32_t> arrivals;
    std::vector<std::pair<uint32_t, uint32_t>> arrival_runs;
  };

  void sort_group(uint32_t g);
  // Does the sorts that group g missed, having had no rows in them.
  void catch_up(uint32_t g);
  void catch_up_all();
  // Group g's places of a run, and the coordinates of places [lo, hi).
  void place_range(const Run& run, int64_t* lo, int64_t* hi) const;
  void set_places(Run& run, int64_t lo, int64_t hi);
  // The cluster's list, read backwards when turned.
  void append(uint32_t r);
  void unlink(uint32_t r);
  // The group's list.
  uint32_t first_by_place(const Group& group) const {
    return group.sign > 0 ? group.head : group.tail;
  }
  uint32_t next_by_place(const Group& group, uint32_t r) const {
    return group.sign > 0 ? runs_[r].group_next : runs_[r].group_before;
  }
  uint32_t last_by_place(const Group& group) const {
    return group.sign > 0 ? group.tail : group.head;
  }
  uint32_t before_by_place(const Group& group, uint32_t r) const {
    return group.sign > 0 ? runs_[r].group_before : runs_[r].group_next;
  }
  void group_unlink(uint32_t r);
  // Puts run r first, or last, by place in its group's list.
  void group_put_by_place(uint32_t r, bool first);
  // Values' counts of a group (Fenwick trees, by value).
  void add(std::vector<uint32_t>& tree, uint32_t v, uint32_t count);
  uint32_t sum_to(const std::vector<uint32_t>& tree, uint32_t v) const;
  uint32_t value_at(const Group& group, uint32_t place, uint32_t* start) const;

  const std::vector<uint32_t> value_first_;  // each value's first rank
  std::vector<uint32_t> group_of_;           // by value
  std::vector<Group> groups_;
  std::vector<Run> runs_;
  uint32_t head_ = kNone, tail_ = kNone;
  bool turned_ = false;
  std::vector<uint32_t> sorted_tree_, arrived_tree_;  // counts, by value
  std::vector<uint32_t> sorted_count_;                // by value
  std::vector<uint32_t> touched_;  // groups with rows in the block
  size_t sorts_ = 0;               // the sorts so far
  std::vector<uint32_t> seen_;     // scratch: by value
  std::vector<int64_t> places_;    // scratch: the block's rows' places
};

}  // namespace reljoin

#endif  // RELJOIN_FLAT_CLUSTER_H_
