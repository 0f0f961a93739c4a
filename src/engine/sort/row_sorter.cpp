#include "row_sorter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace reljoin {

namespace {

// The copied rows, read through plain values: the entries that the sort
// writes could otherwise alias the sorter's members, which the compiler
// would then read again after every write.
struct CopiedRows {
  const Cell* cells;
  size_t width;
  const uint8_t* is_int;

  const Cell& cell(RowId r, size_t k) const {
    return cells[size_t{r} * width + k];
  }

  // Refined order of rows that agree on the columns before `k`: by number
  // and then by text in "int" columns, by text elsewhere; it never ties
  // rows that differ. `numbers_equal`: their numbers in column k are known
  // equal.
  int compare_from(RowId a, RowId b, size_t k, bool numbers_equal) const {
    for (; k < width; ++k, numbers_equal = false) {
      const Cell& x = cell(a, k);
      const Cell& y = cell(b, k);
      if (const int c = compare_values(x, y, is_int[k] && !numbers_equal);
          c != 0) {
        return c;
      }
    }
    return 0;
  }

  // The first column from `k` on at which two such rows' texts differ, and
  // whether it is a joint: an "int" column where the numbers are equal.
  size_t first_difference(RowId a, RowId b, size_t k, bool numbers_equal,
                          bool& joint) const {
    size_t known_column = width;  // nothing known of row a
    int32_t known = 0;
    return first_difference(a, b, k, numbers_equal, joint, known_column, known);
  }

