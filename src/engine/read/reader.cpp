#include "reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "items.h"
#include "output_target.h"
#include "text_mode.h"
#include "value_size.h"
#include "workers.h"

namespace reljoin {

namespace {

// The bits set in a 16-bit mask. A few shifts and adds: std::popcount is a
// call into the runtime where the processor's instruction is not assumed.
inline unsigned bits_of_16(unsigned mask) {
  mask = mask - ((mask >> 1) & 0x5555u);
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return (mask + (mask >> 8)) & 0x1Fu;
}

// The lines of `text` before its first blank line, as InputWindow cuts
// them: sets `bytes` to where they end (the start of that blank line, or
// the end of the text) and returns their number. Only a line that begins
// with a space, CR or LF can be blank; between such lines the lines are
// counted by their LFs, sixteen bytes at a time where the processor allows.
size_t scan_block_lines(std::string_view text, size_t& bytes) {
  const size_t n = text.size();
  size_t count = 0;
  size_t pos = 0;  // the start of a line
  while (pos < n) {
    if (may_start_blank_line(text[pos])) {
      const size_t lf = text.find('\n', pos);
      const char* const start = text.data() + pos;
      const char* const stop = lf == std::string_view::npos
                                   ? text.data() + n
                                   : before_cr(start, text.data() + lf);
      if (is_blank_line({start, static_cast<size_t>(stop - start)})) {
        bytes = pos;
        return count;
      }
      ++count;
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
      continue;
    }
    // The line at pos is not blank: count LFs up to one that is followed by
    // a line that may be.
    size_t i = pos;
    bool found = false;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i space = _mm_set1_epi8(' ');
    for (; i + 17 <= n; i += 16) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i after = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(text.data() + i + 1));
      const unsigned lfs =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
      const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(after, lf),
                                    _mm_cmpeq_epi8(after, cr)),
                       _mm_cmpeq_epi8(after, space))));
      if (const unsigned stop = lfs & starts; stop != 0) {
        const unsigned through = (stop & -stop) * 2 - 1;  // up to that LF
        count += bits_of_16(lfs & through);
        pos = i + static_cast<size_t>(std::countr_zero(stop)) + 1;
        found = true;
        break;
      }
      count += bits_of_16(lfs);
    }
#endif
    for (; !found && i < n; ++i) {
      if (text[i] != '\n') continue;
      ++count;
      if (i + 1 < n && may_start_blank_line(text[i + 1])) {
        pos = i + 1;
        found = true;
      }
    }
    if (found) continue;
    // The end: a last line without an LF counts too.
    if (text.back() != '\n') ++count;
    break;
  }
  bytes = n;
  return count;
}

}  // namespace

namespace {

// The column (name order) of each declared item of `table`'s latest header,
// or nothing when no data line can be plain for it.
bool plain_columns(const DataTable& table, std::vector<uint32_t>& column_of) {
  const size_t width = table.column_count();
  if (width == 0 || table.declared_count() != width ||
      table.header_repeats_name()) {
    return false;
  }
  column_of.resize(width);
  for (size_t k = 0; k < width; ++k) {
    column_of[table.declared_position(k)] = static_cast<uint32_t>(k);
  }
  return true;
}

// The first byte from `p` on that is ',' or below, or, where fewer than
// eight bytes are left before `end`, a byte before it from which a byte
// by byte look goes on. Eight bytes at a time: most bytes of a data line
// are above ','.
inline const char* skip_above_comma(const char* p, const char* end) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  while (end - p >= 8) {
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    // The high bit of each byte below ',' + 1, and maybe of bytes after
    // the first such one (a borrow), never of one before it.
    const uint64_t below = (bytes - kOnes * (',' + 1)) & ~bytes & kOnes * 0x80;
    if (below != 0) {
      return p + (static_cast<unsigned>(std::countr_zero(below)) >> 3);
    }
    p += 8;
  }
  return p;
}

// read_plain_lines() with the cells of long values made by
// `long_cell(item, column)` and each row of cells handed to `store`.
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

}  // namespace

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

