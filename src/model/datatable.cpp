#include "datatable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <span>
#include <unordered_set>

#include "items.h"
#include "order_rule.h"
#include "row_sorter.h"

namespace reljoin {

DataTable::DataTable(std::string nev) : nev_(std::move(nev)) {}

DataTable::DataTable(std::string nev, Sema sema, std::vector<int32_t> declared)
    : nev_(std::move(nev)),
      sema_(std::move(sema)),
      declared_position_(std::move(declared)),
      declared_(declared_position_.size()) {}

DataTable::ColumnMap DataTable::get_sema() const {
  ColumnMap sema;
  for (const auto& [name, type] : sema_) {
    sema.emplace_hint(sema.end(), name, type);
  }
  return sema;
}

std::vector<DataTable::Row> DataTable::get_table() const {
  std::vector<Row> rows(rows_);
  const size_t width = sema_.size();
  for (size_t r = 0; r < rows_; ++r) {
    rows[r].reserve(width);
    for (size_t k = 0; k < width; ++k) {
      rows[r].emplace_back(cells_[r * width + k].view());
    }
  }
  return rows;
}

void DataTable::put_attrib(std::string name, std::string type) {
  // Columns often come in name order: a name past the last one goes to the
  // end after one comparison.
  const size_t at = !sema_.empty() && sema_.name(sema_.size() - 1) < name
                        ? sema_.size()
                        : sema_.lower_bound(name);
  const bool present = at < sema_.size() && sema_.name(at) == name;
  if (present && sema_.type(at) == type) return;
  // Another column or type: the rows' order and checks no longer hold, but
  // a sort put off must see the old ones.
  replay_put_off_sorts();
  sorted_count_ = 0;
  checked_rows_ = 0;
  odd_numbers_ = false;
  if (present) {
    sema_.set_type(at, type);
    return;
  }
  const Sema::Added added{at, name, type};
  sema_.insert({&added, 1});
  if (rows_ == 0) return;
  // Widen every row by an empty value at the new column's place.
  const size_t width = sema_.size();
  UninitVector<Cell> widened(checked_product(rows_, width));
  for (size_t r = 0; r < rows_; ++r) {
    const auto old_row = cells_.begin() + r * (width - 1);
    const auto new_row = widened.begin() + r * width;
    std::copy(old_row, old_row + at, new_row);
    new_row[at] = Cell();
    std::copy(old_row + at, old_row + (width - 1), new_row + at + 1);
  }
  cells_ = std::move(widened);
}

std::string DataTable::get_sema_str() const {
  std::string text;
  bool first = true;
  for (const auto& [name, type] : sema_) {
    if (!first) text += ',';
    first = false;
    text += name;
    text += ' ';
    text += type;
  }
  return text;
}

void DataTable::sema_feltoltes(std::string line) {
  std::vector<std::string_view> items;
  split_items(line, ',', items);
  // (name, declared position) of every declaration; for a name declared
  // twice the later declaration counts, for its type and its position.
  std::vector<std::pair<std::string_view, int32_t>> positions;
  positions.reserve(items.size());
  int32_t position = 0;
  for (std::string_view item : items) {
    positions.emplace_back(column_name_view(item), position++);
  }
  std::stable_sort(
      positions.begin(), positions.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  declared_position_.clear();
  declared_position_.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i + 1 < positions.size() &&
        positions[i + 1].first == positions[i].first) {
      continue;  // a later declaration of the same name follows
    }
    // In name order, so that new columns are added at the end of the
    // columns so far rather than in the middle. Each name's last type is
    // what setting the types in declared order would leave.
    const std::string_view item =
        items[static_cast<size_t>(positions[i].second)];
    put_attrib(std::string(positions[i].first),
               std::string(column_type_view(item)));
    declared_position_.push_back(positions[i].second);
  }
  declared_ = items.size();
}

bool DataTable::declares_same_columns(std::string_view header) const {
  std::vector<std::string_view> items;
  split_items(header, ',', items);
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (std::string_view item : items) names.push_back(column_name_view(item));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return std::equal(
      names.begin(), names.end(), sema_.begin(), sema_.end(),
      [](std::string_view a, const auto& column) { return a == column.name; });
}

void DataTable::keep_arenas_of(const DataTable& other) {
  std::unordered_set<const TextArena*> known;
  if (arena_) known.insert(arena_.get());
  for (const auto& arena : kept_) known.insert(arena.get());
  auto add = [&](std::shared_ptr<const TextArena> arena) {
    if (arena && known.insert(arena.get()).second) {
      kept_.push_back(std::move(arena));
    }
  };
  add(other.arena_);
  for (const auto& arena : other.kept_) add(arena);
}

