#!/usr/bin/env python3
"""Reads the JUnit report of one ctest run (ctest --output-junit FILE) and
fails unless every test in it ran and passed: a test skipped (a tool it
needs is missing: exit code 77), disabled or not run (its program was not
built) is not a pass.

    ctest_results.py JUNIT_XML

Prints the number of tests that ran and passed on stdout; the others, with
the reason ctest gives, on stderr.
"""
import sys
import xml.etree.ElementTree as ElementTree


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ctest_results.py JUNIT_XML")
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    passed = 0
    problems = []
    for case in cases:
        status = case.get("status")
        if status == "run" and case.find("failure") is None:
            passed += 1
            continue
        reason = next((child.get("message") for child in case if child.tag in ("skipped", "failure")), None)
        label = {"run": "failed", "fail": "failed", "notrun": "not run"}.get(status, status)
        problems.append("%s: %s%s" % (case.get("name"), label, " (%s)" % reason if reason else ""))
    for problem in problems:
        print("  did not pass: " + problem, file=sys.stderr)
    print(passed)
    return 1 if problems or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
