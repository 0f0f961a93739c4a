#include "datatable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <span>
#include <unordered_set>

#include "text.h"
#include "value_size.h"

namespace reljoin {

namespace {

constexpr std::string_view kIntType = "int";

// Row numbers are held as 32 bits; a relation beyond that could not be held
// in memory anyway.
using RowId = uint32_t;

void check_row_count(size_t rows) {
  if (rows > std::numeric_limits<RowId>::max()) throw std::bad_alloc();
}

// a * b, or bad_alloc when it does not fit.
size_t checked_product(size_t a, size_t b) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a) {
    throw std::bad_alloc();
  }
  return a * b;
}

// The first `bytes` bytes of a text (at most 8) as a big-endian number,
// padded with zeros: comparing these numbers never contradicts byte-wise
// order of the texts.
uint64_t text_prefix(std::string_view text, size_t bytes) {
  unsigned char buffer[8] = {};
  if (!text.empty()) {
    std::memcpy(buffer, text.data(), std::min(text.size(), bytes));
  }
  uint64_t key = 0;
  for (size_t i = 0; i < bytes; ++i) key = (key << 8) | buffer[i];
  return key;
}

// A row to sort: its key in the high 32 bits, its row number in the low 32
// bits. Keys order rows as far as they can tell.
using SortEntry = uint64_t;
constexpr uint32_t key_of(SortEntry e) {
  return static_cast<uint32_t>(e >> 32);
}
constexpr RowId row_of(SortEntry e) { return static_cast<RowId>(e); }

