/*
 * Reads a run of plain lines on the calling thread, handing the table's own cell maker and row
 * append to the shared byte loop.
 */
#include "plain_lines.h"

namespace reljoin {

bool plain_columns(const DataTable& table, std::vector<uint32_t>& column_of) {
  const size_t width = table.column_count();
  if (width == 0 || table.declared_count() != width ||
      table.header_repeats_name()) {
    return false;
  }
  column_of.resize(width);
  for (size_t k = 0; k < width; ++k) {
    // With columns declared as (b, a), name order puts a at 0 and b at 1, so column_of becomes {1,
    // 0}: a line's first item goes to column 1.
    column_of[table.declared_position(k)] = static_cast<uint32_t>(k);
  }
  return true;
}

size_t read_plain_lines(DataTable& table, std::string_view text,
                        size_t& lines) {
  lines = 0;
  std::vector<uint32_t> column_of;
  if (!plain_columns(table, column_of)) return 0;
  return plain_lines(
      column_of, text, lines,
      [&](std::string_view item, size_t column) {
        return table.make_cell(item, column);
      },
      [&](const Cell* row) { table.append_row(row); });
}

}  // namespace reljoin
