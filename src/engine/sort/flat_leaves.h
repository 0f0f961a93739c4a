// Strategy "flat leaves": the sorts at block ends of a cluster whose leaves
// (cluster_leaves.h) tie inside only where rows are identical or stand in
// inner clusters that the flat closed form can take in. The closed form
// (flat_cluster.h) runs on the leaves: an inner cluster taken whole is one
// value of its leaf, and an attached inner cluster's groups are leaves of
// their own, its leaf's greater rows kept apart and put back at the end;
// one attached in a group of another the same way, one level deeper. An
// inner cluster joined to its leaf later has its leaves as leaves of their
// own until the sort that brings the rows below it, and is from then on a
// value of its leaf.
// BlockSortsTest.InnerClustersBesideOtherNumbersMatchTheSelection holds it
// to the literal selection after every block.
#ifndef RELJOIN_FLAT_LEAVES_H_
#define RELJOIN_FLAT_LEAVES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "cluster_leaves.h"
#include "flat_cluster.h"

namespace reljoin {

class FlatLeavesReplay {
 public:
  // The cluster's leaves and inner clusters (inside_leaves() gave kFlat),
  // replayed through `sorts` block ends in all.
  FlatLeavesReplay(const ClusterRows& cluster,
                   const std::vector<uint32_t>& leaf_first,
                   const NestedClusters& nested, size_t sorts);

  // Row of rank i arrives: a block brings it, after the rows so far.
  void arrive(uint32_t rank);
  // One block end: the sort of all rows arrived.
  void sort();
  // `count` block ends whose blocks brought the cluster no row.
  void sorts_without_rows(size_t count);
  // The ranks of all rows, in the order the sorts left them. The rows of an
  // inner cluster taken whole stand in its places in the refined order.
  // REQUIRES: every row has arrived, and every sort is done.
  std::vector<uint32_t> order();

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  // Before the last sort: notes the group whose row stands first among the
  // rows of each attached inner cluster.
  void look_before_last_sort();
  // The attached inner cluster of `level` (by rank) whose rows [begin,
  // inner_end) hold rank r, or kNone.
  uint32_t holder(const std::vector<uint32_t>& level, uint32_t r) const;
  // The group of attached inner cluster a that holds rank r.
  uint32_t group_in(uint32_t a, uint32_t r) const;

  const std::vector<NestedClusters::Attached> attached_;
  // The attached inner clusters of each level, by rank.
  std::vector<std::vector<uint32_t>> levels_;
  // Places of the flat closed form: the cluster's ranks but the greater
  // rows of attached inner clusters.
  std::vector<uint32_t> place_of_;  // by rank; kNone for those left out
  std::vector<uint32_t> rank_of_;   // by place
  std::vector<uint32_t> value_of_;  // by place
  std::optional<FlatClusterReplay> flat_;
  std::vector<uint32_t> after_group_;  // per attached inner cluster
  // Inner clusters joined to their leaves later (NestedClusters::
  // JoinedLater), by their sorts: the group of the leaf, the inner
  // cluster's value there, the groups that its leaves are until then and
  // their first places, and its places. The leaf's greater rows stand
  // apart until then, and wait; they join after the rows of the group
  // noted before the last sort where that is the sort.
  struct Joining {
    size_t sort;
    uint32_t group, value;
    std::vector<uint32_t> parts, part_first;
    uint32_t begin, end;  // the inner cluster's places
    uint32_t above_end;   // the greater rows' places: [end, above_end)
    std::vector<uint32_t> waiting;  // values of the greater rows come
    uint32_t last_part = kNone;
  };
  // Before the last sort: notes the group whose row stands first among the
  // rows of each inner cluster joined at that sort, by the order `before`.
  void note_first_parts(const std::vector<uint32_t>& before);
  // Lays out the joinings' groups and values after the cluster's.
  void add_joinings(const ClusterRows& cluster, const NestedClusters& nested,
                    std::vector<uint32_t>& group_first,
                    std::vector<uint32_t>& value_first);
  std::vector<Joining> joinings_;
  size_t joined_ = 0;  // joinings_ done
  // By place: the value of a row of such an inner cluster until it is
  // joined, and the joining of it or of a greater row of its leaf; kNone
  // elsewhere.
  std::vector<uint32_t> value_before_join_, joining_at_;
  size_t sorts_ = 0, sorts_left_;
  bool looked_ = false;
};

}  // namespace reljoin

#endif  // RELJOIN_FLAT_LEAVES_H_
