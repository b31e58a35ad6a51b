#!/usr/bin/env bash
# Runs the Windows driver on sarvik.mexw64 (and, given SPIN_CASES_FILE, on
# sarvik_spins.mexw64; given SPIN_VJP_CASES_FILE too, on its reverse call;
# given the word pulseq after them, on sarvik_pulseq.mexw64) under Wine,
# headless, and compares its output line for line with the native driver's
# on the same cases.
# Exits 77 (skipped) when Wine is not installed.
# Usage: run_under_wine.sh NATIVE_DRIVER WINDOWS_BIN_DIR CASES_FILE [SPIN_CASES_FILE [SPIN_VJP_CASES_FILE [pulseq]]]
set -euo pipefail
native="$1"
bin="$2"
cases="$3"
spins=()
if [ $# -ge 4 ]; then
  spins=(sarvik_spins.mexw64 "$4")
fi
if [ $# -ge 5 ]; then
  spins+=("$5")
fi
if [ $# -ge 6 ]; then
  [ "$6" = pulseq ] || { echo "the sixth argument must be the word pulseq"; exit 2; }
  spins+=(sarvik_pulseq.mexw64)
fi

wine=""
for candidate in wine64 wine /usr/lib/wine/wine64; do
  if command -v "$candidate" > /dev/null 2>&1; then
    wine="$(command -v "$candidate")"
    break
  fi
done
if [ -z "$wine" ]; then
  echo "Wine is not installed: skipped"
  exit 77
fi

work="$(mktemp -d)"
trap 'WINEPREFIX="$work/prefix" wineserver -k > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=""

"$native" native "$cases" ${spins[@]+"${spins[@]}"} > "$work/native.txt" || { echo "native driver failed"; tail -5 "$work/native.txt"; exit 1; }
# The driver finds libmx.dll and libmex.dll beside itself.
(cd "$bin" && "$wine" mex_driver.exe sarvik.mexw64 "$cases" ${spins[@]+"${spins[@]}"}) > "$work/windows.raw" 2> "$work/wine.log" \
  || { echo "Windows driver failed under Wine"; tail -20 "$work/windows.raw" "$work/wine.log"; exit 1; }
tr -d '\r' < "$work/windows.raw" > "$work/windows.txt"

echo "native:  $(tail -1 "$work/native.txt")"
echo "windows: $(tail -1 "$work/windows.txt")"
if ! diff -u "$work/native.txt" "$work/windows.txt" > "$work/diff.txt"; then
  echo "the modules under Wine differ from the native build:"
  head -40 "$work/diff.txt"
  exit 1
fi
echo "under Wine: sarvik.mexw64 reproduced all $(grep -c '^result ' "$work/native.txt") results and $(grep -c '^error ' "$work/native.txt") error reports bit for bit"
if [ ${#spins[@]} -gt 0 ]; then
  echo "under Wine: sarvik_spins.mexw64 reproduced all $(grep -c '^spins ' "$work/native.txt") batch results and $(grep -c '^spins_error ' "$work/native.txt") error reports bit for bit"
fi
if [ ${#spins[@]} -gt 2 ]; then
  echo "under Wine: sarvik_spins.mexw64 reproduced all $(grep -c '^spins_adjoint' "$work/native.txt") reverse calls (M and every gradient; errors included) bit for bit"
fi
if [ ${#spins[@]} -gt 3 ]; then
  echo "under Wine: sarvik_pulseq.mexw64 reproduced all $(grep -c '^pulseq ' "$work/native.txt") outputs (texts, samples) and $(grep -c '^pulseq_error ' "$work/native.txt") error reports bit for bit"
fi
