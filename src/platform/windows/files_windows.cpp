// Windows: the input file read in pieces, the output file written, and the
// identity of files, so that the output never names the input under another
// name. Files are opened through the C runtime in binary mode.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

namespace reljoin {

namespace {

// The identity of an open file: the serial number of its volume and its
// index on that volume. Every name of a file gives the same pair: another
// spelling of its path (relative, absolute, "./" or ".\", other letter
// case), a hard link, or a symbolic link, which opening follows.
bool file_identity(HANDLE handle, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) _close(fd_);
}

bool InputFile::open(const std::string& path) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  fd_ = fd;
  // A file without an identity (a device such as NUL) matches no output.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!file_identity(handle, device_, inode_)) device_ = inode_ = 0;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    const int64_t start = _lseeki64(fd, 0, SEEK_CUR);
    rewindable_ = start >= 0;
    start_ = start;
    LARGE_INTEGER size;
    if (rewindable_ && GetFileSizeEx(handle, &size) && size.QuadPart >= start) {
      size_ = static_cast<uint64_t>(size.QuadPart - start);
    }
  }
  return true;
}

bool InputFile::read(char* to, size_t size, size_t& got) {
  got = 0;
  const int n =
      _read(fd_, to, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
  if (n < 0) return false;
  got = static_cast<size_t>(n);
  return true;
}

bool InputFile::rewind() {
  return rewindable_ && _lseeki64(fd_, start_, SEEK_SET) == start_;
}

bool is_same_file(const std::string& path, const InputFile& input) {
  if (input.device() == 0 && input.inode() == 0) return false;
  // Asks for no access rights, so that any existing file can be looked at,
  // also one that is read-only or open elsewhere. The same narrow path goes
  // to CreateFileA as to fopen, so both read it in the same code page. A
  // directory does not open without FILE_FLAG_BACKUP_SEMANTICS, and it is
  // never the input.
  const HANDLE handle = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  uint64_t volume = 0, index = 0;
  const bool known = file_identity(handle, volume, index);
  CloseHandle(handle);
  return known && volume == input.device() && index == input.inode();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) _close(fd_);
}

bool OutputFile::open(const std::string& path) {
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
            _S_IREAD | _S_IWRITE);
  adopt(fd);
  return fd >= 0;
}

void OutputFile::adopt(int fd) {
  fd_ = fd;
  failed_ = false;
}

void OutputFile::write(std::string_view bytes) {
  while (fd_ >= 0 && !failed_ && !bytes.empty()) {
    const int n =
        _write(fd_, bytes.data(),
               static_cast<unsigned>(std::min<size_t>(bytes.size(), INT_MAX)));
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else {
      failed_ = true;
    }
  }
}

bool OutputFile::close() {
  if (fd_ < 0) return false;
  const bool ok = !failed_ && _close(fd_) == 0;
  if (failed_) _close(fd_);
  fd_ = -1;
  return ok;
}

}  // namespace reljoin
