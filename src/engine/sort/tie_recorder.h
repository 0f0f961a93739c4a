// TieRecorder is the bookkeeping that the sort (range_sort.h) keeps while
// it sorts by the refined order (order_rule.h): where adjacent rows first
// differ, and which of those places are "joints" (different texts of one
// number), so that the clusters can be found and interleaved by the tie rule
// (tie_rule.h) afterwards.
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
  UninitVector<uint32_t> lcp_;
  std::vector<std::atomic<size_t>> joints_;
  std::vector<size_t> inner_columns_;
  // Scratch space for one cluster, grown to the largest cluster met.
  std::vector<RowId> members_;
  std::vector<uint32_t> group_of_, group_end_, by_position_;
  std::vector<uint8_t> taken_;
};

}  // namespace reljoin

#endif  // RELJOIN_TIE_RECORDER_H_
