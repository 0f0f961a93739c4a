// Windows: the input file read in pieces, and the identity of files, so that
// the output never names the input under another name.
#include <cstdio>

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
  if (file_ != nullptr) std::fclose(file_);
}

bool InputFile::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  file_ = file;
  // A file without an identity (a device such as NUL) matches no output.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (!file_identity(handle, device_, inode_)) device_ = inode_ = 0;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    const int64_t start = _ftelli64(file);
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
  got = std::fread(to, 1, size, file_);
  return got > 0 || std::ferror(file_) == 0;
}

bool InputFile::rewind() {
  return rewindable_ && _fseeki64(file_, start_, SEEK_SET) == 0;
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

}  // namespace reljoin
