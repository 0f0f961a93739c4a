// The output on the real reljoin executable: a regular output file holds
// either its old content or the whole new report, whatever ends the run;
// links, permission bits and outputs that are not regular files; and failed
// writes that end with the message instead of a signal.
#include "output_target.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"
#include "replace_rule.h"

namespace reljoin::testing {
namespace {

namespace fs = std::filesystem;

const char kInput[] =
    "R, S\n\nR(name text, id int)\nkorte,2\nalma,1\n\nS(id int, price "
    "int)\n1,100\n2,250\n";
const char kReport[] =
    "join(R,S)\n\nR(id int,name text)\n1,alma\n2,korte\n\nS(id int,price "
    "int)\n1,100\n2,250\n\nresult(id int,name text,price int)\n1,alma,100\n"
    "2,korte,250\n";
const char kOld[] = "the old report\n";

// The temporary files that reljoin left anywhere under `dir`.
std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".reljoin-") != std::string::npos) found.push_back(name);
  }
  return found;
}

fs::perms permissions(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// A directory with input.txt, removed with everything in it at the end.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    write_file(dir_ / "input.txt", kInput);
  }
  void TearDown() override {
    EXPECT_EQ(temporary_files(dir_), std::vector<std::string>{});
    fs::remove_all(dir_);
  }
  ProcessResult run(const std::string& input, const std::string& output,
                    const std::string& shell_prefix = "") {
    return run_process(reljoin_binary(), {input, output}, dir_, shell_prefix);
  }

  fs::path dir_;
};

TEST_F(OutputTest, ReplacesRegularFilesAndKeepsTheirPermissionBits) {
  struct Case {
    const char* name;
    void (*setup)(const fs::path& dir);
    const char* output;  // the argument
    const char* file;    // the file that gets the report
    fs::perms perms;     // its permission bits afterwards
  };
  using P = fs::perms;
  const Case cases[] = {
      {"new file, umask 027", [](const fs::path&) {}, "report.txt",
       "report.txt", P::owner_read | P::owner_write | P::group_read},
      {"existing file, mode 0604",
       [](const fs::path& dir) {
         write_file(dir / "report.txt", kOld);
         fs::permissions(dir / "report.txt",
                         P::owner_read | P::owner_write | P::others_read);
       },
       "report.txt", "report.txt",
       P::owner_read | P::owner_write | P::others_read},
      {"symbolic link to an existing file in another directory",
       [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         write_file(dir / "sub/target.txt", kOld);
         fs::permissions(dir / "sub/target.txt",
                         P::owner_read | P::owner_write);
         fs::create_symlink("sub/target.txt", dir / "link.txt");
       },
       "link.txt", "sub/target.txt", P::owner_read | P::owner_write},
      {"chain of links, the last one dangling",
       [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         fs::create_symlink("../made.txt", dir / "sub/link2.txt");
         fs::create_symlink("sub/link2.txt", dir / "link1.txt");
       },
       "link1.txt", "made.txt", P::owner_read | P::owner_write | P::group_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(dir_);
    const ProcessResult result = run("input.txt", c.output, "umask 027");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / c.file), kReport);
    EXPECT_EQ(permissions(dir_ / c.file), c.perms);
    if (fs::path(c.output) != fs::path(c.file)) {
      EXPECT_TRUE(fs::is_symlink(dir_ / c.output)) << "the link was replaced";
    }
    for (const char* name :
         {"report.txt", "sub", "link.txt", "link1.txt", "made.txt"}) {
      fs::remove_all(dir_ / name);
    }
  }
}

