// Radix sorts of sort entries by their keys.
#ifndef RELJOIN_RADIX_H_
#define RELJOIN_RADIX_H_

#include "ranges.h"
#include "sort_entry.h"

namespace reljoin {

// Stable LSD radix sort of [first, last) by key, one byte a pass, with
// `buffer` (as long as the range) as scratch space; a pass whose byte is the
// same in every key is skipped.
void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer);
// radix_sort() with each pass cut into ranges that `workers` take at once;
// the entries end in the same order.
void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer,
                Workers& workers);
// One of the two above: on the workers of `split` where the entries are
// many enough to share out.
void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer,
                const WorkSplit& split);

}  // namespace reljoin

#endif  // RELJOIN_RADIX_H_
