# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu;
# the test programs run on this machine under qemu-user, which finds the
# target's C and C++ runtime below /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the tests need it; a build without them runs nothing.
find_program(SARVIK_QEMU_AARCH64 qemu-aarch64)
if(SARVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SARVIK_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
endif()