namespace {

// The end of the line that holds byte `at` of `text`, with its line end:
// where a range that reaches `at` is cut. The end of the text when `at` is.
size_t line_cut(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  const size_t lf = text.find('\n', at);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

// scan_block_lines() of `text` in ranges of at least `least_range_bytes`,
// cut at line ends, one range a worker: a range's lines count where every
// range before it ran to its end, as one scan would have gone on into it.
size_t scan_block_lines(std::string_view text, size_t& bytes, Workers& workers,
                        size_t least_range_bytes) {
  const size_t count =
      std::min<size_t>(workers.count(), text.size() / least_range_bytes);
  if (count < 2) return scan_block_lines(text, bytes);
  struct Range {
    size_t begin, end, lines, bytes;
  };
  std::vector<Range> ranges;
  for (size_t at = 0; at < text.size();) {
    const size_t end = line_cut(text, at + text.size() / count);
    ranges.push_back({at, end, 0, 0});
    at = end;
  }
  workers.run(ranges.size(), [&](size_t i) {
    Range& range = ranges[i];
    range.lines = scan_block_lines(
        text.substr(range.begin, range.end - range.begin), range.bytes);
  });
  size_t lines = 0;
  for (const Range& range : ranges) {
    lines += range.lines;
    if (range.bytes < range.end - range.begin) {
      bytes = range.begin + range.bytes;
      return lines;
    }
  }
  bytes = text.size();
  return lines;
}

// read_plain_lines() of a block's lines in ranges at once on workers.
//
// The lines are cut into ranges at line ends. Each range's lines are
// counted first, which gives the row each range's first line becomes;
// then each range's plain lines are written straight to those rows. A
// range counts only if the ranges before it were plain to their ends:
// the rows after the first line that is not plain go again, and that line
// is left to the caller, as read_plain_lines() leaves it. A range that
// cannot be read (a value too long, a shortage of memory) is not plain
// from its first line on: the caller meets the same again, on its own.
// The largest chunk of an arena that RangeReader adds: below the size
// that is mapped for huge pages, which a chunk fills only in part.
constexpr size_t kRangeArenaChunk = size_t{1} << 20;

class RangeReader {
 public:
  RangeReader(Workers& workers, size_t least_range_bytes)
      : workers_(workers),
        range_bytes_(std::max<size_t>(least_range_bytes, 1)),
        most_ranges_(size_t{4} * workers.count()) {}

  // `continued`: the text goes on with the block that the call before read
  // to the end of its text, all plain.
  size_t read(DataTable& table, std::string_view text, size_t& lines,
              bool continued);

 private:
  struct Range {
    size_t begin;  // in the text of the round
    size_t end;    // the end of its lines, with their line ends
    size_t lines;  // the lines before a blank one
    size_t bytes;  // their bytes: end - begin, unless a blank line follows
    size_t first;  // the row its first line becomes, from the round's first
    size_t plain;  // its plain lines, as read
    size_t plain_bytes;
  };

  // One round: the lines of `text`'s ranges, from its start. Returns the
  // bytes read and adds the lines to `lines`; `ended` tells whether a line
  // that is not plain, or a blank line, stopped them.
  size_t read_round(DataTable& table, std::string_view text, size_t& lines,
                    bool& ended);

  // An arena for the long values of one range: an arena takes one writer
  // at a time. Null when none is free: the range makes one if it needs one.
  std::shared_ptr<TextArena> take_arena();
  void give_back(std::shared_ptr<TextArena> arena);

  Workers& workers_;
  const size_t range_bytes_;
  const size_t most_ranges_;
  std::vector<uint32_t> column_of_;
  std::vector<Range> ranges_;
  // The arenas of the relation read last that no range holds: as many as
  // ranges were read at once, not one per range, since the unused end of
  // each arena's last chunk is memory too. The relation keeps each of
  // them; `made_` are those it does not keep yet.
  DataTable* table_ = nullptr;
  std::mutex arenas_mutex_;
  std::vector<std::shared_ptr<TextArena>> arenas_;
  std::vector<std::shared_ptr<TextArena>> made_;
};

std::shared_ptr<TextArena> RangeReader::take_arena() {
  std::lock_guard<std::mutex> lock(arenas_mutex_);
  if (arenas_.empty()) return nullptr;
  std::shared_ptr<TextArena> arena = std::move(arenas_.back());
  arenas_.pop_back();
  return arena;
}

void RangeReader::give_back(std::shared_ptr<TextArena> arena) {
  if (!arena) return;
  std::lock_guard<std::mutex> lock(arenas_mutex_);
  arenas_.push_back(std::move(arena));
}

size_t RangeReader::read(DataTable& table, std::string_view text, size_t& lines,
                         bool continued) {
  lines = 0;
  if (!plain_columns(table, column_of_)) return 0;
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
  ranges_.clear();
  for (size_t at = 0; at < text.size() && ranges_.size() < most_ranges_;) {
    const size_t end = line_cut(text, at + range_bytes_);
    ranges_.push_back({at, end, 0, 0, 0, 0, 0});
    at = end;
  }
  auto range_text = [&](const Range& range) {
    return text.substr(range.begin, range.end - range.begin);
  };
  workers_.run(ranges_.size(), [&](size_t i) {
    Range& range = ranges_[i];
    range.lines = scan_block_lines(range_text(range), range.bytes);
  });
  // The block's ranges: up to the one where a blank line ends it.
  size_t used = 0;
  size_t rows = 0;
  while (used < ranges_.size()) {
    Range& range = ranges_[used++];
    range.first = rows;
    rows += range.lines;
    if (range.bytes < range.end - range.begin) break;
  }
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
  const size_t width = column_of_.size();
  Cell* const cells = table.add_unwritten_rows(rows);
  workers_.run(used, [&](size_t i) {
    Range& range = ranges_[i];
    std::shared_ptr<TextArena> arena = take_arena();
    bool made = false;
    Cell* out = cells + range.first * width;
    try {
      range.plain_bytes = plain_lines(
          column_of_, range_text(range).substr(0, range.bytes), range.plain,
          [&](std::string_view item, size_t column) {
            if (item.size() > Cell::kShort && !arena) {
              arena = std::make_shared<TextArena>(kRangeArenaChunk);
              made = true;
            }
            return Cell(item, arena.get(), column);
          },
          [&](const Cell* row) {
            std::copy(row, row + width, out);
            out += width;
          });
    } catch (...) {
      range.plain = 0;
      range.plain_bytes = 0;
    }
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
  // The ranges that count, and the line that stopped them.
  size_t kept_rows = 0;
  size_t bytes = 0;
  ended = true;
  for (size_t i = 0; i < used; ++i) {
    const Range& range = ranges_[i];
    kept_rows += range.plain;
    bytes = range.begin + range.plain_bytes;
    if (range.plain < range.lines) break;
    if (i + 1 == used) ended = range.bytes < range.end - range.begin;
  }
  table.truncate_rows(first_row + kept_rows);
  lines += kept_rows;
  return bytes;
}

}  // namespace

namespace {

// Why a data line of `values` values at `place` does not fit `table`.
std::string misfit_detail(const DataTable& table, std::string place,
                          size_t values) {
  if (table.header_repeats_name()) {
    return repeated_column_detail(std::move(place));
  }
  return value_count_detail(std::move(place), table.declared_count(), values);
}

// Blocks of fewer lines are not listed by the counting pass: their rows
// are counted in the piece that holds their header, which holds most or all
// of them, and a list of every small block could outgrow the input.
constexpr size_t kListedRun = 4096;

}  // namespace

bool count_block_runs(ByteSource& source, size_t piece, size_t min_lines,
                      std::vector<BlockRun>& runs, bool read_ahead,
                      Workers* workers, size_t least_range_bytes) {
  InputWindow window(source, piece, read_ahead);
  std::string_view line;
  if (!window.next_line(line)) return !window.failed();  // the list line
  BlockRun run{0, 0};  // no lines: between runs
  auto end_run = [&] {
    if (run.lines > 0 && run.lines >= min_lines) runs.push_back(run);
    run.lines = 0;
  };
  do {
    for (std::string_view text; !(text = window.lines()).empty();) {
      if (run.lines == 0) {
        const size_t lf = text.find('\n');
        const size_t length =
            lf == std::string_view::npos
                ? text.size()
                : static_cast<size_t>(before_cr(text.data(), text.data() + lf) -
                                      text.data());
        if (is_blank_line(text.substr(0, length))) {
          window.skip(lf == std::string_view::npos ? text.size() : lf + 1, 1);
          continue;
        }
        run.first_line = window.line_number() + 1;
      }
      size_t bytes = 0;
      const size_t count =
          workers != nullptr
              ? scan_block_lines(text, bytes, *workers, least_range_bytes)
              : scan_block_lines(text, bytes);
      run.lines += count;
      window.skip(bytes, count);
      if (bytes < text.size()) end_run();  // a blank line follows
    }
  } while (window.read_more());
  end_run();
  return !window.failed();
}

namespace {

// The rows to make room for in the block whose header `window` took last:
// its lines as `runs` lists them (from `next_run` on; passes over the runs
// before it), or else as many as the window holds.
size_t block_rows(const InputWindow& window, const std::vector<BlockRun>& runs,
                  size_t& next_run) {
  const size_t header = window.line_number();
  while (next_run < runs.size() && runs[next_run].first_line < header) {
    ++next_run;
  }
  if (next_run < runs.size() && runs[next_run].first_line == header) {
    return runs[next_run].lines - 1;
  }
  size_t bytes = 0;
  return scan_block_lines(window.lines(), bytes);
}

// Reads the input as read_relations() does, but leaves the sort of each
// relation's latest block to the caller: `unsorted` tells which wait. The
// input ends where the window's lines end; the caller looks at whether
// reading failed.
std::optional<Failure> read_blocks(InputWindow& window,
                                   const std::vector<BlockRun>& runs,
                                   const std::string& input_name, Batch& batch,
                                   std::vector<bool>& unsorted,
                                   Workers* workers, size_t least_range_bytes) {
  std::string_view line;
  if (!window.next_line(line)) line = {};

  std::vector<std::string_view> items;
  split_items(line, ',', items);
  // A blank line names no relation, though its spaces would make one
  // empty item.
  if (items.empty() || is_blank_line(line)) {
    return Failure{kNoRelation, input_name};
  }
  batch.names.assign(items.begin(), items.end());
  batch.relations.clear();
  batch.relations.reserve(batch.names.size());
  // A block goes to the first relation of its name.
  std::unordered_map<std::string_view, size_t> first_of_name;
  for (size_t i = 0; i < batch.names.size(); ++i) {
    batch.relations.emplace_back(batch.names[i]);
    first_of_name.emplace(batch.names[i], i);
  }
  std::vector<bool> has_block(batch.relations.size(), false);
  // A relation's rows are sorted when its block ends. The sort of a
  // relation's latest block waits until the relation gets another block or
  // the input is read, so that it can run once the input is released; the
  // order is the same. The relation puts those sorts off to the end, and
  // then replays them (end_block).
  unsorted.assign(batch.relations.size(), false);

  DataTable* target = nullptr;  // the relation of the current block, if any
  bool in_block = false;
  size_t next_run = 0;
  auto end_block = [&] {
    if (target != nullptr) unsorted[target - batch.relations.data()] = true;
    target = nullptr;
    in_block = false;
  };
  // With more than one thread, a large block's plain lines are read in
  // ranges at once.
  std::optional<RangeReader> ranges;
  if (workers != nullptr && workers->count() > 1) {
    ranges.emplace(*workers, least_range_bytes);
  }
  for (;;) {
    // Most data lines are plain: the relation reads them on its own, piece
    // after piece while they stay plain.
    for (bool continued = false; target != nullptr; continued = true) {
      const std::string_view text = window.lines();
      size_t count = 0;
      const size_t bytes = ranges
                               ? ranges->read(*target, text, count, continued)
                               : read_plain_lines(*target, text, count);
      window.skip(bytes, count);
      if (bytes < text.size() || !window.read_more()) break;
    }
    if (!window.next_line(line)) break;
    if (is_blank_line(line)) {
      end_block();
      continue;
    }
    if (!in_block) {
      in_block = true;
      const auto found = first_of_name.find(header_name(line));
      if (found == first_of_name.end()) continue;  // not on the list
      DataTable& relation = batch.relations[found->second];
      if (has_block[found->second] && !relation.declares_same_columns(line)) {
        return Failure{
            kOtherColumns,
            other_columns_detail(at_line(input_name, window.line_number()),
                                 relation.get_sema_str())};
      }
      has_block[found->second] = true;
      if (unsorted[found->second]) {
        relation.end_block();
        unsorted[found->second] = false;
      }
      relation.sema_feltoltes(std::string(line));
      target = &relation;
      relation.reserve_rows(block_rows(window, runs, next_run));
      continue;
    }
    if (target == nullptr) continue;
    items.clear();
    split_items(line, ',', items);
    if (!target->insert_items(items)) {
      return Failure{
          kBadDataLine,
          misfit_detail(*target, at_line(input_name, window.line_number()),
                        items.size())};
    }
  }
  end_block();
  return std::nullopt;
}

// read_blocks(), with a value too long to hold and a shortage of memory as
// failures. A value too long is named by its line, as it stands in the
// window when it is stored.
std::optional<Failure> read_window(InputWindow& window,
                                   const std::vector<BlockRun>& runs,
                                   const std::string& input_name, Batch& batch,
                                   std::vector<bool>& unsorted,
                                   Workers* workers, size_t least_range_bytes) {
  try {
    return read_blocks(window, runs, input_name, batch, unsorted, workers,
                       least_range_bytes);
  } catch (const ValueTooLong& e) {
    const std::optional<size_t> line = window.line_of(e.value);
    return Failure{
        kValueTooLong,
        value_too_long_detail(line ? at_line(input_name, *line) : input_name)};
  } catch (const std::bad_alloc&) {
    return Failure{kOutOfMemory, input_name};
  } catch (const std::length_error&) {
    return Failure{kOutOfMemory, input_name};
  }
}

// The sort of each relation's latest block, which read_blocks() left.
void sort_latest_blocks(Batch& batch, const std::vector<bool>& unsorted,
                        Workers* workers) {
  for (size_t i = 0; i < batch.relations.size(); ++i) {
    if (unsorted[i]) batch.relations[i].rendezes(workers);
  }
}

}  // namespace

std::optional<Failure> read_relations(std::string_view text,
                                      const std::string& input_name,
                                      Batch& batch,
                                      const std::function<void()>& release,
                                      Workers* workers,
                                      size_t least_range_bytes) {
  std::vector<bool> unsorted;
  {
    InputWindow window(text);
    if (auto failure = read_window(window, {}, input_name, batch, unsorted,
                                   workers, least_range_bytes)) {
      return failure;
    }
  }
  if (release) release();
  sort_latest_blocks(batch, unsorted, workers);
  return std::nullopt;
}

std::optional<Failure> read_relations(
    ByteSource& source, size_t piece, const std::string& input_name,
    Batch& batch, const std::function<std::optional<Failure>()>& input_read,
    Workers* workers, size_t least_range_bytes) {
  std::vector<bool> unsorted;
  std::optional<Failure> failure;
  {
    // A source that can be read twice, and that is longer than a piece, is
    // counted first, so that each large block's rows are made room for
    // once, not grown as they come. A shorter one is one piece of its size.
    std::vector<BlockRun> runs;
    const std::optional<uint64_t> size = source.known_size();
    const bool one_piece = size && *size < piece;
    // With a second thread, the next piece is read while one is taken: in
    // halves, so that the two buffers hold about what one piece did. Only
    // a source of a known size, whose reads do not wait for a writer.
    const bool read_ahead =
        size && !one_piece && workers != nullptr && workers->count() > 1;
    const size_t step = read_ahead ? std::max<size_t>(piece / 2, 1) : piece;
    if (source.rewindable() && !one_piece &&
        (!count_block_runs(source, step, kListedRun, runs, read_ahead, workers,
                           least_range_bytes) ||
         !source.rewind())) {
      return Failure{kInputNotRead, input_name};
    }
    // (A piece of at least 64 KiB: a file that grows as it is read is not
    // read a byte at a time.)
    InputWindow window(source,
                       one_piece ? std::max(static_cast<size_t>(*size) + 1,
                                            std::min<size_t>(piece, 1 << 16))
                                 : step,
                       read_ahead);
    failure = read_window(window, runs, input_name, batch, unsorted, workers,
                          least_range_bytes);
    if (window.failed()) return Failure{kInputNotRead, input_name};
  }
  if (input_read) {
    if (auto other = input_read()) return other;
  }
  if (failure) return failure;
  sort_latest_blocks(batch, unsorted, workers);
  return std::nullopt;
}

}  // namespace reljoin
