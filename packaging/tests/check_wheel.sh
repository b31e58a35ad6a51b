#!/usr/bin/env bash
# The wheel scripts/package.sh writes, installed as a user without a compiler
# installs it: into a fresh virtual environment over Debian's interpreter and
# NumPy, with CC and CXX set to `false` and a PATH that holds every program of
# /usr/bin but the C and C++ compilers, so that any attempt to compile fails
# the install. Then
# the tests that show the installed module whole run against it: the
# reference model's bits, the gradients, the refusals and the help.
# Usage: check_wheel.sh DIST VERSION PYTHON SOURCE_ROOT WORK_DIR
#   DIST holds the one wheel of VERSION; PYTHON may be a virtual environment's:
#   the new one takes its base interpreter.
set -euo pipefail
dist="$1" version="$2" python="$3" root="$4" work="$5"

fail() {
  echo "FAILED: $*"
  exit 1
}

shopt -s nullglob
wheels=("$dist/sarvik-$version"-*.whl)
shopt -u nullglob
[ ${#wheels[@]} -eq 1 ] || fail "$dist holds ${#wheels[@]} wheels of sarvik $version, not one"
wheel="${wheels[0]}"
case "$(basename "$wheel")" in
  sarvik-"$version"-cp*-manylinux_*_x86_64.whl) echo "installing $(basename "$wheel")" ;;
  *) fail "$(basename "$wheel") is not a manylinux x86-64 wheel" ;;
esac

rm -rf "$work"
bin="$work/no-compilers"
mkdir -p "$bin"
for program in /usr/bin/* /bin/*; do
  name="$(basename "$program")"
  case "$name" in
    *gcc* | *g++* | *c++* | *clang* | cc | *-cc | c89* | c99* | cpp* | *-cpp* | *mingw* | mkoctfile* | *-ld | ld | ld.*) ;;
    *) [ -e "$bin/$name" ] || ln -s "$program" "$bin/$name" ;;
  esac
done
for compiler in cc c++ gcc g++; do
  ! PATH="$bin" command -v "$compiler" > /dev/null || fail "a $compiler is left on the PATH of the test"
done
"$python" -m venv --system-site-packages "$work/venv"
venv="$work/venv"
# Only the environment and the stand-in compilers: no compiler is within reach.
PATH="$venv/bin:$bin" CC=false CXX=false \
  "$venv/bin/python" -m pip install --disable-pip-version-check --no-index --no-deps --only-binary=:all: \
  "$wheel" > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip could not install $wheel without a compiler"; }
cat "$work/pip.log"
! grep -qi "building wheel\|running build_ext" "$work/pip.log" || fail "pip built something while installing the wheel"

site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"
extension=("$site"/sarvik/_core.*.so)
[ -f "${extension[0]}" ] || fail "the wheel installed no sarvik/_core extension into $site"
# Run outside the source tree so that `import sarvik` finds the installation.
cd "$work"
PATH="$venv/bin:$bin" CC=false CXX=false \
SARVIK_EXPECT_PACKAGE_DIR="$site/sarvik" PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$root"/python/tests/test_{oracle,vjp,arguments,help}.py
