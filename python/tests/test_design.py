"""sarvik.design: the kT-points/spokes layout's samples against a timeline built sample by sample, its
chain rule against the layout's own waveforms and against central differences of a real design loss,
the flip-angle loss against differences, every refusal naming its argument, the help's examples, and
the MATLAB/Octave functions giving the same samples and gradients for the same parameters."""
import doctest
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import sarvik
from sarvik import design
from sarvik.design import KTPoints, flip_angles, flip_loss, flip_nrmse

ROOT = Path(__file__).resolve().parents[2]

# Layouts of each kind: the examples' kT-points, one with dead times, ring-downs and an envelope,
# spokes with a bipolar slice-select gradient, and a single sub-pulse (no blip).
RNG = np.random.default_rng(41)
LAYOUTS = {
    "kt_points": dict(channels=8),
    "dead_times": dict(channels=3, subpulses=4, rf_samples=7, blip_samples=6, dt=1e-5, lead=3, trail=2,
                       envelope=0.5 + RNG.random(7), area_unit=4.0),
    "spokes": dict(channels=2, subpulses=3, rf_samples=9, blip_samples=6, dt=4e-6, lead=2, trail=2,
                   envelope=np.sinc(np.linspace(-2, 2, 9)), select=RNG.standard_normal((13, 3)) * 1e4,
                   alternate=True),
    "one_subpulse": dict(channels=1, subpulses=1, rf_samples=5, blip_samples=0, dt=2e-6),
}


def make(name):
    kwargs = dict(LAYOUTS[name])
    return KTPoints(kwargs.pop("channels"), **kwargs)


def random_parameters(layout, rng):
    w = rng.standard_normal((layout.subpulses, layout.channels)) + 1j * rng.standard_normal(
        (layout.subpulses, layout.channels))
    return layout.pack(w, 20 * rng.standard_normal((layout.subpulses - 1, 3)))


def timeline(layout, x):
    """The samples built one at a time from the layout's description: per sub-pulse `lead` zeros, the
    envelope times the amplitude, `trail` zeros, then the blip, a triangle of the given area."""
    spec = LAYOUTS_BY_ID[id(layout)]
    n = layout.subpulses * layout.channels
    w = (x[:n] + 1j * x[n:2 * n]).reshape(layout.channels, layout.subpulses).T   # W(:) order
    areas = layout.area_unit * x[2 * n:].reshape(3, layout.subpulses - 1).T
    b, g = [], []
    envelope = np.asarray(spec.get("envelope", np.ones(layout.rf_samples)))
    select = spec.get("select")
    for j in range(layout.subpulses):
        window_g = []
        for _ in range(layout.lead):
            b.append(np.zeros(layout.channels))
            window_g.append(np.zeros(3))
        for i in range(layout.rf_samples):
            b.append(envelope[i] * w[j])
            window_g.append(np.zeros(3))
        for _ in range(layout.trail):
            b.append(np.zeros(layout.channels))
            window_g.append(np.zeros(3))
        if select is not None:
            sign = -1.0 if spec.get("alternate") and j % 2 else 1.0
            window_g = [row + sign * select[i] for i, row in enumerate(window_g)]
        g += window_g
        if j < layout.subpulses - 1:
            m = layout.blip_samples
            duration = m * layout.dt
            peak = 2 * areas[j] / duration
            for i in range(m):
                t = (i + 0.5) * layout.dt           # the sample's centre
                b.append(np.zeros(layout.channels))
                g.append(peak * (t if t <= duration / 2 else duration - t) / (duration / 2))
    b = np.array(b)
    return b.real, b.imag, np.array(g)


LAYOUTS_BY_ID = {}


@pytest.fixture(params=sorted(LAYOUTS))
def layout(request):
    made = make(request.param)
    LAYOUTS_BY_ID[id(made)] = LAYOUTS[request.param]
    return made


