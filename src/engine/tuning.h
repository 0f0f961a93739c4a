// Every tuning constant of the engine, each with the reason for its value.
// None of them changes what a run writes, only how fast and in how much
// memory it gets there.
#ifndef RELJOIN_ENGINE_TUNING_H_
#define RELJOIN_ENGINE_TUNING_H_

#include <cstddef>
#include <cstdint>

namespace reljoin::tuning {

// --- Memory ---------------------------------------------------------------

// --- Workers and ranges ---------------------------------------------------

// --- Reading --------------------------------------------------------------

// --- Sorting --------------------------------------------------------------

// The fewest rows that a sort hands to a worker as one range: fewer would
// cost more to share out than they save.
constexpr size_t kLeastRangeRows = size_t{1} << 16;
// Ranges a worker gets in a pass of the sort: more than one, so that a
// worker that finishes early takes another instead of waiting.
constexpr size_t kSortRangesPerWorker = 4;
// The fewest rows sorted in buckets: below, one sort of all rows is faster
// than the moves into buckets.
constexpr size_t kLeastBucketRows = size_t{1} << 20;
// Buckets at most: enough for every worker to take several, few enough
// that each bucket's rows fill many pages.
constexpr size_t kBuckets = 32;
// The fewest distinct first-column keys in the sample for the buckets:
// rows of fewer keys are copied to their places by key, which costs less.
constexpr size_t kLeastBucketKeys = 257;
// Keys sampled per bucket, to place the buckets' bounds.
constexpr size_t kBucketSamples = 64;
// Ranges of fewer rows are sorted by comparing rows: a radix pass costs
// more than it saves there.
constexpr size_t kSmallRange = 32;
// Text bytes known equal beyond which a range is sorted by comparing rows:
// texts that agree that long mostly agree on more.
constexpr size_t kLongPrefix = 64;
// Clusters of up to this many rows are replayed by the selection itself,
// which costs less than setting up a sort.
constexpr size_t kFewClusterRows = 8;
// A first-column key that holds this share (1/n) of the bucket sample
// would make one bucket too large: then no buckets.
constexpr size_t kMostAlikeShare = 8;
// A bucket of more than this share (1/n) of the rows, or of twice its
// share where buckets are few, would keep the workers waiting for it.
constexpr size_t kLargestBucketShare = 4;
// The rows' pages that rows copied to their places (scatter) may hold
// written in part, as a share (1/n) of the rows' bytes.
constexpr size_t kScatterPartPageShare = 4;
// Rows a worker looks at between two looks at whether another one has
// decided already: rarely enough to cost nothing, often enough to stop soon.
constexpr size_t kStopCheckRows = 4096;
// Rows ahead that the copy in sorted order asks for: far enough for the
// cache misses of rows read out of order to overlap.
constexpr size_t kCopyAhead = 16;
// Rows ahead that the keys are read for: a cell, and a long text's bytes
// somewhat later, so that their misses overlap.
constexpr size_t kKeyCellAhead = 16;
constexpr size_t kKeyTextAhead = 8;
// Rows ahead that a move into buckets asks for, within a bucket's part.
constexpr size_t kMoveAhead = 16;
// Rows looked at a time when rows are swapped across a split: noted
// without a branch, taken in a tight loop.
constexpr size_t kSwapBlock = 256;

// --- Joining --------------------------------------------------------------

// --- Report ---------------------------------------------------------------

}  // namespace reljoin::tuning

#endif  // RELJOIN_ENGINE_TUNING_H_
