/*
 * Sorts entries by the key in their upper 32 bits, in up to four counting passes from the lowest
 * key byte up; the lower 32 bits travel along unread. Each pass scatters the entries from one
 * array into the other and has to be stable, or the order made by the passes before it would be
 * lost.
 */
#include "radix.h"

#include <algorithm>
#include <array>
#include <vector>

#include "tuning.h"
#include "workers.h"

namespace reljoin {

void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer) {
  const size_t n = static_cast<size_t>(last - first);
  size_t counts[4][256] = {};
  for (const SortEntry* e = first; e < last; ++e) {
    // One read fills all four histograms: a pass only moves entries, so the counts hold for the
    // later passes too.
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
      // Counts become first places: two entries of digit 3 and one of digit 7 start at 0 and 2.
      count[d] = offset;
      offset += c;
    }
    for (size_t i = 0; i < n; ++i)
      to[count[(from[i] >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of passes the result stands in the buffer.
  if (from != first) std::copy(from, from + n, first);
}

void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer,
                Workers& workers) {
  const size_t n = static_cast<size_t>(last - first);
  const size_t ranges =
      std::max<size_t>(1, tuning::kSortRangesPerWorker * workers.count());
  auto begin_of = [&](size_t t) { return range_start(0, n, ranges, t); };
  // counts[t][d]: entries of range t with digit d in the current byte;
  // then where range t puts its first entry with digit d.
  std::vector<std::array<size_t, 256>> counts(ranges);
  SortEntry* from = first;
  SortEntry* to = buffer;
  for (int b = 0; b < 4; ++b) {
    const int shift = 32 + 8 * b;
    // Counted anew for each byte, since the pass before moved entries between ranges.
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
    // Digits outside, ranges inside: where ranges 0 and 1 hold two and one entries of the least
    // digit, they write from 0 and 2. No two ranges then share a place, and entries of one digit
    // keep the order of their ranges.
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

void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer,
                const WorkSplit& split) {
  const size_t n = static_cast<size_t>(last - first);
  // The workers are dereferenced only where there is more than one range.
  if (split.ranges(n, tuning::kSortRangesPerWorker) == 1) {
    radix_sort(first, last, buffer);
  } else {
    radix_sort(first, last, buffer, *split.workers);
  }
}

}  // namespace reljoin
