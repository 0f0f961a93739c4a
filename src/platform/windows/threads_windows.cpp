// Windows: threads (which receive no signals), and the affinity mask.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "threads.h"

namespace reljoin {

// The caller must join or detach the returned thread before it is destroyed.
std::thread start_quiet_thread(std::function<void()> task) {
  return std::thread(std::move(task));
}

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
      process != 0) {
    // One bit is set per allowed processor: a mask of 0xB gives 3.
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  // hardware_concurrency() may return 0 for unknown; the result stays at least 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace reljoin
