// POSIX: what the process holds, from /proc/self/statm, and what is free,
// from /proc/meminfo, the control groups and the limit of the address
// space. Where /proc is missing nothing is known, and no budget is kept.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "memory_limit.h"

namespace reljoin {

namespace {

// /proc/self/statm, open for reading: opened once per process (a child
// that fork() made opens its own), as it is read each time memory is
// mapped afresh. -1 where it cannot be opened.
int statm_file() {
  static std::mutex lock;
  static std::atomic<pid_t> owner{0};
  static std::atomic<int> fd{-1};
  const pid_t self = getpid();
  if (owner.load(std::memory_order_acquire) != self) {
    std::lock_guard<std::mutex> guard(lock);
    if (owner.load(std::memory_order_relaxed) != self) {
      if (fd >= 0) close(fd);
      fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
      owner.store(self, std::memory_order_release);
    }
  }
  return fd.load(std::memory_order_acquire);
}

// Field `index` (from 0) of /proc/self/statm, in bytes: 0 is the address
// space, 1 the resident memory.
std::optional<uint64_t> statm_field(int index) {
  const int fd = statm_file();
  static const long page = sysconf(_SC_PAGESIZE);
  if (fd < 0 || page <= 0) return std::nullopt;
  char text[128];
  ssize_t got;
  while ((got = pread(fd, text, sizeof text - 1, 0)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const char* at = text;
  for (int field = 0; field < index; ++field) {
    while (*at != ' ' && *at != '\0') ++at;
    if (*at == ' ') ++at;
  }
  uint64_t pages = 0;
  const char* digits = at;
  for (; *at >= '0' && *at <= '9'; ++at) {
    pages = pages * 10 + static_cast<uint64_t>(*at - '0');
  }
  if (at == digits) return std::nullopt;
  return pages * static_cast<uint64_t>(page);
}

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<uint64_t> memory_held() { return statm_field(1); }

std::optional<uint64_t> address_space_room() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const uint64_t cap = limit.rlim_cur;
  const uint64_t used = statm_field(0).value_or(0);
  return cap > used ? cap - used : 0;
}

std::optional<uint64_t> free_memory() {
  std::optional<uint64_t> system;
  if (const auto meminfo = read_text("/proc/meminfo")) {
    system = meminfo_available(*meminfo);
  }
  std::optional<uint64_t> cgroup;
  if (const auto self = read_text("/proc/self/cgroup")) {
    cgroup = cgroup_memory_free(*self, "/sys/fs/cgroup");
  }
  const std::optional<uint64_t> address_space = address_space_room();
  if (!system && !cgroup && !address_space) return std::nullopt;
  return memory_cap(system, cgroup, address_space);
}

}  // namespace reljoin
