#include "report.h"

#include <algorithm>
#include <vector>

namespace reljoin {

void write_section(const DataTable& relation, TextOut& out) {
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
  const size_t rows = relation.row_count();
  // Long values lie elsewhere in memory: ask for those of a row some rows
  // ahead, so that their cache misses overlap.
  constexpr size_t kAhead = 16;
  for (size_t r = 0; r < rows; ++r) {
    if (r + kAhead < rows) {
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

void write_relations(const Batch& batch, TextOut& out) {
  out.put("join(");
  for (size_t i = 0; i < batch.names.size(); ++i) {
    if (i > 0) out.put(',');
    out.put(batch.names[i]);
  }
  out.put(')');
  out.line_end();
  out.line_end();
  for (const DataTable& relation : batch.relations) {
    write_section(relation, out);
    out.line_end();
  }
}

void write_report(const Batch& batch, const DataTable& result, TextOut& out) {
  write_relations(batch, out);
  write_section(result, out);
}

}  // namespace reljoin