TEST_F(OutputTest, FailuresLeaveTheOldContent) {
  struct Case {
    const char* name;
    std::string input;
    const char* shell_prefix;
    std::string err;
  };
  const Case cases[] = {
      {"bad data line", "R\n\nR(a int)\n1\n2,3\n", "",
       "Hibas adatsor input.txt:5 (1 ertek kell, 2 van)\n"},
      {"other columns", "R\n\nR(a int)\n1\n\nR(b int)\n2\n", "",
       "Eltero oszlopok input.txt:6 (eddigi oszlopok: a int)\n"},
      // 3 MiB of report against a limit of 100 blocks (of at most 1 KiB).
      {"file size limit", "R\n\nR(a text)\n" + std::string(3 << 20, 'x') + "\n",
       "ulimit -f 100", "A kimeneti fajl nem irhato report.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "input.txt", c.input);
    write_file(dir_ / "report.txt", kOld);
    const ProcessResult result = run("input.txt", "report.txt", c.shell_prefix);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(dir_ / "report.txt"), kOld);
  }
}

TEST_F(OutputTest, RegularFilesAreReplacedWhateverTheirPath) {
  // What is written in place is decided by what the output is, not by its
  // name: a regular file reached through /dev is replaced like any other,
  // so a failed write leaves its old content.
  std::vector<fs::path> outputs = {fs::path("/dev/..") / dir_.relative_path() /
                                   "report.txt"};
  const fs::path shm = "/dev/shm";
  if (fs::is_directory(shm) && access(shm.c_str(), W_OK) == 0) {
    outputs.push_back(shm / ("reljoin-test-" + std::to_string(getpid()) + "-" +
                             dir_.filename().string()));
  }
  const std::string input =
      "R\n\nR(a text)\n" + std::string(3 << 20, 'x') + "\n";
  write_file(dir_ / "input.txt", input);
  for (const fs::path& output : outputs) {
    SCOPED_TRACE(output);
    write_file(output, kOld);
    const ProcessResult result =
        run("input.txt", output.string(), "ulimit -f 100");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "A kimeneti fajl nem irhato " + output.string() + "\n");
    EXPECT_EQ(read_file(output), kOld);
    std::string prefix = ".";
    prefix += output.filename().string();
    prefix += ".reljoin-";
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind(prefix, 0), 0u) << "left behind: " << name;
    }
    // Without the limit the report replaces it.
    EXPECT_EQ(run("input.txt", output.string()).status, 0);
    EXPECT_TRUE(read_file(output) ==
                "join(R)\n\nR(a text)\n" + std::string(3 << 20, 'x') +
                    "\n\nR(a text)\n" + std::string(3 << 20, 'x') + "\n");
    if (output.parent_path() == shm) fs::remove(output);
  }
}

TEST_F(OutputTest, UnwritableOutputsAreReportedWhenOpened) {
  // The temporary file cannot be created in a directory that does not
  // exist; an existing output that cannot be opened for writing is not
  // replaced (root may write anything, so this needs another user).
  EXPECT_EQ(run("input.txt", "no/such/dir/report.txt").err,
            "A kimeneti fajl nem nyithato meg no/such/dir/report.txt\n");
  if (geteuid() != 0) {
    write_file(dir_ / "report.txt", kOld);
    fs::permissions(dir_ / "report.txt", fs::perms::owner_read);
    const ProcessResult result = run("input.txt", "report.txt");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "A kimeneti fajl nem nyithato meg report.txt\n");
    EXPECT_EQ(read_file(dir_ / "report.txt"), kOld);
  }
}

