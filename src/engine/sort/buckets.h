// Strategy "buckets": many rows whose first column holds many keys are
// sorted in their own memory. The rows are moved in place into buckets of
// first-column keys (bucket_moves.h), each key's rows in one bucket and the
// buckets in the typed order, and each bucket is sorted on its own, one
// bucket a worker. A bucket's rows are near each other, and its
// temporaries are a bucket long. Moving the rows by cycles does not keep
// their current order within a bucket, which only rows that tie without
// being identical would show: so the buckets are only taken where every
// "int" value is written as its number.
#ifndef RELJOIN_BUCKETS_H_
#define RELJOIN_BUCKETS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "sort_options.h"

namespace reljoin {

// Sorts the `n` rows in `rows`, whose columns are "int" where `is_int`
// says, in place in buckets, where the options allow it for their number
// and their first column's keys, and where only identical rows tie. Fewer
// buckets are made where keys are few, and none where one key holds an
// eighth of the rows. Returns false, and leaves the rows as they stand,
// where it does not sort them.
bool sort_in_buckets(UninitVector<Cell>& rows, size_t n,
                     const std::vector<uint8_t>& is_int,
                     const SortOptions& options);

}  // namespace reljoin

#endif  // RELJOIN_BUCKETS_H_
