"""The pulse-design example runs headless, improves the pulse it starts from, and its gradient is exact."""
import contextlib
import io
import os
import re
import sys
from pathlib import Path

import numpy as np
import pytest

import sarvik

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))

import design_inversion  # noqa: E402


@pytest.fixture(scope="module")
def script_run(tmp_path_factory):
    """The script's own main, as its command line calls it, without a display: the design, what it
    printed, and the PNG it wrote. The design runs once for every test here."""
    saved = {key: os.environ.pop(key) for key in ("DISPLAY", "MPLBACKEND") if key in os.environ}
    assert "matplotlib" not in sys.modules  # the script must select its backend itself
    png = tmp_path_factory.mktemp("design") / "design.png"
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            d = design_inversion.main([str(EXAMPLES / "design_inversion.py"), str(png)])
    finally:
        os.environ.update(saved)
    return d, printed.getvalue(), png


@pytest.fixture(scope="module")
def design(script_run):
    return script_run[0]


def test_script_writes_a_png_without_a_display_and_ends_with_the_costs(script_run):
    d, printed, png = script_run
    last = printed.strip().splitlines()[-1]
    costs = re.fullmatch(r"cost (\S+) -> (\S+)", last)
    assert costs, last
    start, final = float(costs.group(1)), float(costs.group(2))
    assert 0 < final <= start / 2
    assert costs.groups() == ("%.4g" % d.start_cost, "%.4g" % d.final_cost)
    import matplotlib
    assert matplotlib.get_backend().lower() == "agg"
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20_000


def test_the_designed_pulse_inverts_where_the_start_does_not(design):
    loss = design.loss
    assert design.final_cost <= design.start_cost / 2
    # Both maps again, one B1 scale at a time, straight from sarvik.spins.
    offsets = 2 * np.pi * loss.offsets_hz
    for pulse, mz in [(design.start, design.mz_start), (design.final, design.mz_final)]:
        for i, scale in enumerate(loss.scales):
            m = sarvik.spins(*pulse, loss.duration, offsets, loss.t1, loss.t2, [0, 0, 1], b1_scale=scale)
            np.testing.assert_array_equal(m[:, 2], mz[i])
    assert np.isclose(design.final_cost, np.mean((design.mz_final + 1) ** 2), rtol=1e-12, atol=0)
    assert np.isclose(design.start_cost, np.mean((design.mz_start + 1) ** 2), rtol=1e-12, atol=0)

    # The HS start is a sensible inversion at the nominal field near resonance...
    nominal = np.flatnonzero(np.isclose(loss.scales, 1.0))
    near = np.abs(loss.offsets_hz) <= 400
    assert design.mz_start[nominal][:, near].max() < -0.9
    # ...but over B1 scales 0.7 to 1.4 and every offset to +-1 kHz it leaves Mz above -0.9
    # at most spins, and the designed pulse inverts every one of them.
    region = loss.scales >= 0.7 - 1e-12
    assert np.count_nonzero(region) == 15 and loss.offsets_hz.min() == -1000 and loss.offsets_hz.max() == 1000
    assert np.mean(design.mz_start[region] < -0.9) < 0.5
    assert design.mz_final[region].max() < -0.9
    # Nowhere on the grid is the designed pulse worse than a fair inversion.
    assert design.mz_final.max() < -0.8

    # The design kept to the hardware's peak B1 and to the start's samples and duration, with relaxation.
    b1 = np.hypot(*design.final)
    assert len(b1) == len(design.start[0]) and b1.max() <= 2 * np.pi * design.peak_hz * (1 + 1e-12)
    assert np.hypot(*design.start).max() <= 2 * np.pi * design.peak_hz
    assert np.isfinite(loss.t1) and np.isfinite(loss.t2)


def test_the_loss_gradient_matches_central_differences():
    loss = design_inversion.make_loss()
    x0 = design_inversion.start_point()
    cost, gradient = loss(x0)
    assert cost == loss.cost(*design_inversion.pulse(x0))
    n = len(x0) // 2
    rng = np.random.default_rng(20240611)
    # The steepest direction, random ones, and amplitudes or phases alone (the two halves of the chain rule).
    directions = [gradient, *rng.standard_normal((3, len(x0))),
                  np.concatenate([rng.standard_normal(n), np.zeros(n)]),
                  np.concatenate([np.zeros(n), rng.standard_normal(n)])]
    h = 1e-4
    for direction in directions:
        direction = direction / np.linalg.norm(direction)
        slope = gradient @ direction
        assert abs(slope) > 1e-3 * np.linalg.norm(gradient)
        difference = (loss(x0 + h * direction)[0] - loss(x0 - h * direction)[0]) / (2 * h)
        assert abs(difference - slope) <= 1e-7 * abs(slope), (difference, slope)