TEST_F(OutputTest, WritesAFifoDirectly) {
  ASSERT_EQ(mkfifo((dir_ / "out.fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader(
      [&] { received = read_file(dir_ / "out.fifo"); });  // blocks until open
  const ProcessResult result = run("input.txt", "out.fifo");
  reader.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(received, kReport);
  EXPECT_TRUE(fs::is_fifo(dir_ / "out.fifo"));
}

TEST_F(OutputTest, WritesStandardOutputDirectly) {
  // Standard output is a regular file here: it is written, not replaced.
  const ProcessResult result = run("input.txt", "/dev/stdout");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kReport);
  EXPECT_EQ(run("input.txt", "/dev/null").status, 0);
}

TEST_F(OutputTest, AppendsThroughTheDescriptorItHolds) {
  // `reljoin input.txt /dev/stdout >> log`: the report goes through the
  // standard output it was given, so it is appended, however the
  // descriptor is named. Opening the name again would empty the log.
  fs::create_symlink("/dev/stdout", dir_ / "to_stdout");
  std::string expected = kOld;
  write_file(dir_ / "log", expected);
  for (const char* output :
       {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "to_stdout"}) {
    SCOPED_TRACE(output);
    const int log =
        ::open((dir_ / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    const ProcessResult result = wait_process(
        start_process(reljoin_binary(), {"input.txt", output}, dir_, "", log));
    close(log);
    EXPECT_EQ(result.status, 0) << result.err;
    expected += kReport;
    EXPECT_EQ(read_file(dir_ / "log"), expected);
  }
  // A descriptor open for reading only is no output.
  const ProcessResult result = run("input.txt", "/dev/stdin");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "A kimeneti fajl nem nyithato meg /dev/stdin\n");
}

TEST_F(OutputTest, ClosedPipeEndsWithTheMessage) {
  // A report of 3 MiB, more than a pipe holds; the reader takes 100 bytes
  // and closes its end, as `head -c 100` does.
  write_file(dir_ / "input.txt",
             "R\n\nR(a text)\n" + std::string(3 << 20, 'x') + "\n");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // the child keeps only its end
  const StartedProcess started = start_process(
      reljoin_binary(), {"input.txt", "/dev/stdout"}, dir_, "", ends[1]);
  close(ends[1]);
  char head[100];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = read(ends[0], head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(ends[0]);
  const ProcessResult result = wait_process(started);
  EXPECT_EQ(got, sizeof head);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "A kimeneti fajl nem irhato /dev/stdout\n");
}

// An input of `rows` rows of R(id int, name text), written in pieces.
void write_large_input(const fs::path& path, size_t rows, unsigned salt) {
  std::ofstream out(path, std::ios::binary);
  out << "R\n\nR(id int, name text)\n";
  std::string chunk;
  for (size_t i = 0; i < rows; ++i) {
    chunk += std::to_string((i * 7919 + salt) % rows);
    chunk += ",n";
    chunk += std::to_string((i + salt) % 1000);
    chunk += '\n';
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
  ASSERT_TRUE(out.good());
}

TEST_F(OutputTest, TwoRunsAtOnceLeaveOneWholeReport) {
  // Reports of about 20 MB each, written at the same time to one output.
  constexpr size_t kRows = 1'000'000;
  write_large_input(dir_ / "a.txt", kRows, 1);
  write_large_input(dir_ / "b.txt", kRows, 2);
  ASSERT_EQ(run("a.txt", "a_report.txt").status, 0);
  ASSERT_EQ(run("b.txt", "b_report.txt").status, 0);
  const std::string a = read_file(dir_ / "a_report.txt");
  const std::string b = read_file(dir_ / "b_report.txt");
  ASSERT_NE(a, b);
  for (int round = 0; round < 2; ++round) {
    const StartedProcess first =
        start_process(reljoin_binary(), {"a.txt", "report.txt"}, dir_);
    const StartedProcess second =
        start_process(reljoin_binary(), {"b.txt", "report.txt"}, dir_);
    EXPECT_EQ(wait_process(first).status, 0);
    EXPECT_EQ(wait_process(second).status, 0);
    const std::string report = read_file(dir_ / "report.txt");
    EXPECT_TRUE(report == a || report == b)
        << "a report of " << report.size() << " bytes is neither";
  }
}

// Whether the file system of `dir` has unnamed files (O_TMPFILE).
bool has_unnamed_files(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Whether process `pid` has bytes in a regular file on the file system of
// `input` other than `input`: its report, named or not.
bool writes_report(int pid, const fs::path& input) {
  struct stat in;
  if (stat(input.c_str(), &in) != 0) return false;
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    struct stat info;
    if (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_dev == in.st_dev && info.st_ino != in.st_ino &&
        info.st_size > 0) {
      return true;
    }
  }
  return false;
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(OutputTest, WhatEverEndsTheRunKeepsTheOldReportAndLeavesNothing) {
  // 10^7 rows (about 120 MB; its report is twice that): long enough to
  // catch the run while it writes. The run is ended once it has written
  // part of the report, or after a while in any case.
  constexpr size_t kRows = 10'000'000;
  write_large_input(dir_ / "large.txt", kRows, 0);
  std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};
  // Only an unnamed temporary file goes with a killed process.
  if (has_unnamed_files(dir_)) {
    signals.push_back(SIGKILL);
  } else {
    std::cerr << dir_ << " has no unnamed files: SIGKILL not tried\n";
  }
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    write_file(dir_ / "report.txt", kOld);
    const StartedProcess started = start_process(
        reljoin_binary(), {"large.txt", "report.txt"}, dir_, "ulimit -c 0");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      writing = writes_report(started.pid, dir_ / "large.txt");
    }
    EXPECT_TRUE(writing) << "no report written to within the time";
    kill(started.pid, signal);
    const ProcessResult result = wait_process(started);
    EXPECT_EQ(result.signal, signal);
    EXPECT_TRUE(read_file(dir_ / "report.txt") == kOld);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{
                                  "input.txt", "large.txt", "report.txt"}));
  }
}

