#include <fcntl.h>
#include <unistd.h>

#include "replace_rule.h"

namespace reljoin {

bool rename_can_replace(const struct stat& directory, const struct stat& file,
                        uid_t user, bool privileged,
                        std::optional<bool> mount_root) {
  const bool mounted =
      mount_root ? *mount_root : directory.st_dev != file.st_dev;
  if (mounted) return false;
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  return !sticky || privileged || file.st_uid == user ||
         directory.st_uid == user;
}

namespace {

// Whether the file at `path` is the root of a mount, where the system can
// tell (statx, Linux 5.8).
std::optional<bool> is_mount_root(const char* path) {
#if defined(STATX_ATTR_MOUNT_ROOT)
  struct statx info;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) ==
          0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#else
  (void)path;
#endif
  return std::nullopt;
}

}  // namespace

bool can_replace(const char* path, const char* directory) {
  struct stat file;
  struct stat parent;
  if (lstat(path, &file) != 0 ||
      stat(*directory == '\0' ? "." : directory, &parent) != 0) {
    return false;
  }
  // Root passes the sticky directory's rule (CAP_FOWNER).
  const uid_t user = geteuid();
  return rename_can_replace(parent, file, user, user == 0, is_mount_root(path));
}

}  // namespace reljoin
