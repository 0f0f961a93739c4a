#include "reader.h"

#include <algorithm>
#include <bit>
#include <span>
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
// cuts them; `bytes` is set to the length of those lines with their line
// ends. Only a line that begins with a space, CR or LF can be blank;
// between such lines the lines are counted by their LFs, sixteen bytes at a
// time where the processor allows.
size_t count_block_lines(std::string_view text, size_t& bytes) {
  const size_t n = text.size();
  size_t count = 0;
  size_t pos = 0;  // the start of a line
  bytes = n;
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

// A block of a listed relation: its header line and the data lines after
// it, up to the blank line or the end of the input.
struct Block {
  std::string_view header;
  size_t header_line;  // the header's line number
  std::string_view data;
  size_t data_lines;
};

// A failure of reading one relation, and the line it points at: of the
// failures of several relations, the first in the input is reported.
struct RelationFailure {
  size_t line;
  Failure failure;
};

// The line number of `value` when it is a view into `text`, else 0.
size_t line_of(std::string_view text, const char* value) {
  if (value < text.data() || value >= text.data() + text.size()) return 0;
  return 1 + static_cast<size_t>(std::count(text.data(), value, '\n'));
}

// Reads the relation list line into `batch` and cuts the rest of `text`
// into blocks: calls found(relation, block) for each block of a listed
// relation, in input order, until it returns false.
std::optional<Failure> find_blocks(
    std::string_view text, const std::string& input_name, Batch& batch,
    const std::function<bool(size_t, const Block&)>& found) {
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
  // A blank line ends a block; the next line that is not blank is the
  // header of the next block, every line up to a blank line a data line.
  while (lines.next(line)) {
    if (is_blank_line(line)) continue;
    Block block{line, lines.line_number(), lines.rest(), 0};
    size_t bytes = 0;
    block.data_lines = count_block_lines(lines.rest(), bytes);
    block.data = block.data.substr(0, bytes);
    lines.skip(bytes, block.data_lines);
    const auto relation = first_of_name.find(line.substr(0, line.find('(')));
    if (relation != first_of_name.end() && !found(relation->second, block)) {
      break;
    }
  }
  return std::nullopt;
}

// Reads the blocks of one relation in turn, as a reader of the whole input
// would, but leaves the sort of the latest block to its caller.
class RelationReader {
 public:
  RelationReader(std::string_view text, const std::string& input_name,
                 DataTable& relation)
      : text_(text), input_name_(input_name), relation_(&relation) {}

  // Reads the next block of the relation.
  std::optional<RelationFailure> read(const Block& block);

  // Whether the sort of the latest block waits.
  bool unsorted() const { return unsorted_; }

 private:
  std::string_view text_;
  const std::string& input_name_;
  DataTable* relation_;
  bool has_block_ = false;
  bool unsorted_ = false;
  // Reused for every line that goes through the splitter.
  std::vector<std::string_view> items_;
};

std::optional<RelationFailure> RelationReader::read(const Block& block) {
  DataTable& relation = *relation_;
  if (has_block_ && !relation.declares_same_columns(block.header)) {
    return RelationFailure{
        block.header_line,
        {kOtherColumns, at_line(input_name_, block.header_line) +
                            " (eddigi oszlopok: " + relation.get_sema_str() +
                            ")"}};
  }
  has_block_ = true;
  // A relation's rows are sorted when its block ends. The sort of its
  // latest block waits until it gets another block or the input is read,
  // so that it can run once the input text is released; the order is the
  // same. Where the order cannot depend on how the rows came in, the
  // relation puts the sort off to the end (end_block).
  if (unsorted_) relation.end_block();
  unsorted_ = true;
  relation.sema_feltoltes(std::string(block.header));
  relation.reserve_rows(block.data_lines);
  LineReader lines(block.data);
  std::string_view line;
  try {
    for (;;) {
      // Most data lines are plain: the relation reads them on its own.
      size_t count = 0;
      const size_t bytes = read_plain_lines(relation, lines.rest(), count);
      lines.skip(bytes, count);
      if (!lines.next(line)) break;
      items_.clear();
      split_items(line, ',', items_);
      if (!relation.insert_items(items_)) {
        const size_t at = block.header_line + lines.line_number();
        return RelationFailure{
            at,
            {kBadDataLine, at_line(input_name_, at) +
                               misfit_reason(relation, items_.size())}};
      }
    }
  } catch (const ValueTooLong& e) {
    const size_t at = line_of(text_, e.value);
    if (at == 0) {
      return RelationFailure{block.header_line + lines.line_number(),
                             {kValueTooLong, input_name_ + " (4 GiB vagy "
                                                           "hosszabb)"}};
    }
    return RelationFailure{
        at,
        {kValueTooLong, at_line(input_name_, at) + " (4 GiB vagy hosszabb)"}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> read_relations(std::string_view text,
                                      const std::string& input_name,
                                      Batch& batch,
                                      const std::function<void()>& release) {
  Workers one(1);
  return read_relations(text, input_name, batch, release, one);
}

std::optional<Failure> read_relations(std::string_view text,
                                      const std::string& input_name,
                                      Batch& batch,
                                      const std::function<void()>& release,
                                      Workers& workers) {
  std::vector<RelationReader> readers;
  // With one worker, or one relation, each block is read as it is found,
  // and reading stops at the first fault.
  bool at_once = false;
  auto make_readers = [&] {
    readers.reserve(batch.relations.size());
    for (DataTable& relation : batch.relations) {
      readers.emplace_back(text, input_name, relation);
    }
    at_once = workers.count() > 1 && batch.relations.size() > 1;
  };
  std::optional<RelationFailure> failure;
  std::vector<std::vector<Block>> blocks;
  if (auto no_relation = find_blocks(text, input_name, batch,
                                     [&](size_t relation, const Block& block) {
                                       if (readers.empty()) make_readers();
                                       if (at_once) {
                                         blocks.resize(batch.relations.size());
                                         blocks[relation].push_back(block);
                                         return true;
                                       }
                                       failure = readers[relation].read(block);
                                       return !failure;
                                     })) {
    return no_relation;
  }
  if (readers.empty()) make_readers();
  const size_t count = batch.relations.size();
  if (at_once) {
    // Relations are read independently: each one's blocks in input order,
    // into the relation and its own arena alone. Of their faults, the
    // first in the input is the one a reader of the whole input meets.
    blocks.resize(count);
    std::vector<std::optional<RelationFailure>> failures(count);
    workers.run(count, [&](size_t i) {
      for (const Block& block : blocks[i]) {
        failures[i] = readers[i].read(block);
        if (failures[i]) return;
      }
    });
    for (auto& candidate : failures) {
      if (candidate && (!failure || candidate->line < failure->line)) {
        failure = std::move(candidate);
      }
    }
  }
  if (failure) return failure->failure;
  if (release) release();
  workers.run(count, [&](size_t i) {
    if (readers[i].unsorted()) batch.relations[i].rendezes();
  });
  return std::nullopt;
}

}  // namespace reljoin
