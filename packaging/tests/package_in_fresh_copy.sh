#!/usr/bin/env bash
# scripts/package.sh as a user runs it right after cloning: in a copy of the
# tree that has no build/ and no dist/, with no options but the wheel
# (packaging.archives_are_written built it from the same files; building it
# again would cost minutes), so that it cross-builds the Windows modules
# itself. Both archives and the wheel must appear in the copy's dist/. The copy holds what a clone of the working tree would hold:
# the files git tracks plus new files it does not ignore, as they are now
# (uncommitted edits count); outside a git checkout, everything but build/
# and dist/.
# The same package.sh is then run on the original tree with the copy's
# modules and the same date: both runs must write identical archives, so the
# release made from a clone is the release made here.
# Usage: package_in_fresh_copy.sh SOURCE_ROOT WORK_DIR VERSION WHEEL_DIR
set -euo pipefail
root="$1"
work="$2"
version="$3"
wheel_dir="$4"

fail() {
  echo "FAILED: $*"
  exit 1
}

rm -rf "$work"
copy="$work/sarvik"
mkdir -p "$copy"
if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  # Deleted but still tracked files are listed too: copy only what exists.
  (cd "$root" && git ls-files -z --cached --others --exclude-standard \
     | while IFS= read -r -d '' path; do if [ -e "$path" ]; then printf '%s\0' "$path"; fi; done \
     | tar --null -T - -cf -) | tar -C "$copy" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./dist -cf - . | tar -C "$copy" -xf -
fi
[ -f "$copy/scripts/package.sh" ] || fail "the copy of $root holds no scripts/package.sh"
[ ! -e "$copy/build" ] && [ ! -e "$copy/dist" ] || fail "the copy already has build/ or dist/"

shopt -s nullglob
wheels=("$wheel_dir/sarvik-$version"-*.whl)
shopt -u nullglob
[ ${#wheels[@]} -eq 1 ] || fail "$wheel_dir holds ${#wheels[@]} wheels of sarvik $version, not one"

export SOURCE_DATE_EPOCH=1700000000
echo "== bash scripts/package.sh --wheel $(basename "${wheels[0]}") in $copy"
(cd "$copy" && bash scripts/package.sh --wheel "${wheels[0]}") || fail "scripts/package.sh failed in a fresh copy of the tree"
[ -s "$copy/dist/$(basename "${wheels[0]}")" ] || fail "no dist/$(basename "${wheels[0]}") in the fresh copy"

tarball="sarvik-$version.tar.gz"
zipfile="sarvik-$version-win64.zip"
for archive in "$tarball" "$zipfile"; do
  [ -s "$copy/dist/$archive" ] || fail "no dist/$archive in the fresh copy"
done
# Listed first: grep -q would stop reading early and fail the pipe.
listed="$(tar -tzf "$copy/dist/$tarball")"
grep -qx "sarvik-$version/DESCRIPTION" <<< "$listed" || fail "$tarball holds no sarvik-$version/DESCRIPTION"
listed="$(unzip -Z1 "$copy/dist/$zipfile")"
for module in sarvik.mexw64 sarvik_spins.mexw64; do
  grep -qx "sarvik-$version-win64/$module" <<< "$listed" || fail "$zipfile holds no $module"
done

echo "== the same from the original tree, with the copy's modules"
bash "$root/scripts/package.sh" --out "$work/dist-original" --windows-bin "$copy/build/package-win" --wheel "${wheels[0]}"
for archive in "$tarball" "$zipfile"; do
  cmp "$copy/dist/$archive" "$work/dist-original/$archive" \
    || fail "$archive from the fresh copy differs from the one written from $root"
done
echo "Both archives written in a fresh copy, identical to the original tree's"