def test_the_samples_follow_the_timeline_built_sample_by_sample(layout):
    rng = np.random.default_rng(1)
    x = random_parameters(layout, rng)
    b1x, b1y, gradient = layout.waveforms(x)
    expected = timeline(layout, x)
    assert b1x.shape == b1y.shape == (layout.samples, layout.channels) and gradient.shape == (layout.samples, 3)
    assert layout.duration == layout.samples * layout.dt
    np.testing.assert_array_equal(b1x, expected[0])
    np.testing.assert_array_equal(b1y, expected[1])
    np.testing.assert_allclose(gradient, expected[2], rtol=1e-14, atol=1e-9)
    # Each blip plays its area exactly, at the peak and slew rate the layout states.
    _, areas = layout.unpack(x)
    for rows, area in zip(layout.blips, areas):
        blip = gradient[rows]
        np.testing.assert_allclose(blip.sum(axis=0) * layout.dt, area, rtol=1e-13, atol=1e-12)
        duration = layout.blip_samples * layout.dt
        slew = np.abs(np.diff(np.vstack([np.zeros(3), blip, np.zeros(3)]), axis=0)).max(axis=0) / layout.dt
        np.testing.assert_allclose(slew, 4 * np.abs(area) / duration ** 2, rtol=1e-12)
    # pack and unpack are inverse, x in MATLAB's W(:) order.
    w, areas = layout.unpack(x)
    np.testing.assert_array_equal(layout.pack(w, areas), x)
    n = layout.subpulses * layout.channels
    np.testing.assert_array_equal(x[:n], w.real.T.ravel())
    assert layout.size == len(x) == 2 * n + 3 * (layout.subpulses - 1)


def test_the_chain_rule_is_the_transpose_of_the_samples(layout):
    """For any derivatives d by the samples, chain(d) . v is the change of the samples along v weighted
    by d: the chain rule against a direct evaluation of the waveforms."""
    rng = np.random.default_rng(2)
    x = random_parameters(layout, rng)
    base = layout.waveforms(x)
    for _ in range(3):
        d = [rng.standard_normal(a.shape) for a in base]
        v = rng.standard_normal(layout.size)
        moved = layout.waveforms(x + v)
        direct = sum(float(np.sum(di * (m - b))) for di, m, b in zip(d, moved, base))
        assert np.isclose(layout.chain(*d) @ v, direct, rtol=1e-11, atol=0)
        # Without the gradient's derivatives the blips' terms are zero.
        no_gradient = layout.chain(d[0], d[1])
        rf = 2 * layout.subpulses * layout.channels
        np.testing.assert_array_equal(no_gradient[:rf], layout.chain(*d)[:rf])
        assert not no_gradient[rf:].any()
    # The peak of each sub-pulse on each channel lines up with w in x.
    sx, sy = layout.side_by_side(*base[:2])
    w, _ = layout.unpack(x)
    envelope_peak = np.abs(layout.envelope).max()
    np.testing.assert_allclose(sarvik.ptx.peak(sx, sy), envelope_peak * np.abs(w.T.ravel()), rtol=1e-14)


@pytest.mark.parametrize("name", ["dead_times", "spokes"])
def test_the_loss_gradient_by_the_parameters_matches_central_differences(name):
    """The whole chain of a design step: the samples, the forward call, the flip loss's cotangent, the
    reverse call and the layout's chain rule, against central differences of the loss itself."""
    layout = make(name)
    rng = np.random.default_rng(3)
    k = 60
    s = (0.6 + 0.8 * rng.random((k, layout.channels))) * np.exp(2j * np.pi * rng.random((k, layout.channels)))
    position = 0.04 * rng.standard_normal((k, 3))
    drive = 0.25 * np.pi / 2 / (layout.rf_samples * layout.dt * layout.envelope.mean())   # about 90 degrees
    w = drive / layout.channels * np.exp(1j * rng.random((layout.subpulses, layout.channels)))
    x = layout.pack(w, 8 * rng.standard_normal((layout.subpulses - 1, 3)))
    call = dict(transmit=s, position=position)

    def loss(x):
        b1x, b1y, gradient = layout.waveforms(x)
        m = sarvik.spins(b1x, b1y, layout.duration, 0.0, 1.0, 0.05, [0, 0, 1], gradient=gradient, **call)
        return flip_loss(m, scale=30.0)[0]

    b1x, b1y, gradient = layout.waveforms(x)
    m = sarvik.spins(b1x, b1y, layout.duration, 0.0, 1.0, 0.05, [0, 0, 1], gradient=gradient, **call)
    value, cotangent = flip_loss(m, scale=30.0)
    _, grads = sarvik.spins_vjp(b1x, b1y, layout.duration, 0.0, 1.0, 0.05, [0, 0, 1], cotangent,
                                gradient=gradient, wrt=("b1x", "b1y", "gradient"), **call)
    dx = layout.chain(grads["b1x"], grads["b1y"], grads["gradient"])
    assert value == loss(x) and value > 1e-3
    rf = 2 * layout.subpulses * layout.channels
    directions = [dx, rng.standard_normal(layout.size), np.r_[rng.standard_normal(rf), np.zeros(layout.size - rf)],
                  np.r_[np.zeros(rf), rng.standard_normal(layout.size - rf)]]
    for v in directions:
        v = v / np.linalg.norm(v)
        h = 3e-3   # the blips' phases are far more sensitive than the amplitudes (rad/s)
        difference = (loss(x + h * v) - loss(x - h * v)) / (2 * h)
        assert abs(dx @ v) > 1e-3 * np.linalg.norm(dx[v != 0])   # a direction the loss changes along
        assert abs(difference - dx @ v) <= 1e-6 * abs(dx @ v), (difference, dx @ v)


