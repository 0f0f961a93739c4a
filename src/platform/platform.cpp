#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <io.h>
#define RELJOIN_ISATTY _isatty
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace reljoin {

#ifndef _WIN32
namespace {

// Reads one key press whole. A key may send several bytes (an arrow key
// sends ESC [ A): they arrive together, or over a slow line within a
// tenth of a second of one another, and all of them are read, so that none
// is left over for the shell. `raw` is the terminal's mode for the reading.
void read_key_press(termios raw) {
  char bytes[64];
  ssize_t got;
  while ((got = read(STDIN_FILENO, bytes, sizeof bytes)) < 0 &&
         errno == EINTR) {
  }
  if (got <= 0) return;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Bounded, so that a key held down does not keep the pause going.
  for (int reads = 0; reads < 16; ++reads) {
    got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
}

}  // namespace
#endif

void pause_console() {
#ifdef _WIN32
  std::fflush(stdout);
  (void)std::system("PAUSE");
#else
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  // A job in the background leaves the terminal alone: writing to it or
  // changing its mode would stop the job ("Stopped (tty output)").
  const pid_t group = getpgrp();
  if (tcgetpgrp(STDIN_FILENO) != group || tcgetpgrp(STDOUT_FILENO) != group) {
    return;
  }
  static const char kPrompt[] = "Press any key to continue . . .";
  std::fwrite(kPrompt, 1, sizeof kPrompt - 1, stdout);
  std::fflush(stdout);
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      read_key_press(raw);
      // Whatever else came in during the pause is dropped too.
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
#endif
}

// Windows reads the input and tells files apart in platform_windows.cpp.
#ifndef _WIN32

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  device_ = static_cast<uint64_t>(info.st_dev);
  inode_ = static_cast<uint64_t>(info.st_ino);
  if (S_ISREG(info.st_mode)) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    rewindable_ = start >= 0;
    start_ = start;
    if (rewindable_ && start <= info.st_size) {
      size_ = static_cast<uint64_t>(info.st_size - start);
    }
  }
  return true;
}

bool InputFile::read(char* to, size_t size, size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, to, size);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool InputFile::rewind() {
  return rewindable_ && lseek(fd_, static_cast<off_t>(start_), SEEK_SET) >= 0;
}

bool is_same_file(const std::string& path, const InputFile& input) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return static_cast<uint64_t>(info.st_dev) == input.device() &&
         static_cast<uint64_t>(info.st_ino) == input.inode();
}

#endif

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  failed_ = false;
  return file_ != nullptr;
}

void OutputFile::open(std::FILE* file) {
  file_ = file;
  failed_ = false;
}

void OutputFile::write(std::string_view bytes) {
  if (file_ == nullptr || failed_ || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
  }
}

bool OutputFile::close() {
  if (file_ == nullptr) return false;
  bool ok = !failed_;
  if (std::fflush(file_) != 0) ok = false;
  if (std::ferror(file_) != 0) ok = false;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok;
}

}  // namespace reljoin