// Stable LSD radix sort of [first, last) by key, one byte a pass, with
// `buffer` (as long as the range) as scratch space; a pass whose byte is the
// same in every key is skipped.
void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer) {
  const size_t n = static_cast<size_t>(last - first);
  size_t counts[4][256] = {};
  for (const SortEntry* e = first; e < last; ++e) {
    for (int b = 0; b < 4; ++b) ++counts[b][(*e >> (32 + 8 * b)) & 0xff];
  }
  SortEntry* from = first;
  SortEntry* to = buffer;
  for (int b = 0; b < 4; ++b) {
    const int shift = 32 + 8 * b;
    size_t* count = counts[b];
    if (count[(from[0] >> shift) & 0xff] == n) continue;
    size_t offset = 0;
    for (int d = 0; d < 256; ++d) {
      const size_t c = count[d];
      count[d] = offset;
      offset += c;
    }
    for (size_t i = 0; i < n; ++i)
      to[count[(from[i] >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

// Refined order of two values: in an "int" column by number and then by
// text, elsewhere by text. Negative, zero or positive.
int compare_values(const Cell& x, const Cell& y, bool as_int) {
  if (as_int) {
    const int32_t u = x.number();
    const int32_t v = y.number();
    if (u != v) return u < v ? -1 : 1;
  }
  return x.compare(y);
}

// Refined order of two rows of a relation whose columns are "int" where
// `is_int` says.
int compare_rows(const Cell* x, const Cell* y,
                 const std::vector<uint8_t>& is_int) {
  for (size_t k = 0; k < is_int.size(); ++k) {
    if (const int c = compare_values(x[k], y[k], is_int[k]); c != 0) return c;
  }
  return 0;
}

// The rows of a relation by the texts of their key columns, for the
// natural join: each distinct key leads to its first row, and every row to
// the next row with its key, in stored order.
class KeyIndex {
 public:
  static constexpr RowId kNone = std::numeric_limits<RowId>::max();

  // Indexes `rows` rows of `width` values starting at `cells`, keyed by the
  // values at `keys`. The cells must outlive the index.
  KeyIndex(const Cell* cells, size_t width, size_t rows,
           const std::vector<size_t>& keys)
      : cells_(cells), width_(width), keys_(keys), next_(rows) {
    // At most about 60 % of the slots in use: short probes, in a table
    // small enough for large relations.
    size_t capacity = 16;
    while (capacity < rows + rows / 2 + rows / 8) capacity <<= 1;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{0, kNone});
    // From the last row to the first, each row goes in front of its key's
    // chain, so chains run in stored order.
    for (size_t r = rows; r-- > 0;) {
      if (r >= kAhead) prefetch(hash(cells + (r - kAhead) * width, keys));
      const Cell* row = cells + r * width;
      const uint64_t h = hash(row, keys);
      size_t slot = h & mask_;
      while (slots_[slot].first != kNone &&
             !(slots_[slot].tag == tag(h) &&
               same_as(row, keys, slots_[slot].first))) {
        slot = (slot + 1) & mask_;
      }
      next_[r] = slots_[slot].first;
      slots_[slot] = Slot{tag(h), static_cast<RowId>(r)};
    }
  }

  // The first indexed row whose key values equal those at `keys` of `row`,
  // or kNone.
  RowId find(const Cell* row, const std::vector<size_t>& keys) const {
    return find(row, keys, hash(row, keys));
  }
  // find() for a key whose hash() is known.
  RowId find(const Cell* row, const std::vector<size_t>& keys,
             uint64_t h) const {
    for (size_t slot = h & mask_; slots_[slot].first != kNone;
         slot = (slot + 1) & mask_) {
      const Slot& s = slots_[slot];
      if (s.tag == tag(h) && same_as(row, keys, s.first)) return s.first;
    }
    return kNone;
  }

  // The next indexed row with the key of row `r`, or kNone.
  RowId next(RowId r) const { return next_[r]; }

  // Hints that find() will soon look for the key of `row`: random reads of
  // the slots overlap when issued some rows ahead.
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  // The next step after prefetch(): hints at the indexed row that the key's
  // slot names, if any.
  void prefetch_row(uint64_t h) const {
    const RowId first = slots_[h & mask_].first;
    if (first != kNone) __builtin_prefetch(cells_ + size_t{first} * width_);
  }
  static constexpr size_t kAhead = 16;

  // The hash of the key values at `keys` of `row`.
  static uint64_t hash(const Cell* row, const std::vector<size_t>& keys) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (size_t k : keys) {
      h ^= row[k].hash() + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return h * 0xbf58476d1ce4e5b9ull;
  }

 private:
  struct Slot {
    uint32_t tag;  // high bits of the key's hash
    RowId first;   // the key's first row, or kNone for a free slot
  };

  static uint32_t tag(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

  // Whether `row`'s values at `keys` equal indexed row `r`'s key values.
  bool same_as(const Cell* row, const std::vector<size_t>& keys,
               RowId r) const {
    const Cell* other = cells_ + size_t{r} * width_;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (row[keys[i]] != other[keys_[i]]) return false;
    }
    return true;
  }

  const Cell* cells_;
  size_t width_;
  const std::vector<size_t>& keys_;
  size_t mask_ = 0;
  BigVector<Slot> slots_;
  BigVector<RowId> next_;
};

// Rearranges `n` rows of `width` values in place so that row i becomes the
// row that stood at perm[i], moving each row once by following the
// permutation's cycles; `perm` ends as the identity. Fast when rows move
// only a short way, as they do in the last step of the sort.
void permute_in_place(Cell* rows, size_t width, BigVector<SortEntry>& perm) {
  std::vector<Cell> held(width);
  for (size_t i = 0; i < perm.size(); ++i) {
    if (row_of(perm[i]) == i) continue;
    std::copy_n(rows + i * width, width, held.begin());
    size_t to = i;
    for (;;) {
      const size_t from = row_of(perm[to]);
      perm[to] = to;
      if (from == i) break;
      std::copy_n(rows + from * width, width, rows + to * width);
      to = from;
    }
    std::copy_n(held.begin(), width, rows + to * width);
  }
}

// The rows in the order of repeated selection of the first greatest row,
// computed in O(n log n) plus the work for clusters (below).
//
// Rows are compared column by column. Where two rows first differ in text,
// a text column orders them byte-wise and an "int" column by value; in an
// "int" column equal values with different texts make the rows
// equivalent. Without such values this is a strict weak order whose only
// ties are identical rows, and the selection puts ties in the reverse of
// their current order: a stable sort of the reversed rows.
//
// With such values, call the rows that agree on columns 0..k-1 and hold one
// number in "int" column k a cluster at column k, and the rows of a
// cluster with one text at k a group. Groups of one cluster are mutually
// equivalent, so the selection interleaves them: walking the cluster in
// current order, the first row not yet taken names a group, whose greatest
// remaining row goes in front of what was built so far. Clusters are
// resolved from the last column to the first, each within the range that
// the refined order (by value, then text) gives it.
//
// `source(r, k)` gives row r's value in column k; rows are numbered in their
// current order. Once the rows are copied, `source` is no longer read and
// `release()` is called, so that the caller can free them. Returns the
// values of the sorted rows, one row after the other.
template <class CellOf, class Release>
BigVector<Cell> sorted_rows(size_t n, const std::vector<uint8_t>& is_int,
                            CellOf source, Release release) {
  const size_t width = is_int.size();
  check_row_count(n);
  if (width == 0) return {};
  const bool any_int =
      std::find(is_int.begin(), is_int.end(), 1) != is_int.end();

  // Rows that are in order already, each one after the one before or equal
  // to it in every text, stay as they are: no row is equivalent to another
  // that it differs from, so the selection keeps their order, and identical
  // rows look the same in any order. A join's rows often come this way.
  auto in_order = [&] {
    for (size_t r = 1; r < n; ++r) {
      for (size_t k = 0; k < width; ++k) {
        const Cell& x = source(static_cast<RowId>(r - 1), k);
        const Cell& y = source(static_cast<RowId>(r), k);
        if (x == y) continue;
        if (is_int[k] ? x.number() >= y.number() : x.compare(y) > 0) {
          return false;
        }
        break;
      }
    }
    return true;
  };
  if (in_order()) {
    BigVector<Cell> rows;
    rows.reserve(checked_product(n, width));
    for (size_t r = 0; r < n; ++r) {
      for (size_t k = 0; k < width; ++k) {
        rows.push_back(source(static_cast<RowId>(r), k));
      }
    }
    release();
    return rows;
  }

  // Sort by the refined order, identical rows in reverse of their current
  // order, a part of the rows at a time: every range of rows that agree so
  // far is radix-sorted by a 32-bit key made of the next part (a column's
  // number, or the next four bytes of its text), and the runs of equal keys
  // go on with the part after. Small ranges, and texts that agree on a long
  // start, are sorted by comparing rows.
  //
  // The rows lie anywhere in memory, and reading them in sorted order would
  // miss the cache at every row. So the first pass (all rows, by the first
  // column) reads them where they are, and then they are copied into
  // `rows` in its order: every later step reads one range of neighbouring
  // rows, and the last step moves rows only within their ranges. A range's
  // rows stay in their current order there, since the radix sort is stable.
  constexpr size_t kSmallRange = 32;
  constexpr size_t kLongPrefix = 64;
  struct Range {
    size_t begin, end;
    size_t column;
    size_t offset;  // text bytes of `column` known equal
    bool text;      // an "int" column's numbers are known equal
  };
  BigVector<SortEntry> entries(n);
  for (size_t r = 0; r < n; ++r) entries[r] = r;
  BigVector<SortEntry> buffer;

  // Sets the keys of the entries in [first, last) for `range`, reading the
  // rows through `cell`.
  auto set_keys = [&](SortEntry* first, SortEntry* last, const Range& range,
                      auto&& cell) {
    const size_t k = range.column;
    const bool by_number = is_int[k] && !range.text;
    for (SortEntry* e = first; e < last; ++e) {
      // Ask for a cell some entries ahead, and for a long text a little
      // later, so that the cache misses overlap.
      if (last - e > 16) __builtin_prefetch(&cell(row_of(e[16]), k));
      if (last - e > 8) cell(row_of(e[8]), k).prefetch();
      const Cell& c = cell(row_of(*e), k);
      const uint32_t key =
          by_number
              ? static_cast<uint32_t>(c.number()) ^ 0x80000000u
              : static_cast<uint32_t>(text_prefix(
                    c.view().substr(std::min(range.offset, c.size())), 4));
      *e = (uint64_t{key} << 32) | row_of(*e);
    }
  };

  const Range all{0, n, 0, 0, false};
  const bool first_pass = n >= kSmallRange;
  if (first_pass) {
    buffer = BigVector<SortEntry>(n);
    set_keys(entries.data(), entries.data() + n, all, source);
    radix_sort(entries.data(), entries.data() + n, buffer.data());
    BigVector<SortEntry>().swap(buffer);
  }
  BigVector<Cell> rows;
  rows.reserve(checked_product(n, width));
  {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) {
        for (size_t k = 0; k < width; ++k) {
          __builtin_prefetch(&source(row_of(entries[i + kAhead]), k));
        }
      }
      for (size_t k = 0; k < width; ++k) {
        rows.push_back(source(row_of(entries[i]), k));
      }
      entries[i] = (entries[i] & ~uint64_t{0xffffffff}) | i;
    }
  }
  release();
  auto cell = [&rows, width](RowId r, size_t k) -> const Cell& {
    return rows[size_t{r} * width + k];
  };

  // Refined order of rows that agree on the columns before `k`: by number
  // and then by text in "int" columns, by text elsewhere; it never ties rows
  // that differ. `numbers_equal`: their numbers in column k are known equal.
  auto compare_from = [&](RowId a, RowId b, size_t k, bool numbers_equal) {
    for (; k < width; ++k, numbers_equal = false) {
      const Cell& x = cell(a, k);
      const Cell& y = cell(b, k);
      if (const int c = compare_values(x, y, is_int[k] && !numbers_equal);
          c != 0) {
        return c;
      }
    }
    return 0;
  };
  // The first column from `k` on at which two such rows' texts differ, and
  // whether it is a joint: an "int" column where the numbers are equal.
  auto first_difference = [&](RowId a, RowId b, size_t k, bool numbers_equal,
                              bool& joint) {
    for (; k < width; ++k, numbers_equal = false) {
      const Cell& x = cell(a, k);
      const Cell& y = cell(b, k);
      if (x != y) {
        joint = is_int[k] && (numbers_equal || x.number() == y.number());
        return k;
      }
    }
    joint = false;
    return width;
  };

  // Where "int" columns exist, lcp[i] records the first column at which the
  // rows at i-1 and i differ, with kJoint set where that column is a joint
  // whose cluster is not resolved yet, and joints[k] counts those in column
  // k.
  constexpr uint32_t kJoint = uint32_t{1} << 31;
  BigVector<uint32_t> lcp(any_int ? n : 0);
  std::vector<size_t> joints(width, 0);
  auto boundary = [&](const SortEntry* at, size_t column, bool joint) {
    if (!any_int) return;
    lcp[static_cast<size_t>(at - entries.data())] =
        static_cast<uint32_t>(column) | (joint ? kJoint : 0);
    if (joint) ++joints[column];
  };
  if (any_int && n > 0) lcp[0] = 0;

  // Scratch space for one cluster, grown to the largest cluster met.
  std::vector<RowId> members;
  std::vector<uint32_t> group_of, group_end, by_position;
  std::vector<uint8_t> taken;
  // Interleaves the groups of the cluster of `m` rows at `cluster`, whose
  // entry i begins a new group where starts[i] == group_start, and which
  // were the rows first..first+m-1 if it keeps its rows.
  auto interleave = [&](SortEntry* cluster, size_t m, const uint32_t* starts,
                        uint32_t group_start, size_t first) {
    if (members.size() < m) {
      members.resize(m);
      group_of.resize(m);
      group_end.resize(m);
      by_position.resize(m);
      taken.resize(m);
    }
    RowId* const member = members.data();
    uint32_t* const group = group_of.data();
    uint32_t* const group_rest = group_end.data();  // one past each group
    uint32_t* const position = by_position.data();
    uint8_t* const is_taken = taken.data();
    RowId lowest = std::numeric_limits<RowId>::max(), highest = 0;
    uint32_t groups = 0;
    for (size_t i = 0; i < m; ++i) {
      const RowId row = row_of(cluster[i]);
      member[i] = row;
      lowest = std::min(lowest, row);
      highest = std::max(highest, row);
      if (i > 0 && starts[i] == group_start) {
        group_rest[groups++] = static_cast<uint32_t>(i);
      }
      group[i] = groups;
      is_taken[i] = 0;
    }
    group_rest[groups] = static_cast<uint32_t>(m);
    // The cluster's members in current order. Mostly they are the rows
    // first..first+m-1 (a range keeps its rows), which places them
    // directly.
    if (lowest == first && highest == first + m - 1) {
      for (size_t i = 0; i < m; ++i) {
        position[member[i] - first] = static_cast<uint32_t>(i);
      }
    } else {
      std::iota(position, position + m, 0u);
      std::sort(position, position + m,
                [&](uint32_t a, uint32_t b) { return member[a] < member[b]; });
    }
    size_t next = 0;
    SortEntry* out = cluster + m;
    for (size_t step = 0; step < m; ++step) {
      while (is_taken[position[next]]) ++next;
      const uint32_t take = --group_rest[group[position[next]]];
      is_taken[take] = 1;
      *--out = member[take];
    }
  };
  // Resolves the clusters at column k within [from, to), which must hold
  // whole clusters, and whose clusters at later columns are resolved.
  auto resolve = [&](size_t k, size_t from, size_t to) {
    const uint32_t* const starts = lcp.data();
    const uint32_t group_start = static_cast<uint32_t>(k) | kJoint;
    size_t start = from;
    while (start < to) {
      // Extend the cluster that begins at `start`: the next row differs
      // after column k, or at k with the same number.
      size_t end = start + 1;
      bool several_groups = false;
      while (end < to &&
             ((starts[end] & ~kJoint) > k || starts[end] == group_start)) {
        several_groups |= starts[end] == group_start;
        ++end;
      }
      if (several_groups) {
        interleave(entries.data() + start, end - start, starts + start,
                   group_start, start);
      }
      start = end;
    }
  };
  // Resolves the clusters that a range sorted as a whole holds whole: those
  // at the columns after its own, and at its own column unless the range
  // is only a part of its rows with one number (texts keyed from an
  // offset). They are resolved at once, while the rows are in the caches;
  // the other clusters wait for the end, when every range is sorted.
  std::vector<size_t> inner_columns;
  auto resolve_inside = [&](const Range& range) {
    const size_t from = range.begin, to = range.end;
    const size_t first_whole = range.column + (range.offset > 0 ? 1 : 0);
    uint32_t* const at = lcp.data();
    auto inner_joint = [&](size_t i) {
      return (at[i] & kJoint) && (at[i] & ~kJoint) >= first_whole;
    };
    // Mostly the joints are all in one column.
    size_t lowest = width, highest = 0;
    for (size_t i = from + 1; i < to; ++i) {
      if (inner_joint(i)) {
        lowest = std::min<size_t>(lowest, at[i] & ~kJoint);
        highest = std::max<size_t>(highest, at[i] & ~kJoint);
      }
    }
    if (lowest == width) return;
    if (lowest == highest) {
      resolve(lowest, from, to);
    } else {
      inner_columns.clear();
      for (size_t i = from + 1; i < to; ++i) {
        if (inner_joint(i)) inner_columns.push_back(at[i] & ~kJoint);
      }
      std::sort(inner_columns.begin(), inner_columns.end(),
                std::greater<size_t>());
      inner_columns.erase(
          std::unique(inner_columns.begin(), inner_columns.end()),
          inner_columns.end());
      for (const size_t k : inner_columns) resolve(k, from, to);
    }
    for (size_t i = from + 1; i < to; ++i) {
      if (inner_joint(i)) {
        at[i] &= ~kJoint;
        --joints[at[i]];
      }
    }
  };

  // Sorts a range that needs no radix pass: identical rows, a small range
  // or texts that agree on a long start. Returns false for other ranges.
  struct Keyed {
    uint64_t key;
    RowId row;
  };
  std::vector<Keyed> keyed;
  auto finish = [&](const Range& range) {
    SortEntry* const first = entries.data() + range.begin;
    SortEntry* const last = entries.data() + range.end;
    const size_t k = range.column;
    if (k == width) {
      std::reverse(first, last);  // identical rows: the latest first
      for (SortEntry* e = first + 1; e < last; ++e) boundary(e, width, false);
      return true;
    }
    if (range.end - range.begin >= kSmallRange && range.offset <= kLongPrefix) {
      return false;
    }
    const bool numbers_equal = is_int[k] && range.text;
    if (range.offset != 0) {
      // The texts agree on their first `offset` bytes, which a key read
      // from their start cannot tell apart: compare the rows.
      std::sort(first, last, [&](SortEntry a, SortEntry b) {
        const int c = compare_from(row_of(a), row_of(b), k, numbers_equal);
        return c != 0 ? c < 0 : row_of(a) > row_of(b);
      });
      if (any_int) {
        for (SortEntry* e = first + 1; e < last; ++e) {
          bool joint;
          const size_t at = first_difference(row_of(e[-1]), row_of(*e), k,
                                             numbers_equal, joint);
          boundary(e, at, joint);
        }
        resolve_inside(range);
      }
      return true;
    }
    // Each row gets a key for column k, read once: its number, or its
    // text's order key. Different keys decide; equal keys mean equal
    // numbers, equal short texts, or long texts with the same start.
    const bool by_number = is_int[k] && !numbers_equal;
    keyed.clear();
    for (const SortEntry* e = first; e < last; ++e) {
      const Cell& c = cell(row_of(*e), k);
      keyed.push_back(
          {by_number ? uint64_t{static_cast<uint32_t>(c.number() ^ INT32_MIN)}
                     : c.order_key(),
           row_of(*e)});
    }
    // Where keys are equal, the comparison goes on from here.
    auto tie = [&](RowId a, RowId b) {
      if (by_number) return compare_from(a, b, k, true);
      if (cell(a, k).is_short()) return compare_from(a, b, k + 1, false);
      return compare_from(a, b, k, numbers_equal);
    };
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.key != b.key) return a.key < b.key;
      const int c = tie(a.row, b.row);
      return c != 0 ? c < 0 : a.row > b.row;
    });
    for (size_t i = 0; i < keyed.size(); ++i) first[i] = keyed[i].row;
    if (any_int) {
      for (size_t i = 1; i < keyed.size(); ++i) {
        if (keyed[i].key != keyed[i - 1].key) {
          // Different numbers, or different texts: a joint in an "int"
          // column, whose numbers are then known equal.
          boundary(first + i, k, !by_number && is_int[k]);
        } else {
          bool joint;
          const size_t at = first_difference(keyed[i - 1].row, keyed[i].row, k,
                                             numbers_equal, joint);
          boundary(first + i, at, joint);
        }
      }
      resolve_inside(range);
    }
    return true;
  };
  // The ranges that wait for a radix pass.
  std::vector<Range> ranges;
  auto add = [&](const Range& range) {
    if (!finish(range)) ranges.push_back(range);
  };
  // Splits the radix-sorted range into its runs of equal keys, and those
  // into the ranges that go on.
  auto split_runs = [&](const Range& range) {
    SortEntry* const first = entries.data() + range.begin;
    SortEntry* const last = entries.data() + range.end;
    const size_t k = range.column;
    const bool by_number = is_int[k] && !range.text;
    const bool numbers_equal = is_int[k] && range.text;
    for (SortEntry* run = first; run < last;) {
      SortEntry* end = run + 1;
      while (end < last && key_of(*end) == key_of(*run)) ++end;
      // Different keys: different numbers, or different texts where the
      // numbers are equal (a joint).
      if (end != last) boundary(end, k, numbers_equal);
      const size_t begin = static_cast<size_t>(run - entries.data());
      const size_t stop = static_cast<size_t>(end - entries.data());
      if (stop - begin == 1) {
        // A single row is in place.
      } else if (by_number) {
        add({begin, stop, k, 0, true});
      } else if (std::any_of(run, end, [&](SortEntry e) {
                   return cell(row_of(e), k).size() > range.offset + 4;
                 })) {
        add({begin, stop, k, range.offset + 4, range.text});
      } else {
        // The texts end within these four bytes: equal bytes, and only the
        // shorter text first; equal lengths mean equal texts.
        const size_t size = cell(row_of(*run), k).size();
        if (std::any_of(run, end, [&](SortEntry e) {
              return cell(row_of(e), k).size() != size;
            })) {
          std::stable_sort(run, end, [&](SortEntry a, SortEntry b) {
            return cell(row_of(a), k).size() < cell(row_of(b), k).size();
          });
        }
        for (SortEntry* same = run; same < end;) {
          SortEntry* next = same + 1;
          const size_t length = cell(row_of(*same), k).size();
          while (next < end && cell(row_of(*next), k).size() == length) {
            ++next;
          }
          if (next != end) boundary(next, k, numbers_equal);
          if (next - same > 1) {
            add({static_cast<size_t>(same - entries.data()),
                 static_cast<size_t>(next - entries.data()), k + 1, 0, false});
          }
          same = next;
        }
      }
      run = end;
    }
  };

  if (first_pass) {
    split_runs(all);
  } else if (n > 1) {
    add(all);
  }
  // Scratch space for the radix sorts to come: as long as the longest range.
  size_t longest = 0;
  for (const Range& range : ranges) {
    longest = std::max(longest, range.end - range.begin);
  }
  while (!ranges.empty()) {
    const Range range = ranges.back();
    ranges.pop_back();
    SortEntry* const first = entries.data() + range.begin;
    SortEntry* const last = entries.data() + range.end;
    if (buffer.empty()) buffer = BigVector<SortEntry>(longest);
    set_keys(first, last, range, cell);
    radix_sort(first, last, buffer.data());
    split_runs(range);
  }
  BigVector<SortEntry>().swap(buffer);

  for (size_t k = width; k-- > 0;) {
    if (joints[k] > 0) resolve(k, 0, n);
  }
  permute_in_place(rows.data(), width, entries);
  return rows;
}

}  // namespace

