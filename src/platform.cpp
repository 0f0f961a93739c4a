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
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <mutex>
#endif

#include "sanitizer.h"

#if RELJOIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace reljoin {

int32_t atoi32(std::string_view text) {
  size_t i = 0;
  auto is_space = [](unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude and stop growing it once it is beyond the
  // range, so that no digit count can overflow.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(-magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(magnitude);
}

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

#ifdef _WIN32

void* allocate_large(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void free_large(void* block, size_t) { std::free(block); }

#else

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t round_to_huge_page(size_t bytes) {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// A fresh mapping has each of its pages faulted in and zeroed by the system
// on first touch, which costs more than a pass over the memory. So freed
// blocks stay mapped and are handed out again, whole or in part. A request
// that no free range can serve first returns every free range to the
// system: the process never maps more than it would without reuse.
class BlockPool {
 public:
  // A free range of `bytes` bytes (a multiple of kHugePage), or null.
  void* take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->second >= bytes &&
          (best == free_.end() || it->second < best->second)) {
        best = it;
      }
    }
    if (best == free_.end()) return nullptr;
    const uintptr_t start = best->first;
    const size_t rest = best->second - bytes;
    free_.erase(best);
    if (rest > 0) free_.emplace(start + bytes, rest);
    void* block = reinterpret_cast<void*>(start);
    unpoison(block, bytes);
    return block;
  }

  void give(void* block, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    poison(block, bytes);
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Merge with the free ranges just after and just before.
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == start + bytes) {
      bytes += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second == start) {
        start = previous->first;
        bytes += previous->second;
        free_.erase(previous);
      }
    }
    free_.emplace(start, bytes);
  }

  void release_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [start, bytes] : free_) {
      void* block = reinterpret_cast<void*>(start);
      unpoison(block, bytes);
      munmap(block, bytes);
    }
    free_.clear();
  }

 private:
  // Under AddressSanitizer a free range may not be touched, and a range
  // handed out again holds no zeros that code could come to rely on.
  static void poison(void* block, size_t bytes) {
#if RELJOIN_ASAN
    ASAN_POISON_MEMORY_REGION(block, bytes);
#else
    (void)block, (void)bytes;
#endif
  }
  static void unpoison(void* block, size_t bytes) {
#if RELJOIN_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    std::memset(block, 0xa5, bytes);
#else
    (void)block, (void)bytes;
#endif
  }

  std::mutex mutex_;
  std::map<uintptr_t, size_t> free_;  // start -> length; never adjacent
};

BlockPool& pool() {
  static BlockPool* const instance = new BlockPool;  // outlives every array
  return *instance;
}

}  // namespace

// Large blocks are mapped directly and aligned to 2 MiB, so that huge pages
// can back them; freed ones are kept for reuse (BlockPool).
void* allocate_large(size_t bytes) {
  const size_t rounded = round_to_huge_page(bytes);
  if (void* block = pool().take(rounded)) return block;
  pool().release_all();
  const size_t mapped = rounded + kHugePage;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  // Cut the mapping down to an aligned block of `rounded` bytes.
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(base, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + rounded) {
    munmap(reinterpret_cast<void*>(aligned + rounded),
           end - (aligned + rounded));
  }
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block, size_t bytes) {
  pool().give(block, round_to_huge_page(bytes));
}

#endif

size_t text_mode_length(std::string_view bytes) {
  const size_t eof = bytes.find('\x1a');
  return eof == std::string_view::npos ? bytes.size() : eof;
}

bool LineReader::next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const size_t lf = text_.find('\n', pos_);
  if (lf == std::string_view::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
  } else {
    line = text_.substr(pos_, lf - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = lf + 1;
  }
  ++line_number_;
  return true;
}

// Windows reads the input and tells files apart in platform_windows.cpp.
#ifndef _WIN32

OpenResult read_input_file(const std::string& path, InputText& out) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenResult::kCannotOpen;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return OpenResult::kCannotOpen;
  }
  out.device = static_cast<uint64_t>(info.st_dev);
  out.inode = static_cast<uint64_t>(info.st_ino);

  BigVector<char> bytes;
  // Regular files are read into a buffer of their size; pipes and devices
  // grow it as they deliver.
  size_t capacity =
      S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + 1 : 1 << 16;
  bytes.resize(capacity);
  size_t used = 0;
  bool failed = false;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  if (failed) return OpenResult::kReadError;
  bytes.resize(text_mode_length(std::string_view(bytes.data(), used)));
  out.bytes = std::move(bytes);
  return OpenResult::kOk;
}

bool is_same_file(const std::string& path, const InputText& input) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  return static_cast<uint64_t>(info.st_dev) == input.device &&
         static_cast<uint64_t>(info.st_ino) == input.inode;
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

namespace {
constexpr size_t kFileChunk = size_t{1} << 20;
constexpr size_t kMemoryStart = size_t{1} << 12;
}  // namespace

TextOut::TextOut(OutputFile* file)
    : file_(file), buffer_(file != nullptr ? kFileChunk : kMemoryStart, '\0') {}

void TextOut::drain() {
  if (file_ == nullptr) return;
  file_->write(text());
  used_ = 0;
}

void TextOut::make_room(size_t bytes) {
  drain();
  if (bytes <= buffer_.size() - used_) return;
  buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
}

}  // namespace reljoin
