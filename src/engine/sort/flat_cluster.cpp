#include "flat_cluster.h"

#include <algorithm>
#include <utility>

#include "value_counts.h"

namespace reljoin {

FlatClusterReplay::FlatClusterReplay(const std::vector<uint32_t>& group_first,
                                     std::vector<uint32_t> value_first)
    : value_first_(std::move(value_first)) {
  const size_t values = value_first_.size() - 1;
  group_of_.resize(values);
  groups_.resize(group_first.size() - 1);
  for (uint32_t g = 0; g < groups_.size(); ++g) {
    groups_[g].first_value = group_first[g];
    groups_[g].values = group_first[g + 1] - group_first[g];
    for (uint32_t v = group_first[g]; v < group_first[g + 1]; ++v) {
      group_of_[v] = g;
    }
  }
  sorted_tree_.assign(values, 0);
  arrived_tree_.assign(values, 0);
  sorted_count_.assign(values, 0);
  seen_.assign(values, 0);
}

void FlatClusterReplay::add(std::vector<uint32_t>& tree, uint32_t v,
                            uint32_t count) {
  const Group& group = groups_[group_of_[v]];
  value_counts_add(tree.data() + group.first_value, group.values,
                   v - group.first_value, count);
}

uint32_t FlatClusterReplay::sum_to(const std::vector<uint32_t>& tree,
                                   uint32_t v) const {
  const Group& group = groups_[group_of_[v]];
  return value_counts_to(tree.data() + group.first_value,
                         v - group.first_value);
}

uint32_t FlatClusterReplay::value_at(const Group& group, uint32_t place,
                                     uint32_t* start) const {
  return group.first_value +
         value_at_place(sorted_tree_.data() + group.first_value, group.values,
                        place, start);
}

void FlatClusterReplay::place_range(const Run& run, int64_t* lo,
                                    int64_t* hi) const {
  const Group& group = groups_[run.group];
  if (group.sign > 0) {
    *lo = run.x + group.offset;
    *hi = run.y + group.offset;
  } else {
    *lo = group.offset - run.y;
    *hi = group.offset - run.x;
  }
}

void FlatClusterReplay::set_places(Run& run, int64_t lo, int64_t hi) {
  const Group& group = groups_[run.group];
  if (group.sign > 0) {
    run.x = lo - group.offset;
    run.y = hi - group.offset;
  } else {
    run.x = group.offset - hi;
    run.y = group.offset - lo;
  }
}

void FlatClusterReplay::append(uint32_t r) {
  // At the end as the list is read: the head where it is read backwards.
  uint32_t& end = turned_ ? head_ : tail_;
  Run& run = runs_[r];
  (turned_ ? run.next : run.before) = end;
  (turned_ ? run.before : run.next) = kNone;
  if (end == kNone) {
    head_ = tail_ = r;
  } else {
    (turned_ ? runs_[end].before : runs_[end].next) = r;
    end = r;
  }
}

void FlatClusterReplay::unlink(uint32_t r) {
  const Run& run = runs_[r];
  (run.before == kNone ? head_ : runs_[run.before].next) = run.next;
  (run.next == kNone ? tail_ : runs_[run.next].before) = run.before;
}

void FlatClusterReplay::group_unlink(uint32_t r) {
  const Run& run = runs_[r];
  Group& group = groups_[run.group];
  (run.group_before == kNone ? group.head
                             : runs_[run.group_before].group_next) =
      run.group_next;
  (run.group_next == kNone ? group.tail : runs_[run.group_next].group_before) =
      run.group_before;
  --group.runs;
}

void FlatClusterReplay::group_put_by_place(uint32_t r, bool first) {
  Run& run = runs_[r];
  Group& group = groups_[run.group];
  ++group.runs;
  if (group.head == kNone) {
    run.group_next = run.group_before = kNone;
    group.head = group.tail = r;
  } else if ((group.sign > 0) == first) {  // at the head
    run.group_before = kNone;
    run.group_next = group.head;
    runs_[group.head].group_before = r;
    group.head = r;
  } else {
    run.group_next = kNone;
    run.group_before = group.tail;
    runs_[group.tail].group_next = r;
    group.tail = r;
  }
}

void FlatClusterReplay::arrive(uint32_t v) {
  const uint32_t g = group_of_[v];
  Group& group = groups_[g];
  if (group.arrivals.empty()) {
    catch_up(g);
    touched_.push_back(g);
  }
  group.arrivals.push_back(v);
  add(arrived_tree_, v, 1);
  const uint32_t last = turned_ ? head_ : tail_;
  const uint32_t rows = static_cast<uint32_t>(group.arrivals.size());
  if (!group.arrival_runs.empty() && group.arrival_runs.back().first == last) {
    group.arrival_runs.back().second = rows;  // the run goes on
    return;
  }
  const uint32_t r = static_cast<uint32_t>(runs_.size());
  runs_.push_back({g, 0, 0, kNone, kNone, kNone, kNone});
  append(r);
  group.arrival_runs.push_back({r, rows});
}

void FlatClusterReplay::sort() {
  ++sorts_;
  for (const uint32_t g : touched_) {
    sort_group(g);
    groups_[g].sorts_done = sorts_;
  }
  touched_.clear();
  turned_ = !turned_;
}

// A sort without rows of group g moves only g's runs, and leaves every
// other run where it stands: so the sorts that g missed are done now, as
// sorts_without_rows() says they may be.
void FlatClusterReplay::catch_up(uint32_t g) {
  Group& group = groups_[g];
  const size_t missed = sorts_ - group.sorts_done;
  group.sorts_done = sorts_;
  if (missed == 0 || group.runs < 2) return;
  sort_group(g);
  if ((missed - 1) % 2 == 1) sort_group(g);
}

void FlatClusterReplay::catch_up_all() {
  for (uint32_t g = 0; g < groups_.size(); ++g) catch_up(g);
}

// One group's part of a sort (see the header): the pieces that its first
// run, the run where its rows of mu end and the block's runs take; every
// other run keeps its rows, and the group's coordinates turn round.
void FlatClusterReplay::sort_group(uint32_t g) {
  Group& group = groups_[g];
  if (group.arrivals.empty() && group.runs < 2) return;
  const uint32_t n =
      group.sorted + static_cast<uint32_t>(group.arrivals.size());
  // Each new row's place in the take order: after the rows of greater
  // values, the old rows of its value and the new ones before it.
  places_.clear();
  for (const uint32_t v : group.arrivals) {
    places_.push_back(int64_t{n} - sum_to(arrived_tree_, v) + sorted_count_[v] +
                      ++seen_[v]);
  }
  int64_t taken = 0;
  struct NewPlaces {
    uint32_t run;
    int64_t lo, hi;
  } moved[2];
  size_t moves = 0;
  if (group.sorted > 0) {
    const uint32_t mu = group.least;
    const int64_t of_mu = sorted_count_[mu];
    const int64_t above = int64_t{n} - sum_to(arrived_tree_, mu);
    const int64_t mirror = int64_t{n} - above;  // rows of mu and below
    const uint32_t first = first_by_place(group);
    int64_t lo = 0, hi = 0;
    place_range(runs_[first], &lo, &hi);
    moved[moves++] = {first, mirror - std::min(hi, of_mu), n};
    // From the last run back: those past the rows of mu are taken already,
    // and the one where they end keeps its rows of mu.
    for (uint32_t r = last_by_place(group); r != first;) {
      place_range(runs_[r], &lo, &hi);
      const uint32_t before = before_by_place(group, r);
      if (lo >= of_mu) {
        unlink(r);
        group_unlink(r);
        r = before;
        continue;
      }
      if (hi > of_mu) moved[moves++] = {r, mirror - of_mu, mirror - lo};
      break;
    }
    taken = above + of_mu;
    group.sign = -group.sign;
    group.offset = mirror - group.offset;
  } else {
    group.sign = 1;
    group.offset = 0;
  }
  for (size_t i = 0; i < moves; ++i) {
    set_places(runs_[moved[i].run], moved[i].lo, moved[i].hi);
  }
  // The block's runs, in order: each takes up to its greatest place.
  uint32_t begin = 0;
  for (const auto& [r, end] : group.arrival_runs) {
    const int64_t t =
        *std::max_element(places_.begin() + begin, places_.begin() + end);
    begin = end;
    if (t <= taken) {
      unlink(r);  // taken with an earlier run
      continue;
    }
    set_places(runs_[r], n - t, n - taken);
    taken = t;
    group_put_by_place(r, true);
  }
  for (const uint32_t v : group.arrivals) {
    add(sorted_tree_, v, 1);
    ++sorted_count_[v];
    seen_[v] = 0;
    group.least = std::min(group.least, v);
  }
  group.sorted = n;
  group.arrivals.clear();
  group.arrival_runs.clear();
}

void FlatClusterReplay::sorts_without_rows(size_t count) {
  // Each group does them when it next has rows, or at the end (catch_up):
  // after the first, each sort only moves the greater values between the
  // first and the last run of each group and turns the runs round, so it
  // does the first and then one more where their count is even.
  sorts_ += count;
  if (count % 2 == 1) turned_ = !turned_;
}

// The parts' runs keep their rows and their place in the list, and take
// g's places after its rows, the rows above v last. In any order: at the
// next sort g's first run, one of its own, takes every row of v and above,
// and a run past its rows of mu takes nothing (see the header), so no
// run's rows of v are told apart from another's; order() gives the ranks of
// v in any order, each once, and those are an inner cluster's, whose rows
// its own replay puts in their places. Which run the rows above v follow
// matters only where no sort comes after, and then `last` names it. g's
// coordinates stay.
void FlatClusterReplay::join_groups(uint32_t g,
                                    const std::vector<uint32_t>& parts,
                                    uint32_t v,
                                    const std::vector<uint32_t>& above,
                                    uint32_t last) {
  catch_up(g);
  for (const uint32_t part : parts) catch_up(part);
  const uint32_t last_run =
      last == kNone ? kNone : last_by_place(groups_[parts[last]]);
  std::vector<std::pair<int64_t, uint32_t>> joined;  // (rows, run)
  uint32_t rows = 0;
  for (const uint32_t part : parts) {
    Group& from = groups_[part];
    for (uint32_t r = from.head; r != kNone; r = runs_[r].group_next) {
      int64_t lo = 0, hi = 0;
      place_range(runs_[r], &lo, &hi);
      joined.push_back({hi - lo, r});
    }
    rows += from.sorted;
    from.head = from.tail = kNone;
    from.runs = from.sorted = 0;
    from.least = kNone;
  }
  // The run that the rows above v follow: last, with them.
  const auto follow =
      std::find_if(joined.begin(), joined.end(),
                   [&](const auto& run) { return run.second == last_run; });
  if (follow != joined.end()) std::iter_swap(follow, joined.end() - 1);
  joined.back().first += static_cast<int64_t>(above.size());
  Group& group = groups_[g];
  int64_t next = group.sorted;
  for (const auto& [count, r] : joined) {
    runs_[r].group = g;
    set_places(runs_[r], next, next + count);
    next += count;
    group_put_by_place(r, false);
  }
  sorted_count_[v] += rows;
  add(sorted_tree_, v, rows);
  add(arrived_tree_, v, rows);
  for (const uint32_t u : above) {
    ++sorted_count_[u];
    add(sorted_tree_, u, 1);
    add(arrived_tree_, u, 1);
  }
  group.sorted += rows + static_cast<uint32_t>(above.size());
}

std::vector<uint32_t> FlatClusterReplay::order() {
  catch_up_all();
  std::vector<uint32_t> ranks;
  ranks.reserve(value_first_.back());
  for (uint32_t r = turned_ ? tail_ : head_; r != kNone;
       r = turned_ ? runs_[r].before : runs_[r].next) {
    const Group& group = groups_[runs_[r].group];
    int64_t lo = 0, hi = 0;
    place_range(runs_[r], &lo, &hi);
    for (uint32_t p = static_cast<uint32_t>(lo); p < hi;) {
      uint32_t start = 0;
      const uint32_t v = value_at(group, p, &start);
      const uint32_t top = static_cast<uint32_t>(
          std::min<int64_t>(hi, int64_t{start} + sorted_count_[v]));
      // Identical rows: their ranks in turn.
      for (; p < top; ++p) ranks.push_back(value_first_[v] + (p - start));
    }
  }
  return ranks;
}

}  // namespace reljoin
