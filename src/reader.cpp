#include "reader.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "output_target.h"
#include "text.h"
#include "value_size.h"

namespace reljoin {

namespace {

// The number of lines of `text` before its first blank line, as LineReader
// cuts them. Only a line that begins with a space, CR or LF can be blank;
// between such lines the lines are counted by their LFs, sixteen bytes at a
// time where the processor allows.
size_t count_block_lines(std::string_view text) {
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
        return count;
      }
      ++count;
      if (lf == std::string_view::npos) return count;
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
        count += static_cast<size_t>(std::popcount(lfs & through));
        pos = i + static_cast<size_t>(std::countr_zero(stop)) + 1;
        found = true;
        break;
      }
      count += static_cast<size_t>(std::popcount(lfs));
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
    return count;
  }
  return count;
}

}  // namespace

size_t read_plain_lines(DataTable& table, std::string_view text,
                        size_t& lines) {
  lines = 0;
  const size_t width = table.column_count();
  if (width == 0 || table.declared_count() != width ||
      table.header_repeats_name()) {
    return 0;
  }
  // The column (name order) of each declared item.
  std::vector<uint32_t> column_of(width);
  for (size_t k = 0; k < width; ++k) {
    column_of[table.declared_position(k)] = static_cast<uint32_t>(k);
  }
  std::vector<Cell> row(width);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* line = begin;
  while (line < end) {
    size_t items = 0;
    const char* start = line;
    bool spaces = false;  // the current item holds a space
    // Takes the item [start, stop); false when the line is not plain.
    auto take = [&](const char* stop) {
      if (stop == start || items == width) return false;
      std::string_view item(start, static_cast<size_t>(stop - start));
      if (spaces) item = trim_view(item);
      const uint32_t column = column_of[items++];
      row[column] = item.size() <= Cell::kShort && item.data() + 8 <= end
                        ? Cell::short_text(item.data(), item.size())
                        : table.make_cell(item, column);
      return true;
    };
    const char* p = line;
    const char* line_end = nullptr;
    const char* next_line = nullptr;
    for (;; ++p) {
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
    table.append_row(row.data());
    ++lines;
    line = next_line;
  }
  return static_cast<size_t>(line - begin);
}

namespace {

std::string at_line(const std::string& input_name, size_t line) {
  return input_name + ":" + std::to_string(line);
}

// Why a data line does not fit `table`, after the line number.
std::string misfit_reason(const DataTable& table, size_t values) {
  if (table.header_repeats_name()) {
    return " (a fejlec egy oszlopnevet tobbszor ad meg)";
  }
  return " (" + std::to_string(table.declared_count()) + " ertek kell, " +
         std::to_string(values) + " van)";
}

// Reads the input as read_relations() does, but leaves the sort of each
// relation's latest block to the caller: `unsorted` tells which wait.
std::optional<Failure> read_blocks(std::string_view text,
                                   const std::string& input_name, Batch& batch,
                                   std::vector<bool>& unsorted) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.next(line)) line = {};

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
  // the input is read, so that it can run once the input text is released;
  // the order is the same. The relation puts those sorts off to the end,
  // and then replays them (end_block).
  unsorted.assign(batch.relations.size(), false);

  DataTable* target = nullptr;  // the relation of the current block, if any
  bool in_block = false;
  auto end_block = [&] {
    if (target != nullptr) unsorted[target - batch.relations.data()] = true;
    target = nullptr;
    in_block = false;
  };
  for (;;) {
    // Most data lines are plain: the relation reads them on its own.
    if (target != nullptr) {
      size_t count = 0;
      const size_t bytes = read_plain_lines(*target, lines.rest(), count);
      lines.skip(bytes, count);
    }
    if (!lines.next(line)) break;
    if (is_blank_line(line)) {
      end_block();
      continue;
    }
    if (!in_block) {
      in_block = true;
      const auto found = first_of_name.find(line.substr(0, line.find('(')));
      if (found == first_of_name.end()) continue;  // not on the list
      DataTable& relation = batch.relations[found->second];
      if (has_block[found->second] && !relation.declares_same_columns(line)) {
        return Failure{kOtherColumns, at_line(input_name, lines.line_number()) +
                                          " (eddigi oszlopok: " +
                                          relation.get_sema_str() + ")"};
      }
      has_block[found->second] = true;
      if (unsorted[found->second]) {
        relation.end_block();
        unsorted[found->second] = false;
      }
      relation.sema_feltoltes(std::string(line));
      target = &relation;
      relation.reserve_rows(count_block_lines(lines.rest()));
      continue;
    }
    if (target == nullptr) continue;
    items.clear();
    split_items(line, ',', items);
    if (!target->insert_items(items)) {
      return Failure{kBadDataLine, at_line(input_name, lines.line_number()) +
                                       misfit_reason(*target, items.size())};
    }
  }
  end_block();
  return std::nullopt;
}

// Where a value that is too long to hold stands: its line, when it is a
// view into the input text, as it is while blocks are read.
std::string value_place(std::string_view text, const std::string& input_name,
                        const char* value) {
  if (value < text.data() || value >= text.data() + text.size()) {
    return input_name;
  }
  // The line is one more than the line ends before the value.
  const std::string_view before =
      text.substr(0, static_cast<size_t>(value - text.data()));
  return at_line(input_name, 1 + static_cast<size_t>(std::count(
                                     before.begin(), before.end(), '\n')));
}

}  // namespace

std::optional<Failure> read_relations(std::string_view text,
                                      const std::string& input_name,
                                      Batch& batch,
                                      const std::function<void()>& release,
                                      Workers* workers) {
  std::vector<bool> unsorted;
  try {
    if (auto failure = read_blocks(text, input_name, batch, unsorted)) {
      return failure;
    }
  } catch (const ValueTooLong& e) {
    return Failure{kValueTooLong, value_place(text, input_name, e.value) +
                                      " (4 GiB vagy hosszabb)"};
  }
  if (release) release();
  for (size_t i = 0; i < batch.relations.size(); ++i) {
    if (unsorted[i]) batch.relations[i].rendezes(workers);
  }
  return std::nullopt;
}

}  // namespace reljoin