// In a child process: opens `output` with a named temporary file, as a
// file system without unnamed files has it, writes part of a report, and
// raises `signal`; commits if the signal did not end it. Returns how the
// child ended (as waitpid tells it).
int named_temporary_then(const fs::path& output, int signal,
                         bool ignored = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (ignored) std::signal(signal, SIG_IGN);
    OutputTarget target;
    if (!target.open(output.string(), TemporaryKind::kNamed) ||
        !fs::exists(target.temporary_path())) {
      _exit(2);
    }
    target.file().write("part of a report\n");
    raise(signal);
    _exit(target.commit() ? 0 : 3);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(NamedTemporaryTest, EveryEndingSignalRemovesIt) {
  const fs::path dir = make_temp_dir();
  const fs::path output = dir / "report.txt";
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
        SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal));
    write_file(output, kOld);
    const int status = named_temporary_then(output, signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "ended with status " << status;
    EXPECT_EQ(read_file(output), kOld);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"report.txt"});
  }
  // A signal ignored when the run started stays ignored.
  write_file(output, kOld);
  const int status = named_temporary_then(output, SIGUSR1, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "ended with status " << status;
  EXPECT_EQ(read_file(output), "part of a report\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"report.txt"});
  fs::remove_all(dir);
}

TEST(UnnamedTemporaryTest, HasNoNameUntilTheReportIsComplete) {
  const fs::path dir = make_temp_dir();
  if (!has_unnamed_files(dir)) {
    fs::remove_all(dir);
    GTEST_SKIP() << dir << " has no unnamed files";
  }
  const fs::path output = dir / "report.txt";
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "an existing output" : "a new output");
    if (exists) {
      write_file(output, kOld);
      fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::others_read);
    }
    {
      OutputTarget target;
      ASSERT_TRUE(target.open(output.string()));
      EXPECT_TRUE(target.replacing());
      EXPECT_EQ(target.temporary_path(), "");
      target.file().write(kReport);
      EXPECT_EQ(names_in(dir), exists ? std::vector<std::string>{"report.txt"}
                                      : std::vector<std::string>{});
      ASSERT_TRUE(target.commit());
    }
    EXPECT_EQ(read_file(output), kReport);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"report.txt"});
    if (exists) {
      EXPECT_EQ(permissions(output), fs::perms::owner_read |
                                         fs::perms::owner_write |
                                         fs::perms::others_read);
    }
    // Discarded, it leaves the old report.
    {
      OutputTarget target;
      ASSERT_TRUE(target.open(output.string()));
      target.file().write("a report not finished");
    }
    EXPECT_EQ(read_file(output), kReport);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"report.txt"});
    fs::remove(output);
  }
  fs::remove_all(dir);
}

