#!/usr/bin/env python3
"""Reads the JUnit report of one ctest run (ctest --output-junit FILE) and
fails unless every test in it ran and passed: a test skipped (a tool it
needs is missing: exit code 77), disabled or not run (its program was not
built) is not a pass.

    ctest_results.py JUNIT_XML [TIMED_OUT_FILE]

Prints the number of tests that ran and passed on stdout; the others, with
the reason ctest gives, on stderr. A test stopped at its time limit
(ctest's "Timeout") is told apart from one that failed: it is listed on its
own with the time it had run, and, with TIMED_OUT_FILE, its name goes into
that file, one a line (the file is written, empty or not). Runs under any
Python 3 (the tests run it under build/test-python/bin/python3).
"""
import sys
import xml.etree.ElementTree as ElementTree


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: ctest_results.py JUNIT_XML [TIMED_OUT_FILE]")
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    passed = 0
    problems = []
    timed_out = []
    for case in cases:
        status = case.get("status")
        if status == "run" and case.find("failure") is None:
            passed += 1
            continue
        reason = next((child.get("message") for child in case if child.tag in ("skipped", "failure")), None)
        if reason == "Timeout":
            timed_out.append(case.get("name"))
            problems.append("%s: timed out: stopped at its time limit after %.0f s" % (
                case.get("name"), float(case.get("time") or 0)))
            continue
        label = {"run": "failed", "fail": "failed", "notrun": "not run"}.get(status, status)
        problems.append("%s: %s%s" % (case.get("name"), label, " (%s)" % reason if reason else ""))
    for problem in problems:
        print("  did not pass: " + problem, file=sys.stderr)
    if timed_out:
        print("  %d of these timed out rather than failed: a machine busier than the limits allow "
              "(docs/tests.md) can cause it; rerun them with ctest -R to tell" % len(timed_out), file=sys.stderr)
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w") as out:
            out.writelines(name + "\n" for name in timed_out)
    print(passed)
    return 1 if problems or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
