#include "key_index.h"

#include <algorithm>
#include <limits>

#include "step_size.h"

namespace reljoin {

KeyIndex::KeyIndex(const Cell* cells, size_t width, size_t rows,
                   const std::vector<size_t>& keys, Workers* workers,
                   size_t least_rows)
    : stride_(width + 1), keys_(keys) {
  check_row_count(rows);
  // About one row a bucket, and two buckets at least.
  unsigned bits = 1;
  while (bits < 32 && (size_t{1} << bits) < rows) ++bits;
  shift_ = 64 - bits;
  UninitVector<uint64_t> hashes(rows);
  UninitVector<RowId> order(rows);
  // One row at least, so that rows() points into the array.
  entries_.resize(checked_product(std::max<size_t>(rows, 1), stride_));
  if (workers == nullptr || workers->count() == 1 || rows < least_rows) {
    build_on_one_thread(cells, width, rows, hashes.data(), order.data());
  } else {
    build_on_workers(cells, width, rows, hashes.data(), order.data(), *workers);
  }
}

void KeyIndex::build_on_one_thread(const Cell* cells, size_t width, size_t rows,
                                   uint64_t* hashes, RowId* order) {
  const size_t buckets = size_t{1} << (64 - shift_);
  starts_.assign(buckets + 1, 0);
  for (size_t r = 0; r < rows; ++r) {
    const uint64_t h = hash(cells + r * width, keys_);
    hashes[r] = h;
    ++starts_[h >> shift_];
  }
  // Each bucket's end, then its start.
  for (size_t b = 1; b < buckets; ++b) starts_[b] += starts_[b - 1];
  starts_[buckets] = static_cast<RowId>(rows);
  place(hashes, rows, 0, buckets, order);
  largest_key_rows_ = group(cells, width, keys_, hashes, order, 0, buckets);
}

void KeyIndex::build_on_workers(const Cell* cells, size_t width, size_t rows,
                                uint64_t* hashes, RowId* order,
                                Workers& workers) {
  // The hashes, in a few ranges of rows per worker.
  const size_t ranges = tuning::kJoinRangesPerWorker * workers.count();
  workers.run(ranges, [&](size_t t) {
    const size_t end = rows * (t + 1) / ranges;
    for (size_t r = rows * t / ranges; r < end; ++r) {
      hashes[r] = hash(cells + r * width, keys_);
    }
  });
  place_on_workers(hashes, rows, order, workers);
  // The copies, in ranges of buckets of about as many rows each: the rows
  // of bucket b take entries [starts_[b], starts_[b + 1]).
  const size_t buckets = starts_.size() - 1;
  const RowId* const starts = starts_.data();
  const size_t groups = tuning::kJoinRangesPerWorker * workers.count();
  std::vector<size_t> group_first(groups + 1, buckets);
  group_first[0] = 0;
  for (size_t t = 1; t < groups; ++t) {
    group_first[t] = static_cast<size_t>(
        std::lower_bound(starts, starts + buckets,
                         static_cast<RowId>(rows * t / groups)) -
        starts);
  }
  std::vector<size_t> largest(groups, 0);
  workers.run(groups, [&](size_t t) {
    largest[t] = group(cells, width, keys_, hashes, order, group_first[t],
                       group_first[t + 1]);
  });
  largest_key_rows_ = *std::max_element(largest.begin(), largest.end());
}

void KeyIndex::place_on_workers(const uint64_t* hashes, size_t rows,
                                RowId* order, Workers& workers) {
  // The counts and the places in ranges of buckets, one a worker: each
  // scans all the hashes for those of its buckets, so that no counts by
  // ranges of rows are kept and the places keep the stored order.
  const size_t count = workers.count();
  const size_t buckets = size_t{1} << (64 - shift_);
  starts_.resize(buckets + 1);
  starts_[buckets] = static_cast<RowId>(rows);
  RowId* const starts = starts_.data();
  const unsigned shift = shift_;
  auto first_bucket = [&](size_t t) { return buckets * t / count; };
  // Entry t: the rows of the buckets before range t, once the counts are in.
  std::vector<size_t> before(count + 1, 0);
  workers.run(count, [&](size_t t) {
    const size_t first = first_bucket(t);
    const size_t span = first_bucket(t + 1) - first;
    RowId* const counts = starts + first;
    std::fill(counts, counts + span, RowId{0});
    // A hash of another range counts here, which keeps branches out.
    RowId elsewhere = 0;
    for (size_t r = 0; r < rows; ++r) {
      const size_t b = (hashes[r] >> shift) - first;
      ++*(b < span ? counts + b : &elsewhere);
    }
    // The ends of the buckets, as if the range came first.
    RowId sum = 0;
    for (size_t b = 0; b < span; ++b) counts[b] = sum += counts[b];
    before[t + 1] = sum;
  });
  for (size_t t = 1; t <= count; ++t) before[t] += before[t - 1];
  workers.run(count, [&](size_t t) {
    const size_t first = first_bucket(t);
    const size_t end = first_bucket(t + 1);
    const RowId shifted = static_cast<RowId>(before[t]);
    for (size_t b = first; b < end; ++b) starts[b] += shifted;
    place(hashes, rows, first, end, order);
  });
}

void KeyIndex::place(const uint64_t* hashes, size_t rows, size_t first,
                     size_t end, RowId* order) {
  // As the rows are put in from the last, each bucket's end moves to its
  // start.
  RowId* const starts = starts_.data();
  const unsigned shift = shift_;
  if (first == 0 && end == starts_.size() - 1) {
    for (size_t r = rows; r-- > 0;) {
      order[--starts[hashes[r] >> shift]] = static_cast<RowId>(r);
    }
    return;
  }
  const size_t span = end - first;
  for (size_t r = rows; r-- > 0;) {
    const size_t b = (hashes[r] >> shift) - first;
    if (b < span) order[--starts[first + b]] = static_cast<RowId>(r);
  }
}

size_t KeyIndex::group(const Cell* cells, size_t width,
                       const std::vector<size_t>& keys, const uint64_t* hashes,
                       RowId* order, size_t first, size_t end) {
  // In each bucket, the rows of each key in turn: at the place of its
  // first row, and after it the later ones of the bucket with the key.
  constexpr RowId kTaken = std::numeric_limits<RowId>::max();
  Cell* const entries = entries_.data();
  size_t to = starts_[first];
  size_t largest = 0;
  auto copy = [&](size_t r, uint64_t word) {
    Cell* const entry = entries + to * stride_;
    entry[0] = cell_of(word);
    std::copy(cells + r * width, cells + (r + 1) * width, entry + 1);
    ++to;
  };
  for (size_t b = first; b < end; ++b) {
    const size_t bucket_end = starts_[b + 1];
    for (size_t i = starts_[b]; i < bucket_end; ++i) {
      const RowId r = order[i];
      if (r == kTaken) continue;
      const uint64_t h = hashes[r];
      const size_t first_entry = to;
      copy(r, 0);
      const Cell* const key_row = cells + size_t{r} * width;
      for (size_t j = i + 1; j < bucket_end; ++j) {
        const RowId other = order[j];
        if (other == kTaken || hashes[other] != h) continue;
        const Cell* const other_row = cells + size_t{other} * width;
        if (!same_key(key_row, keys, other_row, keys)) continue;
        copy(other, 0);
        order[j] = kTaken;
      }
      entries[first_entry * stride_] = cell_of(
          (uint64_t{to - first_entry} << 32) | static_cast<uint32_t>(h));
      largest = std::max(largest, to - first_entry);
    }
  }
  return largest;
}

void matching_pairs(const DataTable& left, const KeyIndex& index,
                    const std::vector<size_t>& left_keys, size_t begin,
                    size_t end, RowWriter& out) {
  const size_t lw = left.column_count();
  const Cell* const left_cells = left.cells();
  // Probe with every left row. The reads of a probe go to random places:
  // long key texts, the bucket's start, the bucket's rows; each is asked for
  // some rows ahead of its use, so that the cache misses overlap.
  using tuning::kProbeAhead;
  auto left_row = [&](size_t l) { return left_cells + l * lw; };
  // Hashes are computed once, 2 * kProbeAhead rows ahead, and kept in a ring.
  constexpr size_t kRing = 4 * kProbeAhead;
  uint64_t hashes[kRing];
  auto hash_ahead = [&](size_t l) {
    const uint64_t h = KeyIndex::hash(left_row(l), left_keys);
    hashes[l % kRing] = h;
    index.prefetch(h);
  };
  for (size_t l = begin; l < std::min(end, begin + 2 * kProbeAhead); ++l) {
    hash_ahead(l);
  }
  for (size_t l = begin; l < end; ++l) {
    if (l + 3 * kProbeAhead < end) {
      for (size_t k : left_keys) left_row(l + 3 * kProbeAhead)[k].prefetch();
    }
    if (l + 2 * kProbeAhead < end) hash_ahead(l + 2 * kProbeAhead);
    if (l + kProbeAhead < end) {
      index.prefetch_rows(hashes[(l + kProbeAhead) % kRing]);
    }
    index.find(left_row(l), left_keys, hashes[l % kRing],
               [&](size_t r) { out.add(l, r); });
  }
}

size_t pair_count(const DataTable& left, const KeyIndex& index,
                  const std::vector<size_t>& left_keys, Workers& workers) {
  const size_t lw = left.column_count();
  const Cell* const cells = left.cells();
  return count_in_ranges(
      left.row_count(), workers, [&](size_t begin, size_t end) {
        size_t count = 0;
        for (size_t l = begin; l < end; ++l) {
          const Cell* const row = cells + l * lw;
          count = saturating_sum(
              count,
              index.key_rows(row, left_keys, KeyIndex::hash(row, left_keys)));
        }
        return count;
      });
}

}  // namespace reljoin
