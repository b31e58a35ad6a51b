#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need and,
# for the tests, the virtual environment build/test-python: Debian's
# /usr/bin/python3 with its site packages (numpy, scipy, dask, torch, ...)
# plus the PyPI packages pinned in python/tests/requirements.txt (pypulseq,
# auditwheel, nibabel and h5py for the measured-maps loaders' tests). The
# tests run under build/test-python/bin/python3.
# Usage: scripts/install_deps.sh [test|demo]   (default: test, which is everything)
# Reruns are quick: each step is skipped when what it installs is there.
set -euo pipefail

what="${1:-test}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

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
  echo "All needed Debian packages are installed."
else
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  # Never at the cost of a package the user has: apt-get stops instead of removing one.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-remove "${missing[@]}"
fi

[ "$what" = test ] || exit 0

# The tests' Python: Debian's interpreter and packages, and the pinned PyPI ones.
venv="$root/build/test-python"
requirements="$root/python/tests/requirements.txt"
if [ ! -x "$venv/bin/python3" ]; then
  echo "Creating $venv (Debian's python3 with its packages)"
  mkdir -p "$root/build"
  /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
# Every pin already installed at its version: nothing to ask PyPI.
pinned() {
  "$venv/bin/python3" - "$requirements" <<'PYTHON'
import sys
from importlib import metadata
for line in open(sys.argv[1]):
    line = line.split("#")[0].strip()
    if not line:
        continue
    name, version = line.split("==")
    try:
        if metadata.version(name) != version:
            sys.exit(1)
    except metadata.PackageNotFoundError:
        sys.exit(1)
PYTHON
}
if pinned; then
  echo "All pinned PyPI packages are installed in $venv."
else
  echo "Installing into $venv: the pins of ${requirements#"$root"/}"
  "$venv/bin/pip" install -q --disable-pip-version-check -r "$requirements"
  pinned || { echo "install_deps.sh: $venv lacks a pin of ${requirements#"$root"/} after pip install" >&2; exit 1; }
fi
