"""The floor check finds what it is for: run under the tests' Python
(build/test-python/bin/python3) as  check_floors_test.py CHECK_FLOORS_PY.

A small tree in a temporary folder holds one include of each kind the check
must refuse (upwards; out of the folder from below the top floor; a file
on no floor; a public header including a private one) beside the kinds it
must let pass (downwards, the same floor, the top floor's includes from
outside), and the check must name exactly the refused ones by file and line.
"""

import importlib.util
import os
import sys
import tempfile
import unittest

TABLE = """\
roots . include
public include/*
floor 0 low
include/low.h
floor 1 middle
middle/* include/high.h
floor 2 tests
tests/*
"""

FILES = {
    "include/low.h": '#include <vector>\n#include "middle/kernel.h"\n',
    "include/high.h": '#include "low.h"\n#include "../middle/other.h"\n',
    "middle/kernel.h": '#include "low.h"\n#include "other.h"\n',
    "middle/other.h": "\n\n#include \"../include/low.h\"\n  # include \"kernel.h\"\n",
    "middle/stray.cpp": '#include "gtest/gtest.h"\n',
    "tests/kernel_test.cpp": '#include "gtest/gtest.h"\n#include "middle/kernel.h"\n',
    "loose.h": "// on no floor\n",
}


def load(path):
    spec = importlib.util.spec_from_file_location("check_floors", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class FloorCheck(unittest.TestCase):
    def test_names_every_upward_include_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as root:
            folder = os.path.join(root, "core")
            for relative, text in dict(FILES, **{"floors.txt": TABLE}).items():
                path = os.path.join(folder, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            found = check.faults(folder)
            self.assertEqual(sorted(fault.split(": ", 1)[0] for fault in found),
                             ["core/include/high.h:2", "core/include/low.h:2", "core/include/low.h:2", "core/loose.h:1",
                              "core/middle/stray.cpp:1"])
            self.assertIn("core/include/low.h:2: on floor 0 (low) includes middle/kernel.h, on floor 1 (middle) "
                          "above it", found)
            self.assertIn("core/include/high.h:2: a public header includes middle/other.h, which is not one", found)
            self.assertEqual(check.main(["check_floors.py", folder]), 1)

            os.remove(os.path.join(folder, "include/high.h"))
            os.remove(os.path.join(folder, "loose.h"))
            os.remove(os.path.join(folder, "middle/stray.cpp"))
            with open(os.path.join(folder, "include/low.h"), "w", encoding="utf-8") as f:
                f.write("#include <vector>\n")
            self.assertEqual(check.faults(folder), [])
            self.assertEqual(check.main(["check_floors.py", folder]), 0)


if __name__ == "__main__":
    check = load(sys.argv.pop(1))
    unittest.main()
