#!/usr/bin/env bash
# The main job: build sarvik and sarvik_spins for GNU Octave and run an
# example simulation, a pulse's off-resonance profile, which it prints as a
# table and plots into a PNG.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install_deps.sh" demo

build="$root/build/main"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVIK_BUILD_TESTS=OFF -DSARVIK_BUILD_BENCHMARKS=OFF
# Minutes with nothing printed would look like a hang: say so first.
echo "Compiling sarvik and sarvik_spins: 98 s on two idle cores, 10 minutes or so on busy ones;" \
     "the four SIMD kernels (integrator/spins/kernel_*.cpp) take minutes each and print nothing meanwhile."
# sarvik_pulseq too: the design examples write and read Pulseq files.
cmake --build "$build" --target sarvik_octave sarvik_spins_octave sarvik_pulseq_octave -j "$(nproc)"

# The example writes its plot into the folder it is given, here the build's.
octave-cli --no-gui --norc --quiet --no-window-system --eval \
  "addpath('$build/octave'); addpath('$root/matlab/examples'); pulse_profile('$build');" \
  2> >(grep -v "ignoring const execution_exception" >&2)  # a harmless Octave 7 exit message
echo "Module: $build/octave/sarvik.mex"
echo "Plot:   $build/pulse_profile.png"
