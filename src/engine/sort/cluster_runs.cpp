#include "cluster_runs.h"

#include <algorithm>

#include "value_counts.h"

namespace reljoin {

ClusterRuns::ClusterRuns(const Cell* cells, size_t width, const uint8_t* is_int,
                         const uint32_t* rows, size_t m, size_t column,
                         size_t most_depth) {
  const Ranked ranked{cells, width, is_int, rows};
  element_of_rank_.assign(m, kNone);
  // The clusters still to build, the top-level one first.
  std::vector<ToBuild> to_build = {{0, 0, static_cast<uint32_t>(m), column, 1}};
  nodes_.emplace_back();
  for (size_t next = 0; next < to_build.size(); ++next) {
    const ToBuild job = to_build[next];
    if (job.depth > most_depth) {
      ok_ = false;
      return;
    }
    // The groups: rows of one text at the cluster's column.
    nodes_[job.node].first_group = static_cast<uint32_t>(groups_.size());
    for (uint32_t begin = job.begin; begin < job.end;) {
      uint32_t end = begin + 1;
      while (end < job.end &&
             ranked.at(end, job.column) == ranked.at(begin, job.column)) {
        ++end;
      }
      add_group(ranked, job, begin, end, to_build);
      begin = end;
    }
    nodes_[job.node].groups =
        static_cast<uint32_t>(groups_.size()) - nodes_[job.node].first_group;
  }
  sorted_tree_.assign(elements_.size(), 0);
  arrived_tree_.assign(elements_.size(), 0);
}

// A group's elements, from the refined order, as the top-level clusters are
// found (block_replay.cpp): rows that agree on a column go on to the next;
// one number in more than one text makes a cluster; rows that agree on
// every column are identical.
void ClusterRuns::add_group(const Ranked& ranked, const ToBuild& job,
                            uint32_t begin, uint32_t end,
                            std::vector<ToBuild>& to_build) {
  const uint32_t g = static_cast<uint32_t>(groups_.size());
  groups_.emplace_back();
  groups_[g].node = job.node;
  groups_[g].first_element = static_cast<uint32_t>(elements_.size());
  // Ranges still to split into elements, last first: `cluster` marks a
  // range known to be a cluster at `column`.
  struct Pending {
    uint32_t begin, end;
    size_t column;
    bool cluster;
  };
  std::vector<Pending> pending = {{begin, end, job.column + 1, false}};
  while (!pending.empty()) {
    const Pending range = pending.back();
    pending.pop_back();
    const uint32_t e = static_cast<uint32_t>(elements_.size());
    if (range.cluster) {
      const uint32_t inner = static_cast<uint32_t>(nodes_.size());
      nodes_.emplace_back();
      nodes_.back().outer = e;
      to_build.push_back(
          {inner, range.begin, range.end, range.column, job.depth + 1});
      elements_.push_back({g, inner, range.begin, 0, 0});
      continue;
    }
    if (range.end - range.begin == 1 || range.column == ranked.width) {
      std::fill(element_of_rank_.begin() + range.begin,
                element_of_rank_.begin() + range.end, e);
      elements_.push_back({g, kNone, range.begin, 0, 0});
      continue;
    }
    // Split at this column, and push the parts last first.
    const size_t c = range.column;
    const size_t mark = pending.size();
    for (uint32_t b = range.begin; b < range.end;) {
      uint32_t x = b + 1;
      if (ranked.is_int[c]) {
        const int32_t number = ranked.at(b, c).number();
        while (x < range.end && ranked.at(x, c).number() == number) ++x;
        // Texts of one number stand in byte order.
        if (!(ranked.at(b, c) == ranked.at(x - 1, c))) {
          pending.push_back({b, x, c, true});
          b = x;
          continue;
        }
      } else {
        while (x < range.end && ranked.at(x, c) == ranked.at(b, c)) ++x;
      }
      pending.push_back({b, x, c + 1, false});
      b = x;
    }
    std::reverse(pending.begin() + static_cast<ptrdiff_t>(mark), pending.end());
  }
  groups_[g].elements =
      static_cast<uint32_t>(elements_.size()) - groups_[g].first_element;
}

void ClusterRuns::add(std::vector<uint32_t>& tree, uint32_t element,
                      uint32_t count) {
  const Group& group = groups_[elements_[element].group];
  value_counts_add(tree.data() + group.first_element, group.elements,
                   element - group.first_element, count);
}

uint32_t ClusterRuns::sum_to(const std::vector<uint32_t>& tree,
                             uint32_t element) const {
  const Group& group = groups_[elements_[element].group];
  return value_counts_to(tree.data() + group.first_element,
                         element - group.first_element);
}

uint32_t ClusterRuns::element_at(const Group& group, uint32_t p,
                                 uint32_t* start) const {
  return group.first_element +
         value_at_place(sorted_tree_.data() + group.first_element,
                        group.elements, p, start);
}

uint32_t ClusterRuns::rows_above(const Group& group, uint32_t element) const {
  return group.rows - sum_to(arrived_tree_, element);
}

// The greatest place in group g's take order among its places [lo, hi).
uint32_t ClusterRuns::greatest_take(uint32_t g, uint32_t lo,
                                    uint32_t hi) const {
  const Group& group = groups_[g];
  uint32_t greatest = 0;
  if (lo < group.sorted) {
    // Sorted rows: the first element the range touches is taken after all
    // later ones, and its own part of the range decides.
    uint32_t start = 0;
    const uint32_t e = element_at(group, lo, &start);
    const Element& element = elements_[e];
    const uint32_t top = std::min(hi, start + element.sorted);
    greatest =
        rows_above(group, e) +
        (element.inner == kNone
             ? top - start
             : greatest_take_in_node(element.inner, lo - start, top - start));
  }
  for (uint32_t p = std::max(lo, group.sorted); p < hi; ++p) {
    // The block's rows: each after the rows of its element before it.
    const Arrival& row = group.arrivals[p - group.sorted];
    const Element& element = elements_[row.element];
    const uint32_t place = element.sorted + row.before;
    greatest = std::max(
        greatest,
        rows_above(group, row.element) +
            (element.inner == kNone
                 ? place + 1
                 : greatest_take_in_node(element.inner, place, place + 1)));
  }
  return greatest;
}

// The greatest place in a cluster's take order among its places [lo, hi),
// from the pieces of the sort under way.
uint32_t ClusterRuns::greatest_take_in_node(uint32_t n, uint32_t lo,
                                            uint32_t hi) const {
  const Node& node = nodes_[n];
  if (lo == 0 && hi == node.rows) return node.rows;
  uint32_t greatest = 0;
  size_t i = static_cast<size_t>(
      std::upper_bound(node.run_end.begin(), node.run_end.end(), lo) -
      node.run_end.begin());
  for (; i < node.runs.size(); ++i) {
    const uint32_t start = i == 0 ? 0 : node.run_end[i - 1];
    if (start >= hi) break;
    const Run& run = node.runs[i];
    const uint32_t from = std::max(lo, start) - start + run.lo;
    const uint32_t to = std::min(hi, node.run_end[i]) - start + run.lo;
    const uint32_t t = greatest_take(run.group, from, to);
    // The piece of the group that holds place t.
    const std::vector<uint32_t>& pieces = groups_[run.group].pieces;
    const auto piece = std::lower_bound(
        pieces.begin(), pieces.end(), t,
        [&](uint32_t index, uint32_t x) { return node.pieces[index].b < x; });
    const Piece& p = node.pieces[*piece];
    greatest = std::max(greatest, p.at + (t - p.a));
  }
  return greatest;
}

void ClusterRuns::find_pieces(Node& node) {
  node.pieces.clear();
  uint32_t at = 0;
  for (const Run& run : node.runs) {
    Group& group = groups_[run.group];
    const uint32_t t = greatest_take(run.group, run.lo, run.hi);
    if (t <= group.taken) continue;  // taken with an earlier run
    group.pieces.push_back(static_cast<uint32_t>(node.pieces.size()));
    node.pieces.push_back({run.group, group.taken, t, at});
    at += t - group.taken;
    group.taken = t;
  }
}

void ClusterRuns::append_run(Node& node, uint32_t group, uint32_t place) {
  if (!node.runs.empty() && node.runs.back().group == group &&
      node.runs.back().hi == place) {
    ++node.runs.back().hi;
    ++node.run_end.back();
    return;
  }
  node.runs.push_back({group, place, place + 1});
  node.run_end.push_back((node.run_end.empty() ? 0 : node.run_end.back()) + 1);
}

// The pieces in reverse, each the reverse of its group's take order: in the
// group's new own order, which is that reverse, the places (rows - b,
// rows - a].
void ClusterRuns::commit(Node& node) {
  node.runs.clear();
  node.run_end.clear();
  for (auto p = node.pieces.rbegin(); p != node.pieces.rend(); ++p) {
    Group& group = groups_[p->group];
    group.taken = 0;
    group.pieces.clear();
    const uint32_t lo = group.rows - p->b;
    const uint32_t hi = group.rows - p->a;
    if (!node.runs.empty() && node.runs.back().group == p->group &&
        node.runs.back().hi == lo) {
      node.runs.back().hi = hi;
      node.run_end.back() += hi - lo;
    } else {
      node.runs.push_back({p->group, lo, hi});
      node.run_end.push_back((node.run_end.empty() ? 0 : node.run_end.back()) +
                             hi - lo);
    }
  }
  node.pieces.clear();
}

void ClusterRuns::arrive(uint32_t rank) {
  // The elements that hold the row, from the innermost out.
  path_.clear();
  for (uint32_t e = element_of_rank_[rank]; e != kNone;
       e = nodes_[groups_[elements_[e].group].node].outer) {
    path_.push_back(e);
  }
  for (auto e = path_.rbegin(); e != path_.rend(); ++e) {
    Element& element = elements_[*e];
    Group& group = groups_[element.group];
    if (group.arrivals.empty()) touched_.push_back(element.group);
    group.arrivals.push_back({*e, element.arrived - element.sorted});
    ++element.arrived;
    add(arrived_tree_, *e, 1);
    Node& node = nodes_[group.node];
    ++node.rows;
    append_run(node, element.group, group.rows++);
  }
}

void ClusterRuns::sort() {
  // Inner clusters first: a cluster's pieces read those of the clusters in
  // its groups.
  for (size_t n = nodes_.size(); n-- > 0;) find_pieces(nodes_[n]);
  for (Node& node : nodes_) commit(node);
  for (const uint32_t g : touched_) {
    Group& group = groups_[g];
    for (const Arrival& row : group.arrivals) {
      add(sorted_tree_, row.element, 1);
      elements_[row.element].sorted = elements_[row.element].arrived;
    }
    group.arrivals.clear();
    group.sorted = group.rows;
  }
  touched_.clear();
}

// Every cluster's runs: all that a sort without new rows starts from.
std::vector<uint32_t> ClusterRuns::state() const {
  std::vector<uint32_t> runs;
  for (const Node& node : nodes_) {
    runs.push_back(static_cast<uint32_t>(node.runs.size()));
    for (const Run& run : node.runs) {
      runs.insert(runs.end(), {run.group, run.lo, run.hi});
    }
  }
  return runs;
}

// Sorts again and again; once a state comes back, the rest follows from
// the number of sorts left.
void ClusterRuns::sorts_without_rows(size_t count) {
  if (count == 0 || nodes_[0].rows < 2) return;
  std::vector<uint32_t> now = state();
  std::vector<uint32_t> earlier;
  for (size_t done = 0; done < count;) {
    sort();
    ++done;
    std::vector<uint32_t> after = state();
    if (after == now) return;  // every further sort keeps it
    if (!earlier.empty() && after == earlier) {
      // From here the state alternates between the last two.
      if ((count - done) % 2 == 1) sort();
      return;
    }
    earlier.swap(now);
    now.swap(after);
  }
}

void ClusterRuns::put_group(uint32_t g, uint32_t lo, uint32_t hi,
                            std::vector<uint32_t>& out) const {
  const Group& group = groups_[g];
  for (uint32_t p = lo; p < hi;) {
    uint32_t start = 0;
    const uint32_t e = element_at(group, p, &start);
    const Element& element = elements_[e];
    const uint32_t top = std::min(hi, start + element.sorted);
    if (element.inner == kNone) {
      // Identical rows: any of them will do.
      for (uint32_t q = p; q < top; ++q) {
        out.push_back(element.first_rank + (q - start));
      }
    } else {
      put_node(element.inner, p - start, top - start, out);
    }
    p = top;
  }
}

void ClusterRuns::put_node(uint32_t n, uint32_t lo, uint32_t hi,
                           std::vector<uint32_t>& out) const {
  const Node& node = nodes_[n];
  uint32_t start = 0;
  for (size_t i = 0; i < node.runs.size() && start < hi; ++i) {
    const Run& run = node.runs[i];
    const uint32_t end = node.run_end[i];
    if (end > lo) {
      put_group(run.group, std::max(lo, start) - start + run.lo,
                std::min(hi, end) - start + run.lo, out);
    }
    start = end;
  }
}

std::vector<uint32_t> ClusterRuns::order() const {
  std::vector<uint32_t> out;
  out.reserve(nodes_[0].rows);
  put_node(0, 0, nodes_[0].rows, out);
  return out;
}

}  // namespace reljoin
