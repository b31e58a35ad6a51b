#ifndef SARVIK_STANDIN_MACHINE_MEMORY_H
#define SARVIK_STANDIN_MACHINE_MEMORY_H

#include <cstdint>

// The gateway tests' machine: what sarvik::machineMemoryBytes() reports to
// the call assembly, set by each test (0, the default: nothing known, so no
// call is refused for memory).
namespace standin {

void setMachineMemory(std::uint64_t bytes);

}  // namespace standin

#endif
