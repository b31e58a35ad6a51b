#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Usage: scripts/install_deps.sh [test|demo]   (default: test, which is everything)
set -euo pipefail

what="${1:-test}"
demo_packages=(cmake g++ make octave octave-dev gnuplot-nox)
test_packages=("${demo_packages[@]}" clang libgtest-dev libgmock-dev libbenchmark-dev python3
               g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libclang-rt-14-dev binutils-mingw-w64-x86-64 wine wine64 valgrind zip unzip
               g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user googletest
               python3-dev python3-numpy pybind11-dev python3-pybind11 python3-setuptools python3-wheel
               python3-venv python3-pip python3-pytest python3-dask python3-distributed python3-matplotlib)
case "$what" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *) echo "usage: $0 [test|demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All needed packages are installed."
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
