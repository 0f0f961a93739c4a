#include "reader.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "items.h"
#include "range_reader.h"
#include "text_mode.h"
#include "value_size.h"
#include "workers.h"

namespace reljoin {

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
