#!/usr/bin/env bash
# The whole test suite: installs what it needs, then builds and tests the
# project in every configuration whose results must agree bit for bit.
#   gcc-O0, gcc-O2, gcc-O3-native   same expected bits at every optimisation level
#   clang-O2                        another compiler
#   asan-ubsan                      AddressSanitizer + UndefinedBehaviorSanitizer
#   gcc-aarch64                     the cores and their C++ tests cross-built for ARM64, run under qemu-aarch64
# Usage: scripts/test.sh [CONFIG...]   (default: all of them)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install_deps.sh" test

configs=("$@")
if [ ${#configs[@]} -eq 0 ]; then
  configs=(gcc-O2 gcc-O0 gcc-O3-native clang-O2 asan-ubsan gcc-aarch64)
fi
jobs="$(nproc)"
mkdir -p "$root/build"

for config in "${configs[@]}"; do
  args=(-DSARVIK_WERROR=ON)
  ctest_args=()
  case "$config" in
    gcc-O0) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g") ;;
    gcc-O2) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
                   -DSARVIK_BUILD_WINDOWS=ON -DSARVIK_PYTHON_PIP_TEST=ON) ;;
    gcc-O3-native) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release
                          -DCMAKE_CXX_FLAGS_RELEASE="-O3 -march=native -DNDEBUG") ;;
    clang-O2) args+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG") ;;
    # A sanitized Python extension would need the sanitizer runtimes preloaded into python3.
    asan-ubsan) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DSARVIK_BUILD_OCTAVE=OFF
                       -DSARVIK_BUILD_BENCHMARKS=OFF -DSARVIK_BUILD_PYTHON=OFF
                       -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
                ;;
    # Under emulation a hung test must not stall the suite: no test may take 5 minutes.
    gcc-aarch64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/platforms/aarch64/aarch64-linux-gnu.cmake"
                        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
                        -DSARVIK_BUILD_OCTAVE=OFF -DSARVIK_BUILD_BENCHMARKS=OFF -DSARVIK_BUILD_MATLAB=OFF
                        -DSARVIK_BUILD_WINDOWS=OFF -DSARVIK_BUILD_PYTHON=OFF)
                 ctest_args=(--timeout 300) ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  build="$root/build/$config"
  echo "=== $config: configure and build ==="
  cmake -S "$root" -B "$build" "${args[@]}" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j "$jobs"
  echo "=== $config: test ==="
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"
done
echo "All configurations passed: ${configs[*]}"
