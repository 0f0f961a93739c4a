// A relation: a named table of text values with typed columns, and the
// operations on it. The work is done elsewhere: values are held as cells
// (cell.h), the columns as a Sema (sema.h), the typed order is stated in
// order_rule.h and tie_rule.h and kept by RowSorter (row_sorter.h), the join
// is join.h's, the report section report.h's.
//
// A relation owns its rows. Views that it hands out (value(), cells())
// stay valid until its rows change (insert, put_attrib, rendezes, a join
// that consumes it) or it goes; the texts of long values live in arenas
// that every relation holding them keeps alive, copies and join results
// included.
#ifndef RELJOIN_DATATABLE_H_
#define RELJOIN_DATATABLE_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "platform.h"
#include "row_sorter.h"
#include "sema.h"

namespace reljoin {

class TextOut;  // text_out.h

class DataTable {
 public:
  using Row = std::vector<std::string>;
  // The column map: column name to type name, in byte-wise order of the
  // names, the name order used by rows, printed headers and the join. A
  // copy of the columns, which the relation holds as a Sema.
  using ColumnMap = std::map<std::string, std::string>;

  DataTable() = default;
  explicit DataTable(std::string nev);
  // A relation without rows whose columns are `sema`, declared in the order
  // that `declared` gives: entry k is the declared position of the k-th
  // column (name order). REQUIRES: one entry per column, each position
  // once.
  DataTable(std::string nev, Sema sema, std::vector<int32_t> declared);

  std::string get_nev() const { return nev_; }
  void set_nev(std::string nev) { nev_ = std::move(nev); }

  ColumnMap get_sema() const;
  const Sema& sema() const { return sema_; }
  // Copies of the rows in their current order, values in name order.
  std::vector<Row> get_table() const;

  // Sets the type of a column, adding the column if it is new. Existing
  // rows get an empty value in a new column, so every row keeps one value
  // per column.
  void put_attrib(std::string name, std::string type);

  // The column list "name type,name type" in name order; empty without
  // columns.
  std::string get_sema_str() const;

  // Declares the columns of a header line "Name(col type, ...)". Columns of
  // an earlier header stay; columns named again take the new type. The
  // declared order of this header decides how later data lines map to
  // columns.
  void sema_feltoltes(std::string line);

  // Appends one row from a data line whose values stand in declared order.
  // Returns false and stores nothing when the line does not give exactly
  // one value per declared column of the latest header, or when that header
  // named a column twice (then no line fits).
  bool insert(std::string line);

  // Typed less-than of two values: by value as signed 32-bit integers
  // (atoi32) when `type` is exactly "int", byte-wise otherwise.
  static bool kisebb(std::string_view a, std::string_view b,
                     std::string_view type);

  // Less-than of two rows of this relation: decided at the first column
  // whose texts differ, by kisebb(); equal numbers with different texts in
  // an "int" column make the rows equivalent.
  bool svkisebb(const Row& x, const Row& y) const;

  // Sorts the rows ascending by svkisebb(), in exactly the order that
  // repeatedly moving the first greatest remaining row to the front of the
  // output gives; in particular equivalent rows end reversed. The passes
  // over many rows run in ranges of at least `least_range_rows` rows on
  // `workers`, if given (RowSorter); the order is the same.
  void rendezes(Workers* workers = nullptr,
                size_t least_range_rows = tuning::kLeastRangeRows);

  // Ends a block of rows as rendezes() does, but puts the sort off:
  // rendezes() or a change of the columns replays the sorts put off, and
  // the rows then stand as a sort at every block end would have left them
  // (tie_rule.h, block_replay.h). Until then the rows stand in no defined
  // order.
  void end_block();

  // The position of the greatest row: the first row that no later row is
  // greater than by svkisebb(), which rendezes() takes first. row_count()
  // when there are no rows.
  size_t maxkiv() const;

  // Writes the table text: "Name(col type,...)" and one line per row.
  void print(TextOut& out) const;

  // Natural join on the shared column names, or the Cartesian product when
  // none is shared. The result is sorted and named "result"; neither input
  // changes.
  DataTable join(const DataTable& right) const;

  // join() of two relations that are not needed afterwards: their rows are
  // freed as soon as the result has copied its values, which lowers the
  // memory a chain of joins needs at once, and the result takes over the
  // left columns instead of copying them, so that a step of the chain costs
  // what it adds, not what the steps before built. Parts of the join may
  // run on `workers`.
  static DataTable join_consuming(DataTable left, DataTable right,
                                  Workers& workers);
  // join_consuming() that builds a key index of at least `least_index_rows`
  // right rows on the workers (join.h), for tests of that build on small
  // relations.
  static DataTable join_consuming(DataTable left, DataTable right,
                                  Workers& workers, size_t least_index_rows);

  // --- Bulk access, for the input reader and for tests. ---

