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

// Append-only storage for long values. What it holds never moves, so
// several relations may share one arena and keep adding to it.
class TextArena {
 public:
  // Copies `text` behind its 4-byte length; returns the record's address,
  // which is aligned to 4. A text that was added before may get the same
  // record again. `stream` tells where the text comes from (a relation's
  // column): texts repeat in some columns and not in others. Throws
  // ValueTooLong for a text longer than kMaxValueBytes.
  const char* add(std::string_view text, size_t stream = 0);

 private:
  // Appends a new record.
  const char* append(std::string_view text);
  // The text of a record.
  static std::string_view text_of(const char* record);

  // Texts often repeat (names, words from a small set): the records of the
  // texts added so far, by hash, let a repeated text share its record, which
  // keeps the arena small enough to stay in the caches. A stream whose texts
  // seldom repeat stops looking them up; when no stream does, the table is
  // given up.
  struct Stream {
    size_t added = 0;
    size_t repeated = 0;
    bool sharing = true;
  };
  std::vector<Stream> streams_;
  size_t sharing_streams_ = 0;
  BigVector<const char*> known_;
  size_t known_count_ = 0;

  // Each chunk twice as long as the one before, up to a limit: a relation
  // with few long values takes little memory, one with many gets chunks
  // large enough for huge pages.
  std::vector<BigVector<char>> chunks_;
  char* free_ = nullptr;  // next free byte in the last chunk
  size_t left_ = 0;       // free bytes behind free_
};

// One value of a relation, 8 bytes. A text of up to 7 bytes is held in the
// cell itself, so rows compare and move without touching other memory; a
// longer text is a record in a TextArena that the relation keeps alive.
//
// Layout: a short text has the low bit of its first byte set, its length in
// the next three bits and its bytes in bytes 1 to 7 (unused bytes zero); a
// long text is the record's address, whose low bit is clear.
class Cell {
 public:
  Cell() : word_(1) {}
  // Texts of up to kShort bytes are held in the cell.
  static constexpr size_t kShort = 7;

  // Short texts are copied into the cell; long ones into `arena`, which
  // may be null when the text is short.
  // `stream` goes to TextArena::add().
  Cell(std::string_view text, TextArena* arena, size_t stream = 0);

  // The cell of a short text (size <= kShort) whose bytes lie in memory
  // that can be read for 8 bytes from `data` on. Faster than the
  // constructor: the cell is put together in a register, where storing it
  // byte by byte would stall its first read as a whole.
  static Cell short_text(const char* data, size_t size) {
    uint64_t bytes;
    std::memcpy(&bytes, data, 8);
    const uint64_t kept =
        size == kShort ? ~uint64_t{0} : (uint64_t{1} << (8 * (size + 1))) - 1;
    Cell cell;
    cell.word_ = ((bytes << 8) & kept) | (size << 1) | 1;
    return cell;
  }

  bool is_short() const { return (word_ & 1) != 0; }
  size_t size() const {
    if (is_short()) return (word_ & 0xff) >> 1;
    uint32_t size;
    std::memcpy(&size, record(), 4);
    return size;
  }
  // The text. For a short text the view points into this cell.
  std::string_view view() const {
    if (is_short()) return {bytes() + 1, size()};
    return {record() + 4, size()};
  }

  // Copies the text to `to` and returns the end of the copy. May write up
  // to kShort bytes beyond that end.
  char* copy_to(char* to) const {
    const size_t n = size();
    if (is_short()) {
      std::memcpy(to, bytes() + 1, kShort);  // fixed size: one move
    } else {
      std::memcpy(to, record() + 4, n);
    }
    return to + n;
  }

  // atoi32() of the text, with a quick way for short texts of digits after
  // an optional sign.
  int32_t number() const {
    if (is_short()) {
      uint64_t bytes = word() >> 8;
      size_t n = size();
      const uint32_t first = static_cast<uint32_t>(bytes & 0xff);
      const bool negative = first == '-';
      if (negative || first == '+') {
        bytes >>= 8;
        --n;
      }
      if (n > 0) {
        // The n characters as the last of eight, led by '0's, converted
        // all at once if they are all digits (seven at most: no overflow).
        const unsigned shift = static_cast<unsigned>(8 * (8 - n));
        const uint64_t chars =
            (bytes << shift) | (0x3030303030303030ull >> (8 * n));
        if ((((chars + 0x4646464646464646ull) |
              (chars - 0x3030303030303030ull)) &
             0x8080808080808080ull) == 0) {
          uint64_t v = chars - 0x3030303030303030ull;
          v = v * 10 + (v >> 8);
          v = ((v & 0x000000ff000000ffull) * (100 + (1000000ull << 32)) +
               ((v >> 16) & 0x000000ff000000ffull) * (1 + (10000ull << 32))) >>
              32;
          const int32_t value = static_cast<int32_t>(v);
          return negative ? -value : value;
        }
      }
    }
    return atoi32(view());
  }

