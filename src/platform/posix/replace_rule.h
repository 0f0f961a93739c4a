// POSIX: whether renaming a file over an existing output can succeed,
// decided before the run from what the output and its directory are.
#ifndef RELJOIN_REPLACE_RULE_H_
#define RELJOIN_REPLACE_RULE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

namespace reljoin {

// What rename() over the existing file `file` in `directory` needs besides
// a writable directory:
// - In a sticky directory (mode +t, as /tmp), the file or the directory must
//   be the user's own, unless the user is privileged (root): else EPERM.
// - The file must not be a mount point (a file bind-mounted there): else
//   EBUSY or EXDEV, whoever the user is. `mount_root` is what the system
//   says of that; where it cannot tell, a file on another device than its
//   directory counts as one.
bool rename_can_replace(const struct stat& directory, const struct stat& file,
                        uid_t user, bool privileged,
                        std::optional<bool> mount_root);

// rename_can_replace() for the existing regular file at `path`, whose
// directory is `directory` ("" for the current one), for this process.
bool can_replace(const char* path, const char* directory);

}  // namespace reljoin

#endif  // RELJOIN_REPLACE_RULE_H_
