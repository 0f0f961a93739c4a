// The memory cap of a run: an allocation beyond it fails, and the run ends
// with a message, before the system's out-of-memory killer would end it
// without one.
#ifndef RELJOIN_MEMORY_LIMIT_H_
#define RELJOIN_MEMORY_LIMIT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reljoin {

// The lowest memory limit that the control groups of the process set, or
// nothing when none is set or none can be read. `self_cgroup` is the text
// of /proc/self/cgroup; `root` is where the cgroup file systems are
// mounted (/sys/fs/cgroup). A version 2 group's limit is memory.max in the
// group's directory under `root`; a version 1 group's is
// memory.limit_in_bytes under `root`/memory. The groups above the process's
// own limit it too, and the directories that hold no limit file are passed
// over: in a container the mount shows the container's group as its root.
std::optional<uint64_t> cgroup_memory_limit(std::string_view self_cgroup,
                                            const std::string& root);

// The cap: the smallest of the machine's physical memory, the control
// groups' limit and a limit on the address space that the user has already
// set (each when known).
uint64_t memory_cap(std::optional<uint64_t> physical,
                    std::optional<uint64_t> cgroup,
                    std::optional<uint64_t> user_limit);

// Caps the process's address space at memory_cap() of what this machine
// and process report. A lower limit that the user set stays; no limit is
// ever raised. Does nothing where not supported, and under
// AddressSanitizer, which reserves far more address space than it uses.
void limit_memory();

}  // namespace reljoin

#endif  // RELJOIN_MEMORY_LIMIT_H_
