// How a sort may go about its work. None of it changes the order.
#ifndef RELJOIN_SORT_OPTIONS_H_
#define RELJOIN_SORT_OPTIONS_H_

#include <cstddef>

#include "big_memory.h"
#include "ranges.h"
#include "tuning.h"

namespace reljoin {

struct SortOptions {
  // The passes over at least twice `least_range_rows` rows are cut into
  // ranges of at least that many rows that `workers`, if given, take at
  // once.
  Workers* workers = nullptr;
  size_t least_range_rows = tuning::kLeastRangeRows;
  // The memory that the system hands out and takes back at once: rows
  // copied to their places (scatter.h) are written in streams whose pages,
  // written a part at a time, come to at most a quarter of the rows' bytes.
  size_t page_bytes = kLargeBlock;
  // From `least_bucket_rows` rows on, where a sample of the first column
  // holds `least_bucket_keys` distinct keys or more, rows are sorted in at
  // most `buckets` (2 to 256) buckets (buckets.h).
  size_t least_bucket_rows = tuning::kLeastBucketRows;
  size_t buckets = tuning::kBuckets;
  size_t least_bucket_keys = tuning::kLeastBucketKeys;

  WorkSplit split() const { return {workers, least_range_rows}; }
};

}  // namespace reljoin

#endif  // RELJOIN_SORT_OPTIONS_H_
