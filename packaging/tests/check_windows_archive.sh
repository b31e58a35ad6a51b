#!/usr/bin/env bash
# Checks the Windows release archive: exactly the expected files in one
# folder, the licence and README as shipped, and the modules passing the PE
# check (mexFunction alone exported, only MATLAB's and system DLLs imported).
# Usage: check_windows_archive.sh ZIP VERSION SOURCE_ROOT PYTHON OBJDUMP
set -euo pipefail
zip="$1"
version="$2"
root="$3"
python="$4"
objdump="$5"

problems=0
problem() {
  echo "FAILED: $*"
  problems=$((problems + 1))
}

[ -f "$zip" ] || { echo "FAILED: no archive $zip"; exit 1; }
folder="sarvik-$version-win64"
# The pTx safety functions ship as they are, with their private helpers.
ptx=(sarvik_sar.m sarvik_power.m sarvik_peak.m sarvik_vops.m)
for helper in "$root"/matlab/toolbox/private/*.m; do
  ptx+=("private/$(basename "$helper")")
done
# So do the Pulseq functions (their helpers are in private too).
for function in "$root"/matlab/toolbox/sarvik_pulseq.m "$root"/matlab/toolbox/sarvik_seq_*.m; do
  ptx+=("$(basename "$function")")
done
expected="$(printf '%s\n' "$folder/" "$folder/LICENSE" "$folder/README.txt" "$folder/sarvik.m" \
  "$folder/sarvik.mexw64" "$folder/sarvik_spins.m" "$folder/sarvik_spins.mexw64" "$folder/sarvik_pulseq.mexw64" \
  "$folder/private/" \
  "${ptx[@]/#/$folder/}" | LC_ALL=C sort)"
listed="$(unzip -Z1 "$zip" | LC_ALL=C sort)"
echo "archive holds:"
echo "$listed" | sed 's/^/  /'
[ "$listed" = "$expected" ] || problem "the archive should hold exactly: $(echo $expected)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
dir="$work/$folder"
shipped=(LICENSE:LICENSE sarvik.m:matlab/toolbox/sarvik.m sarvik_spins.m:matlab/toolbox/sarvik_spins.m)
for file in "${ptx[@]}"; do
  shipped+=("$file:matlab/toolbox/$file")
done
for file in "${shipped[@]}"; do
  cmp -s "$dir/${file%%:*}" "$root/${file#*:}" || problem "${file%%:*} differs from ${file#*:}"
done
grep -q "sarvik $version for MATLAB on 64-bit Windows" "$dir/README.txt" || problem "README.txt does not name version $version"
grep -q "addpath" "$dir/README.txt" || problem "README.txt does not say how to put the folder on the path"
for module in sarvik.mexw64 sarvik_spins.mexw64 sarvik_pulseq.mexw64; do
  echo "== $module"
  "$python" "$root/matlab/platforms/windows/check_pe_tables.py" "$objdump" "$dir/$module" || problem "$module fails the PE check"
done
[ "$problems" -eq 0 ] || { echo "$problems problems"; exit 1; }
echo "Windows archive: as required"
