// The input format: the relation list line, then blocks of a header line
// "Name(col type, ...)" and data lines, each block ended by a blank line
// (text.h) or the end of the input. Data lines that are plain (no
// parenthesis, no empty item, one value per declared column) are cut and
// stored in one pass over their bytes by the relation
// (read_plain_lines); the others go through the splitter.
#ifndef RELJOIN_READER_H_
#define RELJOIN_READER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatable.h"
#include "failure.h"

namespace reljoin {

// What the input file holds.
struct Batch {
  // The items of the relation list line, in order.
  std::vector<std::string> names;
  // One relation per name, in the same order.
  std::vector<DataTable> relations;
};

// Reads the relation list line and every block of `text` (text mode
// already applied) into `batch`, and leaves every relation as reading and
// sorting each of its blocks in turn leaves it. The relations copy what
// they keep: once the text is read, `release()` (if given) is called, so
// that the caller can free the text before the last blocks are sorted.
// Those sorts run on `workers`, if given (DataTable::rendezes).
//
// A failure names the input as `input_name` and points at the offending
// line as "input_name:LINE"; `batch` then holds what was read before it,
// and `release` is not called. A value of 4 GiB or more is such a failure.
std::optional<Failure> read_relations(std::string_view text,
                                      const std::string& input_name,
                                      Batch& batch,
                                      const std::function<void()>& release = {},
                                      Workers* workers = nullptr);

// Reads data lines from the start of `text` into `table` for as long as
// they are plain: not blank, no parenthesis, no empty item, and one value
// per declared column, which is then the same as insert() of each line.
// Appends their rows; returns how many bytes (whole lines with their line
// ends) were read, and sets `lines` to the number of lines. The first line
// that is not plain is left for the caller.
size_t read_plain_lines(DataTable& table, std::string_view text, size_t& lines);

}  // namespace reljoin

#endif  // RELJOIN_READER_H_
