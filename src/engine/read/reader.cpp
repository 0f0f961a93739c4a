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
#include "tuning.h"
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

// Looks at `part`, what is read so far of a data line of a relation that
// declares `declared` columns, once it is longer than a value may be:
// throws ValueTooLong for a value of it that is too long already, as
// storing the line's values would (a value after an empty item, or past
// the declared columns, is never stored). Else returns how many bytes more
// the line may grow before its last value can be too long, or 0 when none
// of its values can. It cuts at commas and ends at an empty item as
// split_items() (items.h) does, but leaves the parentheses out: a line that
// is 4 GiB long before a "(" or after its last ")" (whose list text then
// leaves the long part out) is refused here where the split would store
// only short values. ReadBatchTest.ValueOf4GiBIsReportedWithItsLine holds
// the plain lines to the split.
size_t look_for_long_value(std::string_view part, size_t declared) {
  for (size_t items = 0; items < declared; ++items) {
    const size_t comma = part.find(',');
    std::string_view item = part.substr(0, comma);
    // The split ends at an empty item.
    if (comma != std::string_view::npos && item.empty()) return 0;
    // A CR at the end of what is read may be the line end's.
    if (comma == std::string_view::npos && !item.empty() &&
        item.back() == '\r') {
      item.remove_suffix(1);
    }
    // The value's bytes from its first to its last byte that is not a space
    // so far: trimming leaves at least those.
    const size_t first = item.find_first_not_of(' ');
    const size_t value = first == std::string_view::npos
                             ? 0
                             : item.find_last_not_of(' ') - first + 1;
    if (value > kMaxValueBytes) throw ValueTooLong{item.data() + first};
    if (comma == std::string_view::npos) return kMaxValueBytes + 1 - value;
    part.remove_prefix(comma + 1);
  }
  return 0;
}