  // Hints that the text of a long value is about to be read.
  void prefetch() const {
    // Without a branch, which would be hard to predict where long and short
    // values mix: a short value asks for its own cell instead.
    const uint64_t long_mask = (word() & 1) - 1;
    __builtin_prefetch(reinterpret_cast<const void*>(
        (word() & long_mask) |
        (reinterpret_cast<uintptr_t>(&word_) & ~long_mask)));
  }

  // A number whose order never contradicts the byte-wise order of the
  // texts: their first seven bytes, zero-padded, then the length, or 0xff
  // for a long text. Two short texts have equal keys only when they are
  // equal.
  uint64_t order_key() const {
    if (is_short()) return (__builtin_bswap64(word()) << 8) | size();
    uint64_t bytes;
    std::memcpy(&bytes, record() + 4, 8);  // a long text has 8 bytes or more
    return (__builtin_bswap64(bytes) & ~uint64_t{0xff}) | 0xff;
  }

  // A hash of the text: equal texts give equal hashes.
  uint64_t hash() const;
  // Byte-wise comparison: negative, zero or positive.
  int compare(const Cell& other) const;
  friend bool operator==(const Cell& a, const Cell& b);

 private:
  // The cell's bytes: a short text's length and bytes, as laid out above.
  const char* bytes() const { return reinterpret_cast<const char*>(&word_); }
  const char* record() const { return reinterpret_cast<const char*>(word_); }
  uint64_t word() const { return word_; }

  // A word rather than bytes: cells are copied and compared as one value,
  // and writes of them cannot alias other data, as writes of chars could.
  uint64_t word_;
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

  // join() of two relations that are not needed afterwards: their rows are
  // freed as soon as the result has copied its values, which lowers the
  // memory a chain of joins needs at once.
  static DataTable join_consuming(DataTable left, DataTable right);

  // --- Bulk access, for the input reader and for tests. ---

  size_t column_count() const { return sema_.size(); }
  size_t row_count() const { return rows_; }
  // Number of declarations in the latest header line.
  size_t declared_count() const { return declared_; }
  // Whether the latest header named some column twice.
  bool header_repeats_name() const { return declared_ != order_.size(); }
  // Whether `header` declares exactly this relation's set of column names.
  bool declares_same_columns(std::string_view header) const;

  // insert() for a data line already split into items; the items are
  // copied.
  bool insert_items(std::span<const std::string_view> items);

  // Reads data lines from the start of `text` for as long as they are
  // plain: not blank, no parenthesis, no empty item, and one value per
  // declared column, which is then the same as insert() of each line.
  // Appends their rows; returns how many bytes (whole lines with their line
  // ends) were read, and sets `lines` to the number of lines. The first
  // line that is not plain is left for the caller.
  size_t insert_plain_lines(std::string_view text, size_t& lines);

  // Makes room for `rows` more rows.
  void reserve_rows(size_t rows);

  std::string_view value(size_t row, size_t column) const {
    return cells_[row * sema_.size() + column].view();
  }

 private:
  std::vector<uint8_t> int_columns() const;
  // Whether some "int" value is not written as its number is (7 as 07,
  // +7, abc ...), so that rows with other texts can be equivalent. Checks
  // the rows not checked before.
  bool may_have_equivalent_rows();
  // Keeps the arenas that `other`'s long values live in.
  void keep_arenas_of(const DataTable& other);
  // The cell of a value of this relation in `column`; a long one goes to
  // its arena.
  Cell make_cell(std::string_view text, size_t column);
  // join(), calling `copied()` once the result no longer reads the inputs'
  // rows.
  template <class Copied>
  DataTable join_then(const DataTable& right, Copied copied) const;
  // Frees the rows, leaving a relation without rows.
  void drop_rows();

  std::string nev_;
  Sema sema_;
  // Entry k: declared position of the k-th column (name order) in the
  // latest header line.
  std::vector<int32_t> order_;
  size_t declared_ = 0;
  // Rows, one after the other, each one value per column in name order.
  BigVector<Cell> cells_;
  size_t rows_ = 0;
  // Rows [0, sorted_rows_) stand as the latest sort left them, under the
  // current column types.
  size_t sorted_rows_ = 0;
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
