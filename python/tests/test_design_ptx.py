"""The parallel-transmit design example: it runs headless on a coarse head model, flattens the flip
angle the CP mode leaves uneven within every SAR and peak limit, and its gradients are exact."""
import contextlib
import io
import os
import re
import sys
from pathlib import Path

import numpy as np
import pytest

import bloch_rkf4
from conftest import assert_same_bits

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))

import design_ptx  # noqa: E402

# A 15 mm grid (913 spins) and 40 SLSQP iterations: the full-size run's 24,831 spins and 200
# iterations would take minutes in an unoptimised build.
ARGUMENTS = ["--grid-mm", "15", "--iterations", "40"]


@pytest.fixture(scope="module")
def script_run(tmp_path_factory):
    """The script's own main, as its command line calls it, without a display: the design, what it
    printed and the PNG it wrote. The design runs once for every test here."""
    saved = {key: os.environ.pop(key) for key in ("DISPLAY", "MPLBACKEND") if key in os.environ}
    assert "matplotlib" not in sys.modules  # the script must select its backend itself
    png = tmp_path_factory.mktemp("design") / "ptx.png"
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed):
            d = design_ptx.main([str(EXAMPLES / "design_ptx.py"), str(png)] + ARGUMENTS)
    finally:
        os.environ.update(saved)
    return d, printed.getvalue(), png


@pytest.fixture(scope="module")
def design(script_run):
    return script_run[0]


def waveforms(d, x):
    return d.problem.layout.waveforms(x)


def test_script_writes_a_png_and_ends_with_the_nrmse_after_every_limit(script_run):
    d, printed, png = script_run
    lines = printed.strip().splitlines()
    last = re.fullmatch(r"flip NRMSE (\S+) -> (\S+)", lines[-1])
    assert last, lines[-1]
    assert last.groups() == ("%.4f" % d.nrmse_cp, "%.4f" % d.nrmse)
    assert float(last.group(2)) <= float(last.group(1)) / 2
    from_file = re.fullmatch(r"flip NRMSE from the file: (\S+)", lines[-2])
    assert from_file and from_file.group(1) == "%.4f" % d.nrmse_file, lines[-2]
    # Each limit with its value above the last line, and the optimiser's figures.
    for pattern in [r"head SAR limit 3\.2 W/kg \(TR 300 ms\): design \d",
                    r"local 10 g SAR limit 10\.0 W/kg over \d+ VOPs",
                    r"peak amplitude limit 10\.0 A per channel: design \d", r"blip area limit 30\.0 rad/m",
                    r"gradient limit 40 mT/m, slew limit 170 T/m/s", r"\d+ loss evaluations .* ms per evaluation",
                    r"time in constraints \(sarvik\.ptx\): .*% of the optimisation"]:
        assert any(re.search(pattern, line) for line in lines[:-1]), pattern
    assert "913 spins on a 15 mm grid" in printed and "not measured" in printed
    assert re.search(r"^wrote \S+ptx\.seq for the scanner of sarvik\.pulseq\.DEFAULT_SYSTEM", printed, re.M)
    import matplotlib
    assert matplotlib.get_backend().lower() == "agg"
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 50_000
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    assert width >= 1200 and height >= 1000


def test_the_design_flattens_the_flip_angle_the_cp_mode_leaves_uneven(design):
    d = design
    # The NRMSEs are those of the flip angles, recomputed from the final vectors.
    for m, flips, value in [(d.m_cp, d.flips_cp, d.nrmse_cp), (d.m, d.flips, d.nrmse)]:
        angle = np.degrees(np.arctan2(np.hypot(m[:, 0], m[:, 1]), m[:, 2]))
        # To rounding: NumPy's vectorised arctan2 and hypot may round differently with the arrays' alignment.
        np.testing.assert_allclose(angle, flips, rtol=1e-14, atol=0)
        assert np.isclose(value, np.sqrt(np.mean((angle - 90.0) ** 2)) / 90.0, rtol=1e-12, atol=0)
    assert d.nrmse <= d.nrmse_cp / 2
    # The CP mode is very uneven on this head (a bright centre, dark ends), and the design is not.
    assert d.nrmse_cp > 0.3 and np.percentile(d.flips_cp, 95) - np.percentile(d.flips_cp, 5) > 80
    assert abs(d.flips.mean() - 90) < 3 and np.percentile(d.flips, 95) - np.percentile(d.flips, 5) < 40
    # The reference is the CP mode at its best amplitude: 2% more or less is worse.
    p = d.problem
    for factor in (0.98, 1.02):
        assert p.nrmse(design_ptx.cp_parameters(p, factor * d.cp_scale)) > d.nrmse_cp
    w, areas = p.layout.unpack(d.x_cp)
    np.testing.assert_allclose(w, np.tile(d.cp_scale * p.head.cp_weights, (p.layout.subpulses, 1)), rtol=1e-15)
    assert not areas.any()


