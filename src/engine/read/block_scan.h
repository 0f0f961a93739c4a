// The blocks of an input found by their lines alone: where a block's lines
// end (at a blank line), and the list of the large blocks that a first pass
// over the input counts, so that each one's rows are made room for once.
#ifndef RELJOIN_ENGINE_READ_BLOCK_SCAN_H_
#define RELJOIN_ENGINE_READ_BLOCK_SCAN_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "pieces.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

// The default least range of a block's data lines read on workers.
using tuning::kLeastRangeBytes;

// The lines of `text` before its first blank line, as InputWindow cuts
// them: sets `bytes` to where they end (the start of that blank line, or
// the end of the text) and returns their number.
size_t scan_block_lines(std::string_view text, size_t& bytes);

// scan_block_lines() of `text` in ranges of at least `least_range_bytes`,
// cut at line ends, one range a worker; the result is the same.
size_t scan_block_lines(std::string_view text, size_t& bytes, Workers& workers,
                        size_t least_range_bytes);

// The end of the line that holds byte `at` of `text`, with its line end:
// where a range that reaches `at` is cut. The end of the text when `at` is.
size_t line_cut(std::string_view text, size_t at);

// A block of an input: its header line `first_line` (numbered from 1) and
// `lines` - 1 data lines.
struct BlockRun {
  size_t first_line;
  size_t lines;
};

// Reads `source` through, `piece` bytes at a time with text mode applied,
// and appends to `runs`, in order, every block of at least `min_lines`
// lines: every run of non-blank lines after the relation list line.
// Returns false when reading failed. A line longer than any value may be
// (kMaxValueBytes) ends the count there, with the runs found before it: the
// reading then looks at the line itself. With `read_ahead`, the next piece is
// read while one is counted (InputWindow). With `workers`, the lines of a
// piece are counted in ranges of at least `least_range_bytes` at once.
bool count_block_runs(ByteSource& source, size_t piece, size_t min_lines,
                      std::vector<BlockRun>& runs, bool read_ahead = false,
                      Workers* workers = nullptr,
                      size_t least_range_bytes = kLeastRangeBytes);

}  // namespace reljoin

#endif  // RELJOIN_ENGINE_READ_BLOCK_SCAN_H_
