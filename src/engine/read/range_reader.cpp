/*
 * Reads a large block's plain lines in rounds, and gives the same rows and byte count as one
 * thread would. A round counts the lines of each range in parallel, turns the counts into row
 * offsets, adds that many rows to the table at once, lets the workers fill them, and then cuts off
 * the rows after the first line that stopped the block. The ranges are shared between the steps,
 * so count_ranges() must run before read_ranges(), and that before kept_rows(). Only the arena
 * lists need the mutex while workers run.
 */
#include "range_reader.h"

#include <algorithm>
#include <limits>

#include "block_scan.h"
#include "plain_lines.h"

namespace reljoin {

std::shared_ptr<TextArena> RangeReader::take_arena() {
  std::lock_guard<std::mutex> lock(arenas_mutex_);
  if (arenas_.empty()) return nullptr;
  std::shared_ptr<TextArena> arena = std::move(arenas_.back());
  arenas_.pop_back();
  return arena;
}

void RangeReader::give_back(std::shared_ptr<TextArena> arena) {
  // Null comes from a range that found no free arena and had no long value to store.
  if (!arena) return;
  std::lock_guard<std::mutex> lock(arenas_mutex_);
  arenas_.push_back(std::move(arena));
}

size_t RangeReader::read(DataTable& table, std::string_view text, size_t& lines,
                         bool continued) {
  lines = 0;
  if (!plain_columns(table, column_of_)) return 0;
  // The free arenas belong to the table read last, so they are replaced when the table changes;
  // long values then go on in the new table's own arena first.
  if (&table != table_) {
    table_ = &table;
    arenas_.assign(1, table.own_arena());
  }
  // The first range on this thread: a small block, and one whose lines are
  // seldom plain, end in it. A block read on from the piece before is
  // neither.
  size_t done = 0;
  if (!continued) {
    const std::string_view head = text.substr(0, line_cut(text, range_bytes_));
    done = read_plain_lines(table, head, lines);
    if (done < head.size()) return done;
  }
  for (;;) {
    const std::string_view rest = text.substr(done);
    // With ranges of 100 bytes, 199 bytes left are read here and 200 go to a round.
    if (rest.size() < 2 * range_bytes_) {
      // Too little to share.
      size_t count = 0;
      done += read_plain_lines(table, rest, count);
      lines += count;
      return done;
    }
    bool ended = false;
    done += read_round(table, rest, lines, ended);
    if (ended) return done;
  }
}

size_t RangeReader::read_round(DataTable& table, std::string_view text,
                               size_t& lines, bool& ended) {
  size_t rows = 0;
  const size_t used = count_ranges(text, rows);
  const size_t first_row = table.row_count();
  if (first_row + rows > std::numeric_limits<RowId>::max()) {
    // More rows than a relation holds: read as one thread reads them,
    // which fails where that does.
    size_t count = 0;
    const size_t bytes = read_plain_lines(table, text, count);
    lines += count;
    ended = true;
    return bytes;
  }
  read_ranges(table, text, used, table.add_unwritten_rows(rows));
  size_t bytes = 0;
  const size_t kept = kept_rows(used, bytes, ended);
  // Rows were added for every counted line, so those that no range filled, or that follow the
  // stop, must go before anyone reads them.
  table.truncate_rows(first_row + kept);
  lines += kept;
  return bytes;
}

size_t RangeReader::count_ranges(std::string_view text, size_t& rows) {
  ranges_.clear();
  for (size_t at = 0; at < text.size() && ranges_.size() < most_ranges_;) {
    const size_t end = line_cut(text, at + range_bytes_);
    ranges_.push_back({at, end, 0, 0, 0, 0, 0});
    at = end;
  }
  workers_.run(ranges_.size(), [&](size_t i) {
    ReadRange& range = ranges_[i];
    range.lines = scan_block_lines(
        text.substr(range.begin, range.end - range.begin), range.bytes);
  });
  // The block's ranges: up to the one where a blank line ends it.
  size_t used = 0;
  rows = 0;
  while (used < ranges_.size()) {
    ReadRange& range = ranges_[used++];
    range.first = rows;
    rows += range.lines;
    // The range that holds the blank line is already counted in `used`, since its lines before the
    // blank one belong to the block.
    if (range.bytes < range.end - range.begin) break;
  }
  return used;
}

void RangeReader::read_ranges(DataTable& table, std::string_view text,
                              size_t used, Cell* const cells) {
  const size_t width = column_of_.size();
  workers_.run(used, [&](size_t i) {
    ReadRange& range = ranges_[i];
    std::shared_ptr<TextArena> arena = take_arena();
    bool made = false;
    Cell* out = cells + range.first * width;
    try {
      range.plain_bytes = plain_lines(
          column_of_, text.substr(range.begin, range.bytes), range.plain,
          [&](std::string_view item, size_t column) {
            // Short values get here too, when fewer than 8 bytes are left from their start to the
            // end of the range's text; they need no arena.
            if (item.size() > Cell::kShort && !arena) {
              arena = std::make_shared<TextArena>(tuning::kRangeArenaChunk);
              made = true;
            }
            return Cell(item, arena.get(), column);
          },
          [&](const Cell* row) {
            // Ranges own disjoint rows, so this copy needs no lock.
            std::copy(row, row + width, out);
            out += width;
          });
    } catch (...) {
      // With no plain lines, kept_rows() stops at this range, and the rows it had already written
      // are cut off.
      range.plain = 0;
      range.plain_bytes = 0;
    }
    // This holds after a failure too: the arena goes back for other ranges to use, so the table
    // must keep it.
    if (made) {
      std::lock_guard<std::mutex> lock(arenas_mutex_);
      made_.push_back(arena);
    }
    give_back(std::move(arena));
  });
  for (std::shared_ptr<TextArena>& arena : made_) {
    table.keep_arena(std::move(arena));
  }
  made_.clear();
}

size_t RangeReader::kept_rows(size_t used, size_t& bytes, bool& ended) const {
  // The ranges that count, and the line that stopped them.
  size_t kept = 0;
  bytes = 0;
  ended = true;
  for (size_t i = 0; i < used; ++i) {
    const ReadRange& range = ranges_[i];
    kept += range.plain;
    bytes = range.begin + range.plain_bytes;
    // Three ranges of 10 lines, the second plain for only 4, keep 14 rows; `bytes` ends after
    // those 4 lines, and `ended` stays true.
    if (range.plain < range.lines) break;
    if (i + 1 == used) ended = range.bytes < range.end - range.begin;
  }
  return kept;
}

}  // namespace reljoin
