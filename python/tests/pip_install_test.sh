#!/usr/bin/env bash
# Installs the module the way docs/installing.md says (a virtual environment over
# Debian's packages, pip offline from the source tree) and runs, against that
# installation, the tests that show it is whole and computes the reference
# bits: every function, its gradients, checks, stubs and help. The slower
# tests of pure-Python parts (Dask clusters, examples, interrupts) run
# against the build tree's module, the same files.
# Usage: pip_install_test.sh PYTHON SOURCE_ROOT VENV_DIR
set -euo pipefail
python="$1" root="$2" venv="$3"
rm -rf "$venv"
# PYTHON may itself be a virtual environment (build/test-python): the new one
# then has its base, Debian's interpreter, and sees Debian's packages only.
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-build-isolation --no-index "$root/python"
site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"
# Run outside the source tree so that `import sarvik` finds the installation.
cd "$venv"
SARVIK_EXPECT_PACKAGE_DIR="$site/sarvik" PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$root"/python/tests/test_{oracle,vjp,arguments,inputs,help,torch,ptx}.py
