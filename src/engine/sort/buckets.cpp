#include "buckets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "bucket_moves.h"
#include "in_order.h"
#include "order_rule.h"
#include "range_sort.h"
#include "sort_entry.h"
#include "workers.h"

namespace reljoin {

namespace {

// The key of a first value that the buckets go by: in an "int" column its
// number, elsewhere its first eight bytes. A key never orders two values
// against the typed order (order_rule.h), and equal values have equal keys;
// SortRowsTest.RowsSortedInBucketsStandAsTheSelectionPutsThem holds it.
uint64_t bucket_key(const Cell& c, bool as_int) {
  if (as_int) return int_sort_key(c.number());
  return text_prefix(c.view(), 8);
}

// How many of the ascending `bounds` are at most `key`: the bucket of the
// key. The halving steps choose without branches, whose mispredictions on
// random keys would cost more than the search itself. `count` >= 1.
size_t bucket_of_key(const uint64_t* bounds, size_t count, uint64_t key) {
  // The count lies in [low, low + count].
  size_t low = 0;
  while (count > 1) {
    const size_t half = count / 2;
    low += bounds[low + half] <= key ? half : 0;
    count -= half;
  }
  return low + (bounds[low] <= key ? 1 : 0);
}

// Whether a row's "int" values are each written as its number.
bool ints_written_as_numbers(const Cell* row, const uint8_t* is_int,
                             size_t width) {
  for (size_t k = 0; k < width; ++k) {
    if (is_int[k] && !written_as_its_number(row[k])) return false;
  }
  return true;
}

// The bounds of at most `most_buckets` buckets, from keys spread over the
// `n` rows: bucket b holds the keys from bounds[b - 1] on, up to bounds[b].
// Empty where the sample holds fewer than `least_keys` distinct keys, or
// where a key holds an eighth of it and would make one bucket too large.
std::vector<uint64_t> bucket_bounds(const Cell* cells, size_t n, size_t width,
                                    bool first_int, size_t most_buckets,
                                    size_t least_keys) {
  const size_t samples = std::min(n, tuning::kBucketSamples * most_buckets);
  std::vector<uint64_t> sample(samples);
  for (size_t i = 0; i < samples; ++i) {
    sample[i] = bucket_key(cells[n * i / samples * width], first_int);
  }
  std::sort(sample.begin(), sample.end());
  size_t distinct = samples > 0 ? 1 : 0;
  for (size_t i = 1; i < samples; ++i) distinct += sample[i] != sample[i - 1];
  if (distinct < least_keys) return {};
  const size_t most_alike =
      std::max<size_t>(1, samples / tuning::kMostAlikeShare);
  for (size_t i = most_alike; i < samples; ++i) {
    if (sample[i] == sample[i - most_alike]) return {};
  }
  std::vector<uint64_t> bounds;
  for (size_t b = 1; b < most_buckets; ++b) {
    const uint64_t key = sample[samples * b / most_buckets];
    if (key != (bounds.empty() ? sample[0] : bounds.back())) {
      bounds.push_back(key);
    }
  }
  return bounds;
}

// Each row's bucket in `bucket`, and the first row of each bucket's part,
// then n. Empty where some "int" value is not written as its number (rows
// that differ could tie, and the moves would lose their order), or where
// one bucket would keep the workers waiting for it.
std::vector<size_t> bucket_parts(const Cell* cells, size_t n,
                                 const std::vector<uint8_t>& is_int,
                                 const std::vector<uint64_t>& bounds,
                                 uint8_t* bucket, const WorkSplit& split) {
  const size_t width = is_int.size();
  const bool first_int = is_int[0] != 0;
  const size_t buckets = bounds.size() + 1;
  std::vector<size_t> counts(buckets, 0);
  std::mutex counts_lock;
  std::atomic<bool> ties{false};
  run_ranges(n, split.ranges(n, tuning::kSortRangesPerWorker), split.workers,
             [&](size_t, size_t begin, size_t end) {
               std::vector<size_t> local(buckets, 0);
               for (size_t r = begin; r < end; ++r) {
                 const Cell* const row = cells + r * width;
                 if (!ints_written_as_numbers(row, is_int.data(), width)) {
                   ties = true;
                   return;
                 }
                 const uint64_t key = bucket_key(row[0], first_int);
                 const size_t b =
                     bucket_of_key(bounds.data(), bounds.size(), key);
                 bucket[r] = static_cast<uint8_t>(b);
                 ++local[b];
               }
               const std::lock_guard<std::mutex> hold(counts_lock);
               for (size_t b = 0; b < buckets; ++b) counts[b] += local[b];
             });
  if (ties) return {};
  // A bucket of more than a quarter of the rows, or of twice its share
  // where buckets are few, would keep the workers waiting for it.
  if (*std::max_element(counts.begin(), counts.end()) >
      std::max(n / tuning::kLargestBucketShare, 2 * n / buckets)) {
    return {};
  }
  std::vector<size_t> first(buckets + 1, 0);
  for (size_t b = 0; b < buckets; ++b) first[b + 1] = first[b] + counts[b];
  return first;
}

// Sorts each bucket's part on its own, its rows written back to the part.
// A sorter a thread, which keeps its scratch space from bucket to bucket.
void sort_each_bucket(Cell* cells, const std::vector<uint8_t>& is_int,
                      const std::vector<size_t>& first,
                      const SortOptions& options) {
  const size_t width = is_int.size();
  const size_t buckets = first.size() - 1;
  Workers* const workers = options.workers;
  const size_t threads =
      workers == nullptr ? 1 : std::min<size_t>(workers->count(), buckets);
  std::atomic<size_t> next_bucket{0};
  auto sort_buckets = [&](size_t) {
    // One thread a bucket; no two rows tie but identical ones: nothing for
    // the tie rule.
    const WorkSplit alone{nullptr, options.least_range_rows};
    RangeSorter sorter(is_int, alone, {.ties = false, .keep_scratch = true});
    for (size_t b; (b = next_bucket++) < buckets;) {
      const size_t m = first[b + 1] - first[b];
      const RowCells part{cells + first[b] * width, width};
      if (in_order(m, part, width, is_int.data(), alone)) continue;
      const bool first_pass = sorter.sort_by_first_column(m, part);
      sorter.copy_in_entry_order(part);
      sorter.sort_copied_to(first_pass, cells + first[b] * width);
    }
  };
  if (threads == 1) {
    sort_buckets(0);
  } else {
    workers->run(threads, sort_buckets);
  }
}

}  // namespace

bool sort_in_buckets(UninitVector<Cell>& rows, size_t n,
                     const std::vector<uint8_t>& is_int,
                     const SortOptions& options) {
  if (n < options.least_bucket_rows || n < 2) return false;
  const size_t width = is_int.size();
  Cell* const cells = rows.data();
  const std::vector<uint64_t> bounds = bucket_bounds(
      cells, n, width, is_int[0] != 0,
      std::clamp<size_t>(options.buckets, 2, 256), options.least_bucket_keys);
  if (bounds.empty()) return false;
  UninitVector<uint8_t> bucket_of(n);
  const std::vector<size_t> first =
      bucket_parts(cells, n, is_int, bounds, bucket_of.data(), options.split());
  if (first.empty()) return false;
  move_to_buckets(cells, width, bucket_of.data(), first, options.workers,
                  std::max<size_t>(options.least_range_rows, 1));
  UninitVector<uint8_t>().swap(bucket_of);
  sort_each_bucket(cells, is_int, first, options);
  return true;
}

}  // namespace reljoin
