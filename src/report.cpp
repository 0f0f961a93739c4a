#include "report.h"

#include <algorithm>
#include <vector>

namespace reljoin {

namespace {

void write_header(const DataTable& relation, TextOut& out) {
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
}

// Writes rows [first, end) of `relation`, one line each.
void write_rows(const DataTable& relation, size_t first, size_t end,
                TextOut& out) {
  const size_t width = relation.column_count();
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
  const Cell* const cells = relation.cells();
  // Long values lie elsewhere in memory: ask for those of a row some rows
  // ahead, so that their cache misses overlap.
  constexpr size_t kAhead = 16;
  for (size_t r = first; r < end; ++r) {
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
  }
  out.commit(to);
}

// Rows formatted by one task at a time: large enough that a task's cost
// hides the hand-over, small enough that a round of them stays a few
// megabytes.
constexpr size_t kRowsPerTask = size_t{1} << 14;

}  // namespace

void write_section(const DataTable& relation, TextOut& out) {
  write_header(relation, out);
  write_rows(relation, 0, relation.row_count(), out);
}

void write_section(const DataTable& relation, TextOut& out, Workers& workers) {
  const size_t rows = relation.row_count();
  if (workers.count() == 1 || rows < 2 * kRowsPerTask) {
    write_section(relation, out);
    return;
  }
  write_header(relation, out);
  // Rounds of a few ranges of rows per worker: the workers format the
  // ranges of a round into buffers of their own, which are then written in
  // the order of the rows.
  const size_t per_round = size_t{4} * workers.count();
  std::vector<TextOut> buffers(per_round);
  for (size_t first = 0; first < rows; first += per_round * kRowsPerTask) {
    const size_t tasks =
        std::min(per_round, (rows - first + kRowsPerTask - 1) / kRowsPerTask);
    workers.run(tasks, [&](size_t i) {
      const size_t begin = first + i * kRowsPerTask;
      buffers[i].clear();
      write_rows(relation, begin, std::min(rows, begin + kRowsPerTask),
                 buffers[i]);
    });
    for (size_t i = 0; i < tasks; ++i) out.put(buffers[i].text());
  }
}

void write_relations(const Batch& batch, TextOut& out, Workers& workers) {
  out.put("join(");
  for (size_t i = 0; i < batch.names.size(); ++i) {
    if (i > 0) out.put(',');
    out.put(batch.names[i]);
  }
  out.put(')');
  out.line_end();
  out.line_end();
  for (const DataTable& relation : batch.relations) {
    write_section(relation, out, workers);
    out.line_end();
  }
}

void write_report(const Batch& batch, const DataTable& result, TextOut& out,
                  Workers& workers) {
  write_relations(batch, out, workers);
  write_section(result, out, workers);
}

}  // namespace reljoin
