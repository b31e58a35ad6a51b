#!/usr/bin/env bash
# The whole test suite: installs what it needs, then builds and tests the
# project in every configuration whose results must agree bit for bit.
#   gcc-O0, gcc-O2, gcc-O3-native   same expected bits at every optimisation level
#                                   (gcc-O2 also builds the module the other ways a user
#                                   can: pip, build_sarvik, the Octave package, Windows,
#                                   and runs the tests no compiler flag can change)
#   clang-O2                        another compiler
#   asan-ubsan                      AddressSanitizer + UndefinedBehaviorSanitizer
#   gcc-aarch64                     the ARM64 toolchain file with default options: the cores and
#                                   their C++ tests cross-built, run under qemu-aarch64
# A configuration passes only if every suite it needs is there and every one
# of its tests ran and passed: a suite CMake left out (a tool missing) or a
# test skipped fails it.
# Usage: scripts/test.sh [CONFIG...]   (default: all of them)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The one installation of this run (.ci/run relies on it).
bash "$root/scripts/install_deps.sh" test

configs=("$@")
if [ ${#configs[@]} -eq 0 ]; then
  configs=(gcc-O2 gcc-O0 gcc-O3-native clang-O2 asan-ubsan gcc-aarch64)
fi
jobs="$(nproc)"
mkdir -p "$root/build"

# The suites (test-name prefixes) a configuration must run.
native_suites=(integrator. gateway. pulseq. oracle. octave. matlab_files. examples. python.)

minutes() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# The tests' Python (install_deps.sh made it): Debian's python3 and packages
# plus the pinned PyPI ones (pypulseq for the Pulseq peer tests). Every
# Python the build runs is this one (GoogleTest's sources, built for the ARM64
# configuration, look for one too), never whichever python3 is first on PATH.
python="$root/build/test-python/bin/python3"

summary=()
for config in "${configs[@]}"; do
  args=(-DSARVIK_WERROR=ON -DSARVIK_PYTHON="$python" -DPython3_EXECUTABLE="$python" -DPython_EXECUTABLE="$python")
  ctest_args=()
  suites=("${native_suites[@]}")
  case "$config" in
    gcc-O0) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g"
                   -DSARVIK_TEST_BUILD_INDEPENDENT=OFF) ;;
    gcc-O2) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
                   -DSARVIK_BUILD_WINDOWS=ON -DSARVIK_PYTHON_PIP_TEST=ON -DSARVIK_TEST_HAND_BUILT_CORE=ON)
            suites+=(windows. packaging.) ;;
    gcc-O3-native) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release
                          -DCMAKE_CXX_FLAGS_RELEASE="-O3 -march=native -DNDEBUG" -DSARVIK_TEST_BUILD_INDEPENDENT=OFF) ;;
    clang-O2) args+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
                     -DSARVIK_TEST_BUILD_INDEPENDENT=OFF) ;;
    # A sanitized Python extension would need the sanitizer runtimes preloaded into python3.
    asan-ubsan) args+=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DSARVIK_BUILD_OCTAVE=OFF
                       -DSARVIK_BUILD_BENCHMARKS=OFF -DSARVIK_BUILD_PYTHON=OFF
                       -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
                suites=(integrator. gateway. pulseq. oracle.) ;;
    # The toolchain file and default options, nothing else: a cross build
    # must leave out what needs the build machine by itself.
    # Under emulation a hung test must not stall the suite: no test may take 5 minutes.
    gcc-aarch64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64/aarch64-linux-gnu.cmake"
                        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG")
                 ctest_args=(--timeout 300)
                 suites=(integrator. gateway. pulseq. oracle.) ;;
    *) echo "unknown configuration: $config" >&2; exit 2 ;;
  esac
  build="$root/build/$config"
  log="$build.configure.log"
  started=$SECONDS
  echo "=== $config: configure and build ==="
  cmake -S "$root" -B "$build" "${args[@]}" > "$log" 2>&1 || { cat "$log"; echo "=== $config: configure failed" >&2; exit 1; }
  cmake --build "$build" -j "$jobs"

  # Every suite the configuration needs must be there: CMake leaves one out
  # when a tool it needs is missing (the configure output says which).
  listed="$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')"
  missing=()
  for suite in "${suites[@]}"; do
    grep -q "^${suite//./\\.}" <<< "$listed" || missing+=("$suite*")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    cat "$log"
    echo "=== $config: no tests of ${missing[*]}: see the configure output above" >&2
    exit 1
  fi

  echo "=== $config: test ==="
  junit="$build/ctest-results.xml"
  rm -f "$junit"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$junit" "${ctest_args[@]}" || status=$?
  # Skipped and not-run tests leave ctest's exit status 0: the report says.
  # It also names the tests stopped at their time limit.
  timed_out_list="$build/ctest-timed-out.txt"
  rm -f "$timed_out_list"
  passed="$("$python" "$root/scripts/ctest_results.py" "$junit" "$timed_out_list")" || status=1
  elapsed="$(minutes $((SECONDS - started)))"
  if [ "$status" -ne 0 ]; then
    timed_out=""
    if [ -s "$timed_out_list" ]; then
      timed_out="; timed out, not failed: $(paste -sd ' ' "$timed_out_list") (a machine too busy for their limits can cause it)"
    fi
    echo "=== $config: FAILED after $elapsed (${passed:-no} tests passed$timed_out; the others are listed above)" >&2
    exit 1
  fi
  line="$(printf '%-14s %4d tests run, all passed, %s' "$config" "$passed" "$elapsed")"
  echo "=== $line"
  summary+=("$line")
done
printf '%s\n' "${summary[@]}"
echo "All configurations passed: ${configs[*]}"
