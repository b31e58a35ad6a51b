#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Usage: scripts/install_deps.sh [test|demo]   (default: test, which is everything)
set -euo pipefail

what="${1:-test}"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# gnuplot draws the examples' plots headless; any gnuplot does. gnuplot-nox
# only where there is none: installing it would remove a gnuplot-qt or
# gnuplot-x11 the user has.
demo_packages=(cmake g++ make octave octave-dev)
if ! command -v gnuplot > /dev/null && ! installed gnuplot-nox && ! installed gnuplot-qt && ! installed gnuplot-x11; then
  demo_packages+=(gnuplot-nox)
fi
test_packages=("${demo_packages[@]}" clang libgtest-dev libgmock-dev libbenchmark-dev python3
               g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libclang-rt-14-dev binutils-mingw-w64-x86-64 wine wine64 valgrind zip unzip
               g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user googletest
               python3-dev python3-numpy pybind11-dev python3-pybind11 python3-setuptools python3-wheel
               python3-venv python3-pip python3-pytest python3-dask python3-distributed python3-matplotlib python3-tqdm
               python3-torch python3-scipy)
case "$what" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *) echo "usage: $0 [test|demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then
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
# Never at the cost of a package the user has: apt-get stops instead of removing one.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-remove "${missing[@]}"
