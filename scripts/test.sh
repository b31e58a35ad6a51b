#!/usr/bin/env bash
# The whole test suite: installs what it needs, then builds and tests the
# project in every configuration whose results must agree bit for bit.
#   gcc-O0, gcc-O2, gcc-O3-native   same expected bits at every optimisation level
#   clang-O2                        another compiler
#   asan-ubsan                      AddressSanitizer + UndefinedBehaviorSanitizer
# Usage: scripts/test.sh [CONFIG...]   (default: all of them)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install_deps.sh" test

configs=("$@")
if [ ${#configs[@]} -eq 0 ]; then
  configs=(gcc-O2 gcc-O0 gcc-O3-native clang-O2 asan-ubsan)
fi
jobs="$(nproc)"
mkdir -p "$root/build"

for config in "${configs[@]}"; do
  args=(-DSARVIK_WERROR=ON)
  case "$config" in
    gcc-O0) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g") ;;
    gcc-O2) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
                   -DSARVIK_BUILD_WINDOWS=ON) ;;
    gcc-O3-native) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release
                          -DCMAKE_CXX_FLAGS_RELEASE="-O3 -march=native -DNDEBUG") ;;
    clang-O2) args+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG") ;;
    asan-ubsan) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DSARVIK_BUILD_OCTAVE=OFF
                       -DSARVIK_BUILD_BENCHMARKS=OFF
                       -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
                ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  build="$root/build/$config"
  echo "=== $config: configure and build ==="
  cmake -S "$root" -B "$build" "${args[@]}" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
  cmake --build "$build" -j "$jobs"
  echo "=== $config: test ==="
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
done
echo "All configurations passed: ${configs[*]}"
