// How a value is held: 8-byte cells, the arena of long texts, row ids.
//
// A Cell is a value: copying it copies a short text, or the address of a
// long one. The view of a short text points into the cell itself, so it is
// valid while that cell is; the view of a long text points into its
// TextArena, which never moves or frees a record while it lives. Whoever
// keeps cells keeps their arenas alive (DataTable does).
#ifndef RELJOIN_CELL_H_
#define RELJOIN_CELL_H_

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "big_memory.h"
#include "number.h"
#include "platform.h"

namespace reljoin {

// Row numbers are held as 32 bits; a relation beyond that could not be held
// in memory anyway.
using RowId = uint32_t;

inline void check_row_count(size_t rows) {
  if (rows > std::numeric_limits<RowId>::max()) throw std::bad_alloc();
}

// a * b, or bad_alloc when it does not fit.
inline size_t checked_product(size_t a, size_t b) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a) {
    throw std::bad_alloc();
  }
  return a * b;
}

// Append-only storage for long values. What it holds never moves, so
// several relations may share one arena and keep adding to it.
class TextArena {
 public:
  TextArena() = default;
  // An arena whose chunks stay at most `largest_chunk` bytes long (a long
  // text still gets a chunk of its own size): one of several that fill at
  // once, whose unused ends add up.
  explicit TextArena(size_t largest_chunk) : largest_chunk_(largest_chunk) {}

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
  UninitVector<const char*> known_;
  size_t known_count_ = 0;

  // Each chunk twice as long as the one before, up to a limit: a relation
  // with few long values takes little memory, one with many gets chunks
  // large enough for huge pages.
  std::vector<UninitVector<char>> chunks_;
  size_t largest_chunk_ = size_t{4} << 20;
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

  // Copies the text to `to` and returns the end of the copy. May write
  // the kShort + 1 bytes from `to` on, beyond that end.
  char* copy_to(char* to) const {
    if (is_short()) {
      // The text's bytes, then zeros, as one word: one store. The size is
      // read before it: after a store through a char pointer the compiler
      // would read the cell again.
      const size_t n = size();
      const uint64_t text = word_ >> 8;
      std::memcpy(to, &text, sizeof text);
      return to + n;
    }
    const size_t n = size();
    std::memcpy(to, record() + 4, n);
    return to + n;
  }

  // atoi32() of the text (number.h), with a quick way for short texts of
  // digits after an optional sign; CellTest.NumberAndOrderKeyAgreeWithTheText
  // holds it to atoi32.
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
  // equal. CellTest.NumberAndOrderKeyAgreeWithTheText holds it to that.
  uint64_t order_key() const {
    if (is_short()) return (__builtin_bswap64(word()) << 8) | size();
    uint64_t bytes;
    std::memcpy(&bytes, record() + 4, 8);  // a long text has 8 bytes or more
    return (__builtin_bswap64(bytes) & ~uint64_t{0xff}) | 0xff;
  }

  // A keyed hash of the text (hash.h): equal texts give equal hashes.
  uint64_t hash() const;
  // Byte-wise comparison: negative, zero or positive.
  int compare(const Cell& other) const;
  // Equal texts. Inline: most pairs compared are told apart, or found
  // equal, by their words alone.
  friend bool operator==(const Cell& a, const Cell& b) {
    if (a.word() == b.word()) return true;  // same short text, or same record
    if (a.is_short() || b.is_short()) return false;  // lengths differ
    return long_texts_equal(a, b);
  }

 private:
  // The cell's bytes: a short text's length and bytes, as laid out above.
  const char* bytes() const { return reinterpret_cast<const char*>(&word_); }
  const char* record() const { return reinterpret_cast<const char*>(word_); }
  uint64_t word() const { return word_; }
  // Whether two long texts in different records are equal.
  static bool long_texts_equal(const Cell& a, const Cell& b);

  // A word rather than bytes: cells are copied and compared as one value,
  // and writes of them cannot alias other data, as writes of chars could.
  uint64_t word_;
};

// The number of a cell's text, for the order of values (order_rule.h).
inline int32_t number_of(const Cell& cell) { return cell.number(); }

// written_as_its_number() (number.h) of a cell's text; a short text is
// looked at in place, all its bytes at once.
// CellTest.WrittenAsItsNumberAsThePrintedNumber holds it to the rule.
inline bool written_as_its_number(const Cell& cell) {
  if (!cell.is_short()) return written_as_its_number(cell.view());
  uint64_t word;
  std::memcpy(&word, &cell, sizeof word);
  // The text's bytes, the first lowest; a short one holds at most seven, so
  // a sign and digits are a number within range.
  uint64_t bytes = word >> 8;
  size_t digits = cell.size();
  if ((bytes & 0xff) == '-') {
    bytes >>= 8;
    --digits;
  }
  if (digits == 0) return false;
  // No leading zero, but for "0" itself ("-0" is 0 too).
  if ((bytes & 0xff) == '0') return cell.size() == 1;
  // The digits as the last of eight characters, led by '0's: all of them
  // digits when no byte is above '9' or below '0'.
  const uint64_t chars =
      (bytes << (8 * (8 - digits))) | (0x3030303030303030ull >> (8 * digits));
  return (((chars + 0x4646464646464646ull) | (chars - 0x3030303030303030ull)) &
          0x8080808080808080ull) == 0;
}

}  // namespace reljoin

#endif  // RELJOIN_CELL_H_
