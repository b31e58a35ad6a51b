#ifndef SARVIK_MACHINE_MEMORY_H
#define SARVIK_MACHINE_MEMORY_H

#include <cstdint>

// How much memory this process can still get, so that a call too large for
// the machine is refused with an error before it touches its memory
// (rather than ended, with the host's whole session, by the operating
// system's out-of-memory killer).

namespace sarvik {

// Bytes: the least of the machine's physical memory and of the limits the
// process runs under, less what the process already holds against a
// per-process limit. Linux: RLIMIT_AS and RLIMIT_DATA (less the address
// space and data already mapped), the cgroup's memory.max (v2, up the
// hierarchy) or memory.limit_in_bytes (v1). macOS: hw.memsize and the same
// rlimits. Windows: the physical memory, the address space left, and the
// job's process and job memory limits. 0 when nothing can be learnt.
std::uint64_t machineMemoryBytes();

}  // namespace sarvik

#endif
