// Windows: the output replaced through a temporary file beside it, which a
// console control handler removes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "output_target.h"
#include "temporary_name.h"

namespace reljoin {

namespace {

// The temporary file that the console control handler removes, guarded by
// g_lock: the handler runs on a thread of its own.
CRITICAL_SECTION g_lock;
std::string* g_temporary = nullptr;

// Ctrl-C, Ctrl-Break, a closed console window, a logoff or a shutdown:
// removes the temporary file and ends the process as the default handler
// of Windows does, with the status STATUS_CONTROL_C_EXIT (wine's default
// handler would end it with 0). Once the file is removed (or, while it is
// open, marked for removal) no report can be moved into the output's place,
// and the lock stays taken until the end.
BOOL WINAPI remove_temporary_on_event(DWORD) {
  EnterCriticalSection(&g_lock);
  if (g_temporary != nullptr) DeleteFileA(g_temporary->c_str());
  g_temporary = nullptr;
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  InitializeCriticalSection(&g_lock);
  SetConsoleCtrlHandler(remove_temporary_on_event, TRUE);
}

// Sets the file that the handler removes (nullptr: none).
void set_handler_temporary(std::string* path) {
  EnterCriticalSection(&g_lock);
  g_temporary = path;
  LeaveCriticalSection(&g_lock);
}

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The directory part of `path` with its final separator ("" for a bare
// name; "C:" for a name relative to drive C's directory).
std::string directory_of(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !is_separator(path[end - 1])) --end;
  return path.substr(0, end);
}

// What writing a report to a path means.
struct Resolved {
  bool replace = false;  // replace `file`; otherwise write the path directly
  std::string file;      // the regular file (existing or not) to replace
  bool exists = false;
};

// A regular file on a disk, or a name that does not exist yet in an
// existing directory, is replaced; a symbolic link is followed to the file
// it leads to. Devices (NUL, CON, COM1), pipes and everything that cannot
// be looked at are written directly.
Resolved resolve(const std::string& path) {
  Resolved resolved;
  if (path.empty()) return resolved;  // names no file: opening it fails
  const HANDLE handle = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      resolved.replace = true;
      resolved.file = path;
    }
    return resolved;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    resolved.replace = true;
    resolved.exists = true;
    resolved.file = path;
    // The file's own name, at the end of any symbolic links: replacing a
    // link would turn it into a plain file. Without that name a link is
    // written through directly.
    char target[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(
        handle, target, sizeof target, FILE_NAME_NORMALIZED);
    if (length != 0 && length < sizeof target) {
      resolved.file.assign(target, length);
    } else {
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES ||
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        resolved.replace = false;
      }
    }
  }
  CloseHandle(handle);
  return resolved;
}

}  // namespace

bool OutputTarget::move_into_place() {
  const bool moved = MoveFileExA(temp_.c_str(), target_.c_str(),
                                 MOVEFILE_REPLACE_EXISTING) != 0;
  if (!moved) DeleteFileA(temp_.c_str());
  set_handler_temporary(nullptr);
  temp_.clear();
  return moved;
}

void OutputTarget::remove_temporary() {
  DeleteFileA(temp_.c_str());
  set_handler_temporary(nullptr);
  temp_.clear();
}

// Windows has neither signal: writes fail with an error already.
void ignore_write_signals() {}

// Windows has no unnamed files: the temporary file is always named.
bool OutputTarget::open(const std::string& path, TemporaryKind) {
  const Resolved resolved = resolve(path);
  if (!resolved.replace) return file_.open(path);
  if (resolved.exists) {
    // A file that could not be written in place is not replaced either.
    const HANDLE handle =
        CreateFileA(resolved.file.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
  }
  install_handler();
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string directory = directory_of(resolved.file);
    name = temporary_name(directory, resolved.file.substr(directory.size()),
                          random_tag());
    // Shared for deleting, so that the control handler can remove it while
    // it is open.
    handle = CreateFileA(name.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  temp_ = std::move(name);
  set_handler_temporary(&temp_);
  target_ = resolved.file;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    discard_temporary();
    return false;
  }
  file_.adopt(fd);
  return true;
}

}  // namespace reljoin
