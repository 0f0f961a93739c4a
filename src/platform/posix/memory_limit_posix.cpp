// POSIX: the memory cap as a limit on the address space.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "memory_limit.h"
#include "sanitizer.h"

namespace reljoin {

namespace {

std::optional<uint64_t> lower(std::optional<uint64_t> a,
                              std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

void limit_memory() {
#if !RELJOIN_ASAN && defined(RLIMIT_AS)
  std::optional<uint64_t> physical;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  std::optional<uint64_t> cgroup;
  if (std::ifstream in("/proc/self/cgroup", std::ios::binary); in) {
    const std::string text(std::istreambuf_iterator<char>(in), {});
    cgroup = cgroup_memory_limit(text, "/sys/fs/cgroup");
  }
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  std::optional<uint64_t> user_limit;
  if (limit.rlim_cur != RLIM_INFINITY) user_limit = limit.rlim_cur;
  if (limit.rlim_max != RLIM_INFINITY)
    user_limit = lower(user_limit, limit.rlim_max);
  const uint64_t cap = memory_cap(physical, cgroup, user_limit);
  if (cap == UINT64_MAX) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= cap) return;
  limit.rlim_cur = static_cast<rlim_t>(cap);
  setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace reljoin
