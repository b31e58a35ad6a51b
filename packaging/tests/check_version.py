#!/usr/bin/env python3
"""Checks that every place that states sarvik's version states the one in the
top CMakeLists.txt (project(sarvik VERSION ...)), and that nothing else
writes a version of its own. The README and the pages under docs/ name the
archives with the version (dist/sarvik-x.y.z.tar.gz): those names must be the
current ones, and at least one page must name them.

    check_version.py --cmake-version V --source-root DIR
                     [--python PY --package-dir DIR] [--tarball FILE]

--cmake-version  PROJECT_VERSION as CMake read it
--python         the interpreter the module is built for: runs
                 `setup.py --version` and imports the module
--package-dir    the built package (the folder holding sarvik/_core)
--tarball        the Octave package written by scripts/package.sh
"""
import argparse
import os
import re
import subprocess
import sys
import tarfile
from pathlib import Path

# Files that could carry a version of their own; the version is written in
# none of them.
SCANNED_FOLDERS = ("python", "packaging", "scripts", "matlab")
SCANNED_SUFFIXES = {".py", ".pyi", ".toml", ".cfg", ".txt", ".in", ".sh", ".m", ".cmake", ".cpp", ".h"}
SCANNED_NAMES = {"CMakeLists.txt", "Makefile", "INDEX", "DESCRIPTION", "setup.cfg"}
SKIPPED_FOLDERS = {"build", "dist", "__pycache__", ".venv"}


def stray_versions(root, version):
    literal = re.compile(r"(?<![0-9.])" + re.escape(version) + r"(?![0-9])")
    found = []
    for folder in SCANNED_FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            relative = path.relative_to(root)
            if any(part in SKIPPED_FOLDERS or part.endswith(".egg-info") for part in relative.parts):
                continue
            if not path.is_file() or (path.suffix not in SCANNED_SUFFIXES and path.name not in SCANNED_NAMES):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if literal.search(line):
                    found.append("%s:%d: %s" % (relative, number, line.strip()))
    return found


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode, result.stdout,
                                                      result.stderr))
    return result.stdout.strip().splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake-version", required=True)
    parser.add_argument("--source-root", required=True, type=Path)
    parser.add_argument("--python")
    parser.add_argument("--package-dir", type=Path)
    parser.add_argument("--tarball", type=Path)
    args = parser.parse_args()
    version = args.cmake_version
    root = args.source_root
    problems = []

    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        problems.append("CMake's project version %r is not a version number" % version)
    print("CMake project version:      %s" % version)

    for line in stray_versions(root, version):
        problems.append("the version is written again: %s" % line)
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    named = sorted(set(name for page in pages
                       for name in re.findall(r"\bsarvik-([0-9]+(?:\.[0-9]+)+)", page.read_text(encoding="utf-8"))))
    print("archives in README, docs/:  %s" % (", ".join(named) or "none"))
    if not named or named != [version]:
        problems.append("README.md and docs/*.md name the archives sarvik-%s"
                        % " and sarvik-".join(named or ["(nothing)"]))

    if args.python:
        stated = run([args.python, "setup.py", "--version"], cwd=root / "python")[-1]
        print("python/setup.py --version:  %s" % stated)
        if stated != version:
            problems.append("setup.py says %s" % stated)
    if args.package_dir:
        environment = dict(os.environ, PYTHONPATH=str(args.package_dir.parent), PYTHONDONTWRITEBYTECODE="1")
        where, package, compiled = run(
            [args.python, "-c",
             "import sarvik, sarvik._core as c; print(sarvik.__file__); print(sarvik.__version__); print(c.__version__)"],
            env=environment, cwd=args.package_dir.parent)[-3:]
        print("sarvik.__version__:         %s (%s)" % (package, where))
        print("sarvik._core.__version__:   %s" % compiled)
        if Path(where).resolve().parent != args.package_dir.resolve():
            problems.append("imported sarvik from %s, not from %s" % (where, args.package_dir))
        if package != version or compiled != version:
            problems.append("the module says %s (sarvik) and %s (sarvik._core)" % (package, compiled))
    if args.tarball:
        with tarfile.open(args.tarball) as archive:
            description = archive.extractfile("sarvik-%s/DESCRIPTION" % version).read().decode()
        stated = re.search(r"^Version: *(.*)$", description, re.MULTILINE)
        stated = stated.group(1).strip() if stated else "no Version line"
        print("Octave package DESCRIPTION: %s (%s)" % (stated, args.tarball.name))
        if stated != version:
            problems.append("the Octave package's DESCRIPTION says %s" % stated)

    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