def test_the_final_vectors_are_those_of_the_reference_model(design):
    """A few spins through the reference model: the channels' samples through each spin's
    sensitivities and the blips' field at its position, with relaxation, bit for bit."""
    d = design
    p = d.problem
    picks = sorted({int(np.argmin(d.flips_cp)), int(np.argmax(d.flips_cp)), int(np.argmin(d.flips)),
                    int(np.argmax(d.flips)), int(np.argmin(np.sum(p.positions ** 2, axis=1))), len(d.flips) - 1})
    for x, m in [(d.x_cp, d.m_cp), (d.x, d.m)]:
        b1x, b1y, gradient = waveforms(d, x)
        for k in picks:
            s = [(z.real, z.imag) for z in p.sensitivities[k]]
            expected = bloch_rkf4.integrate_spin(p.layout.duration, b1x.tolist(), b1y.tolist(), 0.0, p.t1, p.t2,
                                                 [0.0, 0.0, 1.0], gradient=gradient.tolist(),
                                                 position=p.positions[k].tolist(), transmit=s)
            assert_same_bits(m[k], expected, "spin %d" % k)
    assert np.isfinite(p.t1) and np.isfinite(p.t2)


def test_the_design_meets_every_limit(design):
    """The limits recomputed from the waveforms alone, local SAR at every point of the model as well
    as under the VOPs the design was held to; the SAR and peak limits bind."""
    d = design
    p = d.problem
    lim = p.limits
    b1x, b1y, gradient = waveforms(d, d.x)
    b = b1x + 1j * b1y
    dt = p.layout.dt
    head_sar = np.einsum("tc,cd,td->", b.conj(), p.head.q_global, b).real * dt / lim.tr
    local_sar = np.einsum("tc,kcd,td->k", b.conj(), p.head.q_local, b).real * dt / lim.tr
    peak = np.abs(b).max()
    assert head_sar <= lim.global_sar and local_sar.max() <= lim.local_sar and peak <= lim.peak
    # The VOPs bound local SAR from above; the design is held to them, and they bind.
    vops = np.einsum("tc,vcd,td->v", b.conj(), p.vops, b).real * dt / lim.tr
    assert local_sar.max() <= vops.max() <= lim.local_sar
    assert head_sar >= 0.9 * lim.global_sar and vops.max() >= 0.9 * lim.local_sar and peak >= 0.9 * lim.peak
    # The blips: within their area bound, and the gradient's amplitude and slew far inside the hardware's.
    _, areas = p.layout.unpack(d.x)
    assert np.abs(areas).max() <= lim.blip_area * (1 + 1e-12)
    for rows, area in zip(p.layout.blips, areas):
        np.testing.assert_allclose(gradient[rows].sum(axis=0) * dt, area, rtol=1e-12, atol=1e-12)
    tesla = gradient / design_ptx.ptx_maps.GAMMA_1H
    assert np.abs(tesla).max() <= lim.gradient / 10
    assert np.abs(np.diff(tesla, axis=0)).max() / dt <= lim.slew / 2
    # Each sample's precession under the blips stays small enough for the integrator.
    assert np.abs(gradient @ p.positions.T).max() * dt < 0.5


def test_the_loss_gradient_matches_central_differences(design):
    p = design.problem
    x0 = design.x_start
    loss, gradient = p.loss(x0), p.loss_gradient(x0)
    assert np.isclose(loss, design_ptx.LOSS_SCALE * p.nrmse(x0) ** 2, rtol=1e-14, atol=0)
    rf = 2 * p.layout.subpulses * p.layout.channels
    rng = np.random.default_rng(20240611)
    # The steepest direction, random ones, and the RF amplitudes or the blips alone (the two halves
    # of the chain rule).
    directions = [gradient, *rng.standard_normal((2, len(x0))),
                  np.concatenate([rng.standard_normal(rf), np.zeros(len(x0) - rf)]),
                  np.concatenate([np.zeros(rf), rng.standard_normal(len(x0) - rf)])]
    h = 1e-4
    for direction in directions:
        direction = direction / np.linalg.norm(direction)
        slope = gradient @ direction
        assert abs(slope) > 1e-3 * np.linalg.norm(gradient)
        difference = (p.loss(x0 + h * direction) - p.loss(x0 - h * direction)) / (2 * h)
        assert abs(difference - slope) <= 1e-6 * abs(slope), (difference, slope)


def test_the_constraint_jacobian_matches_central_differences(design):
    p = design.problem
    rng = np.random.default_rng(7)
    for x in (design.x_start, design.x):
        jacobian = p.constraint_jacobian(x)
        assert jacobian.shape == (2 + p.layout.subpulses * p.layout.channels, p.layout.size)
        for direction in [rng.standard_normal(len(x)) for _ in range(3)]:
            direction /= np.linalg.norm(direction)
            h = 1e-5
            difference = (p.constraints(x + h * direction) - p.constraints(x - h * direction)) / (2 * h)
            np.testing.assert_allclose(jacobian @ direction, difference, rtol=1e-6, atol=1e-8)


