#include "step_size.h"

#include <cstdint>
#include <limits>
#include <new>

#include "big_memory.h"
#include "cell.h"
#include "memory_limit.h"

namespace reljoin {

size_t step_bytes(const StepSize& step) {
  size_t bytes = saturating_product(saturating_product(step.rows, step.width),
                                    sizeof(Cell));
  if (step.copied_once_more) bytes = saturating_sum(bytes, bytes);
  return bytes > step.freed ? bytes - step.freed : 0;
}

bool step_fits(const StepSize& step) {
  if (step.rows > std::numeric_limits<RowId>::max()) return false;
  const size_t bytes = step_bytes(step);
  // Most steps are small; the memory held is asked for only where the
  // step takes any.
  if (bytes == 0) return true;
  // Freed blocks kept for reuse serve the step without more memory.
  const uint64_t headroom = memory_headroom();
  const uint64_t pooled = pooled_large_bytes();
  const uint64_t room =
      headroom > UINT64_MAX - pooled ? UINT64_MAX : headroom + pooled;
  return bytes <= room;
}

void check_step(const StepSize& step) {
  if (!step_fits(step)) throw std::bad_alloc();
}

}  // namespace reljoin
