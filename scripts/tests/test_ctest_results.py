"""scripts/ctest_results.py against real ctest reports: a tiny CMake project
whose tests pass, fail, skip, are not run and run past their TIMEOUT, run by
the ctest of this build (SARVIK_CTEST, SARVIK_CMAKE). The summary must count
the passes, refuse the rest, and tell the timed-out test apart by name.
Run by CTest under the tests' Python (packaging/CMakeLists.txt)."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[1] / "ctest_results.py"
CMAKE = os.environ.get("SARVIK_CMAKE", "cmake")
CTEST = os.environ.get("SARVIK_CTEST", "ctest")

PROJECT = """cmake_minimum_required(VERSION 3.16)
project(report NONE)
enable_testing()
{tests}
"""
TESTS = {
    "passes": 'add_test(NAME passes COMMAND "${CMAKE_COMMAND}" -E true)',
    "fails": 'add_test(NAME fails COMMAND "${CMAKE_COMMAND}" -E false)',
    "too_slow": 'add_test(NAME too_slow COMMAND "${CMAKE_COMMAND}" -E sleep 30)\n'
                'set_tests_properties(too_slow PROPERTIES TIMEOUT 1)',
    "skips": 'add_test(NAME skips COMMAND sh -c "exit 77")\n'
             'set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)',
    "not_built": 'add_test(NAME not_built COMMAND no_such_program_here)',
}


def report(tmp_path, names):
    source = tmp_path / "src"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(PROJECT.format(tests="\n".join(TESTS[n] for n in names)))
    build = tmp_path / "build"
    subprocess.run([CMAKE, "-S", str(source), "-B", str(build)], check=True, capture_output=True)
    junit = tmp_path / "results.xml"
    subprocess.run([CTEST, "--test-dir", str(build), "--output-junit", str(junit)], capture_output=True)
    listed = tmp_path / "timed_out.txt"
    run = subprocess.run([sys.executable, str(SCRIPT), str(junit), str(listed)], capture_output=True, text=True)
    return run, listed.read_text()


@pytest.mark.parametrize("names, passed, status, problems, timed_out", [
    (["passes"], 1, 0, [], ""),
    (["passes", "fails"], 1, 1, ["fails: failed (Failed)"], ""),
    (["passes", "too_slow"], 1, 1, ["too_slow: timed out: stopped at its time limit after 1 s"], "too_slow\n"),
    (["passes", "skips"], 1, 1, ["skips: not run (SKIP_RETURN_CODE=77)"], ""),
    (["passes", "not_built"], 1, 1, ["not_built: not run"], ""),
    (["fails", "too_slow"], 0, 1, ["fails: failed (Failed)", "too_slow: timed out"], "too_slow\n"),
])
def test_summary_of_a_ctest_report(tmp_path, names, passed, status, problems, timed_out):
    run, listed = report(tmp_path, names)
    assert run.returncode == status, run.stderr
    assert run.stdout.strip() == str(passed)
    lines = [line.strip() for line in run.stderr.splitlines() if line.strip().startswith("did not pass:")]
    assert len(lines) == len(problems), run.stderr
    for problem in problems:
        assert any(problem in line for line in lines), (problem, run.stderr)
    assert listed == timed_out
    assert ("timed out rather than failed" in run.stderr) == bool(timed_out), run.stderr
