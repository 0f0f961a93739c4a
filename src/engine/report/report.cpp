#include "report.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace reljoin {

namespace {

// Formats rows [begin, end) of rows of `width` cells into `out`, which
// hands out room by claim() and takes it back by commit(). When
// `out.make_room()` cannot give the room that a row needs, the row is taken
// back and formatting ends there. Returns the first row not formatted.
template <class Out>
size_t format_rows(const Cell* const cells, const size_t width,
                   const size_t begin, const size_t end, Out& out) {
  // Rows are written into room claimed for many rows at once. A row of
  // short values needs at most `short_row` bytes (kShort + 1 for each
  // value: a short value's copy writes that many, and a value with its
  // comma takes no more); a long value asks for its own room.
  const size_t short_row = width * (Cell::kShort + 1) + kLineEnd.size();
  const size_t chunk = std::max(tuning::kFormatChunk, 2 * short_row);
  char* to = out.claim(chunk);
  char* limit = out.limit(to, chunk);
  auto make_room = [&](size_t bytes) {
    if (!out.can_grow()) return false;
    out.commit(to);
    to = out.claim(std::max(chunk, bytes));
    limit = to + std::max(chunk, bytes);
    return true;
  };
  // Values are read through locals: the writes through `to` could alias
  // members, which the compiler would then read again after each write.
  // Long values lie elsewhere in memory: ask for those of a row some rows
  // ahead, so that their cache misses overlap.
  for (size_t r = begin; r < end; ++r) {
    const Cell* const row = cells + r * width;
    if (r + tuning::kPrefetchRows < end) {
      const Cell* const ahead = row + tuning::kPrefetchRows * width;
      for (size_t k = 0; k < width; ++k) ahead[k].prefetch();
    }
    char* const line = to;
    if (static_cast<size_t>(limit - to) < short_row && !make_room(short_row)) {
      out.commit(line);
      return r;
    }
    // Each value with a comma after it; the row's last comma then gives
    // way to the line end (a row of no values is a line end alone).
    for (size_t k = 0; k < width; ++k) {
      const Cell value = row[k];
      if (!value.is_short()) {
        const size_t need = value.size() + short_row;
        if (static_cast<size_t>(limit - to) < need && !make_room(need)) {
          out.commit(line);
          return r;
        }
      }
      to = value.copy_to(to);
      *to++ = ',';
    }
    if (width > 0) --to;
    for (const char c : kLineEnd) *to++ = c;
  }
  out.commit(to);
  return end;
}

// The report's buffer as format_rows() writes into it: it grows as the
// rows need.
struct GrowingText {
  TextOut& out;
  char* claim(size_t bytes) { return out.claim(bytes); }
  char* limit(char* to, size_t bytes) { return to + bytes; }
  static bool can_grow() { return true; }
  void commit(const char* end) { out.commit(end); }
};

// The text of one range of rows, in room of a fixed size: a row that does
// not fit is left out.
struct RangeText {
  char* data = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  char* claim(size_t) { return data + used; }
  char* limit(char*, size_t) { return data + capacity; }
  static bool can_grow() { return false; }
  void commit(const char* end) { used = static_cast<size_t>(end - data); }
  std::string_view text() const { return {data, used}; }
};

// A range of rows handed to a worker.
struct RowRange {
  size_t begin = 0;
  size_t end = 0;
  size_t stop = 0;  // the first row whose line is not in `text`
  RangeText text;
};

// The rows of a section formatted in batches of ranges on `workers`, two
// ranges a thread: while the ranges of one batch are formatted, one more
// task writes those of the batch before, in order. Each range has room of
// a fixed size, twice the bytes it is meant to take; the rest of a range
// that does not fit is formatted by its writer, straight into `out`, so
// that the text held at once stays bounded whatever the values' lengths.
// The rows a range takes follow the bytes per row seen so far.
void write_rows_on_workers(const Cell* const cells, const size_t width,
                           const size_t rows, TextOut& out, Workers& workers,
                           const SectionRanges& ranges) {
  const size_t least_rows = std::max<size_t>(ranges.least_range_rows, 1);
  const size_t range_bytes = std::max<size_t>(ranges.range_bytes, 1);
  const size_t short_row = width * (Cell::kShort + 1) + kLineEnd.size();
  const size_t room = std::max(2 * range_bytes, 2 * short_row);
  // Before any row is formatted: as if every value were short and full.
  size_t range_rows = std::max(least_rows, range_bytes / short_row);
  size_t rows_seen = 0;
  size_t bytes_seen = 0;

  const size_t slots = 2 * size_t{workers.count()};
  // One array for the rooms of both batches: a large one is served from
  // the blocks that the sorts and joins gave back, without fresh pages.
  UninitVector<char> memory(checked_product(2 * slots, room));
  std::vector<RowRange> batches[2] = {std::vector<RowRange>(slots),
                                      std::vector<RowRange>(slots)};
  for (size_t b = 0; b < 2; ++b) {
    for (size_t i = 0; i < slots; ++i) {
      batches[b][i].text.data = memory.data() + (b * slots + i) * room;
      batches[b][i].text.capacity = room;
    }
  }
  size_t current = 0;
  size_t waiting = 0;  // ranges of the other batch not written yet
  size_t next = 0;     // the first row not handed out
  while (next < rows || waiting > 0) {
    std::vector<RowRange>& batch = batches[current];
    std::vector<RowRange>& done = batches[1 - current];
    size_t count = 0;
    for (; count < slots && next < rows; ++count) {
      batch[count].begin = next;
      next += std::min(range_rows, rows - next);
      batch[count].end = next;
    }
    const size_t writes = waiting > 0 ? 1 : 0;
    workers.run(writes + count, [&](size_t task) {
      if (task < writes) {
        GrowingText rest{out};
        for (size_t i = 0; i < waiting; ++i) {
          const RowRange& range = done[i];
          out.put_formatted(range.text.text());
          format_rows(cells, width, range.stop, range.end, rest);
        }
        return;
      }
      RowRange& range = batch[task - writes];
      range.text.used = 0;
      range.stop =
          format_rows(cells, width, range.begin, range.end, range.text);
    });
    for (size_t i = 0; i < count; ++i) {
      rows_seen += batch[i].stop - batch[i].begin;
      bytes_seen += batch[i].text.used;
    }
    if (bytes_seen > 0) {
      range_rows = std::max(
          least_rows, static_cast<size_t>(static_cast<double>(range_bytes) *
                                          static_cast<double>(rows_seen) /
                                          static_cast<double>(bytes_seen)));
    }
    waiting = count;
    current = 1 - current;
  }
}

}  // namespace