TEST(ReplaceRuleTest, TellsWhetherARenameCanReplaceTheOutput) {
  constexpr uid_t kUser = 1000;
  constexpr uid_t kOther = 1001;
  struct Case {
    const char* name;
    mode_t directory_mode;
    uid_t directory_owner;
    uid_t file_owner;
    bool privileged;
    std::optional<bool> mount_root;
    bool other_device;
    bool can;
  };
  const Case cases[] = {
      {"own file", 0755, kUser, kUser, false, false, false, true},
      {"another's file, another's directory", 0777, kOther, kOther, false,
       false, false, true},
      {"sticky, another's file and directory", 01777, kOther, kOther, false,
       false, false, false},
      {"sticky, privileged", 01777, kOther, kOther, true, false, false, true},
      {"sticky, own file", 01777, kOther, kUser, false, false, false, true},
      {"sticky, own directory", 01777, kUser, kOther, false, false, false,
       true},
      {"mount point", 0755, kUser, kUser, false, true, false, false},
      {"mount point, privileged", 0755, kUser, kUser, true, true, true, false},
      {"another device, not told", 0755, kUser, kUser, true, std::nullopt, true,
       false},
      {"same device, not told", 0755, kUser, kUser, false, std::nullopt, false,
       true},
      // A union file system may give a file its lower layer's device.
      {"another device, not a mount point", 0755, kUser, kUser, false, false,
       true, true},
  };
  for (const Case& c : cases) {
    struct stat directory = {};
    directory.st_mode = S_IFDIR | c.directory_mode;
    directory.st_uid = c.directory_owner;
    directory.st_dev = 1;
    struct stat file = {};
    file.st_mode = S_IFREG | 0644;
    file.st_uid = c.file_owner;
    file.st_dev = c.other_device ? 2 : 1;
    EXPECT_EQ(
        rename_can_replace(directory, file, kUser, c.privileged, c.mount_root),
        c.can)
        << c.name;
  }
}

// Runs reljoin as user `uid` in `dir`, and returns its standard error and
// how it ended.
std::pair<std::string, int> run_as(uid_t uid, const fs::path& dir,
                                   const std::vector<std::string>& args) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return {"", -1};
  std::string program = reljoin_binary().string();
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0 ||
        setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {text, status};
}

TEST_F(OutputTest, AnOutputThatCannotBeReplacedIsReportedWhenOpened) {
  // Writable, but in a sticky directory where neither it nor the directory
  // is the user's: the rename at the end would fail. Needs root to set up.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another's file";
  constexpr uid_t kNobody = 65534;
  const fs::path sticky = dir_ / "sticky";
  fs::create_directory(sticky);
  write_file(sticky / "input.txt", kInput);
  write_file(sticky / "report.txt", kOld);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(sticky / "report.txt",
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::others_read | fs::perms::others_write);
  // The build may sit where that user cannot reach the executable.
  const auto [probe_err, probe_status] = run_as(kNobody, sticky, {"--version"});
  if (!WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
    GTEST_SKIP() << "user " << kNobody << " cannot run " << reljoin_binary();
  }
  const auto [err, status] =
      run_as(kNobody, sticky, {"input.txt", "report.txt"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(err, "A kimeneti fajl nem nyithato meg report.txt\n");
  EXPECT_EQ(read_file(sticky / "report.txt"), kOld);
  // Its own file there is replaced.
  const fs::path own = sticky / "own.txt";
  write_file(own, kOld);
  ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
  const auto [own_err, own_status] =
      run_as(kNobody, sticky, {"input.txt", "own.txt"});
  EXPECT_TRUE(WIFEXITED(own_status) && WEXITSTATUS(own_status) == 0) << own_err;
  EXPECT_EQ(read_file(own), kReport);

  // A file mounted over the output: it can be written, not renamed over,
  // even by root.
  write_file(dir_ / "mounted.txt", kOld);
  write_file(dir_ / "other.txt", "another file\n");
  if (mount((dir_ / "other.txt").c_str(), (dir_ / "mounted.txt").c_str(),
            nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << strerror(errno);
  }
  const ProcessResult result = run("input.txt", "mounted.txt");
  umount2((dir_ / "mounted.txt").c_str(), MNT_DETACH);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "A kimeneti fajl nem nyithato meg mounted.txt\n");
  EXPECT_EQ(read_file(dir_ / "other.txt"), "another file\n");
}

}  // namespace
}  // namespace reljoin::testing
