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

// An input file is read this many bytes at a time, a smaller one in one
// piece of its size: a read then costs little per byte, and a piece with
// the lines it cuts stays a small part of memory.
inline constexpr size_t kInputPiece = size_t{32} << 20;

// The smallest piece of a file read in one piece of its known size: a file
// that grows while it is read is not read a byte at a time.
inline constexpr size_t kLeastOnePiece = size_t{1} << 16;

// Reading ahead keeps room for the part line at the end of the lines held
// in front of the next piece: a piece over this much, little beside the
// piece and more than most lines need. A longer part line ends the reading
// ahead.
inline constexpr size_t kPartLineRoomDivisor = 8;

// The counting pass lists only blocks of at least this many lines: the
// rows of a smaller one are counted in the piece that holds its header,
// and a list of every small block could outgrow the input.
inline constexpr size_t kListedRun = 4096;

// A block's data lines are read on several threads in ranges of at least
// this many bytes: below it, handing out a range costs more than it saves.
inline constexpr size_t kLeastRangeBytes = size_t{1} << 20;

// Ranges handed out per worker in one round of a block's lines: enough to
// even out ranges that take longer, few enough to keep a round's rows
// counted before they are written.
inline constexpr size_t kRangesPerWorker = 4;

// The largest chunk of arena that a range adds for its long values: below
// the size that is mapped for huge pages, which a chunk fills only in part.
inline constexpr size_t kRangeArenaChunk = size_t{1} << 20;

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
// Clusters nested deeper than this inside a top-level cluster are replayed
// sort by sort instead of by runs: the runs' walk recurses once per level.
constexpr size_t kMostRunDepth = 64;
// Where inner clusters can be taken in only part way
// (NestedClusters::split_sorts), a cluster's replay splits into phases,
// each costing a replay of up to the cluster's rows. The rows that the
// phases of one top-level cluster may cost, as a multiple of its rows:
// inputs with a few dozen such inner clusters cost less so than by the
// walk over runs, and those with hundreds (each a spelling of one number
// with rows of its own) as much or more, and go by the walk.
constexpr size_t kPhaseRowsPerRow = 64;
// Phases nested at most, a phase split again on its own: each holds a
// replay on the stack. Beyond, the walk over runs.
constexpr size_t kMostPhaseDepth = 16;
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

// The fewest right rows whose key index is built on several workers: fewer
// cost more to share out than they save.
constexpr size_t kLeastIndexRows = size_t{1} << 16;
// How many left rows ahead a probe of the key index asks for the bucket's
// rows (and twice and three times as far for the bucket's start and the
// key texts): enough for the cache misses of that many probes to overlap.
constexpr size_t kProbeAhead = 16;
// The fewest left rows in a range of a join's task: fewer cost more to hand
// to a worker than they take to join.
constexpr size_t kLeastJoinRangeRows = 256;
// Ranges per worker in a join's round, and in the key index's build: a few,
// so that a worker that finishes early takes another.
constexpr size_t kJoinRangesPerWorker = 4;
// The most rounds a join that consumes its inputs cuts its left rows into:
// enough that a round's rows are a small part of the result, whose memory
// the consumed rows hand on after each round.
constexpr size_t kMostJoinRounds = 32;
// The fewest left rows in such a round: few enough rounds that a round's
// ranges keep the workers busy.
constexpr size_t kLeastJoinRoundRows = 1024;

// --- Report ---------------------------------------------------------------

// The report's buffer before a file: large enough that a write costs
// little per byte, small beside the report.
inline constexpr size_t kReportChunk = size_t{1} << 20;

// The first room of a report kept in memory (tests, the fuzzer): grows by
// doubling, so a small start wastes nothing on small reports.
inline constexpr size_t kReportInMemoryStart = size_t{1} << 12;

// Rows are formatted into room claimed for many rows at once, at least
// this many bytes: a claim, which may hand the buffer to the file, is
// rare beside the rows.
inline constexpr size_t kFormatChunk = size_t{1} << 16;

// Rows ahead whose long values are asked for while a row is formatted:
// far enough that their cache misses overlap, near enough that they are
// still cached when their row comes.
inline constexpr size_t kPrefetchRows = 16;

// A section is formatted on workers in ranges of at least this many rows,
// and only when it has twice as many: a range then costs little to hand
// out.
inline constexpr size_t kLeastSectionRangeRows = size_t{1} << 14;

// A section's range of rows takes about this many bytes of text: the text
// held at once (two batches of two ranges a worker) stays small, and a
// range is still long beside the cost of handing it out.
inline constexpr size_t kSectionRangeBytes = size_t{1} << 17;

}  // namespace reljoin::tuning

#endif  // RELJOIN_ENGINE_TUNING_H_
