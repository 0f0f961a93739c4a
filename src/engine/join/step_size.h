// The size of a join step, known before its rows are written: a product
// has left rows x right rows, and a join the sum, over the left rows, of
// the right rows with their key. A step whose rows cannot be held is
// refused before its first row is written, instead of running for minutes
// and taking memory until the system's limit stops it.
#ifndef RELJOIN_STEP_SIZE_H_
#define RELJOIN_STEP_SIZE_H_

#include <cstddef>
#include <limits>

namespace reljoin {

// a * b and a + b, or the largest size_t where they would overflow: a count
// of rows that passes every limit stays past them, however long the chain.
inline size_t saturating_product(size_t a, size_t b) {
  if (a != 0 && b > std::numeric_limits<size_t>::max() / a) {
    return std::numeric_limits<size_t>::max();
  }
  return a * b;
}
inline size_t saturating_sum(size_t a, size_t b) {
  return b > std::numeric_limits<size_t>::max() - a
             ? std::numeric_limits<size_t>::max()
             : a + b;
}

// What a step writes and what it gives up meanwhile.
struct StepSize {
  size_t rows = 0;   // the result's rows (saturated)
  size_t width = 0;  // cells per row
  // Whether the rows are written in pieces and then copied into one array,
  // which holds them twice for a moment (build_rows() where a range finds
  // more rows than its region holds).
  bool copied_once_more = false;
  // Bytes of the inputs that the step gives back, or hands on to the
  // result, before it holds all its rows.
  size_t freed = 0;
};

// The bytes that a step takes beyond what it frees: its rows' cells (twice
// where they are copied once more), less `freed`; 0 when that is nothing.
size_t step_bytes(const StepSize& step);

// Whether the step's rows are within the row limit and its bytes within
// what the run may still take (below).
bool step_fits(const StepSize& step);

// Throws std::bad_alloc, which ends the run with its message for want of
// memory, when the step's rows pass the row limit (check_row_count(), cell.h)
// or its bytes are more than the run may still take (memory_headroom(),
// less what freed arrays kept for reuse hold). Called before the step's
// first row is written.
void check_step(const StepSize& step);

// check_step() of a join step of at most `bound` rows of `width` cells,
// whose pairs are found for `left_rows` left rows, one region row each
// (build_rows()): where the bound does not fit, the rows are counted by
// `count()`, and their number decides.
template <class Count>
void check_join_step(size_t bound, size_t left_rows, size_t width, size_t freed,
                     Count count) {
  if (step_fits({bound, width, bound > left_rows, freed})) return;
  const size_t rows = count();
  check_step({rows, width, rows > left_rows, freed});
}

}  // namespace reljoin

#endif  // RELJOIN_STEP_SIZE_H_
