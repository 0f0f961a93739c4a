// The tie rule: where rows that tie as numbers but differ as text go.
//
// The report orders a relation's rows by repeated selection: the first
// greatest remaining row goes in front of those taken before. Rows compare
// column by column; at the first column where their texts differ, a text
// column decides byte-wise and an "int" column by the values' numbers
// (atoi32). So in an "int" column two different texts of one number ("7",
// "07", "+7", "7x") make the rows tie although they are not identical.
//
// The rule, as a reader can check it by hand. Call the rows that agree on
// columns 0..k-1 and hold one number in "int" column k a cluster at column
// k, and the rows of a cluster with one text at k a group. Within a group
// the rows are ordered as usual (by the later columns, identical rows in
// reverse of their current order). The groups of one cluster all tie with
// each other, so the selection interleaves them: walk the cluster's rows in
// their current order; the first row not yet taken names a group, and that
// group's greatest remaining row goes in front of what was built so far.
//
// Example: one "int" column, rows in current order a=07, b=7, c=07, d=7.
// All four tie, so the selection takes them in current order and each goes
// in front: d c b a (7 07 7 07). By the rule: groups "07" = {c, a} and
// "7" = {d, b} (identical rows reversed, so a and b are their greatest);
// a names "07", whose greatest row a goes first; b names "7": b; then c,
// then d, each in front: d c b a again. Clusters are resolved from the last
// column to the first, each within the range that the refined order (by
// number, then by text) gives it. Without any such text the only ties are
// identical rows.
//
// Sorts at block ends. A relation's rows are sorted at the end of each of
// its blocks: the selection runs over the rows as the last sort left them,
// followed by the block's rows in input order. Which rows such a sort can
// move, and how, follows from the selection:
//
// - Call a cluster top-level when no cluster at an earlier column holds it.
//   A row outside a top-level cluster C compares the same way with every row
//   of C, strictly less or strictly greater (a tie would put it and C into
//   one cluster at an earlier column). So the selection, whenever it takes a
//   row of C, takes the one that the selection of C's rows alone would take
//   next: C's rows end in the order that sorting C alone gives. The same
//   holds for the rows of C that were there at any earlier sort.
// - A row in no top-level cluster ties with no row but identical ones: its
//   place is fixed by the comparison alone, whatever came before.
// - A sort moves a cluster even when its block brought it no row: the
//   selection of a cluster's rows as they stand is in general not that
//   order again. One "int" column, 7 then 07 in one block: the sort gives
//   07 7 (both tie, the first is taken first and ends last). A block with
//   5 follows: the sort of 07 7 5 gives 5 7 07, the cluster turned round.
//   Sorting a cluster again and again without new rows soon repeats: for
//   groups without inner clusters, after one sort each group stands in its
//   own order, after two each group stands together, and from then on each
//   sort reverses the order of the groups.
// - A new row that ties with old rows at an earlier column than their
//   clusters joins them into one top-level cluster: those rows then enter
//   it in the order the last sort left them.
//
// So the sorts that a relation puts off (datatable.h) are replayed at the
// end: one sort of all rows by the refined order places every row outside a
// top-level cluster and gives each top-level cluster of the final rows its
// range; then each such cluster alone is sorted as the block ends would have
// sorted it, its rows added block by block, and a run of sorts without new
// rows of it only until its order repeats.
//
// TieRecorder is the bookkeeping that the sort (order.h) keeps while it
// sorts by the refined order: where adjacent rows first differ, and which
// of those places are "joints" (different texts of one number), so that
// the clusters can be found and interleaved afterwards.
#ifndef RELJOIN_TIE_RECORDER_H_
#define RELJOIN_TIE_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "sort_entry.h"

namespace reljoin {

class Workers;

// Whether `text`, a value of an "int" column, is written as its number is
// (atoi32 of it printed with "%d"). Only such values make rows that differ
// never tie.
bool written_as_its_number(std::string_view text);
// The same of a cell's text; a short text is looked at in place, all its
// bytes at once.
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

// The places where adjacent entries of the sort first differ, and the
// clusters they make. Entry positions are indexes into the sort's entries.
class TieRecorder {
 public:
  // Starts recording for `n` entries of rows with `width` columns; records
  // nothing when `active` is false (no "int" column: no cluster exists).
  void start(size_t n, size_t width, bool active);
  bool active() const { return active_; }

  // The entries at `at - 1` and `at` first differ in `column` (width when
  // identical); `joint`: that column is an "int" column whose numbers are
  // equal there. Threads may record boundaries at different places at once.
  void boundary(size_t at, size_t column, bool joint) {
    if (!active_) return;
    lcp_[at] = static_cast<uint32_t>(column) | (joint ? kJoint : 0);
    if (joint) joints_[column].fetch_add(1, std::memory_order_relaxed);
  }

  // Whether the entries at `at - 1` and `at` were recorded as identical
  // rows. REQUIRES: active().
  bool identical_before(size_t at) const {
    return (lcp_[at] & ~kJoint) == width_;
  }

  // Resolves the clusters that entries [from, to), a range sorted as a
  // whole, hold whole: those at columns from `first_whole` on. REQUIRES:
  // the boundaries inside the range are recorded.
  void resolve_inside(SortEntry* entries, size_t from, size_t to,
                      size_t first_whole);

  // Resolves every cluster not resolved yet, from the last column to the
  // first. REQUIRES: all entries sorted by the refined order and every
  // boundary recorded.
  void resolve_rest(SortEntry* entries);

 private:
  static constexpr uint32_t kJoint = uint32_t{1} << 31;

  void resolve(SortEntry* entries, size_t k, size_t from, size_t to);
  void interleave(SortEntry* cluster, size_t m, const uint32_t* starts,
                  uint32_t group_start, size_t first);

  bool active_ = false;
  size_t n_ = 0;
  size_t width_ = 0;
  // lcp_[i]: the first column at which the entries at i-1 and i differ,
  // with kJoint set where that column is a joint whose cluster is not
  // resolved yet; joints_[k] counts those in column k.
  BigVector<uint32_t> lcp_;
  std::vector<std::atomic<size_t>> joints_;
  std::vector<size_t> inner_columns_;
  // Scratch space for one cluster, grown to the largest cluster met.
  std::vector<RowId> members_;
  std::vector<uint32_t> group_of_, group_end_, by_position_;
  std::vector<uint8_t> taken_;
};

}  // namespace reljoin

#endif  // RELJOIN_TIE_RECORDER_H_
