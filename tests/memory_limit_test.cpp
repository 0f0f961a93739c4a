#include "memory_limit.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "big_memory.h"
#include "messages.h"
#include "run.h"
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

TEST(CgroupMemoryFreeTest, IsTheLimitLessWhatTheGroupHolds) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* self_cgroup;
    Files files;
    std::optional<uint64_t> free;
  };
  const Case cases[] = {
      {"v2: usage less inactive file pages",
       "0::/a\n",
       {{"a/memory.max", "1000\n"},
        {"a/memory.current", "700\n"},
        {"a/memory.stat", "anon 400\nfile 300\ninactive_file 100\n"}},
       400},
      {"v2: no memory.stat",
       "0::/a\n",
       {{"a/memory.max", "1000\n"}, {"a/memory.current", "700\n"}},
       300},
      {"v2: no usage counts as nothing held",
       "0::/a\n",
       {{"a/memory.max", "1000\n"}},
       1000},
      {"v2: a parent with less left",
       "0::/a/b\n",
       {{"a/b/memory.max", "1000\n"},
        {"a/b/memory.current", "100\n"},
        {"a/memory.max", "2000\n"},
        {"a/memory.current", "1900\n"}},
       100},
      {"v2: a parent without a limit",
       "0::/a/b\n",
       {{"a/b/memory.max", "1000\n"},
        {"a/b/memory.current", "100\n"},
        {"a/memory.max", "max\n"},
        {"a/memory.current", "99999\n"}},
       900},
      {"v2: over the limit leaves nothing",
       "0::/a\n",
       {{"a/memory.max", "1000\n"}, {"a/memory.current", "1200\n"}},
       0},
      {"v2: inactive pages beyond the usage",
       "0::/a\n",
       {{"a/memory.max", "1000\n"},
        {"a/memory.current", "100\n"},
        {"a/memory.stat", "inactive_file 500\n"}},
       1000},
      {"v2: no limit anywhere",
       "0::/a\n",
       {{"a/memory.max", "max\n"}, {"a/memory.current", "100\n"}},
       std::nullopt},
      {"v1: hierarchical inactive file pages",
       "4:memory:/x\n",
       {{"memory/x/memory.limit_in_bytes", "5000\n"},
        {"memory/x/memory.usage_in_bytes", "3000\n"},
        {"memory/x/memory.stat",
         "inactive_file 10\ntotal_inactive_file 1000\n"}},
       3000},
      {"v1 and v2: the lower",
       "4:memory:/x\n0::/y\n",
       {{"memory/x/memory.limit_in_bytes", "5000\n"},
        {"memory/x/memory.usage_in_bytes", "1000\n"},
        {"y/memory.max", "6000\n"},
        {"y/memory.current", "3000\n"}},
       3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCgroups cgroups;
    for (const auto& [path, text] : c.files) cgroups.write(path, text);
    EXPECT_EQ(cgroup_memory_free(c.self_cgroup, cgroups.root()), c.free);
  }
}

TEST(MeminfoAvailableTest, ReadsMemAvailableInBytes) {
  EXPECT_EQ(meminfo_available("MemTotal:       24683532 kB\n"
                              "MemFree:        22464000 kB\n"
                              "MemAvailable:   22884000 kB\n"
                              "Buffers:           1000 kB\n"),
            uint64_t{22884000} * 1024);
  EXPECT_EQ(meminfo_available("MemAvailable: 7 kB"), uint64_t{7168});
  EXPECT_EQ(meminfo_available("MemTotal:       24683532 kB\n"), std::nullopt);
  EXPECT_EQ(meminfo_available("MemAvailable:   x kB\n"), std::nullopt);
  EXPECT_EQ(meminfo_available("MemAvailable:   99999999999999999999 kB\n"),
            std::nullopt);
}

// Runs `body` in a child process; returns its exit status (-1 when it did
// not exit), so that a budget or a limit set there stays there.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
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

TEST(LimitMemoryTest, LeavesTheAddressSpaceLimitAsItIs) {
  // AddressSanitizer maps terabytes of shadow memory: under any address-space
  // limit its own allocations fail before the code under test runs.
  if (RELJOIN_ASAN) GTEST_SKIP() << "runs in the release build";
  // The budget counts resident memory; the address space is capped only by
  // a limit that the user set, which stays as it was.
  constexpr rlim_t kLow = rlim_t{3} << 30;
  EXPECT_EQ(limit_after(kLow), kLow);
  EXPECT_EQ(limit_after(RLIM_INFINITY), RLIM_INFINITY);
}

