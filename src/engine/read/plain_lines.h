// Plain data lines read in one pass over their bytes: the fast path of a
// block's data lines. A plain line is not blank, holds no parenthesis and
// no empty item, and gives one value per declared column; its row is then
// the one that the splitter (split_items, items.h) gives.
#ifndef RELJOIN_ENGINE_READ_PLAIN_LINES_H_
#define RELJOIN_ENGINE_READ_PLAIN_LINES_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "datatable.h"
#include "items.h"
#include "text_mode.h"

namespace reljoin {

// The column (name order) of each declared item of `table`'s latest header,
// or false when no data line can be plain for it.
bool plain_columns(const DataTable& table, std::vector<uint32_t>& column_of);

// read_plain_lines() with the cells of long values made by
// `long_cell(item, column)` and each row of cells handed to `store`.
// It restates the splitting rule (split_items, items.h) and the blank line
// (text_mode.h) for plain lines; the test
// PlainLinesTest.EveryShortLineIsReadAsTheSplitterSays holds it to them.
template <class LongCell, class Store>
size_t plain_lines(std::span<const uint32_t> column_of, std::string_view text,
                   size_t& lines, LongCell long_cell, Store store) {
  lines = 0;
  const size_t width = column_of.size();
  std::vector<Cell> row(width);
  Cell* const cells = row.data();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* line = begin;
  while (line < end) {
    size_t items = 0;
    const char* start = line;
    bool spaces = false;  // the current item holds a space
    // Takes the item [start, stop); false when the line is not plain.
    // Inlined: a call for every value costs more than a short value.
    auto take = [&](const char* stop) __attribute__((always_inline)) {
      if (stop == start || items == width) return false;
      std::string_view item(start, static_cast<size_t>(stop - start));
      if (spaces) item = trim_view(item);
      const uint32_t column = column_of[items++];
      cells[column] = item.size() <= Cell::kShort && item.data() + 8 <= end
                          ? Cell::short_text(item.data(), item.size())
                          : long_cell(item, column);
      return true;
    };
    const char* p = line;
    const char* line_end = nullptr;
    const char* next_line = nullptr;
    for (;; ++p) {
      p = skip_above_comma(p, end);
      if (p == end) {
        // The last line, without a line end.
        if (!take(p)) return static_cast<size_t>(line - begin);
        line_end = end;
        next_line = end;
        break;
      }
      // Every byte that needs a look is ',' or below; letters, digits and
      // bytes from 0x80 on are all above.
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c > ',') continue;
      if (c == ',') {
        if (!take(p)) return static_cast<size_t>(line - begin);
        start = p + 1;
        spaces = false;
      } else if (c == '\n') {
        line_end = before_cr(start, p);
        if (!take(line_end)) return static_cast<size_t>(line - begin);
        next_line = p + 1;
        break;
      } else if (c == ' ') {
        spaces = true;
      } else if (c == '(' || c == ')') {
        return static_cast<size_t>(line - begin);
      }
    }
    // A blank line ends the block; with one column it is one item.
    if (items != width ||
        (width == 1 &&
         is_blank_line({line, static_cast<size_t>(line_end - line)}))) {
      return static_cast<size_t>(line - begin);
    }
    store(static_cast<const Cell*>(cells));
    ++lines;
    line = next_line;
  }
  return static_cast<size_t>(line - begin);
}

// Reads data lines from the start of `text` into `table` for as long as
// they are plain: not blank, no parenthesis, no empty item, and one value
// per declared column, which is then the same as insert() of each line.
// Appends their rows; returns how many bytes (whole lines with their line
// ends) were read, and sets `lines` to the number of lines. The first line
// that is not plain is left for the caller.
size_t read_plain_lines(DataTable& table, std::string_view text, size_t& lines);

}  // namespace reljoin

#endif  // RELJOIN_ENGINE_READ_PLAIN_LINES_H_
