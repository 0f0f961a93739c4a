// Windows: what the process holds is its working set, and what is free is
// the physical memory available when it starts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h: GetProcessMemoryInfo as kernel32's K32GetProcessMemoryInfo.
#define PSAPI_VERSION 2
#include <psapi.h>

#include "memory_limit.h"

namespace reljoin {

std::optional<uint64_t> memory_held() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    return std::nullopt;
  }
  return counters.WorkingSetSize;
}

std::optional<uint64_t> address_space_room() { return std::nullopt; }

std::optional<uint64_t> free_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullAvailPhys;
}

}  // namespace reljoin