TEST(LimitMemoryTest, TheUsersAddressSpaceLimitBoundsTheHeadroom) {
  // AddressSanitizer maps terabytes of shadow memory: under any address-space
  // limit its own allocations fail before the code under test runs.
  if (RELJOIN_ASAN) GTEST_SKIP() << "runs in the release build";
  // With 3 GiB of address space the headroom is less than 3 GiB, whatever
  // the machine has free.
  EXPECT_EQ(in_child([] {
              rlimit limit;
              getrlimit(RLIMIT_AS, &limit);
              limit.rlim_cur = rlim_t{3} << 30;
              if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
              limit_memory();
              const uint64_t room = memory_headroom();
              return room > 0 && room < (uint64_t{3} << 30) ? 0 : 1;
            }),
            0);
}

constexpr size_t kMiB = size_t{1} << 20;

// The memory of `bytes` bytes at `block` touched, page by page.
void touch(void* block, size_t bytes) { std::memset(block, 1, bytes); }

TEST(MemoryBudgetTest, CountsWhatIsHeldNotWhatIsMapped) {
  if (!memory_held()) GTEST_SKIP() << "the system does not tell";
  EXPECT_EQ(in_child([] {
              start_memory_budget(uint64_t{96} * kMiB);
              // 4 GiB of address space that is never touched costs nothing
              // (an address-space cap would have refused it), and neither
              // does a large block set aside and not written.
              void* reserved =
                  mmap(nullptr, size_t{4} << 30, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
              if (reserved == MAP_FAILED) return 2;
              void* aside = allocate_large(size_t{1} << 30);
              const uint64_t before = memory_headroom();
              if (before < 90 * kMiB || !within_budget()) return 3;
              // 48 MiB written count.
              void* block = allocate_large(48 * kMiB);
              touch(block, 48 * kMiB);
              const uint64_t after = memory_headroom();
              if (after > before - 40 * kMiB || !within_budget()) return 4;
              // A freed block is taken again without counting twice.
              free_large(block, 48 * kMiB);
              block = allocate_large(48 * kMiB);
              touch(block, 48 * kMiB);
              if (memory_headroom() + 8 * kMiB < after) return 5;
              // Once what is held passes the budget, no more is mapped.
              touch(aside, 64 * kMiB);
              if (memory_headroom() != 0 || within_budget()) return 6;
              try {
                allocate_large(kLargeBlock);
                return 7;
              } catch (const std::bad_alloc&) {
              }
              return 0;
            }),
            0);
}

TEST(MemoryBudgetTest, NoBudgetWithoutACap) {
  EXPECT_EQ(in_child([] {
              start_memory_budget(std::nullopt);
              return memory_headroom() == UINT64_MAX && within_budget() ? 0 : 1;
            }),
            0);
}

// An input of `rows` rows joined on a shared column: R(id int, name text)
// and S(id int, v int), as the benchmark's first workload.
std::string joined_input(size_t rows) {
  std::string input = "R, S\n\nR(id int, name text)\n";
  for (size_t i = 0; i < rows; ++i) {
    input += std::to_string((i * 7919) % rows) + ",name" +
             std::to_string(i % 1000) + "\n";
  }
  input += "\nS(id int, v int)\n";
  for (size_t i = 0; i < rows; ++i) {
    input +=
        std::to_string((i * 104729) % rows) + "," + std::to_string(i) + "\n";
  }
  return input;
}

// What a whole run on `input` did in a child process with a budget of
// `cap` bytes (none without a cap): its failure message ("" when it wrote its
// report) and what it added to the process's resident peak.
struct RunOutcome {
  std::string message = "no outcome";
  size_t growth = SIZE_MAX;
};

RunOutcome run_with_budget(const std::string& input,
                           std::optional<uint64_t> cap) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const size_t start = static_cast<size_t>(usage.ru_maxrss) * 1024;
    start_memory_budget(cap);
    std::string report;
    const auto failure = run_in_memory("in.txt", input, report);
    getrusage(RUSAGE_SELF, &usage);
    const size_t growth = static_cast<size_t>(usage.ru_maxrss) * 1024 - start;
    const std::string message = failure ? failure->message : "";
    (void)!write(ends[1], &growth, sizeof growth);
    (void)!write(ends[1], message.data(), message.size());
    _exit(0);
  }
  close(ends[1]);
  RunOutcome outcome;
  if (read(ends[0], &outcome.growth, sizeof outcome.growth) ==
      sizeof outcome.growth) {
    outcome.message.clear();
    char buffer[256];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
      outcome.message.append(buffer, static_cast<size_t>(n));
    }
  }
  close(ends[0]);
  waitpid(pid, nullptr, 0);
  return outcome;
}

