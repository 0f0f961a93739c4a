// The memory budget's bookkeeping and the reading of the control groups'
// files; what the process holds and what is free come from the system's
// half (posix/, windows/).
#include "memory_limit.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

namespace reljoin {

namespace {

// The whole text of a file; nothing when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The decimal number at the start of `text`, or nothing when there is
// none or it does not fit 64 bits; `rest` gets what follows it.
std::optional<uint64_t> leading_number(std::string_view text,
                                       std::string_view& rest) {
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
  rest = text.substr(digits);
  return value;
}

// The number that a limit file holds, or nothing for "max", a file that
// cannot be read or anything else.
std::optional<uint64_t> read_limit_file(const std::string& path) {
  const std::optional<std::string> text = read_text(path);
  if (!text) return std::nullopt;
  std::string_view rest;
  const std::optional<uint64_t> value = leading_number(*text, rest);
  if (!value || rest.find_first_not_of("\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return value;
}

// The number after `key` and a space at the start of a line of `text` (a
// file of "key value" lines, such as memory.stat).
std::optional<uint64_t> keyed_number(std::string_view text,
                                     std::string_view key) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == ' ') {
      std::string_view rest;
      return leading_number(line.substr(key.size() + 1), rest);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> lower(std::optional<uint64_t> a,
                              std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The files of a memory control group, by version.
struct GroupFiles {
  const char* limit;
  const char* usage;
  const char* inactive;  // its key in memory.stat
};
constexpr GroupFiles kVersion2 = {"memory.max", "memory.current",
                                  "inactive_file"};
constexpr GroupFiles kVersion1 = {
    "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};

// Calls visit(directory, files) for the directory of each memory control
// group that `self_cgroup` names, under `root`, and for each directory
// above it up to the group file system's mount.
template <class Visit>
void for_each_memory_group(std::string_view self_cgroup,
                           const std::string& root, Visit visit) {
  auto each_on_path = [&](const std::string& mount, std::string_view group,
                          const GroupFiles& files) {
    std::string dir(group);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    for (;;) {
      visit(mount + dir + "/", files);
      if (dir.empty()) break;
      const size_t slash = dir.rfind('/');
      dir.resize(slash == std::string::npos ? 0 : slash);
    }
  };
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
      each_on_path(root, group, kVersion2);
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "memory") {
        each_on_path(root + "/memory", group, kVersion1);
        break;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// The budget: set once at the start, read by any thread.
std::atomic<bool> g_budgeted{false};
std::atomic<uint64_t> g_cap{0};
std::atomic<uint64_t> g_held_at_start{0};

// What is left of the budget (UINT64_MAX without one).
uint64_t budget_left() {
  if (!g_budgeted.load(std::memory_order_acquire)) return UINT64_MAX;
  const std::optional<uint64_t> held = memory_held();
  if (!held) return UINT64_MAX;
  const uint64_t start = g_held_at_start.load(std::memory_order_relaxed);
  const uint64_t taken = *held > start ? *held - start : 0;
  const uint64_t cap = g_cap.load(std::memory_order_relaxed);
  return taken >= cap ? 0 : cap - taken;
}

}  // namespace

std::optional<uint64_t> cgroup_memory_limit(std::string_view self_cgroup,
                                            const std::string& root) {
  std::optional<uint64_t> lowest;
  for_each_memory_group(
      self_cgroup, root, [&](const std::string& dir, const GroupFiles& files) {
        lowest = lower(lowest, read_limit_file(dir + files.limit));
      });
  return lowest;
}

std::optional<uint64_t> cgroup_memory_free(std::string_view self_cgroup,
                                           const std::string& root) {
  std::optional<uint64_t> lowest;
  for_each_memory_group(
      self_cgroup, root, [&](const std::string& dir, const GroupFiles& files) {
        const std::optional<uint64_t> limit =
            read_limit_file(dir + files.limit);
        if (!limit) return;
        uint64_t held = read_limit_file(dir + files.usage).value_or(0);
        if (const auto stat = read_text(dir + "memory.stat")) {
          held -=
              std::min(held, keyed_number(*stat, files.inactive).value_or(0));
        }
        lowest = lower(lowest, *limit > held ? *limit - held : 0);
      });
  return lowest;
}

std::optional<uint64_t> meminfo_available(std::string_view meminfo) {
  while (!meminfo.empty()) {
    const size_t end = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, end);
    meminfo.remove_prefix(end == std::string_view::npos ? meminfo.size()
                                                        : end + 1);
    constexpr std::string_view kKey = "MemAvailable:";
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::string_view rest;
    const std::optional<uint64_t> kib = leading_number(line, rest);
    if (!kib || rest != " kB" || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

uint64_t memory_cap(std::optional<uint64_t> system,
                    std::optional<uint64_t> cgroup,
                    std::optional<uint64_t> address_space) {
  return lower(lower(system, cgroup), address_space).value_or(UINT64_MAX);
}

void start_memory_budget(std::optional<uint64_t> cap) {
  g_budgeted.store(false, std::memory_order_release);
  const std::optional<uint64_t> held = memory_held();
  if (!cap || !held) return;
  g_cap.store(*cap, std::memory_order_relaxed);
  g_held_at_start.store(*held, std::memory_order_relaxed);
  g_budgeted.store(true, std::memory_order_release);
}

void limit_memory() { start_memory_budget(free_memory()); }

uint64_t memory_headroom() {
  return std::min(budget_left(), address_space_room().value_or(UINT64_MAX));
}

bool within_budget() { return budget_left() > 0; }

}  // namespace reljoin
