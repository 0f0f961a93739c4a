// POSIX: the output replaced through a temporary file beside it: on Linux
// one without a name, elsewhere one that the handlers of the ending signals
// remove.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ending_signals.h"
#include "output_target.h"
#include "replace_rule.h"
#include "temporary_name.h"

namespace reljoin {

namespace {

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

// This process's name for its descriptor `fd`.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the unnamed file open as `fd` the name `name`, which must be new.
// Returns the error of the last way tried, 0 once linked.
int link_unnamed(int fd, const std::string& name) {
#ifdef AT_EMPTY_PATH
  // Needs CAP_DAC_READ_SEARCH, or a kernel that lets the file's opener do it.
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return errno;
#endif
  if (linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, name.c_str(),
             AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace

bool OutputTarget::move_into_place() {
  // No catchable signal comes between naming the report and renaming it.
  BlockEndingSignals blocked;
  if (unnamed_ < 0) {
    const bool renamed = std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!renamed) unlink(temp_.c_str());
    set_doomed_file(nullptr);
    temp_.clear();
    return renamed;
  }
  // A new output is linked in at once; an existing one is replaced by
  // renaming a name of the report's over it.
  int error = link_unnamed(unnamed_, target_);
  bool placed = error == 0;
  const std::string directory = directory_of(target_);
  for (int attempt = 0; !placed && error == EEXIST && attempt < 100;
       ++attempt) {
    const std::string name = temporary_name(
        directory, target_.substr(directory.size()), random_tag());
    error = link_unnamed(unnamed_, name);
    if (error != 0) continue;
    placed = std::rename(name.c_str(), target_.c_str()) == 0;
    if (!placed) unlink(name.c_str());
    break;
  }
  ::close(unnamed_);
  unnamed_ = -1;
  return placed;
}

void OutputTarget::remove_temporary() {
  if (unnamed_ >= 0) {
    // Its last descriptor: the file goes.
    ::close(unnamed_);
    unnamed_ = -1;
    return;
  }
  BlockEndingSignals blocked;
  unlink(temp_.c_str());
  set_doomed_file(nullptr);
  temp_.clear();
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool OutputTarget::open_unnamed(const std::string& directory, unsigned mode) {
#ifdef O_TMPFILE
  // Refused where the file system has no unnamed files (EOPNOTSUPP), and
  // by systems that do not know them (EISDIR, EINVAL).
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // commit() names it through /proc/self/fd: without that the file would
  // be written and then could not be named.
  struct stat own;
  struct stat named;
  const int other = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (other < 0 || fstat(fd, &own) != 0 ||
      stat(descriptor_path(other).c_str(), &named) != 0 ||
      own.st_dev != named.st_dev || own.st_ino != named.st_ino) {
    if (other >= 0) ::close(other);
    ::close(fd);
    return false;
  }
  fchmod(fd, static_cast<mode_t>(mode));
  unnamed_ = other;
  file_.adopt(fd);
  return true;
#else
  (void)directory;
  (void)mode;
  return false;
#endif
}

bool OutputTarget::open_named(const std::string& directory, unsigned mode) {
  install_ending_handlers();
  std::string name =
      temporary_name(directory, target_.substr(directory.size()), "XXXXXX");
  int fd;
  {
    BlockEndingSignals blocked;
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    temp_ = std::move(name);
    set_doomed_file(temp_.c_str());
  }
  fchmod(fd, static_cast<mode_t>(mode));
  file_.adopt(fd);
  return true;
}

bool OutputTarget::open(const std::string& path, TemporaryKind kind) {
  const Resolved resolved = resolve(path);
  if (resolved.descriptor) {
    const int fd = duplicate_for_writing(*resolved.descriptor);
    file_.adopt(fd);
    return fd >= 0;
  }
  if (!resolved.replace) return file_.open(path);
  target_ = resolved.file;
  const std::string directory = directory_of(target_);
  if (resolved.exists) {
    // A file that could not be written in place is not replaced either.
    const int fd =
        ::open(resolved.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    // Nor one that the finished report could not be renamed over: better
    // said now than after the whole run.
    if (!can_replace(target_.c_str(), directory.c_str())) return false;
  }
  const mode_t mode = resolved.exists ? resolved.mode : creation_mode();
  return (kind == TemporaryKind::kUnnamedWherePossible &&
          open_unnamed(directory, mode)) ||
         open_named(directory, mode);
}

}  // namespace reljoin