// What a whole run on `input` adds to the process's resident peak, in a
// child process with a budget of `cap` bytes; 0 when it fails for want of
// memory, and SIZE_MAX for any other outcome.
size_t run_growth(const std::string& input, std::optional<uint64_t> cap) {
  const RunOutcome outcome = run_with_budget(input, cap);
  if (outcome.message.empty()) return outcome.growth;
  return outcome.message == kOutOfMemory ? 0 : SIZE_MAX;
}

// `count` relations R0, R1, ... of one int column each, with no column
// shared: a chain of products of 2^count rows. With `two_texts`, R0 holds 7
// written as 7 and as 07, rows that tie without being equal.
std::string chain_of_products(size_t count, bool two_texts) {
  std::string input;
  for (size_t i = 0; i < count; ++i) {
    input += (i > 0 ? ", R" : "R") + std::to_string(i);
  }
  input += "\n";
  for (size_t i = 0; i < count; ++i) {
    const bool odd = two_texts && i == 0;
    input += "\nR" + std::to_string(i) + "(c" + std::to_string(i) + " int)\n" +
             (odd ? "7\n07\n" : "1\n2\n");
  }
  return input;
}

// R(`key` int, a int) with `left` rows and S(`key` int, b int) with `right`
// rows, all with the key 1: every pair joins. A key named "k" comes first
// in both, and the rows stand in its order; one named "x" does not.
std::string same_key_join(size_t left, size_t right,
                          const std::string& key = "k") {
  std::string input = "R, S\n\nR(" + key + " int, a int)\n";
  for (size_t i = 0; i < left; ++i) input += "1," + std::to_string(i) + "\n";
  input += "\nS(" + key + " int, b int)\n";
  for (size_t i = 0; i < right; ++i) input += "1," + std::to_string(i) + "\n";
  return input;
}

TEST(MemoryBudgetTest, JoinsThatCannotBeHeldAreRefusedBeforeTheirRows) {
  if (!memory_held()) GTEST_SKIP() << "the system does not tell";
  constexpr uint64_t kCap = 256 * kMiB;
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      // 2^40 rows, planned as one product.
      {"40 products", chain_of_products(40, false)},
      // 2^40 rows joined step by step, as rows that tie without being equal
      // have them; each step doubles the rows.
      {"40 products step by step", chain_of_products(40, true)},
      // 2^70 rows: more than 64 bits count.
      {"70 products step by step", chain_of_products(70, true)},
      // 10^10 rows: past the row limit.
      {"same key, 10^5 x 10^5", same_key_join(100'000, 100'000)},
      // 25 million rows of 3 values: within the row limit, 600 MB.
      {"same key, 5000 x 5000", same_key_join(5000, 5000)},
      // The same with the key after the other column: the pairs come from
      // an index of the right rows.
      {"same key, indexed, 10^5 x 10^5", same_key_join(100'000, 100'000, "x")},
      {"same key, indexed, 5000 x 5000", same_key_join(5000, 5000, "x")},
  };
  for (const Case& c : cases) {
    const RunOutcome run = run_with_budget(c.input, kCap);
    EXPECT_EQ(run.message, kOutOfMemory) << c.name;
    // Refused before the rows were written: the run took far less than
    // its budget, where building them would have taken all of it.
    EXPECT_LT(run.growth, kCap / 4) << c.name;
  }
  // A join of the same shape that fits is not refused.
  const RunOutcome fits = run_with_budget(same_key_join(1000, 1000), kCap);
  EXPECT_EQ(fits.message, "");
}

TEST(MemoryBudgetTest, ARunFitsInItsResidentPeak) {
  if (!memory_held()) GTEST_SKIP() << "the system does not tell";
  const std::string input = joined_input(400'000);
  const size_t growth = run_growth(input, std::nullopt);
  ASSERT_NE(growth, SIZE_MAX);
  ASSERT_GT(growth, 16 * kMiB);
  // A budget a little above what the run held at its peak is enough; a
  // third of it is not, and the run fails with the message.
  EXPECT_NE(run_growth(input, growth + growth / 4 + 8 * kMiB), 0u);
  EXPECT_EQ(run_growth(input, growth / 3), 0u);
}

}  // namespace
}  // namespace reljoin
