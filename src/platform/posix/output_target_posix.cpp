// POSIX: the output replaced through a temporary file beside it, which the
// handlers of the ending signals remove.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "output_target.h"
#include "temporary_name.h"

namespace reljoin {

namespace {

// The signals that end a run by default and that remove the temporary file
// first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that a signal handler removes: set and cleared only
// while the ending signals are blocked.
const char* volatile g_temporary = nullptr;

extern "C" void remove_temporary_and_die(int signal) {
  if (const char* path = g_temporary) unlink(path);
  // Die by the same signal: its default action, delivered on unblocking.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal);  // not reached
}

// Installs remove_temporary_and_die() for the ending signals that are not
// ignored (a run started with SIGHUP ignored keeps it ignored).
void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : kEndingSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

// Blocks the ending signals for its lifetime.
class BlockEndingSignals {
 public:
  BlockEndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockEndingSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  BlockEndingSignals(const BlockEndingSignals&) = delete;
  BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;

 private:
  sigset_t saved_;
};

// The directory part of `path` with its final slash ("" for a bare name).
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether `path` is an entry of this process's descriptor directory
// (/proc/self/fd, which /dev/fd and /dev/stdout lead to, or the calling
// thread's /proc/thread-self/fd): the descriptor it names. Told by the
// directory's identity, however it is spelled.
std::optional<int> own_descriptor(const std::string& path) {
  const std::string directory = directory_of(path);
  struct stat info;
  if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0) {
    return std::nullopt;
  }
  bool own = false;
  for (const char* fds : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat other;
    own = own || (stat(fds, &other) == 0 && info.st_dev == other.st_dev &&
                  info.st_ino == other.st_ino);
  }
  if (!own) return std::nullopt;
  const std::string name = path.substr(directory.size());
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(name);
}

// What writing a report to a path means.
struct Resolved {
  std::optional<int> descriptor;  // write through this descriptor of ours
  bool replace = false;  // replace `file`; otherwise write the path directly
  std::string file;      // the regular file (existing or not) to replace
  bool exists = false;
  mode_t mode = 0;  // the existing file's permission bits
};

// Follows symbolic links from `path` to what they lead to, and decides by
// what that is: a regular file, or a name that does not exist yet, is
// replaced; a descriptor of this process is written through; anything else
// (a device, a FIFO, a terminal, a socket) is written directly.
Resolved resolve(const std::string& path) {
  Resolved resolved;
  std::string at = path;
  if (at.empty()) return resolved;  // names no file: opening it fails
  for (int hops = 0; hops < 40; ++hops) {
    resolved.descriptor = own_descriptor(at);
    if (resolved.descriptor) return resolved;
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        resolved.replace = true;
        resolved.file = at;
      }
      return resolved;
    }
    if (S_ISREG(info.st_mode)) {
      resolved.replace = true;
      resolved.file = at;
      resolved.exists = true;
      resolved.mode = info.st_mode & 0777;
      return resolved;
    }
    if (!S_ISLNK(info.st_mode)) return resolved;
    std::vector<char> target(static_cast<size_t>(info.st_size) + 256);
    const ssize_t length = readlink(at.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
      return resolved;
    }
    std::string next(target.data(), static_cast<size_t>(length));
    at = next.front() == '/' ? next : directory_of(at) + next;
  }
  return resolved;  // a loop: opening it directly fails
}

// A copy of this process's descriptor `fd`, when it is open for writing:
// what is written through it goes where the descriptor leads, at its
// offset or, opened for appending, at the end. Opening its name again would
// empty the file (`reljoin in.txt /dev/stdout >> log`). -1 otherwise.
int duplicate_for_writing(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// Puts the temporary file `from` in the place of `to`, or removes it when
// that fails. Either way the handler has no file to remove afterwards.
bool OutputTarget::move_into_place(const std::string& from,
                                   const std::string& to) {
  BlockEndingSignals blocked;
  const bool renamed = std::rename(from.c_str(), to.c_str()) == 0;
  if (!renamed) unlink(from.c_str());
  g_temporary = nullptr;
  return renamed;
}

// Removes the temporary file at `path`, which the handler then forgets.
void OutputTarget::remove_temporary(const std::string& path) {
  BlockEndingSignals blocked;
  unlink(path.c_str());
  g_temporary = nullptr;
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool OutputTarget::open(const std::string& path) {
  const Resolved resolved = resolve(path);
  if (resolved.descriptor) {
    const int fd = duplicate_for_writing(*resolved.descriptor);
    file_.adopt(fd);
    return fd >= 0;
  }
  if (!resolved.replace) return file_.open(path);
  if (resolved.exists) {
    // A file that could not be written in place is not replaced either.
    const int fd =
        ::open(resolved.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
  }
  const mode_t mode = resolved.exists ? resolved.mode : creation_mode();
  install_handlers();
  const std::string directory = directory_of(resolved.file);
  std::string name = temporary_name(
      directory, resolved.file.substr(directory.size()), "XXXXXX");
  int fd;
  {
    BlockEndingSignals blocked;
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    temp_ = std::move(name);
    g_temporary = temp_.c_str();
  }
  target_ = resolved.file;
  fchmod(fd, mode);
  file_.adopt(fd);
  return true;
}

}  // namespace reljoin
