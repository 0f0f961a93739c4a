// Rows moved in place into buckets, on one thread or several.
#ifndef RELJOIN_BUCKET_MOVES_H_
#define RELJOIN_BUCKET_MOVES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell.h"

namespace reljoin {

class Workers;

// Moves `first.back()` rows of `width` values at `cells` in place so that
// the rows whose byte in `bucket` is b stand from first[b] up to
// first[b + 1], for each bucket b; `bucket` is moved with its rows. On
// `workers`, if given, where the rows are at least twice `least_rows`.
// The order of the rows within a bucket depends on the number of workers.
void move_to_buckets(Cell* cells, size_t width, uint8_t* bucket,
                     const std::vector<size_t>& first, Workers* workers,
                     size_t least_rows);

// Swaps rows [begin, end) of `width` values at `cells` in place, with
// their bytes in `bucket`, so that the rows whose byte is below `mid` stand
// before `split`, on `threads` tasks of `workers`. Only rows on the wrong
// side move. REQUIRES: split - begin rows of [begin, end) have a byte below
// `mid`.
void split_at_bucket(Cell* cells, size_t width, uint8_t* bucket, size_t begin,
                     size_t split, size_t end, uint8_t mid, Workers& workers,
                     size_t threads);

}  // namespace reljoin

#endif  // RELJOIN_BUCKET_MOVES_H_