// Reads the input as read_relations() does, but leaves the sort of each
// relation's latest block to the caller: unsorted() tells which wait. The
// input ends where the window's lines end; the caller looks at whether
// reading failed.
class BlockReader {
 public:
  BlockReader(InputWindow& window, const std::vector<BlockRun>& runs,
              const std::string& input_name, Batch& batch, Workers* workers,
              size_t least_range_bytes)
      : window_(window), runs_(runs), input_name_(input_name), batch_(batch) {
    // With more than one thread, a large block's plain lines are read in
    // ranges at once.
    if (workers != nullptr && workers->count() > 1) {
      ranges_.emplace(*workers, least_range_bytes);
    }
    // A value too long to hold is refused once its line is read that far,
    // not after the whole line is read and its values stored.
    window_.look_at_long_lines(
        kMaxValueBytes + 1, [this](std::string_view part) -> size_t {
          if (!in_block_ || target_ == nullptr) return 0;
          return look_for_long_value(part, target_->declared_count());
        });
  }
  ~BlockReader() { window_.look_at_long_lines(SIZE_MAX, {}); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Reads the relation list line and every block.
  std::optional<Failure> read();

  // Which relations' latest block waits for its sort.
  const std::vector<bool>& unsorted() const { return unsorted_; }

 private:
  // Makes the relations of the relation list line `line`.
  std::optional<Failure> take_list_line(std::string_view line);
  // Takes the plain data lines of the current block that the window holds,
  // and reads on while they stay plain.
  void take_plain_lines();
  // Starts a block with its header line `line`.
  std::optional<Failure> take_header(std::string_view line);
  // Takes a data line of the current block that is not plain.
  std::optional<Failure> take_data_line(std::string_view line);
  // Ends the current block, at a blank line or the end of the input.
  void end_block();

  InputWindow& window_;
  const std::vector<BlockRun>& runs_;
  const std::string& input_name_;
  Batch& batch_;
  std::optional<RangeReader> ranges_;
  // A block goes to the first relation of its name.
  std::unordered_map<std::string_view, size_t> first_of_name_;
  std::vector<bool> has_block_;
  // A relation's rows are sorted when its block ends. The sort of a
  // relation's latest block waits until the relation gets another block or
  // the input is read, so that it can run once the input is released; the
  // order is the same. The relation puts those sorts off to the end, and
  // then replays them (end_block).
  std::vector<bool> unsorted_;
  DataTable* target_ = nullptr;  // the relation of the current block, if any
  bool in_block_ = false;
  size_t next_run_ = 0;  // the first of runs_ not passed over
  // The items of a line that is not plain; kept to keep their room.
  std::vector<std::string_view> items_;
};

std::optional<Failure> BlockReader::read() {
  std::string_view line;
  if (!window_.next_line(line)) line = {};
  if (auto failure = take_list_line(line)) return failure;
  for (;;) {
    // Most data lines are plain: the relation reads them on its own, piece
    // after piece while they stay plain.
    if (target_ != nullptr) take_plain_lines();
    if (!window_.next_line(line)) break;
    std::optional<Failure> failure;
    if (is_blank_line(line)) {
      end_block();
    } else if (!in_block_) {
      failure = take_header(line);
    } else if (target_ != nullptr) {
      failure = take_data_line(line);
    }
    if (failure) return failure;
  }
  end_block();
  return std::nullopt;
}

std::optional<Failure> BlockReader::take_list_line(std::string_view line) {
  split_items(line, ',', items_);
  // A blank line names no relation, though its spaces would make one
  // empty item.
  if (items_.empty() || is_blank_line(line)) {
    return Failure{kNoRelation, input_name_};
  }
  batch_.names.assign(items_.begin(), items_.end());
  batch_.relations.clear();
  batch_.relations.reserve(batch_.names.size());
  for (size_t i = 0; i < batch_.names.size(); ++i) {
    batch_.relations.emplace_back(batch_.names[i]);
    first_of_name_.emplace(batch_.names[i], i);
  }
  has_block_.assign(batch_.relations.size(), false);
  unsorted_.assign(batch_.relations.size(), false);
  return std::nullopt;
}

void BlockReader::take_plain_lines() {
  for (bool continued = false;; continued = true) {
    const std::string_view text = window_.lines();
    size_t count = 0;
    const size_t bytes = ranges_
                             ? ranges_->read(*target_, text, count, continued)
                             : read_plain_lines(*target_, text, count);
    window_.skip(bytes, count);
    if (bytes < text.size() || !window_.read_more()) return;
  }
}

std::optional<Failure> BlockReader::take_header(std::string_view line) {
  in_block_ = true;
  const auto found = first_of_name_.find(header_name(line));
  if (found == first_of_name_.end()) return std::nullopt;  // not on the list
  const size_t index = found->second;
  DataTable& relation = batch_.relations[index];
  if (has_block_[index] && !relation.declares_same_columns(line)) {
    return Failure{
        kOtherColumns,
        other_columns_detail(at_line(input_name_, window_.line_number()),
                             relation.get_sema_str())};
  }
  has_block_[index] = true;
  if (unsorted_[index]) {
    relation.end_block();
    unsorted_[index] = false;
  }
  relation.sema_feltoltes(std::string(line));
  target_ = &relation;
  relation.reserve_rows(block_rows(window_, runs_, next_run_));
  return std::nullopt;
}

std::optional<Failure> BlockReader::take_data_line(std::string_view line) {
  items_.clear();
  split_items(line, ',', items_);
  if (!target_->insert_items(items_)) {
    return Failure{
        kBadDataLine,
        misfit_detail(*target_, at_line(input_name_, window_.line_number()),
                      items_.size())};
  }
  return std::nullopt;
}

void BlockReader::end_block() {
  if (target_ != nullptr) unsorted_[target_ - batch_.relations.data()] = true;
  target_ = nullptr;
  in_block_ = false;
}

// BlockReader::read(), with a value too long to hold and a shortage of
// memory as failures. A value too long is named by its line, as it stands
// in the window when it is stored.
std::optional<Failure> read_window(InputWindow& window,
                                   const std::vector<BlockRun>& runs,
                                   const std::string& input_name, Batch& batch,
                                   std::vector<bool>& unsorted,
                                   Workers* workers, size_t least_range_bytes) {
  try {
    BlockReader reader(window, runs, input_name, batch, workers,
                       least_range_bytes);
    std::optional<Failure> failure = reader.read();
    unsorted = reader.unsorted();
    return failure;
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

// The sort of each relation's latest block, which BlockReader left.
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
        (!count_block_runs(source, step, tuning::kListedRun, runs, read_ahead,
                           workers, least_range_bytes) ||
         !source.rewind())) {
      return Failure{kInputNotRead, input_name};
    }
    // (A piece of at least 64 KiB: a file that grows as it is read is not
    // read a byte at a time.)
    InputWindow window(source,
                       one_piece
                           ? std::max(static_cast<size_t>(*size) + 1,
                                      std::min(piece, tuning::kLeastOnePiece))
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
