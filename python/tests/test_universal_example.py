"""The universal design example (python/examples/design_universal.py) on tiny heads in this process:
it prints every head's NRMSE, the limits, and ends with its one-line summary, whose numbers are
the evaluations' own; it writes its PNG. Run by the tests' Python, as ctest's python.universal_example."""
import contextlib
import io
import os
import re
import sys
from pathlib import Path

import numpy as np

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))

import design_universal  # noqa: E402

ARGUMENTS = ["--grid-mm", "25", "--train", "3", "--held-out", "2", "--subpulses", "3", "--iterations", "12",
             "--workers", "0"]


def test_the_example_prints_every_head_and_ends_with_the_worst_held_out_and_tailored_mean(tmp_path):
    saved = {key: os.environ.pop(key) for key in ("DISPLAY", "MPLBACKEND") if key in os.environ}
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            r = design_universal.main([str(EXAMPLES / "design_universal.py"), str(tmp_path)] + ARGUMENTS)
    finally:
        os.environ.update(saved)
    lines = printed.getvalue().strip().splitlines()
    last = re.fullmatch(r"universal flip NRMSE worst held-out (\d+\.\d{4}) \(tailored mean (\d+\.\d{4})\)", lines[-1])
    assert last, lines[-1]
    assert float(last.group(1)) == round(max(r["held_out"].nrmse), 4)
    assert float(last.group(2)) == round(float(np.mean(r["tailored"])), 4)
    # A tailored design starts from the universal pulse and ends no worse on its own head.
    assert all(t <= u for t, u in zip(r["tailored"], r["held_out"].nrmse))
    assert len([line for line in lines if line.startswith("training head ")]) == 3
    held = [line for line in lines if line.startswith("held-out head ")]
    assert len(held) == 2 and all("; tailored design 0." in line for line in held)
    assert any(re.match(r"limits on every head \(TR 300 ms\): head SAR 3\.2 W/kg .*: all met$", line) for line in lines)
    assert r["met"] and "not measured" in lines[0] and "heads on this process" in lines[1]
    png = tmp_path / "design_universal.png"
    assert lines[-2] == "wrote %s" % png
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20_000


def test_bad_arguments_are_refused_before_any_work(capsys, tmp_path):
    for arguments, message in [(["--grid-mm", "40"], "--grid-mm: must be at most 30 mm"),
                               (["--train", "0"], "--train: must be a whole number >= 1"),
                               (["--objective", "median"], "--objective: invalid choice"),
                               (["--workers", "2", "--scheduler", "tcp://x:1"], "not allowed with argument"),
                               ([str(tmp_path / "missing" / "u.png")], "does not exist")]:
        try:
            design_universal.parse(["design_universal.py"] + arguments)
        except SystemExit as stop:
            assert stop.code == 2
        else:
            raise AssertionError(arguments)
        assert message in capsys.readouterr().err, arguments
