// The memory a run may take: what was free when it started. An allocation
// that would take the process beyond it fails, and the run ends with a
// message, before the system's out-of-memory killer ends it (or another
// process of its control group) without one.
//
// What the process takes is counted as what it holds (its resident memory)
// beyond what it held at the start, not as its address space: memory that
// is mapped but not touched, or given back, costs nothing. A limit on the
// address space that the user set (ulimit -v) is left as it is, and the
// system enforces it.
#ifndef RELJOIN_MEMORY_LIMIT_H_
#define RELJOIN_MEMORY_LIMIT_H_

#include <cstddef>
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

// The memory that the control groups of the process leave free: the lowest,
// over the groups that cgroup_memory_limit() looks at and that set a limit,
// of the limit less what the group holds. A group holds its usage
// (memory.current; version 1: memory.usage_in_bytes) less its inactive
// file pages (inactive_file in memory.stat; version 1: total_inactive_file),
// which the system takes back first when the group reaches its limit. A
// group whose usage cannot be read counts as holding nothing. Nothing when
// no group sets a limit.
std::optional<uint64_t> cgroup_memory_free(std::string_view self_cgroup,
                                           const std::string& root);

// The memory that the system has available for a new process, from the
// text of /proc/meminfo (its MemAvailable line); nothing when not given.
std::optional<uint64_t> meminfo_available(std::string_view meminfo);

// The smallest of the limits that are known (UINT64_MAX when none is).
uint64_t memory_cap(std::optional<uint64_t> system,
                    std::optional<uint64_t> cgroup,
                    std::optional<uint64_t> address_space);

// What the process may take now, as far as this machine tells: memory_cap()
// of the system's available memory, what the control groups leave free
// and the room left under a limit of the address space that the user set.
// Nothing where none of them is known.
std::optional<uint64_t> free_memory();

// What the process holds now: its resident memory. Nothing where the
// system does not tell.
std::optional<uint64_t> memory_held();

// The room left under a limit of the address space that the user set (its
// limit less the address space in use), or nothing without one.
std::optional<uint64_t> address_space_room();

// From now on the process may take `cap` bytes beyond what it holds now;
// without a cap (or where what it holds is not known) it may take anything.
void start_memory_budget(std::optional<uint64_t> cap);

// start_memory_budget(free_memory()): what is free when the run starts is
// what the run may take.
void limit_memory();

// How many more bytes the process may take: what is left of the budget
// that start_memory_budget() set, and no more than the room left under a
// limit of the address space that the user set. UINT64_MAX when neither
// applies. Work whose memory is known ahead (a join step's result) asks
// this before it starts, and fails at once when it cannot fit.
uint64_t memory_headroom();

// Whether what the process holds is within the budget. Asked before memory
// is mapped afresh, which fails with std::bad_alloc when it is not: a
// block that is mapped but not touched costs nothing, so what counts is
// what the run holds by the time it asks for more.
bool within_budget();

}  // namespace reljoin

#endif  // RELJOIN_MEMORY_LIMIT_H_
