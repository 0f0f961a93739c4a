#include "memory_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sanitizer.h"

namespace reljoin {
namespace {

namespace fs = std::filesystem;

// A fake cgroup file system: files under a fresh directory.
class FakeCgroups {
 public:
  FakeCgroups() {
    root_ = fs::temp_directory_path() /
            ("reljoin-cgroup-" + std::to_string(getpid()) + "-" +
             std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeCgroups() { fs::remove_all(root_); }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  std::string root() const { return root_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

TEST(CgroupMemoryLimitTest, FindsTheLowestLimitOfTheGroupAndItsParents) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* self_cgroup;
    Files files;
    std::optional<uint64_t> limit;
  };
  const Case cases[] = {
      {"v2 group's own limit",
       "0::/a/b\n",
       {{"a/b/memory.max", "1000\n"}},
       1000},
      {"v2 no limit", "0::/a/b\n", {{"a/b/memory.max", "max\n"}}, std::nullopt},
      {"v2 parent lower",
       "0::/a/b\n",
       {{"a/b/memory.max", "5000\n"}, {"a/memory.max", "3000\n"}},
       3000},
      {"v2 parent unlimited",
       "0::/a/b\n",
       {{"a/b/memory.max", "5000\n"}, {"a/memory.max", "max\n"}},
       5000},
      {"v2 container: the group is the mount's root",
       "0::/long/host/path\n",
       {{"memory.max", "2147483648\n"}},
       2147483648},
      {"v2 no files", "0::/a\n", {}, std::nullopt},
      {"v1 memory controller",
       "4:memory:/x\n3:cpu:/y\n",
       {{"memory/x/memory.limit_in_bytes", "7000\n"},
        {"cpu/y/memory.limit_in_bytes", "10\n"}},
       7000},
      {"v1 memory among other controllers",
       "2:cpu,memory,pids:/x\n",
       {{"memory/x/memory.limit_in_bytes", "7000\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       7000},
      {"v1 and v2 both",
       "4:memory:/x\n0::/y\n",
       {{"memory/x/memory.limit_in_bytes", "7000\n"},
        {"y/memory.max", "6000\n"}},
       6000},
      {"controllers named alike are not memory",
       "5:memory_x,xmemory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "7000\n"}},
       std::nullopt},
      {"unreadable contents",
       "0::/a\n0::/b\n",
       {{"a/memory.max", "12abc\n"}, {"b/memory.max", ""}},
       std::nullopt},
      {"beyond 64 bits",
       "0::/a\n",
       {{"a/memory.max", "99999999999999999999999\n"}},
       std::nullopt},
      {"malformed lines", "garbage\n0:\n0::relative\n\n", {}, std::nullopt},
      {"no final line end", "0::/a", {{"a/memory.max", "42"}}, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCgroups cgroups;
    for (const auto& [path, text] : c.files) cgroups.write(path, text);
    EXPECT_EQ(cgroup_memory_limit(c.self_cgroup, cgroups.root()), c.limit);
  }
}

TEST(MemoryCapTest, IsTheSmallestKnownLimit) {
  EXPECT_EQ(memory_cap(8000, 5000, 6000), 5000u);
  EXPECT_EQ(memory_cap(8000, std::nullopt, 6000), 6000u);
  EXPECT_EQ(memory_cap(8000, 9000, std::nullopt), 8000u);
  EXPECT_EQ(memory_cap(std::nullopt, 9000, std::nullopt), 9000u);
  EXPECT_EQ(memory_cap(std::nullopt, std::nullopt, std::nullopt), UINT64_MAX);
}

// limit_memory() in a child process with `before` as its address-space
// limit; returns the limit afterwards.
rlim_t limit_after(rlim_t before) {
  int ends[2];
  if (pipe(ends) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = before;
    setrlimit(RLIMIT_AS, &limit);
    limit_memory();
    getrlimit(RLIMIT_AS, &limit);
    (void)!write(ends[1], &limit.rlim_cur, sizeof limit.rlim_cur);
    _exit(0);
  }
  close(ends[1]);
  rlim_t after = 0;
  (void)!read(ends[0], &after, sizeof after);
  close(ends[0]);
  waitpid(pid, nullptr, 0);
  return after;
}

TEST(LimitMemoryTest, NeverRaisesTheUsersLimit) {
  constexpr rlim_t kLow = rlim_t{3} << 30;
  EXPECT_EQ(limit_after(kLow), kLow);
  // Without a limit of the user's, one is set: at most physical memory.
  const rlim_t physical = static_cast<rlim_t>(sysconf(_SC_PHYS_PAGES)) *
                          static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlim_t set = limit_after(RLIM_INFINITY);
  if (RELJOIN_ASAN) {
    EXPECT_EQ(set, RLIM_INFINITY);  // AddressSanitizer needs the room
  } else {
    EXPECT_LE(set, physical);
  }
}

}  // namespace
}  // namespace reljoin
