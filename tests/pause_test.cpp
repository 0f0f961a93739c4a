// No pause at the end of a run on a POSIX terminal, with the real reljoin
// on a pseudo-terminal: the run ends without waiting and leaves the
// terminal's input alone, in the foreground and in the background. (The
// Windows build hands "PAUSE" to the command processor: tests/wine_e2e.py.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "process.h"

namespace reljoin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeLimit = std::chrono::seconds(30);
constexpr char kPrompt[] = "Press any key to continue . . .";
constexpr char kInput[] = "R\n\nR(a int)\n2\n1\n";

// A pseudo-terminal. The test keeps its terminal side open too, to look at
// the terminal's mode and at the input that is left unread.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    name_ = ptsname(master_);
    terminal_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && terminal_ >= 0; }
  const std::string& name() const { return name_; }
  int master() const { return master_; }
  int terminal() const { return terminal_; }

  // Adds to `shown` whatever the terminal has shown, waiting at most
  // `wait_ms` for something to come.
  void read_shown(std::string& shown, int wait_ms) {
    pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return;
    char bytes[256];
    const ssize_t got = read(master_, bytes, sizeof bytes);
    if (got > 0) shown.append(bytes, static_cast<size_t>(got));
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string name_;
};

// In a child that runs reljoin: a new session whose controlling terminal
// is the pseudo-terminal. Only async-signal-safe calls from here on.
int take_terminal(const char* name) {
  if (setsid() < 0) _exit(120);
  const int fd = open(name, O_RDWR);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(121);
  signal(SIGTTOU, SIG_DFL);
  signal(SIGTTIN, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  return fd;
}

[[noreturn]] void exec_reljoin(int terminal, const fs::path& dir,
                               char* const* argv) {
  if (dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0 ||
      chdir(dir.c_str()) != 0) {
    _exit(122);
  }
  execv(argv[0], argv);
  _exit(123);
}

// Waits for `pid` to end, at most until `deadline`; kills it then.
// Returns its wait status, or -1 if it had to be killed.
int wait_for(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Arguments {
  std::string bin = reljoin_binary().string();
  std::string input = "input.txt";
  std::string output = "report.txt";
  char* argv[4] = {bin.data(), input.data(), output.data(), nullptr};
};

TEST(Pause, EndsWithoutWaitingOnATerminal) {
  const struct {
    const char* name;
    const char* input;  // the argument
    int status;
    std::string shown;  // the message, as the terminal shows it
  } cases[] = {
      {"finished run", "input.txt", 0, ""},
      {"fatal error", "missing.txt", 1,
       "A bemeneti fajl nem nyithato meg missing.txt\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const fs::path dir = make_temp_dir();
    write_file(dir / "input.txt", kInput);
    // A key typed ahead, as if for the shell: it must stay unread.
    ASSERT_EQ(write(pty.master(), "x", 1), 1);
    std::string echo;
    pty.read_shown(echo, 1000);
    ASSERT_EQ(echo, "x");
    Arguments args;
    args.input = c.input;
    args.argv[1] = args.input.data();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      exec_reljoin(take_terminal(pty.name().c_str()), dir, args.argv);
    }

    const int status = wait_for(pid, Clock::now() + kTimeLimit);
    std::string shown;
    for (size_t before = SIZE_MAX; before != shown.size();) {
      before = shown.size();
      pty.read_shown(shown, 50);
    }
    ASSERT_TRUE(status >= 0 && WIFEXITED(status))
        << "the run did not end (it waits for a key?)";
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(shown.find(kPrompt), std::string::npos) << shown;
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(fs::exists(dir / "report.txt"), c.status == 0);

    // The key typed ahead is still there, and the terminal's mode is as
    // it was.
    termios mode{};
    ASSERT_EQ(tcgetattr(pty.terminal(), &mode), 0);
    EXPECT_NE(mode.c_lflag & ICANON, 0u) << "the terminal's mode changed";
    EXPECT_NE(mode.c_lflag & ECHO, 0u) << "the terminal's mode changed";
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(pty.terminal(), TCSANOW, &mode), 0);
    char left[16];
    const ssize_t got = read(pty.terminal(), left, sizeof left);
    EXPECT_EQ(std::string(left, static_cast<size_t>(std::max(got, ssize_t{0}))),
              "x");
    fs::remove_all(dir);
  }
}

TEST(Pause, NoPauseInTheBackground) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const fs::path dir = make_temp_dir();
  write_file(dir / "input.txt", kInput);
  Arguments args;
  // A shell of its own: it owns the terminal and starts reljoin as a job in
  // the background, with TOSTOP set so that any write to the terminal would
  // stop it too. Its exit status tells how the job ended: 0 exited with 0,
  // 2 stopped, 3 anything else.
  const pid_t shell = fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    const int terminal = take_terminal(pty.name().c_str());
    termios mode;
    if (tcgetattr(terminal, &mode) != 0) _exit(124);
    mode.c_lflag |= TOSTOP;
    if (tcsetattr(terminal, TCSANOW, &mode) != 0) _exit(125);
    const pid_t job = fork();
    if (job < 0) _exit(126);
    if (job == 0) {
      setpgid(0, 0);
      exec_reljoin(terminal, dir, args.argv);
    }
    setpgid(job, job);
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno != EINTR) _exit(127);
    }
    if (WIFSTOPPED(status)) {
      kill(job, SIGKILL);
      _exit(2);
    }
    _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3);
  }

  const int status = wait_for(shell, Clock::now() + kTimeLimit);
  std::string shown;
  pty.read_shown(shown, 0);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status))
      << "the job did not end (it waits for a key?)";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the job was stopped";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(shown, "");
  EXPECT_TRUE(fs::exists(dir / "report.txt"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace reljoin::testing
