#!/usr/bin/env bash
# The main job: build sarvik and sarvik_spins for GNU Octave and run the
# example pulse design, which prints its off-resonance profile as a table and
# writes a PNG plot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install_deps.sh" demo

build="$root/build/main"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSARVIK_BUILD_TESTS=OFF -DSARVIK_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target sarvik_octave sarvik_spins_octave -j "$(nproc)"

# The example writes its plot into the folder it is given, here the build's.
octave-cli --no-gui --norc --quiet --no-window-system --eval \
  "addpath('$build/octave'); addpath('$root/examples'); pulse_profile('$build');" \
  2> >(grep -v "ignoring const execution_exception" >&2)  # a harmless Octave 7 exit message
echo "Module: $build/octave/sarvik.mex"
echo "Plot:   $build/pulse_profile.png"
