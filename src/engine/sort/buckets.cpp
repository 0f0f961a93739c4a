#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "row_sorter.h"

namespace reljoin {

namespace {

// The key of a first value that the buckets go by: in an "int" column its
// number, elsewhere its first eight bytes. A key never orders two values
// against the typed order, and equal values have equal keys.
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

}  // namespace

void RowSorter::set_buckets(size_t least_rows, size_t buckets,
                            size_t least_keys) {
  least_bucket_rows_ = least_rows;
  buckets_ = std::clamp<size_t>(buckets, 2, 256);
  least_bucket_keys_ = least_keys;
}

bool RowSorter::sort_in_buckets(BigVector<Cell>& rows, size_t n) {
  if (n < least_bucket_rows_ || n < 2) return false;
  const size_t width = width_;
  const uint8_t* const is_int = is_int_.data();
  const bool first_int = is_int[0] != 0;
  Cell* const cells = rows.data();

  // The bounds of the buckets from keys spread over the rows: bucket b
  // holds the keys from bounds[b - 1] on, up to bounds[b]. A key that
  // holds an eighth of the sample would make one bucket too large.
  const size_t samples = std::min(n, 64 * buckets_);
  std::vector<uint64_t> sample(samples);
  for (size_t i = 0; i < samples; ++i) {
    sample[i] = bucket_key(cells[n * i / samples * width], first_int);
  }
  std::sort(sample.begin(), sample.end());
  size_t distinct = samples > 0 ? 1 : 0;
  for (size_t i = 1; i < samples; ++i) distinct += sample[i] != sample[i - 1];
  if (distinct < least_bucket_keys_) return false;
  const size_t most_alike = std::max<size_t>(1, samples / 8);
  for (size_t i = most_alike; i < samples; ++i) {
    if (sample[i] == sample[i - most_alike]) return false;
  }
  std::vector<uint64_t> bounds;
  for (size_t b = 1; b < buckets_; ++b) {
    const uint64_t key = sample[samples * b / buckets_];
    if (key != (bounds.empty() ? sample[0] : bounds.back())) {
      bounds.push_back(key);
    }
  }
  const size_t buckets = bounds.size() + 1;
  if (buckets < 2) return false;

  // Each row's bucket, and how many rows each bucket gets.
  BigVector<uint8_t> bucket_of(n);
  uint8_t* const bucket = bucket_of.data();
  std::vector<size_t> counts(buckets, 0);
  std::mutex counts_lock;
  std::atomic<bool> ties{false};
  in_ranges(n, [&](size_t begin, size_t end) {
    std::vector<size_t> local(buckets, 0);
    for (size_t r = begin; r < end; ++r) {
      const Cell* const row = cells + r * width;
      if (!ints_written_as_numbers(row, is_int, width)) {
        ties = true;
        return;
      }
      const uint64_t key = bucket_key(row[0], first_int);
      const size_t b = bucket_of_key(bounds.data(), bounds.size(), key);
      bucket[r] = static_cast<uint8_t>(b);
      ++local[b];
    }
    const std::lock_guard<std::mutex> hold(counts_lock);
    for (size_t b = 0; b < buckets; ++b) counts[b] += local[b];
  });
  if (ties) return false;
  // A bucket of more than a quarter of the rows, or of twice its share
  // where buckets are few, would keep the workers waiting for it.
  if (*std::max_element(counts.begin(), counts.end()) >
      std::max(n / 4, 2 * n / buckets)) {
    return false;
  }

  std::vector<size_t> first(buckets + 1, 0);
  for (size_t b = 0; b < buckets; ++b) first[b + 1] = first[b] + counts[b];
  move_to_buckets(cells, width, bucket, first, workers_, least_range_rows_);
  BigVector<uint8_t>().swap(bucket_of);

  // Each bucket sorted on its own, its rows written back to its part. A
  // sorter a thread, which keeps its scratch space from bucket to bucket.
  const size_t threads =
      workers_ == nullptr ? 1 : std::min<size_t>(workers_->count(), buckets);
  std::atomic<size_t> next_bucket{0};
  auto sort_buckets = [&](size_t) {
    RowSorter sorter(is_int_, nullptr, least_range_rows_, page_bytes_);
    // No two rows tie but identical ones: nothing for the tie rule.
    sorter.any_int_ = false;
    sorter.keep_scratch_ = true;
    for (size_t b; (b = next_bucket++) < buckets;) {
      sorter.sort_part(cells + first[b] * width, first[b + 1] - first[b]);
    }
  };
  if (threads == 1) {
    sort_buckets(0);
  } else {
    workers_->run(threads, sort_buckets);
  }
  return true;
}

void RowSorter::sort_part(Cell* part, size_t m) {
  const size_t width = width_;
  auto source = [part, width](RowId r, size_t k) -> const Cell& {
    return part[size_t{r} * width + k];
  };
  if (in_order(m, source)) return;
  const bool first_pass = sort_by_first_column(m, source);
  copy_in_entry_order(source);
  sort_ranges(first_pass);
  std::copy(rows_.begin(), rows_.end(), part);
}

}  // namespace reljoin
