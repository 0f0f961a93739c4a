// A relation: a named table of text values with typed columns, its rows
// kept in the typed order, and the join of two relations.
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

#include "platform.h"

namespace reljoin {

// One value of a relation, 16 bytes. Texts of up to 12 bytes are held in the
// cell itself, so rows compare and move without touching other memory;
// longer texts point into storage that their relation keeps alive, with
// their first 4 bytes beside the length for quick comparisons.
class Cell {
 public:
  Cell() = default;
  // REQUIRES: a text longer than 12 bytes outlives the cell and its copies.
  explicit Cell(std::string_view text);

  size_t size() const { return size_; }
  // The text. For a short text the view points into this cell.
  std::string_view view() const {
    if (size_ <= kInline) return {bytes_, size_};
    return {pointer(), size_};
  }

  // A hash of the text: equal texts give equal hashes.
  uint64_t hash() const;

  // Byte-wise comparison: negative, zero or positive.
  int compare(const Cell& other) const;
  friend bool operator==(const Cell& a, const Cell& b);

 private:
  static constexpr size_t kInline = 12;
  const char* pointer() const {
    const char* p;
    std::memcpy(&p, bytes_ + 4, sizeof p);
    return p;
  }

  uint32_t size_ = 0;
  // The text itself (short), or its first 4 bytes and a pointer (long);
  // unused bytes are zero.
  char bytes_[kInline] = {};
};

class DataTable {
 public:
  using Row = std::vector<std::string>;
  // Column name to type name, in byte-wise order of the names: the name
  // order used by rows, printed headers and the join.
  using Sema = std::map<std::string, std::string>;

  DataTable() = default;
  explicit DataTable(std::string nev);

  std::string get_nev() const { return nev_; }
  void set_nev(std::string nev) { nev_ = std::move(nev); }

  Sema get_sema() const { return sema_; }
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
  // output gives; in particular equivalent rows end reversed.
  void rendezes();

  // Writes the table text: "Name(col type,...)" and one line per row.
  void print(TextOut& out) const;

  // Natural join on the shared column names, or the Cartesian product when
  // none is shared. The result is sorted and named "result"; neither input
  // changes.
  DataTable join(const DataTable& right) const;

  // --- Bulk access, for the input reader and for tests. ---

  size_t column_count() const { return sema_.size(); }
  size_t row_count() const { return rows_; }
  // Number of declarations in the latest header line.
  size_t declared_count() const { return declared_; }
  // Whether the latest header named some column twice.
  bool header_repeats_name() const { return declared_ != order_.size(); }
  // Whether `header` declares exactly this relation's set of column names.
  bool declares_same_columns(std::string_view header) const;

  // Keeps `storage` alive as long as this relation holds values in it.
  void keep(std::shared_ptr<const std::string> storage);
  // insert() for a data line already split into items. The items must
  // point into storage handed to keep().
  bool insert_items(std::span<const std::string_view> items);

  // Makes room for `rows` more rows.
  void reserve_rows(size_t rows);

  std::string_view value(size_t row, size_t column) const {
    return cells_[row * sema_.size() + column].view();
  }

 private:
  std::vector<uint8_t> int_columns() const;
  void keep_all(const DataTable& other);

  std::string nev_;
  Sema sema_;
  // Entry k: declared position of the k-th column (name order) in the
  // latest header line.
  std::vector<int32_t> order_;
  size_t declared_ = 0;
  // Rows, one after the other, each one value per column in name order.
  // Long values point into `storage_`, which is never written after it is
  // kept, so copies of a relation may share it.
  std::vector<Cell> cells_;
  size_t rows_ = 0;
  std::vector<std::shared_ptr<const std::string>> storage_;
};

}  // namespace reljoin

#endif  // RELJOIN_DATATABLE_H_
