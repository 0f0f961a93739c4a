// The entries that the sort orders, and the keys it gives them.
#ifndef RELJOIN_SORT_ENTRY_H_
#define RELJOIN_SORT_ENTRY_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "big_memory.h"
#include "cell.h"

namespace reljoin {

// A row to sort: its key in the high 32 bits, its row number in the low 32
// bits. Keys order rows as far as they can tell.
using SortEntry = uint64_t;
constexpr uint32_t key_of(SortEntry e) {
  return static_cast<uint32_t>(e >> 32);
}
constexpr RowId row_of(SortEntry e) { return static_cast<RowId>(e); }
// The entry with its key kept and its row number set to `row`.
constexpr SortEntry with_row(SortEntry e, size_t row) {
  return (e & ~uint64_t{0xffffffff}) | row;
}

// Rows of `width` cells that stand one after the other at `cells`.
struct RowCells {
  const Cell* cells;
  size_t width;

  const Cell& cell(RowId r, size_t k) const {
    return cells[size_t{r} * width + k];
  }
  const Cell& operator()(RowId r, size_t k) const { return cell(r, k); }
};

// The first `bytes` bytes of a text (at most 8) as a big-endian number,
// padded with zeros: comparing these numbers never contradicts byte-wise
// order of the texts (order_rule.h); RendezesTest.MatchesSelectionSort*
// hold the sort to that.
inline uint64_t text_prefix(std::string_view text, size_t bytes) {
  unsigned char buffer[8] = {};
  if (!text.empty()) {
    std::memcpy(buffer, text.data(), std::min(text.size(), bytes));
  }
  uint64_t key = 0;
  for (size_t i = 0; i < bytes; ++i) key = (key << 8) | buffer[i];
  return key;
}

// Makes `v` `n` elements long, new ones unwritten, in a block of just
// that size where its own is too small.
template <class T>
void set_size(UninitVector<T>& v, size_t n) {
  if (v.capacity() < n) {
    UninitVector<T>().swap(v);
    v.reserve(n);
  }
  v.resize(n);
}

}  // namespace reljoin

#endif  // RELJOIN_SORT_ENTRY_H_
