// Work cut into ranges for the workers: how many, where they begin, and
// running them.
#ifndef RELJOIN_ENGINE_RANGES_H_
#define RELJOIN_ENGINE_RANGES_H_

#include <algorithm>
#include <cstddef>

#include "workers.h"

namespace reljoin {

// Where a pass may share out its work: `workers`, if given, take ranges of
// at least `least_items` items.
struct WorkSplit {
  Workers* workers = nullptr;
  size_t least_items = 1;

  // The number of ranges that `n` items are cut into: 1 without workers,
  // with a single worker, or with fewer than twice least_items items; else
  // n / least_items, at most `per_worker` for each worker.
  size_t ranges(size_t n, size_t per_worker) const {
    if (workers == nullptr || workers->count() == 1 ||
        n < 2 * std::max<size_t>(least_items, 1)) {
      return 1;
    }
    return std::min<size_t>(n / std::max<size_t>(least_items, 1),
                            per_worker * workers->count());
  }
};

// Where range t of `count` equal ranges over [begin, end) begins; t = count
// gives end.
inline size_t range_start(size_t begin, size_t end, size_t count, size_t t) {
  return begin + (end - begin) * t / count;
}

// Runs f(t, begin, end) for each range t of `count` equal ranges that cover
// [0, n): on `workers` when there are several ranges, else at once.
// REQUIRES: workers when count > 1.
template <class F>
void run_ranges(size_t n, size_t count, Workers* workers, F&& f) {
  if (count == 1) {
    f(size_t{0}, size_t{0}, n);
    return;
  }
  workers->run(count, [&](size_t t) {
    f(t, range_start(0, n, count, t), range_start(0, n, count, t + 1));
  });
}

}  // namespace reljoin

#endif  // RELJOIN_ENGINE_RANGES_H_