@pytest.mark.parametrize("arguments, words", [
    (["--iterations", "-3"], "argument --iterations: must be a whole number >= 1, not '-3'"),
    (["--iterations", "0"], "argument --iterations: must be a whole number >= 1"),
    (["--iterations", "2.5"], "argument --iterations: must be a whole number >= 1, not '2.5'"),
    (["--grid-mm", "-5"], "argument --grid-mm: must be a grid spacing in mm, a positive finite number"),
    (["--grid-mm", "inf"], "argument --grid-mm: must be a grid spacing in mm, a positive finite number"),
    (["--grid-mm", "five"], "argument --grid-mm: must be a grid spacing in mm, a positive number, not 'five'"),
    (["{missing}/plot.png"], "argument output: the folder {missing} does not exist"),
    (["{missing}.seq"], "argument output: the plot must not end in .seq"),
    # 35 mm leaves 71 spins for 92 parameters; 60 mm leaves 15.
    (["--grid-mm", "35"], "argument --grid-mm: a 35 mm grid leaves 71 spins in the head model, but the design has "
                          "92 parameters and needs at least 92 spins"),
    (["--grid-mm", "60"], "leaves 15 spins"),
])
def test_bad_arguments_are_refused_before_the_optimisation(arguments, words, tmp_path, monkeypatch, capsys):
    def no_optimisation(*args, **kwargs):
        raise AssertionError("the optimisation started")
    monkeypatch.setattr(design_ptx, "minimize", no_optimisation)
    missing = str(tmp_path / "absent")
    arguments = [a.format(missing=missing) for a in arguments]
    with pytest.raises(SystemExit) as stop:
        design_ptx.main([str(EXAMPLES / "design_ptx.py")] + arguments)
    assert stop.value.code == 2
    assert words.format(missing=missing) in capsys.readouterr().err
    assert not list(tmp_path.iterdir())


def test_a_folder_as_output_gets_design_ptx_png(tmp_path):
    _, args = design_ptx.parse(["design_ptx.py", str(tmp_path)])
    assert args.output == str(tmp_path / "design_ptx.png")


def test_the_pulseq_file_plays_what_was_designed(design):
    """The .seq beside the PNG, read back by sarvik.pulseq: the same samples as the design (its RF
    the drive times the calibration), the dead times and ring-downs the design simulated, the
    scanner's limits kept, and its flip NRMSE within 1% of the design's."""
    d = design
    p = d.problem
    layout, system = p.layout, p.limits.system
    assert Path(d.seq_path) == Path(d.seq_path).with_suffix(".seq") and Path(d.seq_path).is_file()
    played = d.played
    b1x, b1y, gradient = waveforms(d, d.x)
    assert played["b1x"].shape == (layout.samples, layout.channels)
    assert np.isclose(played["tp"], layout.duration, rtol=1e-12, atol=0) and played["dt"] == layout.dt
    # To the file's precision: its shapes hold each sample to 5e-8 of their peak, amplitudes and shims
    # to 12 digits.
    peak = d.calibration * np.hypot(b1x, b1y).max()
    np.testing.assert_allclose(played["b1x"], d.calibration * b1x, rtol=0, atol=1e-7 * peak)
    np.testing.assert_allclose(played["b1y"], d.calibration * b1y, rtol=0, atol=1e-7 * peak)
    np.testing.assert_allclose(played["gradient"], gradient, rtol=0, atol=1e-7 * np.abs(gradient).max())
    # Where no channel plays (dead times, ring-downs, blips), the file holds exactly nothing.
    off = ~np.any((b1x != 0) | (b1y != 0), axis=1)
    assert off.any() and not np.any(played["b1x"][off]) and not np.any(played["b1y"][off])
    # One RF block per sub-pulse, a blip block between each two; every RF block starts its RF
    # after the scanner's dead time and leaves it its ring-down, as the design's timeline does.
    assert len(played["blocks"]) == 2 * layout.subpulses - 1 and len(played["rf_blocks"]) == layout.subpulses
    assert layout.lead * layout.dt >= system.rf_dead_time - 1e-12
    assert layout.trail * layout.dt >= system.rf_ringdown - 1e-12
    for rows in layout.rf:
        assert not b1x[rows.start - layout.lead:rows.start].any() and not b1x[rows.stop:rows.stop + layout.trail].any()
    assert np.isclose(layout.rf_samples * layout.dt / system.rf_raster, round(layout.rf_samples * layout.dt /
                                                                                system.rf_raster), atol=1e-9)
    # The scanner's limits: gradient, slew rate (the file's gradient is linear between the samples'
    # centres here, and ramps from zero within half a sample at each blip's ends) and each channel's B1.
    gamma = 2 * np.pi * system.gamma
    g = played["gradient"]
    assert np.abs(g).max() <= gamma * system.max_grad
    assert np.abs(np.diff(np.vstack([np.zeros(3), g, np.zeros(3)]), axis=0)).max() / layout.dt \
        <= gamma * system.max_slew
    assert np.hypot(played["b1x"], played["b1y"]).max() <= gamma * system.max_b1
    assert abs(d.nrmse_file - d.nrmse) <= 0.01 * d.nrmse
