/*
 * Sizes the ranges and rounds that build_rows() cuts the left rows into, and between rounds
 * directs freed pages to regions not yet written. That step extrapolates from the row counts of
 * finished writers, so it must run after one round ends and before the next starts.
 */
#include "row_builder.h"

#include <algorithm>
#include <cstdint>

#include "tuning.h"

namespace reljoin {

size_t range_count(size_t rows, const Workers& workers) {
  if (workers.count() == 1) return 1;
  return std::clamp<size_t>(rows / tuning::kLeastJoinRangeRows, 1,
                            tuning::kJoinRangesPerWorker * workers.count());
}

size_t round_count(size_t left_rows) {
  return std::clamp<size_t>(left_rows / tuning::kLeastJoinRoundRows, 1,
                            tuning::kMostJoinRounds);
}

void fill_regions(std::vector<RowWriter>& writers, size_t first, size_t end,
                  size_t width, PageMover& mover, Cell*& placed) {
  size_t set_aside = 0;
  size_t filled = 0;
  for (size_t t = 0; t < first; ++t) {
    set_aside += writers[t].region_size();
    filled += writers[t].region_rows();
  }
  // Without a row written there is no rate to go by; past here set_aside is above zero too.
  if (filled == 0) return;
  // Fills [from, to), the part of it from `placed` on.
  auto fill = [&](Cell* from, Cell* to) {
    if (to <= placed) return;
    from = std::max(from, placed);
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(from) + kLargeBlock - 1) &
        ~(kLargeBlock - 1);
    const size_t moved = mover.fill(from, to);
    // With pages left over, the whole part counts as done; otherwise the next call resumes behind
    // the bytes moved, counted from the first block boundary.
    placed = mover.held() > 0 ? to : reinterpret_cast<Cell*>(start + moved);
  };
  Cell* from = nullptr;  // the part to fill under way: [from, to)
  Cell* to = nullptr;
  for (size_t t = first; t < end && mover.held() > 0; ++t) {
    RowWriter& w = writers[t];
    // If 300 of 400 rows were filled, a region of 100 expects 75.
    const size_t rows =
        std::min(w.region_size(),
                 static_cast<size_t>(static_cast<double>(w.region_size()) *
                                     static_cast<double>(filled) /
                                     static_cast<double>(set_aside)));
    // A region expected to stay partly empty leaves a gap, which ends the joined part.
    if (w.region() != to) {
      if (from != nullptr) fill(from, to);
      from = w.region();
    }
    to = w.region() + rows * width;
  }
  if (from != nullptr && mover.held() > 0) fill(from, to);
}

void all_pairs(size_t begin, size_t end, size_t right_rows, RowWriter& out) {
  for (size_t l = begin; l < end; ++l) {
    for (size_t r = 0; r < right_rows; ++r) out.add(l, r);
  }
}

}  // namespace reljoin