  size_t column_count() const { return sema_.size(); }
  size_t row_count() const { return rows_; }
  // Number of declarations in the latest header line.
  size_t declared_count() const { return declared_; }
  // Whether the latest header named some column twice.
  bool header_repeats_name() const {
    return declared_ != declared_position_.size();
  }
  // Whether `header` declares exactly this relation's set of column names.
  bool declares_same_columns(std::string_view header) const;

  // insert() for a data line already split into items; the items are
  // copied.
  bool insert_items(std::span<const std::string_view> items);

  // The declared position of column `column` (name order) in the latest
  // header line.
  size_t declared_position(size_t column) const {
    return static_cast<size_t>(declared_position_[column]);
  }
  // The cell of a value of this relation in `column`; a long one goes to
  // its arena.
  Cell make_cell(std::string_view text, size_t column);
  // Appends a row of one cell per column (name order), made by make_cell()
  // or, for a short text, Cell::short_text().
  void append_row(const Cell* row) {
    check_row_count(rows_ + 1);
    // One cell at a time: the room is mostly reserved, and this stays
    // small enough to be inlined into the reader's loop.
    for (const Cell* cell = row; cell < row + sema_.size(); ++cell) {
      cells_.push_back(*cell);
    }
    ++rows_;
  }

  // Makes room for `rows` more rows.
  void reserve_rows(size_t rows);
  // Appends `rows` rows whose cells are not written yet, and returns the
  // first cell of the first of them: the caller writes one cell per column
  // (name order) of each, as for append_row(), before the rows are used.
  // Their memory is first touched by whoever writes it.
  Cell* add_unwritten_rows(size_t rows);
  // Drops the rows from row `rows` on. REQUIRES: they are rows that
  // add_unwritten_rows() added, and no other change came after.
  void truncate_rows(size_t rows);
  // The arena that make_cell() puts long values in.
  const std::shared_ptr<TextArena>& own_arena() {
    if (!arena_) arena_ = std::make_shared<TextArena>();
    return arena_;
  }
  // Keeps `arena` alive with the relation: long values of rows written by
  // the caller live in it.
  void keep_arena(std::shared_ptr<const TextArena> arena) {
    kept_.push_back(std::move(arena));
  }

  std::string_view value(size_t row, size_t column) const {
    return cells_[row * sema_.size() + column].view();
  }
  // The rows' cells, one row after the other, each in name order.
  const Cell* cells() const { return cells_.data(); }
  // Whether each column (name order) has the type "int".
  std::vector<uint8_t> int_columns() const;

  // --- For the join, which builds its result from its inputs' cells. ---

  // Keeps the arenas that `other`'s long values live in, so that cells
  // copied from `other` stay valid here.
  void keep_arenas_of(const DataTable& other);
  // keep_arenas_of() for an `other` that is not needed afterwards: its
  // arenas are moved here, without a look for arenas kept already (an arena
  // kept twice is only kept alive twice). `other` keeps no arena then.
  void take_arenas_of(DataTable& other);
  // Moves the columns out, leaving a relation without columns and rows.
  Sema take_sema();
  // Takes `rows` rows of cells as the relation's rows. REQUIRES: one cell
  // per column a row, rows in the typed order, long values in arenas that
  // this relation keeps.
  void adopt_sorted_rows(UninitVector<Cell> cells, size_t rows);
  // Frees the rows, leaving a relation without rows.
  void drop_rows();

 private:
  // Whether some "int" value is not written as its number is (7 as 07,
  // +7, abc ...), so that rows with other texts can be equivalent. Checks
  // the rows not checked before.
  bool may_have_equivalent_rows();
  // Puts rows [0, sort_ends_.back()) in the order that the sorts put off
  // at sort_ends_ would have given them, if there are any (RowSorter's
  // sort_block_ends); the sorts run as rendezes() says.
  void replay_put_off_sorts(Workers* workers = nullptr,
                            size_t least_range_rows = tuning::kLeastRangeRows);

  std::string nev_;
  Sema sema_;
  // Entry k: declared position of the k-th column (name order) in the
  // latest header line.
  std::vector<int32_t> declared_position_;
  size_t declared_ = 0;
  // Rows, one after the other, each one value per column in name order.
  UninitVector<Cell> cells_;
  size_t rows_ = 0;
  // Rows [0, sorted_count_) stand as the latest sort left them, under the
  // current column types.
  size_t sorted_count_ = 0;
  // The sorts that end_block() put off, each as the number of rows it
  // sorts, in the order they were due, under the current column types. A
  // count repeats for a block without rows: a sort then is still due.
  std::vector<size_t> sort_ends_;
  // Rows [0, checked_rows_) were checked for odd numbers; odd_numbers_ tells
  // whether one was found. Both under the current column types.
  size_t checked_rows_ = 0;
  bool odd_numbers_ = false;
  // Where the long values of inserted rows go; copies share it.
  std::shared_ptr<TextArena> arena_;
  // Other arenas that long values of this relation live in (from joins).
  std::vector<std::shared_ptr<const TextArena>> kept_;
};

}  // namespace reljoin

#endif  // RELJOIN_DATATABLE_H_