void write_section(const DataTable& relation, TextOut& out, Workers* workers,
                   SectionRanges ranges) {
  out.put(relation.get_nev());
  char lead = '(';
  for (const auto& [name, type] : relation.sema()) {
    out.put(lead);
    out.put(name);
    out.put(' ');
    out.put(type);
    lead = ',';
  }
  out.put(')');
  out.line_end();
  const Cell* const cells = relation.cells();
  const size_t width = relation.column_count();
  const size_t rows = relation.row_count();
  if (workers != nullptr && workers->count() > 1 &&
      rows / 2 >= std::max<size_t>(ranges.least_range_rows, 1)) {
    write_rows_on_workers(cells, width, rows, out, *workers, ranges);
  } else {
    GrowingText text{out};
    format_rows(cells, width, 0, rows, text);
  }
}

void DataTable::print(TextOut& out) const { write_section(*this, out); }

void write_relations(const Batch& batch, TextOut& out, Workers* workers,
                     SectionRanges ranges) {
  out.put("join(");
  for (size_t i = 0; i < batch.names.size(); ++i) {
    if (i > 0) out.put(',');
    out.put(batch.names[i]);
  }
  out.put(')');
  out.line_end();
  out.line_end();
  for (const DataTable& relation : batch.relations) {
    write_section(relation, out, workers, ranges);
    out.line_end();
  }
}

void write_report(const Batch& batch, const DataTable& result, TextOut& out,
                  Workers* workers, SectionRanges ranges) {
  write_relations(batch, out, workers, ranges);
  write_section(result, out, workers, ranges);
}

}  // namespace reljoin
