// The typed order of rows: the sort that gives exactly the order of
// repeated selection, and the helpers it is built from.
#ifndef RELJOIN_ORDER_H_
#define RELJOIN_ORDER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string_view>
#include <vector>

#include "big_memory.h"
#include "cell.h"

namespace reljoin {

// The first `bytes` bytes of a text (at most 8) as a big-endian number,
// padded with zeros: comparing these numbers never contradicts byte-wise
// order of the texts.
inline uint64_t text_prefix(std::string_view text, size_t bytes) {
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
inline void radix_sort(SortEntry* first, SortEntry* last, SortEntry* buffer) {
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
inline int compare_values(const Cell& x, const Cell& y, bool as_int) {
  if (as_int) {
    const int32_t u = x.number();
    const int32_t v = y.number();
    if (u != v) return u < v ? -1 : 1;
  }
  return x.compare(y);
}

// Refined order of two rows of a relation whose columns are "int" where
// `is_int` says.
inline int compare_rows(const Cell* x, const Cell* y,
                        const std::vector<uint8_t>& is_int) {
  for (size_t k = 0; k < is_int.size(); ++k) {
    if (const int c = compare_values(x[k], y[k], is_int[k]); c != 0) return c;
  }
  return 0;
}

// Rearranges `n` rows of `width` values in place so that row i becomes the
// row that stood at perm[i], moving each row once by following the
// permutation's cycles; `perm` ends as the identity. Fast when rows move
// only a short way, as they do in the last step of the sort.
inline void permute_in_place(Cell* rows, size_t width,
                             BigVector<SortEntry>& perm) {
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

}  // namespace reljoin

#endif  // RELJOIN_ORDER_H_