def test_the_flip_loss_and_its_cotangent():
    rng = np.random.default_rng(4)
    m = rng.standard_normal((40, 3)) * [0.5, 0.5, 1.0]
    target, scale = 1.2, 7.0
    value, cotangent = flip_loss(m, target, scale)
    flips = flip_angles(m)
    np.testing.assert_allclose(flips, [np.arccos(v[2] / np.linalg.norm(v)) for v in m], rtol=1e-12)
    assert np.isclose(value, scale * flip_nrmse(m, target) ** 2, rtol=1e-14, atol=0)
    assert np.isclose(value, scale * np.mean((flips - target) ** 2) / target ** 2, rtol=1e-14, atol=0)
    h = 1e-6
    for k, axis in [(0, 0), (0, 2), (7, 1), (39, 2)]:
        step = np.zeros_like(m)
        step[k, axis] = h
        difference = (flip_loss(m + step, target, scale)[0] - flip_loss(m - step, target, scale)[0]) / (2 * h)
        assert np.isclose(cotangent[k, axis], difference, rtol=1e-6, atol=1e-12), (k, axis)
    # On the z axis and at zero: a zero cotangent, no NaN; the flip there is 0, pi or 0.
    value, cotangent = flip_loss([[0.0, 0.0, 1.0], [0.0, 0.0, -0.5], [0.0, 0.0, 0.0], [1.0, 0.0, 0.0]])
    np.testing.assert_array_equal(cotangent[:3], np.zeros((3, 3)))
    assert np.isfinite(value) and np.isclose(value, (1 + 1 + 1 + 0) / 4, rtol=1e-15)
    np.testing.assert_array_equal(cotangent[3], [0.0, 0.0, 0.0])   # at its target: no slope
    assert flip_nrmse([[1.0, 0.0, 1e-300]]) == 0.0