std::string_view TextArena::text_of(const char* record) {
  uint32_t size;
  std::memcpy(&size, record, 4);
  return {record + 4, size};
}

const char* TextArena::add(std::string_view text, size_t stream) {
  if (text.size() > kMaxValueBytes) throw ValueTooLong{text.data()};
  if (stream >= streams_.size()) {
    sharing_streams_ += stream + 1 - streams_.size();
    streams_.resize(stream + 1);
  }
  Stream& from = streams_[stream];
  if (!from.sharing) return append(text);
  ++from.added;
  // Sharing pays when texts repeat; checked once a sample is in.
  constexpr size_t kSample = size_t{1} << 14;
  if (from.added == kSample && from.repeated < kSample / 4) {
    from.sharing = false;
    if (--sharing_streams_ == 0) {
      BigVector<const char*>().swap(known_);
      known_count_ = 0;
    }
    return append(text);
  }
  if (2 * (known_count_ + 1) > known_.size()) {
    // Grow the table to keep it at most half full.
    BigVector<const char*> old;
    old.swap(known_);
    known_.assign(std::max<size_t>(1024, 2 * old.size()), nullptr);
    const size_t mask = known_.size() - 1;
    for (const char* record : old) {
      if (record == nullptr) continue;
      size_t slot = std::hash<std::string_view>()(text_of(record)) & mask;
      while (known_[slot] != nullptr) slot = (slot + 1) & mask;
      known_[slot] = record;
    }
  }
  const size_t mask = known_.size() - 1;
  for (size_t slot = std::hash<std::string_view>()(text) & mask;;
       slot = (slot + 1) & mask) {
    const char* record = known_[slot];
    if (record == nullptr) {
      record = append(text);
      known_[slot] = record;
      ++known_count_;
      return record;
    }
    if (text_of(record) == text) {
      ++from.repeated;
      return record;
    }
  }
}

