#include "report.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace reljoin {

namespace {

// Formats rows [begin, end) of `rows` rows of `width` cells into `out`,
// which hands out room by claim() and takes it back by commit(). After each
// row, `full(to)` (to: the end of the text) may end the formatting; returns
// the first row not formatted.
template <class Out, class Full>
size_t format_rows(const Cell* const cells, const size_t width, size_t begin,
                   const size_t end, Out& out, Full full) {
  // Rows are written into room claimed for many rows at once. A row of
  // short values needs at most `short_row` bytes (kShort for each value,
  // which may write that much); a long value asks for its own room.
  const size_t short_row = width * (Cell::kShort + 1) + kLineEnd.size();
  const size_t chunk = std::max<size_t>(size_t{1} << 16, 2 * short_row);
  char* to = out.claim(chunk);
  char* limit = to + chunk;
  auto make_room = [&](size_t bytes) {
    out.commit(to);
    to = out.claim(std::max(chunk, bytes));
    limit = to + std::max(chunk, bytes);
  };
  // Values are read through locals: the writes through `to` could alias
  // members, which the compiler would then read again after each write.
  // Long values lie elsewhere in memory: ask for those of a row some rows
  // ahead, so that their cache misses overlap.
  constexpr size_t kAhead = 16;
  for (size_t r = begin; r < end; ++r) {
    if (r + kAhead < end) {
      for (size_t k = 0; k < width; ++k)
        cells[(r + kAhead) * width + k].prefetch();
    }
    if (static_cast<size_t>(limit - to) < short_row) make_room(short_row);
    const Cell* row = cells + r * width;
    for (size_t k = 0; k < width; ++k) {
      if (k > 0) *to++ = ',';
      if (!row[k].is_short()) {
        const size_t need = row[k].size() + short_row;
        if (static_cast<size_t>(limit - to) < need) make_room(need);
      }
      to = row[k].copy_to(to);
    }
    for (const char c : kLineEnd) *to++ = c;
    if (full(to)) {
      out.commit(to);
      return r + 1;
    }
  }
  out.commit(to);
  return end;
}

// The text of one range of rows, in memory that is kept for the next range.
class RangeText {
 public:
  char* claim(size_t bytes) {
    if (bytes > capacity_ - used_) grow(bytes);
    return data_.get() + used_;
  }
  void commit(const char* end) {
    used_ = static_cast<size_t>(end - data_.get());
  }
  const char* data() const { return data_.get(); }
  size_t size() const { return used_; }
  std::string_view text() const { return {data_.get(), used_}; }
  void clear() { used_ = 0; }

 private:
  void grow(size_t bytes) {
    const size_t capacity = std::max(2 * capacity_, used_ + bytes);
    std::unique_ptr<char[]> data(new char[capacity]);
    if (used_ > 0) std::memcpy(data.get(), data_.get(), used_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// A range of rows handed to a worker.
struct RowRange {
  size_t begin = 0;
  size_t end = 0;
  size_t stop = 0;  // the first row whose line is not in `text`
  RangeText text;
};

// The rows of a section formatted in batches of ranges on `workers`: while
// the ranges of one batch are formatted, one more task writes those of the
// batch before, in order. A range whose text grows past twice the bytes
// asked for stops early, and its writer formats the rest straight into
// `out`, so that the text held at once stays bounded whatever the values'
// lengths. The rows a range takes follow the bytes per row seen so far.
void write_rows_on_workers(const Cell* const cells, const size_t width,
                           const size_t rows, TextOut& out, Workers& workers,
                           const SectionRanges& ranges) {
  const size_t least_rows = std::max<size_t>(ranges.least_range_rows, 1);
  const size_t range_bytes = std::max<size_t>(ranges.range_bytes, 1);
  const size_t stop_bytes = 2 * range_bytes;
  // Before any row is formatted: as if every value were short and full.
  const size_t short_row = width * (Cell::kShort + 1) + kLineEnd.size();
  size_t range_rows = std::max(least_rows, range_bytes / short_row);
  size_t rows_seen = 0;
  size_t bytes_seen = 0;

  const size_t slots = 2 * size_t{workers.count()};
  std::vector<RowRange> batches[2] = {std::vector<RowRange>(slots),
                                      std::vector<RowRange>(slots)};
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
        for (size_t i = 0; i < waiting; ++i) {
          const RowRange& range = done[i];
          out.put_formatted(range.text.text());
          format_rows(cells, width, range.stop, range.end, out,
                      [](const char*) { return false; });
        }
        return;
      }
      RowRange& range = batch[task - writes];
      range.text.clear();
      range.stop = format_rows(
          cells, width, range.begin, range.end, range.text,
          [&](const char* to) {
            return static_cast<size_t>(to - range.text.data()) >= stop_bytes;
          });
    });
    for (size_t i = 0; i < count; ++i) {
      rows_seen += batch[i].stop - batch[i].begin;
      bytes_seen += batch[i].text.size();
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
    format_rows(cells, width, 0, rows, out, [](const char*) { return false; });
  }
}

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