  // first_difference(), where `known` is row a's number in column
  // `known_column` when that is below the width; both are then set for
  // row b, the number kept where it was read. For neighbours taken in
  // turn, which often differ first in the same column.
  size_t first_difference(RowId a, RowId b, size_t k, bool numbers_equal,
                          bool& joint, size_t& known_column,
                          int32_t& known) const {
    for (; k < width; ++k, numbers_equal = false) {
      const Cell& x = cell(a, k);
      const Cell& y = cell(b, k);
      if (x != y) {
        if (is_int[k] && !numbers_equal) {
          const int32_t then = known_column == k ? known : x.number();
          known = y.number();
          known_column = k;
          joint = then == known;
        } else {
          joint = is_int[k] && numbers_equal;
          known_column = width;
        }
        return k;
      }
    }
    // Row b is row a again: what is known of a holds for b.
    joint = false;
    return width;
  }
};

// Rearranges `n` rows of `width` values in place so that row i becomes the
// row that stood at perm[i], moving each row once by following the
// permutation's cycles; `perm` ends as the identity. Fast when rows move
// only a short way, as they do in the last step of the sort.
void permute_in_place(Cell* rows, size_t width, BigVector<SortEntry>& perm) {
  std::vector<Cell> held(width);
  for (size_t i = 0; i < perm.size(); ++i) {
    if (row_of(perm[i]) == i) continue;
    std::copy_n(rows + i * width, width, held.begin());
    size_t to = i;
    for (;;) {
      const size_t from = row_of(perm[to]);
      perm[to] = to;
      if (from == i) break;
      std::copy_n(rows + from * width, width, rows + to * width);
      to = from;
    }
    std::copy_n(held.begin(), width, rows + to * width);
  }
}

// The key of a first value that the buckets go by: in an "int" column its
// number, elsewhere its first eight bytes. A key never orders two values
// against the typed order, and equal values have equal keys.
uint64_t bucket_key(const Cell& c, bool as_int) {
  if (as_int) return static_cast<uint32_t>(c.number()) ^ 0x80000000u;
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

// Moves the rows of buckets [b0, b1) into their parts in place: a row that
// stands in another bucket's part is carried to that bucket's next place,
// and the row that stood there on along its cycle, until a row of this
// bucket comes back. The rows must stand in the parts of [b0, b1) already.
void move_by_cycles(Cell* cells, size_t width, uint8_t* bucket,
                    const std::vector<size_t>& first, size_t b0, size_t b1) {
  std::vector<size_t> next(first.begin(), first.end() - 1);
  const size_t end = first[b1];
  constexpr size_t kMoveAhead = 16;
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
          __builtin_prefetch(cells + std::min(j + kMoveAhead, end - 1) * width,
                             1);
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
  constexpr size_t kBlock = 256;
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
    low[t] = {begin + (split - begin) * t / threads,
              begin + (split - begin) * (t + 1) / threads};
    high[t] = {split + (end - split) * t / threads,
               split + (end - split) * (t + 1) / threads};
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

void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer) {
  const size_t n = static_cast<size_t>(last - first);
  size_t counts[4][256] = {};
  for (const SortEntry* e = first; e < last; ++e) {
    for (int b = 0; b < 4; ++b) ++counts[b][(*e >> (32 + 8 * b)) & 0xff];
  }
  SortEntry* from = first;
  SortEntry* to = buffer;
  for (int b = 0; b < 4; ++b) {
    const int shift = 32 + 8 * b;
    size_t* count = counts[b];
    if (count[(from[0] >> shift) & 0xff] == n) continue;
    size_t offset = 0;
    for (int d = 0; d < 256; ++d) {
      const size_t c = count[d];
      count[d] = offset;
      offset += c;
    }
    for (size_t i = 0; i < n; ++i)
      to[count[(from[i] >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

BigVector<Cell> RowSorter::sort_rows(BigVector<Cell> rows, size_t n) {
  check_row_count(n);
  copied_in_places_ = false;
  sorted_in_buckets_ = false;
  if (width_ == 0) return {};
  const Cell* const cells = rows.data();
  const size_t width = width_;
  auto source = [cells, width](RowId r, size_t k) -> const Cell& {
    return cells[size_t{r} * width + k];
  };
  if (in_order(n, source)) return rows;
  sorted_in_buckets_ = sort_in_buckets(rows, n);
  if (sorted_in_buckets_) return rows;
  const bool first_pass = sort_by_first_column(n, source);
  copied_in_places_ = first_pass && scatter_rows(rows);
  if (!copied_in_places_) {
    copy_in_entry_order(source);
    BigVector<Cell>().swap(rows);
  }
  return sort_copied(first_pass);
}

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

size_t RowSorter::scatter_ranges() const {
  if (workers_ == nullptr || n_ < 2 * least_range_rows_) return 1;
  return std::min<size_t>(n_ / least_range_rows_, workers_->count());
}

bool RowSorter::scatter_rows(BigVector<Cell>& source) {
  const size_t n = n_;
  const size_t width = width_;
  SortEntry* const entries = entries_.data();
  // Each range of rows writes one stream of places per key, and each
  // stream holds a page that it has written only a part of. A key is
  // numbered in a byte.
  const size_t ranges = scatter_ranges();
  const size_t bytes = n * width * sizeof(Cell);
  const size_t most_keys =
      std::min<size_t>(256, bytes / 4 / ranges / page_bytes_);
  if (most_keys == 0) return false;
  // run_begin[j]: the first entry with the j-th least key; then n.
  std::vector<size_t> run_begin = {0};
  for (size_t i = 1; i < n; ++i) {
    if (key_of(entries[i]) == key_of(entries[i - 1])) continue;
    if (run_begin.size() == most_keys) return false;
    run_begin.push_back(i);
  }
  if (run_begin.size() > most_keys) return false;
  const size_t keys = run_begin.size();
  run_begin.push_back(n);

  // The rows of a key stand in their current order among its entries
  // (the radix sort is stable): the rows of range t with key j go to the
  // places from at[t][j] on, one after the other.
  std::vector<std::vector<size_t>> at(ranges, std::vector<size_t>(keys));
  for (size_t t = 0; t < ranges; ++t) {
    const size_t first_row = n * t / ranges;
    for (size_t j = 0; j < keys; ++j) {
      at[t][j] = static_cast<size_t>(
          std::partition_point(
              entries + run_begin[j], entries + run_begin[j + 1],
              [first_row](SortEntry e) { return row_of(e) < first_row; }) -
          entries);
    }
  }
  // Each row's key number; the entries number the places.
  BigVector<uint8_t> key_number(n);
  uint8_t* const key_of_row = key_number.data();
  in_ranges(n, [&](size_t begin, size_t end) {
    size_t j = static_cast<size_t>(
                   std::upper_bound(run_begin.begin(), run_begin.end(), begin) -
                   run_begin.begin()) -
               1;
    for (size_t i = begin; i < end; ++i) {
      while (run_begin[j + 1] == i) ++j;
      key_of_row[row_of(entries[i])] = static_cast<uint8_t>(j);
      entries[i] = (entries[i] & ~uint64_t{0xffffffff}) | i;
    }
  });

  BigVector<Cell> rows;
  // Set aside, not written: each row is written once, at its place.
  rows.resize(n * width);
  const Cell* const from = source.data();
  Cell* const to = rows.data();
  // Rows a range copies between two looks at the memory it can give back.
  const size_t step = std::max<size_t>(1, page_bytes_ / (width * sizeof(Cell)));
  auto copy_range = [&](size_t t) {
    const size_t begin = n * t / ranges;
    const size_t end = n * (t + 1) / ranges;
    // On this thread's stack: the ranges' places change at every row.
    size_t place[256];
    std::copy(at[t].begin(), at[t].end(), place);
    // The bytes from here to the row under way are read no more; the
    // pages of the range before are not this range's to give back.
    const char* const start =
        reinterpret_cast<const char*>(from + begin * width);
    const char* released = start;
    for (size_t r = begin; r < end;) {
      const size_t stop = std::min(end, r + step);
      for (; r < stop; ++r) {
        std::copy_n(from + r * width, width,
                    to + place[key_of_row[r]]++ * width);
      }
      const char* const passed =
          reinterpret_cast<const char*>(from + stop * width);
      release_consumed(released, passed);
      // A page that the next call finishes begins at most a page before.
      const uintptr_t page_start =
          reinterpret_cast<uintptr_t>(passed) & ~(kLargeBlock - 1);
      released = std::max(start, reinterpret_cast<const char*>(page_start));
    }
  };
  if (ranges == 1) {
    copy_range(0);
  } else {
    workers_->run(ranges, copy_range);
  }
  BigVector<Cell>().swap(source);
  rows_.swap(rows);
  return true;
}

void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer,
                Workers& workers) {
  const size_t n = static_cast<size_t>(last - first);
  const size_t ranges = std::max<size_t>(1, 4 * workers.count());
  auto begin_of = [&](size_t t) { return n * t / ranges; };
  // counts[t][d]: entries of range t with digit d in the current byte;
  // then where range t puts its first entry with digit d.
  std::vector<std::array<size_t, 256>> counts(ranges);
  SortEntry* from = first;
  SortEntry* to = buffer;
  for (int b = 0; b < 4; ++b) {
    const int shift = 32 + 8 * b;
    workers.run(ranges, [&](size_t t) {
      std::array<size_t, 256>& count = counts[t];
      count.fill(0);
      for (size_t i = begin_of(t); i < begin_of(t + 1); ++i) {
        ++count[(from[i] >> shift) & 0xff];
      }
    });
    // A byte that is the same in every entry leaves the order as it is.
    const size_t first_digit = (from[0] >> shift) & 0xff;
    size_t same = 0;
    for (size_t t = 0; t < ranges; ++t) same += counts[t][first_digit];
    if (same == n) continue;
    size_t offset = 0;
    for (size_t d = 0; d < 256; ++d) {
      for (size_t t = 0; t < ranges; ++t) {
        const size_t c = counts[t][d];
        counts[t][d] = offset;
        offset += c;
      }
    }
    workers.run(ranges, [&](size_t t) {
      std::array<size_t, 256>& place = counts[t];
      for (size_t i = begin_of(t); i < begin_of(t + 1); ++i) {
        to[place[(from[i] >> shift) & 0xff]++] = from[i];
      }
    });
    std::swap(from, to);
  }
  if (from != first) {
    workers.run(ranges, [&](size_t t) {
      std::copy(from + begin_of(t), from + begin_of(t + 1),
                first + begin_of(t));
    });
  }
}

void RowSorter::radix(SortEntry* first, SortEntry* last,
                      SortEntry* buffer) const {
  if (workers_ == nullptr || workers_->count() == 1 ||
      static_cast<size_t>(last - first) < 2 * least_range_rows_) {
    radix_sort(first, last, buffer);
  } else {
    radix_sort(first, last, buffer, *workers_);
  }
}

RowSorter::RowSorter(std::vector<uint8_t> is_int, Workers* workers,
                     size_t least_range_rows, size_t page_bytes)
    : is_int_(std::move(is_int)),
      workers_(workers),
      least_range_rows_(std::max<size_t>(least_range_rows, 1)),
      page_bytes_(std::max<size_t>(page_bytes, 1)),
      width_(is_int_.size()),
      any_int_(std::find(is_int_.begin(), is_int_.end(), 1) != is_int_.end()) {}

BigVector<Cell> RowSorter::sort_copied(bool first_pass) {
  sort_ranges(first_pass);
  BigVector<Cell> rows;
  rows.swap(rows_);
  // Nothing of the sort outlives it.
  BigVector<SortEntry>().swap(entries_);
  ties_ = TieRecorder();
  return rows;
}

void RowSorter::sort_ranges(bool first_pass) {
  ties_.start(n_, width_, any_int_);
  const Range all{0, n_, 0, 0, false};
  if (first_pass) {
    split_runs(all);
  } else if (n_ > 1) {
    add(all);
  }
  // Scratch space for the radix sorts to come: as long as the longest range.
  size_t longest = 0;
  for (const Range& range : ranges_) {
    longest = std::max(longest, range.end - range.begin);
  }
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  while (!ranges_.empty()) {
    const Range range = ranges_.back();
    ranges_.pop_back();
    SortEntry* const first = entries_.data() + range.begin;
    SortEntry* const last = entries_.data() + range.end;
    if (buffer_.size() < longest) set_size(buffer_, longest);
    in_ranges(range.end - range.begin, [&](size_t begin, size_t end) {
      set_keys(
          first + begin, first + end, range,
          [rows](RowId r, size_t k) -> const Cell& { return rows.cell(r, k); });
    });
    radix(first, last, buffer_.data());
    split_runs(range);
  }
  if (!keep_scratch_) BigVector<SortEntry>().swap(buffer_);
  ties_.resolve_rest(entries_.data());
  permute_in_place(rows_.data(), width_, entries_);
}

void RowSorter::add(const Range& range) {
  if (!finish(range)) ranges_.push_back(range);
}

// The pieces find their runs at once and the ranges are added in the order
// that one pass over the range would add them.
void RowSorter::split_runs(const Range& range) {
  SortEntry* const first = entries_.data() + range.begin;
  const size_t n = range.end - range.begin;
  const size_t pieces = range_count(n);
  if (found_.size() < pieces) found_.resize(pieces);
  in_pieces(n, [&](size_t t, size_t begin, size_t end) {
    found_[t].clear();
    split_piece(range, first + begin, first + end, found_[t]);
  });
  for (size_t t = 0; t < pieces; ++t) {
    for (const Range& found : found_[t]) add(found);
  }
}

void RowSorter::split_piece(const Range& range, SortEntry* from, SortEntry* to,
                            std::vector<Range>& found) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  // A run that began before the piece is the piece before's.
  SortEntry* run = from;
  if (run != first) {
    while (run < to && key_of(*run) == key_of(run[-1])) ++run;
  }
  while (run < to) {
    SortEntry* end = run + 1;
    while (end < last && key_of(*end) == key_of(*run)) ++end;
    // Different keys: different numbers, or different texts where the
    // numbers are equal (a joint).
    if (end != last) boundary(end, k, numbers_equal);
    split_run(run, end, range, found);
    run = end;
  }
}

// A run of equal keys goes on with the next part of its column: the number
// decided, the next four bytes of the texts, or, where the texts end within
// these, the next column.
void RowSorter::split_run(SortEntry* run, SortEntry* end, const Range& range,
                          std::vector<Range>& found) {
  if (end - run == 1) return;  // a single row is in place
  const size_t begin = static_cast<size_t>(run - entries_.data());
  const size_t stop = static_cast<size_t>(end - entries_.data());
  const size_t k = range.column;
  if (is_int_[k] && !range.text) {
    found.push_back({begin, stop, k, 0, true});
    return;
  }
  const Lengths lengths_of_run = lengths(run, end, range);
  if (lengths_of_run.longer) {
    found.push_back({begin, stop, k, range.offset + 4, range.text});
  } else if (lengths_of_run.same) {
    found.push_back({begin, stop, k + 1, 0, false});  // equal texts
  } else {
    split_by_length(run, end, range, found);
  }
}

RowSorter::Lengths RowSorter::lengths(const SortEntry* run,
                                      const SortEntry* end,
                                      const Range& range) const {
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  const size_t k = range.column;
  const size_t most = range.offset + 4;
  const size_t size = rows.cell(row_of(*run), k).size();
  std::atomic<bool> longer{false}, differ{false};
  in_ranges(static_cast<size_t>(end - run), [&](size_t begin, size_t stop) {
    bool other = false;
    for (size_t i = begin; i < stop; ++i) {
      const size_t s = rows.cell(row_of(run[i]), k).size();
      if (s > most) {
        longer.store(true, std::memory_order_relaxed);
        return;
      }
      other |= s != size;
      // A longer text found elsewhere decides.
      if (i % 1024 == 0 && longer.load(std::memory_order_relaxed)) return;
    }
    if (other) differ.store(true, std::memory_order_relaxed);
  });
  return {longer.load(), !differ.load()};
}

// A run whose texts end within the four bytes after the range's offset, in
// more than one length: equal bytes, and only the shorter text first; equal
// lengths mean equal texts.
void RowSorter::split_by_length(SortEntry* run, SortEntry* end,
                                const Range& range, std::vector<Range>& found) {
  SortEntry* const entries = entries_.data();
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  auto size_of = [&](SortEntry e) { return rows.cell(row_of(e), k).size(); };
  std::stable_sort(run, end, [&](SortEntry a, SortEntry b) {
    return size_of(a) < size_of(b);
  });
  for (SortEntry* same = run; same < end;) {
    SortEntry* next = same + 1;
    const size_t length = size_of(*same);
    while (next < end && size_of(*next) == length) ++next;
    if (next != end) boundary(next, k, numbers_equal);
    if (next - same > 1) {
      found.push_back({static_cast<size_t>(same - entries),
                       static_cast<size_t>(next - entries), k + 1, 0, false});
    }
    same = next;
  }
}

// Sorts a range that needs no radix pass: identical rows, a small range or
// texts that agree on a long start. Returns false for other ranges.
bool RowSorter::finish(const Range& range) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  if (range.column == width_) {
    std::reverse(first, last);  // identical rows: the latest first
    for (SortEntry* e = first + 1; e < last; ++e) boundary(e, width_, false);
    return true;
  }
  if (range.end - range.begin >= kSmallRange && range.offset <= kLongPrefix) {
    return finish_in_order(range);
  }
  if (range.offset != 0) {
    finish_by_comparing(range);
  } else {
    finish_by_keys(range);
  }
  return true;
}

void RowSorter::record_boundaries(const Range& range, size_t from, size_t to) {
  SortEntry* const first = entries_.data() + range.begin;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  size_t known_column = width_;
  int32_t known = 0;
  for (size_t i = from; i < to; ++i) {
    bool joint;
    const size_t at =
        rows.first_difference(row_of(first[i - 1]), row_of(first[i]), k,
                              numbers_equal, joint, known_column, known);
    boundary(first + i, at, joint);
  }
}

// A range whose rows stand in the refined order already, as a join's result
// often does once the first pass has put its first column in order, is
// finished as sorting it would finish it: the boundaries recorded, and each
// run of identical rows turned round, the latest first. Returns whether the
// rows stood so.
bool RowSorter::finish_in_order(const Range& range) {
  SortEntry* const first = entries_.data() + range.begin;
  const size_t m = range.end - range.begin;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  auto source = [&](RowId i, size_t k) -> const Cell& {
    return rows.cell(row_of(first[i]), k);
  };
  if (!in_order(m, source)) return false;
  // Without an "int" column no rows tie but identical ones, whose order
  // nothing shows.
  if (!ties_.active()) return true;
  // In order, no two neighbours are different texts of one number: no
  // joints.
  in_ranges(m, [&](size_t begin, size_t end) {
    record_boundaries(range, std::max<size_t>(begin, 1), end);
  });
  // A run of identical rows is turned round by the range where it starts.
  auto identical_before = [&](size_t i) {
    return i > 0 && ties_.identical_before(range.begin + i);
  };
  in_ranges(m, [&](size_t begin, size_t end) {
    size_t i = begin;
    while (i < end && identical_before(i)) ++i;
    while (i < end) {
      size_t run_end = i + 1;
      while (run_end < m && identical_before(run_end)) ++run_end;
      std::reverse(first + i, first + run_end);
      i = run_end;
    }
  });
  return true;
}

// The texts agree on their first `offset` bytes, which a key read from
// their start cannot tell apart: compare the rows.
void RowSorter::finish_by_comparing(const Range& range) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  std::sort(first, last, [&](SortEntry a, SortEntry b) {
    const int c = rows.compare_from(row_of(a), row_of(b), k, numbers_equal);
    return c != 0 ? c < 0 : row_of(a) > row_of(b);
  });
  if (!ties_.active()) return;
  record_boundaries(range, 1, range.end - range.begin);
  // A range keyed from an offset holds only a part of its own column's
  // cluster.
  ties_.resolve_inside(entries_.data(), range.begin, range.end, k + 1);
}

// Each row gets a key for the range's column, read once: its number, or
// its text's order key. Different keys decide; equal keys mean equal
// numbers, equal short texts, or long texts with the same start.
void RowSorter::finish_by_keys(const Range& range) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  const bool by_number = is_int_[k] && !numbers_equal;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  std::vector<Keyed>& keyed = keyed_;
  keyed.clear();
  for (const SortEntry* e = first; e < last; ++e) {
    const Cell& c = rows.cell(row_of(*e), k);
    keyed.push_back(
        {by_number ? uint64_t{static_cast<uint32_t>(c.number() ^ INT32_MIN)}
                   : c.order_key(),
         row_of(*e)});
  }
  // Where keys are equal, the comparison goes on from here.
  auto tie = [&](RowId a, RowId b) {
    if (by_number) return rows.compare_from(a, b, k, true);
    if (rows.cell(a, k).is_short())
      return rows.compare_from(a, b, k + 1, false);
    return rows.compare_from(a, b, k, numbers_equal);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    const int c = tie(a.row, b.row);
    return c != 0 ? c < 0 : a.row > b.row;
  });
  for (size_t i = 0; i < keyed.size(); ++i) first[i] = keyed[i].row;
  if (!ties_.active()) return;
  for (size_t i = 1; i < keyed.size(); ++i) {
    if (keyed[i].key != keyed[i - 1].key) {
      // Different numbers, or different texts: a joint in an "int" column,
      // whose numbers are then known equal.
      boundary(first + i, k, !by_number && is_int_[k]);
    } else {
      bool joint;
      const size_t at = rows.first_difference(keyed[i - 1].row, keyed[i].row, k,
                                              numbers_equal, joint);
      boundary(first + i, at, joint);
    }
  }
  ties_.resolve_inside(entries_.data(), range.begin, range.end, k);
}

BigVector<Cell> RowSorter::merge(const Cell* sorted, size_t sorted_rows,
                                 const Cell* added, size_t added_rows) const {
  const size_t width = width_;
  BigVector<Cell> merged;
  merged.reserve(checked_product(sorted_rows + added_rows, width));
  const Cell* old_row = sorted;
  const Cell* const old_end = sorted + sorted_rows * width;
  auto append = [&](const Cell* row) {
    merged.insert(merged.end(), row, row + width);
  };
  for (const Cell* new_row = added; new_row < added + added_rows * width;
       new_row += width) {
    while (old_row < old_end && compare_rows(old_row, new_row, is_int_) <= 0) {
      append(old_row);
      old_row += width;
    }
    append(new_row);
  }
  for (; old_row < old_end; old_row += width) append(old_row);
  return merged;
}

}  // namespace reljoin