const char* TextArena::append(std::string_view text) {
  if (text.size() > kMaxValueBytes) throw ValueTooLong{text.data()};
  // Records start at multiples of 4, so their addresses have a clear low
  // bit.
  const size_t record = (4 + text.size() + 3) & ~size_t{3};
  if (record > left_) {
    constexpr size_t kFirstChunk = size_t{64} << 10;
    constexpr size_t kLastChunk = size_t{4} << 20;
    const size_t chunk = chunks_.empty()
                             ? kFirstChunk
                             : std::min(kLastChunk, 2 * chunks_.back().size());
    chunks_.emplace_back(std::max(chunk, record));
    free_ = chunks_.back().data();
    left_ = chunks_.back().size();
  }
  char* at = free_;
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::memcpy(at, &size, 4);
  std::memcpy(at + 4, text.data(), text.size());
  free_ += record;
  left_ -= record;
  return at;
}

static_assert(sizeof(Cell) == 8);
static_assert(std::endian::native == std::endian::little,
              "a long cell's low bit is its address's low bit");

Cell::Cell(std::string_view text, TextArena* arena, size_t stream) {
  if (text.size() <= kShort) {
    char bytes[8] = {static_cast<char>((text.size() << 1) | 1)};
    // A few bytes: a plain loop beats a call of memcpy.
    for (size_t i = 0; i < text.size(); ++i) bytes[1 + i] = text[i];
    std::memcpy(&word_, bytes, 8);
  } else {
    word_ = reinterpret_cast<uintptr_t>(arena->add(text, stream));
  }
}

