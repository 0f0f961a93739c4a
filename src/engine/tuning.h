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

// --- Joining --------------------------------------------------------------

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
