// The bookkeeping of PageMover that both systems share.
#include "big_memory.h"

namespace reljoin {

void PageMover::hold(uintptr_t first, uintptr_t last) {
  if (!held_.empty() && held_.back().second == first) {
    held_.back().second = last;
  } else {
    held_.emplace_back(first, last);
  }
}

size_t PageMover::held() const {
  size_t bytes = 0;
  for (const auto& [first, last] : held_) bytes += last - first;
  return bytes;
}

}  // namespace reljoin
