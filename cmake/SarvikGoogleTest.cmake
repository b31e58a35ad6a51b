# GoogleTest for the test programs: the system's package natively. A cross
# build has no GoogleTest for its target, so it compiles the sources that
# Debian's googletest package installs, with the target's compiler.

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "cross-compiled tests run under an emulator: set CMAKE_CROSSCOMPILING_EMULATOR "
    "(the aarch64 toolchain file uses qemu-aarch64, Debian qemu-user), or SARVIK_BUILD_TESTS=OFF")
endif()
set(SARVIK_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest sources built for the target when cross-compiling")
if(NOT EXISTS "${SARVIK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "cross-compiled tests need GoogleTest's sources in "
    "${SARVIK_GOOGLETEST_SOURCE_DIR} (Debian googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${SARVIK_GOOGLETEST_SOURCE_DIR}" googletest EXCLUDE_FROM_ALL SYSTEM)
# Third-party code: the project's own warning options are not its business.
foreach(target gtest gtest_main gmock gmock_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
endforeach()
# No aliases to add: GoogleTest's own CMake names them GTest::gtest, GTest::gtest_main and so on.
