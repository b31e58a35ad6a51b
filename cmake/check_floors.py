"""Fails when a source includes a file of a higher floor than its own.

Runs under the tests' Python (build/test-python/bin/python3), or any
Python 3.8+:  check_floors.py FOLDER  reads FOLDER/floors.txt and every
#include "..." of the .h and .cpp files under FOLDER. The table's format is
described at its top (integrator/floors.txt). Each fault is one line,
  path:line: ...
naming the file and line of the include; the exit status is 1 when there is
any. A file of the top floor (the tests and benchmarks) may include files
from outside the folder; any other file may not, every file must be on a
floor, and a public header (the table's "public" patterns) includes only
public headers.
"""

import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Table:
    def __init__(self, path):
        self.roots = ["."]
        self.public = []    # patterns of the installed headers
        self.floors = []    # (number, name)
        self.patterns = []  # (pattern, index into floors)
        with open(path, encoding="utf-8") as table:
            for number, raw in enumerate(table, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                words = line.split()
                if words[0] == "roots":
                    self.roots = words[1:]
                elif words[0] == "public":
                    self.public = words[1:]
                elif words[0] == "floor":
                    self.floors.append((int(words[1]), " ".join(words[2:])))
                elif not self.floors:
                    raise SystemExit(f"{path}:{number}: a file pattern before the first floor")
                else:
                    self.patterns.extend((word, len(self.floors) - 1) for word in words)
        numbers = [n for n, _ in self.floors]
        if numbers != sorted(set(numbers)):
            raise SystemExit(f"{path}: the floors must be numbered upwards, each once")

    def floor_of(self, relative):
        for pattern, floor in self.patterns:
            if fnmatch.fnmatchcase(relative, pattern):
                return floor
        return None

    def is_public(self, relative):
        return any(fnmatch.fnmatchcase(relative, pattern) for pattern in self.public)

    def describe(self, floor):
        number, name = self.floors[floor]
        return f"floor {number} ({name})"


def sources(folder):
    for directory, subdirectories, files in os.walk(folder):
        subdirectories.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, folder).replace(os.sep, "/")


def resolve(folder, table, including, included):
    """The included file relative to the folder, or None outside it."""
    bases = [os.path.dirname(including)] + table.roots
    for base in bases:
        candidate = os.path.normpath(os.path.join(folder, base, included))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, folder).replace(os.sep, "/")
            return None if relative.startswith("../") else relative
    return None


def faults(folder):
    table = Table(os.path.join(folder, "floors.txt"))
    top = len(table.floors) - 1
    shown = os.path.basename(os.path.normpath(folder))
    found = []
    for relative in sources(folder):
        floor = table.floor_of(relative)
        if floor is None:
            found.append(f"{shown}/{relative}:1: is on no floor of {shown}/floors.txt")
            continue
        with open(os.path.join(folder, relative), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(folder, table, relative, match.group(1))
                where = f"{shown}/{relative}:{number}"
                if target is None:
                    if floor != top:
                        found.append(f'{where}: includes "{match.group(1)}", which is not in {shown}/')
                    continue
                if table.is_public(relative) and not table.is_public(target):
                    found.append(f"{where}: a public header includes {target}, which is not one")
                target_floor = table.floor_of(target)
                if target_floor is not None and target_floor > floor:
                    found.append(f"{where}: on {table.describe(floor)} includes {target}, "
                                 f"on {table.describe(target_floor)} above it")
    return found


def main(argv):
    if len(argv) != 2:
        raise SystemExit("usage: check_floors.py FOLDER")
    found = faults(argv[1])
    for fault in found:
        print(fault)
    if found:
        print(f"{len(found)} include(s) against the floors of {argv[1]}/floors.txt")
        return 1
    print(f"every include of {argv[1]} runs down its floors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