@pytest.mark.parametrize("call, error, words", [
    (lambda: KTPoints(0), ValueError, "channels must be a whole number >= 1"),
    (lambda: KTPoints(65), ValueError, "channels must be at most 64"),
    (lambda: KTPoints(True), TypeError, "channels"),
    (lambda: KTPoints(8, rf_samples=2.5), TypeError, "rf_samples"),
    (lambda: KTPoints(8, subpulses=3, blip_samples=0), ValueError, "blip_samples must be a whole number >= 2"),
    (lambda: KTPoints(8, blip_samples=25), ValueError, "blip_samples must be even"),
    (lambda: KTPoints(8, subpulses=10 ** 9), ValueError, "the layout would have 63999999976 samples, more than"),
    (lambda: KTPoints(8, dt=-1e-6), ValueError, "dt must be a positive"),
    (lambda: KTPoints(8, dt=float("nan")), ValueError, "dt must be a positive"),
    (lambda: KTPoints(8, lead=-1), ValueError, "lead"),
    (lambda: KTPoints(8, envelope=np.ones(39)), ValueError, "envelope must be"),
    (lambda: KTPoints(8, envelope=[np.inf] * 40), ValueError, "envelope must be finite"),
    (lambda: KTPoints(8, select=np.ones((40, 2))), ValueError, "select must be"),
    (lambda: KTPoints(8, alternate="yes"), TypeError, "alternate"),
    (lambda: KTPoints(8, area_unit=0), ValueError, "area_unit"),
    (lambda: KTPoints(8).unpack(np.zeros(91)), ValueError, "x must be the parameter vector of 92 values"),
    (lambda: KTPoints(8).waveforms(np.full(92, np.nan)), ValueError, "x must be finite"),
    (lambda: KTPoints(8).pack(np.ones((8, 5)), np.zeros((4, 3))), ValueError, "w must have shape (5, 8)"),
    (lambda: KTPoints(8).pack(np.ones((5, 8)), np.zeros((3, 3))), ValueError, "areas must be"),
    (lambda: KTPoints(8).chain(np.zeros((296, 8)), np.zeros((295, 8))), ValueError, "d_b1y must be"),
    (lambda: KTPoints(8).chain(np.zeros((296, 8)), np.zeros((296, 8)), np.zeros((296, 2))), ValueError,
     "d_gradient must be"),
    (lambda: flip_loss(np.zeros((4, 2))), ValueError, "m must be the final vectors of K >= 1 spins"),
    (lambda: flip_loss(np.zeros((0, 3))), ValueError, "m must be"),
    (lambda: flip_loss(None), TypeError, "m must be"),
    (lambda: flip_loss(np.zeros((2, 3)), target=0.0), ValueError, "target"),
    (lambda: flip_loss(np.zeros((2, 3)), target=4.0), ValueError, "target must be a flip angle in (0, pi]"),
    (lambda: flip_loss(np.zeros((2, 3)), scale=-1.0), ValueError, "scale"),
    (lambda: KTPoints(2, 2, 3, 2).chain(np.ma.masked_array(np.zeros((8, 2))), np.zeros((8, 2))), TypeError,
     "d_b1x must be a plain array"),
])
def test_refusals_name_the_argument(call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


def test_the_help_examples_run():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = [t for t in finder.find(design, "sarvik.design") if t.examples]
    assert len(tests) >= 4
    for test in tests:
        runner.run(test)
    assert runner.failures == 0 and runner.tries >= 15
    assert "Example" in KTPoints.__doc__ and "Returns" in flip_loss.__doc__


def test_the_stub_gives_every_public_name_its_parameters():
    import ast
    import inspect
    tree = ast.parse(Path(design.__file__).with_suffix(".pyi").read_text())

    def parameters(node):
        args = node.args
        return [a.arg for a in args.args + args.kwonlyargs if a.arg != "self"]

    stubs = {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(stubs) == set(design.__all__)
    for name in design.__all__:
        value = getattr(design, name)
        if inspect.isclass(value):
            methods = {n.name: n for n in stubs[name].body if isinstance(n, ast.FunctionDef)}
            public = {m for m in vars(value) if not m.startswith("_") and inspect.isfunction(getattr(value, m))}
            assert set(methods) - {"__init__"} == public, name
            for method in public | {"__init__"}:
                assert parameters(methods[method]) == list(inspect.signature(getattr(value, method)).parameters)[1:], \
                    (name, method)
        else:
            assert parameters(stubs[name]) == list(inspect.signature(value).parameters), name


OCTAVE = os.environ.get("SARVIK_OCTAVE_CLI")


def test_octave_gives_the_same_samples_and_gradients(tmp_path):
    """The same parameter vector through sarvik_kt_waveforms, sarvik_kt_chain and sarvik_flip_loss in
    Octave: the same samples bit for bit, the chain rule and the loss to rounding."""
    if not OCTAVE:
        pytest.skip("SARVIK_OCTAVE_CLI is not set: no Octave to compare with")
    rng = np.random.default_rng(5)
    cases = []
    for name in ("kt_points", "dead_times", "spokes"):
        layout = make(name)
        spec = LAYOUTS[name]
        x = random_parameters(layout, rng)
        d = [rng.standard_normal((layout.samples, layout.channels)) for _ in range(2)] + \
            [rng.standard_normal((layout.samples, 3))]
        m = rng.standard_normal((11, 3))
        cases.append((name, layout, spec, x, d, m))
    lines = ["addpath('%s');" % (ROOT / "matlab" / "toolbox"), "out = [];"]
    for i, (name, layout, spec, x, d, m) in enumerate(cases):
        for label, a in [("x", x), ("dx", d[0]), ("dy", d[1]), ("dg", d[2]), ("m", m)]:
            a.astype("<f8").ravel(order="F").tofile(tmp_path / ("%d_%s.bin" % (i, label)))
        options = ["'Lead', %d" % layout.lead, "'Trail', %d" % layout.trail, "'AreaUnit', %r" % layout.area_unit]
        if "envelope" in spec:
            np.asarray(spec["envelope"], "<f8").tofile(tmp_path / ("%d_envelope.bin" % i))
            options.append("'Envelope', readin('%d_envelope', [%d 1])" % (i, layout.rf_samples))
        if "select" in spec:
            np.asarray(spec["select"], "<f8").ravel(order="F").tofile(tmp_path / ("%d_select.bin" % i))
            options += ["'Select', readin('%d_select', [%d 3])" % (i, layout.select.shape[0]),
                        "'Alternate', %s" % ("true" if layout.alternate else "false")]
        n, c = layout.samples, layout.channels
        lines += [
            "L = sarvik_kt_layout(%d, %d, %d, %d, %r, %s);" % (c, layout.subpulses, layout.rf_samples,
                                                              layout.blip_samples, layout.dt, ", ".join(options)),
            "x = readin('%d_x', [%d 1]);" % (i, layout.size),
            "[bx, by, g] = sarvik_kt_waveforms(x, L);",
            "[W, A] = sarvik_kt_unpack(x, L);",
            "check_pack = isequal(sarvik_kt_pack(W, A, L), x);",
            "dp = sarvik_kt_chain(readin('%d_dx', [%d %d]), readin('%d_dy', [%d %d]), readin('%d_dg', [%d 3]), L);"
            % (i, n, c, i, n, c, i, n),
            "[v, Wm] = sarvik_flip_loss(readin('%d_m', [11 3]), 1.1, 3);" % i,
            "out = [out; L.N; L.size; check_pack; bx(:); by(:); g(:); dp(:); v; Wm(:)];",
        ]
    lines += ["f = fopen('out.bin', 'w'); fwrite(f, out, 'double'); fclose(f);"]
    (tmp_path / "readin.m").write_text(
        "function a = readin(name, shape)\n  f = fopen([name '.bin'], 'r');\n"
        "  a = reshape(fread(f, Inf, 'double'), shape);\n  fclose(f);\nend\n")
    (tmp_path / "compare.m").write_text("\n".join(lines) + "\n")
    run = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval", "compare"],
                         capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    out = np.fromfile(tmp_path / "out.bin", dtype="<f8")
    at = 0

    def take(count, shape=None):
        nonlocal at
        part = out[at:at + count]
        at += count
        return part if shape is None else part.reshape(shape, order="F")

    for name, layout, spec, x, d, m in cases:
        n, c = layout.samples, layout.channels
        assert list(take(3)) == [n, layout.size, 1.0], name
        b1x, b1y, gradient = layout.waveforms(x)
        np.testing.assert_array_equal(take(n * c, (n, c)), b1x, err_msg=name)
        np.testing.assert_array_equal(take(n * c, (n, c)), b1y, err_msg=name)
        np.testing.assert_allclose(take(n * 3, (n, 3)), gradient, rtol=1e-15, atol=1e-9, err_msg=name)
        np.testing.assert_allclose(take(layout.size), layout.chain(*d), rtol=1e-12, atol=1e-12, err_msg=name)
        value, cotangent = flip_loss(m, 1.1, 3.0)
        assert np.isclose(take(1)[0], value, rtol=1e-14, atol=0), name
        np.testing.assert_allclose(take(33, (11, 3)), cotangent, rtol=1e-13, atol=1e-15, err_msg=name)
    assert at == len(out)