void DataTable::take_arenas_of(DataTable& other) {
  // A chain hands its list on whole, and adds the next relation's few.
  if (kept_.empty()) {
    kept_.swap(other.kept_);
  } else {
    kept_.insert(kept_.end(), std::make_move_iterator(other.kept_.begin()),
                 std::make_move_iterator(other.kept_.end()));
    other.kept_.clear();
  }
  if (other.arena_) kept_.push_back(std::move(other.arena_));
  other.arena_.reset();
}

Sema DataTable::take_sema() {
  drop_rows();
  Sema sema = std::move(sema_);
  sema_ = Sema();
  declared_position_.clear();
  declared_ = 0;
  return sema;
}

void DataTable::reserve_rows(size_t rows) {
  const size_t needed = cells_.size() + checked_product(rows, sema_.size());
  if (needed <= cells_.capacity()) return;
  // At least doubled: many small blocks must not copy the rows each time.
  cells_.reserve(std::max(needed, 2 * cells_.capacity()));
}

Cell* DataTable::add_unwritten_rows(size_t rows) {
  check_row_count(rows_ + rows);
  reserve_rows(rows);
  const size_t first = cells_.size();
  cells_.resize(first + rows * sema_.size());
  rows_ += rows;
  return cells_.data() + first;
}

void DataTable::truncate_rows(size_t rows) {
  cells_.resize(rows * sema_.size());
  rows_ = rows;
}

bool DataTable::insert_items(std::span<const std::string_view> items) {
  // One value per declared column, and every declared column a column of
  // its own: then the row has exactly one value per column.
  if (items.size() != declared_ || declared_ != declared_position_.size() ||
      declared_position_.size() != sema_.size()) {
    return false;
  }
  check_row_count(rows_ + 1);
  for (size_t k = 0; k < declared_position_.size(); ++k) {
    cells_.push_back(
        make_cell(items[static_cast<size_t>(declared_position_[k])], k));
  }
  ++rows_;
  return true;
}

Cell DataTable::make_cell(std::string_view text, size_t column) {
  // An arena only for a relation that has long values.
  if (text.size() > Cell::kShort && !arena_) {
    arena_ = std::make_shared<TextArena>();
  }
  return Cell(text, arena_.get(), column);
}

bool DataTable::insert(std::string line) {
  std::vector<std::string_view> items;
  split_items(line, ',', items);
  return insert_items(items);
}

bool DataTable::kisebb(std::string_view a, std::string_view b,
                       std::string_view type) {
  return value_less(a, b, is_int_type(type));
}

bool DataTable::svkisebb(const Row& x, const Row& y) const {
  // Rows of other lengths than the columns compare on the columns they
  // all have.
  const size_t width = std::min({x.size(), y.size(), sema_.size()});
  return row_less(x.data(), y.data(), width, sema_.int_columns().data());
}

std::vector<uint8_t> DataTable::int_columns() const {
  return sema_.int_columns();
}

bool DataTable::may_have_equivalent_rows() {
  const std::vector<uint8_t> is_int = int_columns();
  const size_t width = sema_.size();
  for (; checked_rows_ < rows_ && !odd_numbers_; ++checked_rows_) {
    for (size_t k = 0; k < width; ++k) {
      if (is_int[k] &&
          !written_as_its_number(cells_[checked_rows_ * width + k])) {
        odd_numbers_ = true;
        break;
      }
    }
  }
  return odd_numbers_;
}

void DataTable::end_block() { sort_ends_.push_back(rows_); }

void DataTable::replay_put_off_sorts(Workers* workers,
                                     size_t least_range_rows) {
  if (sort_ends_.empty()) return;
  RowSorter sorter(
      int_columns(),
      SortOptions{.workers = workers, .least_range_rows = least_range_rows});
  BlockEnds job{cells_, rows_, sorted_count_, sort_ends_,
                [this] { return may_have_equivalent_rows(); }};
  sorter.sort_block_ends(job);
  sorted_count_ = sort_ends_.back();
  sort_ends_.clear();
}

void DataTable::rendezes(Workers* workers, size_t least_range_rows) {
  end_block();
  replay_put_off_sorts(workers, least_range_rows);
}

size_t DataTable::maxkiv() const {
  const uint8_t* const is_int = sema_.int_columns().data();
  const size_t width = sema_.size();
  const Cell* const cells = cells_.data();
  return first_greatest(rows_, [&](size_t x, size_t y) {
    return row_less(cells + x * width, cells + y * width, width, is_int);
  });
}

void DataTable::adopt_sorted_rows(UninitVector<Cell> cells, size_t rows) {
  cells_ = std::move(cells);
  rows_ = sorted_count_ = rows;
  checked_rows_ = 0;
  sort_ends_.clear();
  odd_numbers_ = false;
}

void DataTable::drop_rows() {
  UninitVector<Cell>().swap(cells_);
  rows_ = sorted_count_ = checked_rows_ = 0;
  sort_ends_.clear();
  odd_numbers_ = false;
}

}  // namespace reljoin
