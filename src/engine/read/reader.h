// The input format: the relation list line, then blocks of a header line
// "Name(col type, ...)" and data lines, each block ended by a blank line
// (text_mode.h) or the end of the input. Data lines that are plain (no
// parenthesis, no empty item, one value per declared column) are cut and
// stored in one pass over their bytes (plain_lines.h), on several threads
// for a large block (range_reader.h); the others go through the splitter
// (items.h). A file is read in pieces (pieces.h).
#ifndef RELJOIN_READER_H_
#define RELJOIN_READER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "block_scan.h"
#include "datatable.h"
#include "messages.h"
#include "pieces.h"
#include "plain_lines.h"

namespace reljoin {

// Reads the relation list line and every block of `text` (text mode
// already applied) into `batch`, and leaves every relation as reading and
// sorting each of its blocks in turn leaves it. The relations copy what
// they keep: once the text is read, `release()` (if given) is called, so
// that the caller can free the text before the last blocks are sorted.
// Those sorts run on `workers`, if given (DataTable::rendezes), and so
// does the reading of a block's data lines when the text holds more than
// two ranges of at least `least_range_bytes` bytes of them; the relations
// are the same.
//
// A failure names the input as `input_name` and points at the offending
// line as "input_name:LINE"; `batch` then holds what was read before it,
// and `release` is not called. A value of 4 GiB or more is such a failure,
// and so is a shortage of memory while the text is read.
std::optional<Failure> read_relations(
    std::string_view text, const std::string& input_name, Batch& batch,
    const std::function<void()>& release = {}, Workers* workers = nullptr,
    size_t least_range_bytes = kLeastRangeBytes);

// read_relations() of the bytes of `source`, read `piece` bytes at a time
// with text mode applied (a byte 0x1A ends the input); only a piece and the
// lines it cuts are held at once. A source of a known size shorter than
// `piece` is read in one piece of its size; a longer one that can be
// rewound is read twice: first to count its blocks' lines
// (count_block_runs), so that each large block's rows are reserved once.
// With more than one worker, a source of a known size longer than a piece
// is read half a piece at a time, the next half read while the one before
// is taken (InputWindow's reading ahead); the relations are the same.
//
// When reading fails, the failure is "A bemeneti fajl nem olvashato". Once
// the input has been read through, or a fault in it ended the reading,
// `input_read()` (if given) is called; a failure that it returns is the
// failure of the whole, in place of a fault in the input. Then the last
// blocks are sorted, on `workers` if given, on which a large block's data
// lines are read too, as above.
std::optional<Failure> read_relations(
    ByteSource& source, size_t piece, const std::string& input_name,
    Batch& batch,
    const std::function<std::optional<Failure>()>& input_read = {},
    Workers* workers = nullptr, size_t least_range_bytes = kLeastRangeBytes);

}  // namespace reljoin

#endif  // RELJOIN_READER_H_
