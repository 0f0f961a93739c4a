#include "batch.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>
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

bool is_blank(std::string_view line) {
  for (const char c : line) {
    if (c != ' ') return false;
  }
  return true;
}

// Whether a line that begins with `c` may be blank.
bool may_start_blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The number of lines of `text` before its first blank line, as LineReader
// cuts them. Only a line that begins with a space, CR or LF can be blank;
// between such lines the lines are counted by their LFs, sixteen bytes at a
// time where the processor allows.
size_t count_block_lines(std::string_view text) {
  const size_t n = text.size();
  size_t count = 0;
  size_t pos = 0;  // the start of a line
  while (pos < n) {
    if (may_start_blank(text[pos])) {
      const size_t lf = text.find('\n', pos);
      std::string_view line =
          text.substr(pos, lf == std::string_view::npos ? std::string_view::npos
                                                        : lf - pos);
      if (lf != std::string_view::npos && !line.empty() &&
          line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (is_blank(line)) return count;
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
      if (i + 1 < n && may_start_blank(text[i + 1])) {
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

// read_batch() but for a value too long to hold.
std::optional<Failure> read_blocks(std::string_view text,
                                   const std::string& input_name,
                                   Batch& batch) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.next(line)) line = {};

  std::vector<std::string_view> items;
  split_items(line, ',', items);
  // A blank line names no relation, though its spaces would make one
  // empty item.
  if (items.empty() || is_blank(line)) {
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
  // relation's latest block waits (see sort_pending) until the relation
  // gets another block or the input is read, so that it can run once the
  // input text is released; the order is the same.
  batch.unsorted.assign(batch.relations.size(), false);

  DataTable* target = nullptr;  // the relation of the current block, if any
  bool in_block = false;
  auto end_block = [&] {
    if (target != nullptr)
      batch.unsorted[target - batch.relations.data()] = true;
    target = nullptr;
    in_block = false;
  };
  for (;;) {
    // Most data lines are plain: the relation reads them on its own.
    if (target != nullptr) {
      size_t count = 0;
      const size_t bytes = target->insert_plain_lines(lines.rest(), count);
      lines.skip(bytes, count);
    }
    if (!lines.next(line)) break;
    if (is_blank(line)) {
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
      if (batch.unsorted[found->second]) {
        relation.rendezes();
        batch.unsorted[found->second] = false;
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

}  // namespace

std::optional<Failure> read_batch(std::string_view text,
                                  const std::string& input_name, Batch& batch) {
  try {
    return read_blocks(text, input_name, batch);
  } catch (const ValueTooLong& e) {
    // The values are views into the text: their line is one more than the
    // line ends before them.
    std::string where = input_name;
    if (e.value >= text.data() && e.value < text.data() + text.size()) {
      const std::string_view before =
          text.substr(0, static_cast<size_t>(e.value - text.data()));
      where = at_line(input_name, 1 + static_cast<size_t>(std::count(
                                          before.begin(), before.end(), '\n')));
    }
    return Failure{kValueTooLong, where + " (4 GiB vagy hosszabb)"};
  }
}

void sort_pending(Batch& batch) {
  for (size_t i = 0; i < batch.relations.size(); ++i) {
    if (batch.unsorted[i]) batch.relations[i].rendezes();
    batch.unsorted[i] = false;
  }
}

namespace {

// The join line and every relation's section.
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
    relation.print(out);
    out.line_end();
  }
}

}  // namespace

void write_report(const Batch& batch, const DataTable& result, TextOut& out) {
  write_relations(batch, out);
  result.print(out);
}

void write_report_consuming(Batch& batch, TextOut& out) {
  write_relations(batch, out);
  std::vector<DataTable>& relations = batch.relations;
  // A single relation is its own result: printed again, not copied.
  if (relations.size() == 1) {
    relations.front().print(out);
    return;
  }
  DataTable result = DataTable::join_consuming(std::move(relations[0]),
                                               std::move(relations[1]));
  for (size_t i = 2; i < relations.size(); ++i) {
    result =
        DataTable::join_consuming(std::move(result), std::move(relations[i]));
  }
  result.print(out);
}

std::optional<Failure> run_in_memory(const std::string& input_name,
                                     std::string bytes, std::string& report) {
  try {
    bytes.resize(text_mode_length(bytes));
    Batch batch;
    if (auto failure = read_batch(bytes, input_name, batch)) return failure;
    // The relations hold copies of their values.
    std::string().swap(bytes);
    sort_pending(batch);
    TextOut out;
    write_report_consuming(batch, out);
    report = std::string(out.text());
  } catch (const std::bad_alloc&) {
    return Failure{kOutOfMemory, input_name};
  } catch (const std::length_error&) {
    return Failure{kOutOfMemory, input_name};
  }
  return std::nullopt;
}

std::optional<Failure> run_files(const std::string& input_path,
                                 const std::string& output_path) {
  try {
    InputText input;
    switch (read_input_file(input_path, input)) {
      case OpenResult::kOk:
        break;
      case OpenResult::kCannotOpen:
        return Failure{kInputNotOpened, input_path};
      case OpenResult::kReadError:
        return Failure{kInputNotRead, input_path};
    }
    // The report would replace the input.
    if (is_same_file(output_path, input)) {
      return Failure{kOutputIsInput, output_path};
    }
    OutputTarget output;
    if (!output.open(output_path)) {
      return Failure{kOutputNotOpened, output_path};
    }
    Batch batch;
    if (auto failure = read_batch({input.bytes.data(), input.bytes.size()},
                                  input_path, batch)) {
      return failure;
    }
    // The relations hold copies of their values.
    BigVector<char>().swap(input.bytes);
    sort_pending(batch);
    {
      TextOut out(&output.file());
      write_report_consuming(batch, out);
      out.drain();
    }
    if (!output.commit()) return Failure{kOutputNotWritten, output_path};
  } catch (const std::bad_alloc&) {
    return Failure{kOutOfMemory, input_path};
  } catch (const std::length_error&) {
    return Failure{kOutOfMemory, input_path};
  }
  return std::nullopt;
}

}  // namespace reljoin
