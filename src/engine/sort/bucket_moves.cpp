#include "bucket_moves.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ranges.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

namespace {

// Moves the rows of buckets [b0, b1) into their parts in place: a row that
// stands in another bucket's part is carried to that bucket's next place,
// and the row that stood there on along its cycle, until a row of this
// bucket comes back. The rows must stand in the parts of [b0, b1) already.
void move_by_cycles(Cell* cells, size_t width, uint8_t* bucket,
                    const std::vector<size_t>& first, size_t b0, size_t b1) {
  std::vector<size_t> next(first.begin(), first.end() - 1);
  const size_t end = first[b1];
  std::vector<Cell> held(width);
  for (size_t b = b0; b < b1; ++b) {
    for (size_t i = next[b]; i < first[b + 1]; i = next[b]) {
      uint8_t carried = bucket[i];
      if (carried != b) {
        std::copy_n(cells + i * width, width, held.begin());
        do {
          size_t j = next[carried]++;
          while (bucket[j] == carried) j = next[carried]++;
          // The rows of a bucket's part are taken one after another, but
          // the parts in turn at random: asked for some rows ahead, the
          // row that the part's next visit takes is at hand by then.
          __builtin_prefetch(
              cells + std::min(j + tuning::kMoveAhead, end - 1) * width, 1);
          std::swap_ranges(held.begin(), held.end(), cells + j * width);
          std::swap(carried, bucket[j]);
        } while (carried != b);
        std::copy_n(held.begin(), width, cells + i * width);
        bucket[i] = carried;
      }
      ++next[b];
    }
  }
}

// Rows from `at` up to `end` that have not been looked at yet.
struct Span {
  size_t at, end;
};

// Swaps rows of the `low` spans whose bucket is `mid` or later with rows of
// the `high` spans whose bucket is before `mid`, each side taken in order,
// until one side has none left. The spans then begin at the rows not yet
// looked at, and where a side has some left, at its first one. The rows
// are looked at a block at a time, the wrong ones noted without a branch,
// whose mispredictions would cost more than the look.
void swap_across(Cell* cells, size_t width, uint8_t* bucket, uint8_t mid,
                 Span* low, size_t low_spans, Span* high, size_t high_spans) {
  constexpr size_t kBlock = tuning::kSwapBlock;
  struct Side {
    Side(Span* spans, size_t count, bool is_low)
        : spans(spans), count(count), is_low(is_low) {}
    Span* spans;
    size_t count;
    bool is_low;
    size_t s = 0;  // the span looked at
    size_t found = 0, taken = 0;
    size_t wrong[kBlock];  // the rows of the block on the wrong side
  };
  Side sides[2] = {{low, low_spans, true}, {high, high_spans, false}};
  // Looks at the next block of a side whose noted rows are all taken;
  // false where none is left.
  auto refill = [&](Side& side) {
    for (; side.s < side.count; ++side.s) {
      Span& span = side.spans[side.s];
      if (span.at == span.end) continue;
      const size_t stop = std::min(span.end, span.at + kBlock);
      side.found = 0;
      side.taken = 0;
      for (size_t r = span.at; r < stop; ++r) {
        side.wrong[side.found] = r;
        side.found += (bucket[r] >= mid) == side.is_low;
      }
      span.at = stop;
      return true;
    }
    return false;
  };
  for (;;) {
    bool done = false;
    for (Side& side : sides) {
      while (!done && side.taken == side.found) done = !refill(side);
    }
    if (done) break;
    const size_t m = std::min(sides[0].found - sides[0].taken,
                              sides[1].found - sides[1].taken);
    for (size_t x = 0; x < m; ++x) {
      const size_t i = sides[0].wrong[sides[0].taken + x];
      const size_t j = sides[1].wrong[sides[1].taken + x];
      std::swap_ranges(cells + i * width, cells + (i + 1) * width,
                       cells + j * width);
      std::swap(bucket[i], bucket[j]);
    }
    sides[0].taken += m;
    sides[1].taken += m;
  }
  // The rows noted and not taken are looked at again.
  for (Side& side : sides) {
    if (side.taken < side.found) {
      side.spans[side.s].at = side.wrong[side.taken];
    }
  }
}

}  // namespace

void split_at_bucket(Cell* cells, size_t width, uint8_t* bucket, size_t begin,
                     size_t split, size_t end, uint8_t mid, Workers& workers,
                     size_t threads) {
  // Each thread swaps between its share of either side; what the shares
  // leave on the wrong side is swapped afterwards, on one thread.
  std::vector<Span> low(threads), high(threads);
  for (size_t t = 0; t < threads; ++t) {
    low[t] = {range_start(begin, split, threads, t),
              range_start(begin, split, threads, t + 1)};
    high[t] = {range_start(split, end, threads, t),
               range_start(split, end, threads, t + 1)};
  }
  workers.run(threads, [&](size_t t) {
    swap_across(cells, width, bucket, mid, &low[t], 1, &high[t], 1);
  });
  swap_across(cells, width, bucket, mid, low.data(), threads, high.data(),
              threads);
}

namespace {

// Moves the rows of buckets [b0, b1), which stand in those buckets' parts,
// into their own parts, on `threads` threads of `workers`: where there are
// two or more, the rows are first split in two at a bucket, the threads
// sharing the split, and then each side is moved on its own, with half the
// threads.
void move_in_groups(Cell* cells, size_t width, uint8_t* bucket,
                    const std::vector<size_t>& first, size_t b0, size_t b1,
                    Workers& workers, size_t threads, size_t least_rows) {
  const size_t begin = first[b0];
  const size_t end = first[b1];
  if (threads < 2 || b1 - b0 < 2 || end - begin < 2 * least_rows) {
    move_by_cycles(cells, width, bucket, first, b0, b1);
    return;
  }
  // The bucket where the rows split in the threads' proportion.
  const size_t low_threads = threads / 2;
  const size_t target = begin + (end - begin) * low_threads / threads;
  size_t mid = b0 + 1;
  for (size_t b = mid + 1; b < b1; ++b) {
    if (std::max(first[b], target) - std::min(first[b], target) <
        std::max(first[mid], target) - std::min(first[mid], target)) {
      mid = b;
    }
  }
  const size_t split = first[mid];
  split_at_bucket(cells, width, bucket, begin, split, end,
                  static_cast<uint8_t>(mid), workers, threads);
  workers.run(2, [&](size_t side) {
    if (side == 0) {
      move_in_groups(cells, width, bucket, first, b0, mid, workers, low_threads,
                     least_rows);
    } else {
      move_in_groups(cells, width, bucket, first, mid, b1, workers,
                     threads - low_threads, least_rows);
    }
  });
}

}  // namespace

void move_to_buckets(Cell* cells, size_t width, uint8_t* bucket,
                     const std::vector<size_t>& first, Workers* workers,
                     size_t least_rows) {
  const size_t buckets = first.size() - 1;
  if (workers == nullptr || workers->count() == 1) {
    move_by_cycles(cells, width, bucket, first, 0, buckets);
  } else {
    move_in_groups(cells, width, bucket, first, 0, buckets, *workers,
                   workers->count(), least_rows);
  }
}

}  // namespace reljoin
