#include "memory_limit.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace reljoin {

namespace {

// The number that a limit file holds, or nothing for "max", a file that
// cannot be read or anything else.
std::optional<uint64_t> read_limit_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  uint64_t value = 0;
  size_t digits = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(digits);
  if (rest.find_first_not_of("\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> lower(std::optional<uint64_t> a,
                              std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The lowest limit in `file` of the directory `mount` + `group` and of each
// directory above it up to `mount`.
std::optional<uint64_t> lowest_on_path(const std::string& mount,
                                       std::string_view group,
                                       const std::string& file) {
  std::optional<uint64_t> lowest;
  std::string dir(group);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (;;) {
    lowest = lower(lowest, read_limit_file(mount + dir + "/" + file));
    if (dir.empty()) break;
    const size_t slash = dir.rfind('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
  }
  return lowest;
}

}  // namespace

std::optional<uint64_t> cgroup_memory_limit(std::string_view self_cgroup,
                                            const std::string& root) {
  std::optional<uint64_t> lowest;
  while (!self_cgroup.empty()) {
    const size_t end = self_cgroup.find('\n');
    const std::string_view line = self_cgroup.substr(0, end);
    self_cgroup.remove_prefix(end == std::string_view::npos ? self_cgroup.size()
                                                            : end + 1);
    // hierarchy-ID:controller-list:cgroup-path
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers =
        line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (group.empty() || group.front() != '/') continue;
    if (id == "0" && controllers.empty()) {
      lowest = lower(lowest, lowest_on_path(root, group, "memory.max"));
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "memory") {
        lowest = lower(lowest, lowest_on_path(root + "/memory", group,
                                              "memory.limit_in_bytes"));
        break;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return lowest;
}

uint64_t memory_cap(std::optional<uint64_t> physical,
                    std::optional<uint64_t> cgroup,
                    std::optional<uint64_t> user_limit) {
  return lower(lower(physical, cgroup), user_limit).value_or(UINT64_MAX);
}

}  // namespace reljoin
