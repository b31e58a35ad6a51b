// Replaces the core's query of the machine (integrator/machine_memory.cpp)
// in the gateway tests: the linker takes this definition from the test's
// own objects and leaves the library's, whose one function it is, unread.
// So a test sees the refusal of a call too large for the machine with a
// limit it chose, on every machine alike.
#include "standin_machine_memory.h"

#include "sarvik/machine_memory.h"

namespace {

std::uint64_t machineBytes = 0;

}  // namespace

namespace standin {

void setMachineMemory(std::uint64_t bytes) { machineBytes = bytes; }

}  // namespace standin

namespace sarvik {

std::uint64_t machineMemoryBytes() { return machineBytes; }

}  // namespace sarvik