int Cell::compare(const Cell& other) const {
  if (is_short() && other.is_short()) {
    // Bytes 1 to 7, zero-padded, read as one big-endian number (byte 0
    // masked off); equal numbers leave the length to decide.
    constexpr uint64_t kText = 0x00ffffffffffffffull;
    const uint64_t a = __builtin_bswap64(word()) & kText;
    const uint64_t b = __builtin_bswap64(other.word()) & kText;
    if (a != b) return a < b ? -1 : 1;
    const size_t x = size(), y = other.size();
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  return view().compare(other.view());
}

uint64_t Cell::hash() const {
  if (!is_short()) return std::hash<std::string_view>()(view());
  // A short text is all of the cell: mix its word.
  uint64_t h = (word() ^ 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

bool operator==(const Cell& a, const Cell& b) {
  if (a.word() == b.word()) return true;  // same short text, or same record
  if (a.is_short() || b.is_short()) return false;  // lengths differ
  return a.view() == b.view();
}

DataTable::DataTable(std::string nev) : nev_(std::move(nev)) {}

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
  // end without a search.
  if (rows_ == 0 && (sema_.empty() || sema_.rbegin()->first < name)) {
    sema_.emplace_hint(sema_.end(), std::move(name), std::move(type));
    sorted_rows_ = checked_rows_ = 0;
    odd_numbers_ = false;
    return;
  }
  const auto found = sema_.find(name);
  if (found != sema_.end() && found->second == type) return;
  // Another column or type: the rows' order and checks no longer hold.
  sorted_rows_ = 0;
  checked_rows_ = 0;
  odd_numbers_ = false;
  auto [it, added] = sema_.insert_or_assign(std::move(name), std::move(type));
  if (!added || rows_ == 0) return;
  // Widen every row by an empty value at the new column's place.
  const size_t width = sema_.size();
  const size_t at = static_cast<size_t>(std::distance(sema_.begin(), it));
  BigVector<Cell> widened(checked_product(rows_, width));
  for (size_t r = 0; r < rows_; ++r) {
    const auto old_row = cells_.begin() + r * (width - 1);
    const auto new_row = widened.begin() + r * width;
    std::copy(old_row, old_row + at, new_row);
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
  // twice the later position counts.
  std::vector<std::pair<std::string_view, int32_t>> positions;
  positions.reserve(items.size());
  int32_t position = 0;
  for (std::string_view item : items) {
    put_attrib(std::string(column_name_view(item)),
               std::string(column_type_view(item)));
    positions.emplace_back(column_name_view(item), position++);
  }
  std::stable_sort(
      positions.begin(), positions.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  order_.clear();
  order_.reserve(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i + 1 < positions.size() &&
        positions[i + 1].first == positions[i].first) {
      continue;  // a later declaration of the same name follows
    }
    order_.push_back(positions[i].second);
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
      [](std::string_view a, const auto& column) { return a == column.first; });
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

void DataTable::reserve_rows(size_t rows) {
  cells_.reserve(cells_.size() + checked_product(rows, sema_.size()));
}

bool DataTable::insert_items(std::span<const std::string_view> items) {
  // One value per declared column, and every declared column a column of
  // its own: then the row has exactly one value per column.
  if (items.size() != declared_ || declared_ != order_.size() ||
      order_.size() != sema_.size()) {
    return false;
  }
  check_row_count(rows_ + 1);
  for (size_t k = 0; k < order_.size(); ++k) {
    cells_.push_back(make_cell(items[static_cast<size_t>(order_[k])], k));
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

size_t DataTable::insert_plain_lines(std::string_view text, size_t& lines) {
  lines = 0;
  const size_t width = sema_.size();
  if (width == 0 || declared_ != width || order_.size() != width) return 0;
  // The column (name order) of each declared item.
  std::vector<uint32_t> column_of(width);
  for (size_t k = 0; k < width; ++k) {
    column_of[static_cast<size_t>(order_[k])] = static_cast<uint32_t>(k);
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
                        : make_cell(item, column);
      return true;
    };
    const char* p = line;
    const char* next_line = nullptr;
    for (;; ++p) {
      if (p == end) {
        // The last line, without a line end.
        if (!take(p)) return static_cast<size_t>(line - begin);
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
        const char* stop = p > start && p[-1] == '\r' ? p - 1 : p;
        if (!take(stop)) return static_cast<size_t>(line - begin);
        next_line = p + 1;
        break;
      } else if (c == ' ') {
        spaces = true;
      } else if (c == '(' || c == ')') {
        return static_cast<size_t>(line - begin);
      }
    }
    // A single item of spaces may be a blank line.
    if (items != width || (width == 1 && row[0].size() == 0)) {
      return static_cast<size_t>(line - begin);
    }
    check_row_count(rows_ + 1);
    cells_.insert(cells_.end(), row.begin(), row.end());
    ++rows_;
    ++lines;
    line = next_line;
  }
  return static_cast<size_t>(line - begin);
}

bool DataTable::insert(std::string line) {
  std::vector<std::string_view> items;
  split_items(line, ',', items);
  return insert_items(items);
}

bool DataTable::kisebb(std::string_view a, std::string_view b,
                       std::string_view type) {
  if (type == kIntType) return atoi32(a) < atoi32(b);
  return a < b;
}

bool DataTable::svkisebb(const Row& x, const Row& y) const {
  auto column = sema_.begin();
  for (size_t k = 0; k < x.size() && k < y.size() && column != sema_.end();
       ++k, ++column) {
    if (kisebb(x[k], y[k], column->second)) return true;
    if (x[k] != y[k]) return false;
  }
  return false;
}

std::vector<uint8_t> DataTable::int_columns() const {
  std::vector<uint8_t> is_int;
  is_int.reserve(sema_.size());
  for (const auto& column : sema_) is_int.push_back(column.second == kIntType);
  return is_int;
}

bool DataTable::may_have_equivalent_rows() {
  const std::vector<uint8_t> is_int = int_columns();
  const size_t width = sema_.size();
  char canonical[16];
  for (; checked_rows_ < rows_ && !odd_numbers_; ++checked_rows_) {
    for (size_t k = 0; k < width; ++k) {
      if (!is_int[k]) continue;
      const std::string_view text = cells_[checked_rows_ * width + k].view();
      const int length = std::snprintf(canonical, sizeof canonical, "%d",
                                       static_cast<int>(atoi32(text)));
      if (text != std::string_view(canonical, static_cast<size_t>(length))) {
        odd_numbers_ = true;
        break;
      }
    }
  }
  return odd_numbers_;
}

void DataTable::rendezes() {
  const size_t width = sema_.size();
  // Rows without values are all identical: reversing them shows nothing.
  if (rows_ < 2 || width == 0) {
    sorted_rows_ = rows_;
    return;
  }
  const std::vector<uint8_t> is_int = int_columns();
  // When every "int" value is written as its number is, only identical rows
  // are equivalent, and their order cannot be seen: the sorted rows need
  // only the new rows merged in.
  const bool merge = sorted_rows_ > 0 && !may_have_equivalent_rows();
  const size_t first = merge ? sorted_rows_ : 0;
  const Cell* cells = cells_.data();
  BigVector<Cell> sorted = sorted_rows(
      rows_ - first, is_int,
      [cells, width, first](RowId r, size_t k) -> const Cell& {
        return cells[(first + r) * width + k];
      },
      [this, merge] {
        // Unless they are merged with, the old rows are copied.
        if (!merge) BigVector<Cell>().swap(cells_);
      });
  if (merge) {
    BigVector<Cell> merged;
    merged.reserve(cells_.size());
    const Cell* old_row = cells;
    const Cell* const old_end = cells + first * width;
    auto append = [&](const Cell* row) {
      merged.insert(merged.end(), row, row + width);
    };
    for (const Cell* new_row = sorted.data();
         new_row < sorted.data() + sorted.size(); new_row += width) {
      while (old_row < old_end && compare_rows(old_row, new_row, is_int) <= 0) {
        append(old_row);
        old_row += width;
      }
      append(new_row);
    }
    for (; old_row < old_end; old_row += width) append(old_row);
    sorted.swap(merged);
  }
  cells_.swap(sorted);
  sorted_rows_ = rows_;
}

void DataTable::print(TextOut& out) const {
  out.put(nev_);
  char lead = '(';
  for (const auto& [name, type] : sema_) {
    out.put(lead);
    out.put(name);
    out.put(' ');
    out.put(type);
    lead = ',';
  }
  out.put(')');
  out.line_end();
  const size_t width = sema_.size();
  // Rows are written into room claimed for many rows at once. A row of
  // short values needs at most `short_row` bytes (kShort for each value,
  // which may write that much); a long value asks for its own room.
  const size_t short_row = width * (Cell::kShort + 1) + kLineEnd.size();
  const size_t chunk = std::max<size_t>(size_t{1} << 16, 2 * short_row);
  char* to = out.claim(chunk);
  char* limit = to + chunk;
  auto make_room = [&](size_t bytes) {
    out.commit(to);
    to = out.claim(std::max(chunk, bytes));
    limit = to + std::max(chunk, bytes);
  };
  // Values are read through locals: the writes through `to` could alias
  // members, which the compiler would then read again after each write.
  const Cell* const cells = cells_.data();
  const size_t rows = rows_;
  // Long values lie elsewhere in memory: ask for those of a row some rows
  // ahead, so that their cache misses overlap.
  constexpr size_t kAhead = 16;
  for (size_t r = 0; r < rows; ++r) {
    if (r + kAhead < rows) {
      for (size_t k = 0; k < width; ++k)
        cells[(r + kAhead) * width + k].prefetch();
    }
    if (static_cast<size_t>(limit - to) < short_row) make_room(short_row);
    const Cell* row = cells + r * width;
    for (size_t k = 0; k < width; ++k) {
      if (k > 0) *to++ = ',';
      if (!row[k].is_short()) {
        const size_t need = row[k].size() + short_row;
        if (static_cast<size_t>(limit - to) < need) make_room(need);
      }
      to = row[k].copy_to(to);
    }
    for (const char c : kLineEnd) *to++ = c;
  }
  out.commit(to);
}

DataTable DataTable::join(const DataTable& right) const {
  return join_then(right, [] {});
}

DataTable DataTable::join_consuming(DataTable left, DataTable right) {
  return left.join_then(right, [&] {
    left.drop_rows();
    right.drop_rows();
  });
}

void DataTable::drop_rows() {
  BigVector<Cell>().swap(cells_);
  rows_ = sorted_rows_ = checked_rows_ = 0;
  odd_numbers_ = false;
}

template <class Copied>
DataTable DataTable::join_then(const DataTable& right, Copied copied) const {
  // Shared columns, by walking both column maps in name order.
  std::vector<size_t> left_keys, right_keys;
  std::vector<uint8_t> right_shared(right.sema_.size(), 0);
  {
    auto l = sema_.begin();
    auto r = right.sema_.begin();
    size_t li = 0, ri = 0;
    while (l != sema_.end() && r != right.sema_.end()) {
      if (l->first < r->first) {
        ++l, ++li;
      } else if (r->first < l->first) {
        ++r, ++ri;
      } else {
        left_keys.push_back(li);
        right_keys.push_back(ri);
        right_shared[ri] = 1;
        ++l, ++li, ++r, ++ri;
      }
    }
  }
  const bool natural = !left_keys.empty();

  // The result's header text: the left columns, then the right columns
  // that are not shared. A left relation without columns contributes no
  // item, so that the right columns are declared.
  std::string header = "(";
  header += get_sema_str();
  if (natural) {
    size_t ri = 0;
    for (const auto& [name, type] : right.sema_) {
      if (right_shared[ri++]) continue;
      header += ',';
      header += name;
      header += ' ';
      header += type;
    }
  } else {
    if (!sema_.empty()) header += ',';
    header += right.get_sema_str();
  }
  header += ')';

  DataTable result;
  result.sema_feltoltes(header);
  result.keep_arenas_of(*this);
  result.keep_arenas_of(right);

  // Where each declared item comes from: the left row's values, then the
  // right row's unshared values.
  const size_t lw = sema_.size();
  const size_t rw = right.sema_.size();
  std::vector<size_t> right_taken;
  for (size_t k = 0; k < rw; ++k) {
    if (!right_shared[k]) right_taken.push_back(k);
  }
  // Where each result column (name order) takes its value from: its
  // declared item is a left value or an unshared right value.
  struct Source {
    bool right;
    size_t column;
  };
  std::vector<Source> source;
  for (const int32_t item : result.order_) {
    const size_t d = static_cast<size_t>(item);
    source.push_back(d < lw ? Source{false, d}
                            : Source{true, right_taken[d - lw]});
  }

  // The matching pairs of rows, in the nested loop's order: left rows in
  // stored order, each with its right rows in stored order.
  BigVector<RowId> pair_left, pair_right;
  auto add_pairs = [&](size_t count) {
    check_row_count(count);
    pair_left.reserve(count);
    pair_right.reserve(count);
  };
  if (!natural) {
    add_pairs(checked_product(rows_, right.rows_));
    for (size_t l = 0; l < rows_; ++l) {
      for (size_t r = 0; r < right.rows_; ++r) {
        pair_left.push_back(static_cast<RowId>(l));
        pair_right.push_back(static_cast<RowId>(r));
      }
    }
  } else {
    const KeyIndex index(right.cells_.data(), rw, right.rows_, right_keys);
    // Probe with every left row. The reads of a probe go to random places:
    // long key texts, the slot, the right row it names; each is asked for
    // some rows ahead of its use, so that the cache misses overlap.
    add_pairs(rows_);
    constexpr size_t kAhead = KeyIndex::kAhead;
    auto left_row = [&](size_t l) { return cells_.data() + l * lw; };
    // Hashes are computed once, 2 * kAhead rows ahead, and kept in a ring.
    constexpr size_t kRing = 4 * kAhead;
    uint64_t hashes[kRing];
    auto hash_ahead = [&](size_t l) {
      const uint64_t h = KeyIndex::hash(left_row(l), left_keys);
      hashes[l % kRing] = h;
      index.prefetch(h);
    };
    for (size_t l = 0; l < std::min(rows_, 2 * kAhead); ++l) hash_ahead(l);
    for (size_t l = 0; l < rows_; ++l) {
      if (l + 3 * kAhead < rows_) {
        for (size_t k : left_keys) left_row(l + 3 * kAhead)[k].prefetch();
      }
      if (l + 2 * kAhead < rows_) hash_ahead(l + 2 * kAhead);
      if (l + kAhead < rows_) index.prefetch_row(hashes[(l + kAhead) % kRing]);
      for (RowId r = index.find(left_row(l), left_keys, hashes[l % kRing]);
           r != KeyIndex::kNone; r = index.next(r)) {
        check_row_count(pair_left.size() + 1);
        pair_left.push_back(static_cast<RowId>(l));
        pair_right.push_back(r);
      }
    }
  }

  // The result's rows are the pairs' values, sorted.
  const size_t n = pair_left.size();
  auto cell = [&](RowId i, size_t k) -> const Cell& {
    const Source& from = source[k];
    return from.right ? right.cells_[size_t{pair_right[i]} * rw + from.column]
                      : cells_[size_t{pair_left[i]} * lw + from.column];
  };
  result.cells_ = sorted_rows(n, result.int_columns(), cell, [&] {
    BigVector<RowId>().swap(pair_left);
    BigVector<RowId>().swap(pair_right);
    copied();
  });
  result.rows_ = n;
  result.sorted_rows_ = n;
  result.set_nev("result");
  return result;
}

}  // namespace reljoin
