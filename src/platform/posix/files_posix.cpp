// POSIX: the input file read in pieces, the output file written, and the
// identity of files, so that the output never names the input under another
// name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"

namespace reljoin {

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
  // A directory opens for reading without error and would fail only at the first read, so it is
  // refused here.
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
    // Only what lies after the starting offset counts: 100 bytes opened at offset 30 give a size
    // of 70. An offset past the end leaves size_ untouched.
    if (rewindable_ && start <= info.st_size) {
      size_ = static_cast<uint64_t>(info.st_size - start);
    }
  }
  return true;
}

// True with `got` at 0 means the end of the input; `got` may also be less than `size` before the
// end.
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
  // stat() follows symbolic links, so a link to the input matches too.
  if (::stat(path.c_str(), &info) != 0) return false;
  return static_cast<uint64_t>(info.st_dev) == input.device() &&
         static_cast<uint64_t>(info.st_ino) == input.inode();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open(const std::string& path) {
  int fd;
  do {
    // O_TRUNC empties an existing file at once, so is_same_file() has to be asked before this.
    fd = ::open(path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  adopt(fd);
  return fd >= 0;
}

// Takes ownership of `fd`. With -1, write() does nothing and close() returns false.
void OutputFile::adopt(int fd) {
  fd_ = fd;
  failed_ = false;
}

void OutputFile::write(std::string_view bytes) {
  while (fd_ >= 0 && !failed_ && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      // A partial write goes on with the rest: 4 of 10 bytes taken leaves 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      failed_ = true;
    }
  }
}

bool OutputFile::close() {
  if (fd_ < 0) return false;
  // Exactly one of the two calls closes the descriptor, and an error reported only on closing also
  // counts as failure.
  const bool ok = !failed_ && ::close(fd_) == 0;
  if (failed_) ::close(fd_);
  fd_ = -1;
  return ok;
}

}  // namespace reljoin
