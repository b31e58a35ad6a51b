"""The synthetic 7 T head model against closed forms and Maxwell's equations,
its SAR matrices against the E fields, the VOPs' guarantee on random drives,
and the loaders' round trips and refusals."""
import inspect
import math

import numpy as np
import pytest

from sarvik import ptx_maps as pm

K_TISSUE = pm.tissue_wavenumber(pm.LARMOR_7T, 50.0, 0.5)


@pytest.fixture(scope="module")
def head():
    return pm.synthetic_head(9.0)


@pytest.fixture(scope="module")
def point_head():
    return pm.synthetic_head(15.0, averaging_mass_g=None)


def test_tissue_wavenumber_gives_the_7t_wavelength_and_decay():
    # eps_c = 50 - 30.2i at 297.2 MHz: wavelength about 13.7 cm in tissue,
    # amplitude down to 1/e in about 7.8 cm.
    assert 2 * math.pi / K_TISSUE.real == pytest.approx(0.137, abs=0.002)
    assert -1 / K_TISSUE.imag == pytest.approx(0.078, abs=0.002)


@pytest.mark.parametrize("k", [0.0, K_TISSUE], ids=["biot-savart", "lossy-medium"])
def test_circular_loop_on_its_axis_matches_the_closed_form(k):
    # Every element is at r = sqrt(a^2 + z^2) from an axial point, so the
    # dipole factor (1 + ikr) e^{-ikr} multiplies the static field
    # B = mu0 I a^2 / (2 r^3).
    a = 0.05
    mids, dls = pm.loop_elements(pm.circular_loop_vertices(a, 2048), 1.0)
    z = np.linspace(-0.12, 0.12, 9)
    points = np.stack([np.zeros_like(z), np.zeros_like(z), z], axis=1)
    B, E = pm.loop_fields(points, mids, dls, np.zeros(len(mids), int), 1, pm.LARMOR_7T, k)
    r = np.hypot(a, z)
    expected = pm.MU0 * a ** 2 / (2 * r ** 3) * (1 + 1j * k * r) * np.exp(-1j * k * r)
    np.testing.assert_allclose(B[:, 0, 2], expected, rtol=1e-5)
    assert np.abs(B[:, 0, :2]).max() < 1e-9 * np.abs(expected).max()
    assert np.abs(E).max() < 1e-9 * np.abs(pm.loop_fields(points + [0.02, 0, 0], mids, dls, np.zeros(len(mids), int),
                                                            1, pm.LARMOR_7T, k)[1]).max()


@pytest.mark.parametrize("k", [0.0, K_TISSUE], ids=["quasi-static", "lossy-medium"])
def test_curl_of_e_is_minus_i_omega_b(k):
    # Faraday's law by central differences at points inside the phantom,
    # for one loop of the synthetic array.
    verts = pm.rectangular_loop_vertices(0.3, 0.14, math.radians(40), 0.10, 6)
    mids, dls = pm.loop_elements(verts, 0.01)
    owner = np.zeros(len(mids), int)
    points = np.array([[0.0, 0.0, 0.0], [0.05, 0.02, -0.03], [-0.04, 0.03, 0.06]])
    step = 1e-5
    B = pm.loop_fields(points, mids, dls, owner, 1, pm.LARMOR_7T, k)[0][:, 0]
    grad = np.empty((3, 3, 3), dtype=complex)  # point, d/dx_j, E_i
    for j in range(3):
        offset = np.zeros(3)
        offset[j] = step
        plus = pm.loop_fields(points + offset, mids, dls, owner, 1, pm.LARMOR_7T, k)[1][:, 0]
        minus = pm.loop_fields(points - offset, mids, dls, owner, 1, pm.LARMOR_7T, k)[1][:, 0]
        grad[:, j] = (plus - minus) / (2 * step)
    curl = np.stack([grad[:, 1, 2] - grad[:, 2, 1], grad[:, 2, 0] - grad[:, 0, 2], grad[:, 0, 1] - grad[:, 1, 0]],
                    axis=1)
    omega = 2 * math.pi * pm.LARMOR_7T
    np.testing.assert_allclose(curl, -1j * omega * B, rtol=0, atol=1e-6 * omega * np.abs(B).max())


def test_default_grid_has_over_20000_points_and_is_synthetic_head_s_default():
    positions, _, _ = pm.phantom_grid()
    assert positions.shape[0] >= 20000
    assert inspect.signature(pm.synthetic_head).parameters["grid_mm"].default == \
        inspect.signature(pm.phantom_grid).parameters["grid_mm"].default
    assert np.all(np.sum((positions / [0.09, 0.075, 0.11]) ** 2, axis=1) <= 1)


def test_cp_mode_brightens_the_centre_and_varies_across_the_head(head):
    assert "synthetic" in head.description and "synthetic" in pm.synthetic_head.__doc__.lower()
    cp = head.sensitivities @ head.cp_weights
    anti = head.sensitivities @ head.cp_weights.conj()
    centre = np.argmin(np.sum(head.positions ** 2, axis=1))
    assert np.all(head.positions[centre] == 0)
    axial = head.positions[:, 2] == 0
    # At 7 T the head is about one tissue wavelength across: the CP mode
    # adds in phase at the centre (the brightest point of the axial plane),
    # the counter-rotating mode nearly cancels there, and |B1+| varies by
    # several-fold (not by orders of magnitude) across the head.
    assert abs(cp[centre]) >= 0.99 * np.abs(cp[axial]).max()
    assert abs(anti[centre]) < 0.1 * abs(cp[centre])
    spread = np.percentile(np.abs(cp), 98) / np.percentile(np.abs(cp), 2)
    assert 2 < spread < 50, spread
    assert np.ptp(np.angle(cp[axial] / cp[centre])) > 1.0
    # Without the propagation term (quasi-static loops) the centre is the
    # darkest part of the axial plane instead: the brightening is the 7 T effect.
    static = pm.synthetic_head(9.0, propagation=False, averaging_mass_g=None)
    cp_static = np.abs(static.sensitivities @ static.cp_weights)
    assert cp_static[centre] < np.mean(cp_static[axial])
    # Units: rad/s per ampere is gamma times B1+ = (Bx + i By)/2.
    np.testing.assert_allclose(head.sensitivities, pm.GAMMA_1H * head.b1_plus, rtol=1e-15)


def test_q_matrices_are_hermitian_psd_and_give_the_sar_of_the_e_fields(point_head):
    h = point_head
    sigma, rho = h.parameters["conductivity"], h.parameters["density"]
    for q in (h.q_local, h.q_global[None]):
        np.testing.assert_allclose(q, np.conj(np.swapaxes(q, 1, 2)), rtol=0, atol=1e-12 * np.abs(q).max())
        assert np.linalg.eigvalsh(q).min() > -1e-12 * np.abs(q).max()
    rng = np.random.default_rng(7)
    b = rng.normal(size=(5, 8)) + 1j * rng.normal(size=(5, 8))
    field = np.einsum("kci,nc->nki", h.e_fields, b)                       # E of each drive at each point
    sar = sigma / (2 * rho) * np.sum(np.abs(field) ** 2, axis=2)          # (n, K) W/kg
    np.testing.assert_allclose(np.einsum("nc,kcd,nd->nk", b.conj(), h.q_local, b).real, sar, rtol=1e-12)
    mass = h.masses
    expected = np.sum(mass * sar, axis=1) / mass.sum()
    np.testing.assert_allclose(np.einsum("nc,cd,nd->n", b.conj(), h.q_global, b).real, expected, rtol=1e-12)


def test_10g_average_is_the_mean_over_the_cube_inside_the_phantom(head):
    h = head
    assert h.parameters["averaging_cube_voxels"] == 3  # the 21.5 mm cube of 10 g on a 9 mm grid
    q_point = pm.point_q(h.e_fields, h.parameters["conductivity"], h.parameters["density"])
    reach = 9e-3 + 1e-9
    for k in (0, len(h.positions) // 2, np.argmin(np.sum(h.positions ** 2, axis=1))):
        near = np.all(np.abs(h.positions - h.positions[k]) <= reach, axis=1)
        np.testing.assert_allclose(h.q_local[k], q_point[near].mean(axis=0), rtol=1e-12)


def worst_sar(b, q):
    """max over the matrices q (P, C, C) of b^H Q b, per drive b (n, C)."""
    outer = (b.conj()[:, :, None] * b[:, None, :]).reshape(len(b), -1)
    return np.max((outer @ q.reshape(len(q), -1).T).real, axis=1)


def random_psd(rng, count, channels, rank):
    e = rng.normal(size=(count, rank, channels)) + 1j * rng.normal(size=(count, rank, channels))
    return np.einsum("kri,krj->kij", e.conj(), e)


@pytest.mark.parametrize("case", ["synthetic-identity", "synthetic-global", "random-rank3"])
def test_vops_never_underestimate_and_overestimate_by_at_most_the_margin(case, head):
    rng = np.random.default_rng(11)
    if case == "random-rank3":
        q = random_psd(rng, 2000, 8, 3)
        Z = 0.05 * np.linalg.eigvalsh(q)[:, -1].max() * np.eye(8)
    else:
        q = head.q_local
        Z = head.vop_margin if case == "synthetic-identity" else 0.1 * head.q_global
    vops, cluster = pm.compress_vops(q, Z if case == "synthetic-global" else Z[0, 0], return_clusters=True)
    if case != "random-rank3":
        assert len(vops) < len(q) / 3
    np.testing.assert_array_equal(vops, np.conj(np.swapaxes(vops, 1, 2)))
    assert np.linalg.eigvalsh(vops).min() >= -1e-12 * np.abs(vops).max()
    # Each point is dominated by its own VOP.
    gap = np.linalg.eigvalsh(vops[cluster] - q)[:, 0]
    assert gap.min() >= -1e-12 * np.abs(q).max()
    b = rng.normal(size=(1500, 8)) + 1j * rng.normal(size=(1500, 8))
    b[:8] = np.eye(8)
    exact, bound = worst_sar(b, q), worst_sar(b, vops)
    over = np.einsum("nc,cd,nd->n", b.conj(), Z, b).real
    assert np.all(bound >= exact * (1 - 1e-12))
    assert np.all(bound - exact <= over * (1 + 1e-9))


def test_compress_vops_refuses_bad_margins():
    q = random_psd(np.random.default_rng(3), 10, 4, 2)
    for margin, message in ((0.0, "positive definite"), (np.eye(3), r"\(4, 4\)"),
                            (np.triu(np.ones((4, 4))), "Hermitian")):
        with pytest.raises(ValueError, match=message):
            pm.compress_vops(q, margin)
    with pytest.raises(ValueError, match=r"\(P, C, C\)"):
        pm.compress_vops(q[0], 1.0)


# (q_local, margin, exception, message): refused with the argument's name, as ptx.sar refuses its q.
HERMITIAN_Q = random_psd(np.random.default_rng(4), 3, 2, 2)
SKEWED = HERMITIAN_Q.copy()
SKEWED[1, 0, 1] += 1e-3
COMPRESS_REFUSALS = [
    (np.full((3, 2, 2), np.nan), 1.0, ValueError, r"^q_local must be finite; q_local\[0, 0, 0\] is nan\.$"),
    (1e308 * np.eye(2)[None], 1.0, ValueError, r"^q_local\[0\] is too large: its largest entry is 1e\+308"),
    (SKEWED, 1.0, ValueError, r"^q_local\[1\] is not Hermitian: max \|Q - Q\^H\| is 0\.001"),
    (np.array([np.eye(2), np.diag([1.0, -0.5])]), 1.0, ValueError,
     r"^q_local\[1\] is not positive semi-definite: its smallest eigenvalue is -0\.5"),
    (np.ma.masked_array(HERMITIAN_Q), 1.0, TypeError, r"^q_local must not be a masked array"),
    (np.full((3, 2, 2), "1"), 1.0, TypeError, r"^q_local must hold real or complex numbers"),
    (HERMITIAN_Q, np.nan, ValueError, r"^margin must be finite; margin\[0, 0\] is nan\.$"),
    (HERMITIAN_Q, True, TypeError, r"^margin must hold real or complex numbers"),
    (1e300 * np.eye(2)[None], 1e-300, ValueError, r"^q_local is too large for margin: .* overflow float64"),
]


@pytest.mark.parametrize("q, margin, error, message", COMPRESS_REFUSALS, ids=[c[3][1:30] for c in COMPRESS_REFUSALS])
def test_compress_vops_refuses_what_ptx_sar_would_refuse(q, margin, error, message):
    with np.errstate(all="ignore"):
        with pytest.raises(error, match=message):
            pm.compress_vops(q, margin)


# (synthetic_head's arguments, exception, message): each refused up front, naming its argument.
HEAD_REFUSALS = [
    (dict(grid_mm=True), TypeError, r"^grid_mm must be a real number \(the grid spacing in mm\), not True\.$"),
    (dict(grid_mm="5"), TypeError, r"^grid_mm must be a real number .* not '5'\.$"),
    (dict(grid_mm=None), TypeError, r"^grid_mm must be a real number"),
    (dict(grid_mm=math.inf), ValueError, r"^grid_mm must be positive and at most 75 mm \(the phantom's smallest "
                                         r"semi-axis: a coarser grid holds its centre alone\); it is inf\.$"),
    (dict(grid_mm=1e300), ValueError, r"^grid_mm must be positive and at most 75 mm .* it is 1e\+300\.$"),
    (dict(grid_mm=math.nan), ValueError, r"^grid_mm must be positive .* it is nan\.$"),
    (dict(grid_mm=0.0), ValueError, r"^grid_mm must be positive .* it is 0\.0\.$"),
    (dict(grid_mm=-8), ValueError, r"^grid_mm must be positive .* it is -8\.0\.$"),
    (dict(grid_mm=1e-300), MemoryError, r"^synthetic_head\(grid_mm=1e-300\) would need more memory than a float64 "
                                        r"counts, more than this machine can give"),
    (dict(averaging_mass_g=-1), ValueError,
     r"^averaging_mass_g must be positive and finite \(g\), or None for point SAR; it is -1\.0\.$"),
    (dict(averaging_mass_g="10"), TypeError, r"^averaging_mass_g must be a real number"),
    (dict(channels=True), ValueError, r"^channels must be a whole number from 1 to 64 .* it is True\.$"),
    (dict(channels=65), ValueError, r"^channels must be a whole number from 1 to 64"),
    (dict(semi_axes=(0.1, 0.1)), TypeError, r"^semi_axes must be three positive lengths in m"),
    (dict(semi_axes=(0.1, -0.1, 0.1)), ValueError, r"^semi_axes\[1\] must be positive and finite; it is -0\.1\.$"),
    (dict(conductivity=-0.5), ValueError, r"^conductivity must be finite and not negative"),
    (dict(density=0), ValueError, r"^density must be positive and finite; it is 0\.0\.$"),
    (dict(frequency=math.inf), ValueError, r"^frequency must be positive and finite; it is inf\.$"),
    (dict(vop_margin=np.nan), ValueError, r"^vop_margin must be positive and finite; it is nan\.$"),
    (dict(propagation=1), TypeError, r"^propagation must be True or False, not 1\.$"),
]


@pytest.mark.parametrize("change, error, message", HEAD_REFUSALS, ids=[c[2][1:40] for c in HEAD_REFUSALS])
def test_synthetic_head_refuses_bad_arguments_up_front(change, error, message):
    with pytest.raises(error, match=message):
        pm.synthetic_head(**{"grid_mm": 30.0, **change})


def test_synthetic_head_refuses_a_grid_that_would_not_fit_with_its_estimate(monkeypatch):
    need, points = pm._head_bytes(0.5, (0.09, 0.075, 0.11), 8)
    assert 2.4e7 < points < 2.6e7 and need > 300 * 2 ** 30  # the estimate's own scale, by the ellipsoid's volume
    monkeypatch.setattr(pm, "_machine_bytes", lambda: 2 ** 30)
    with pytest.raises(MemoryError, match=r"^synthetic_head\(grid_mm=3\) would need about 1\.[0-9]+ GiB of memory for "
                                          r"about 1\.1[0-9]e\+05 points, more than this machine can give \(1 GiB\); "
                                          r"give a coarser grid_mm \(5 mm: about 0\.447 GiB\)\.$"):
        pm.synthetic_head(3.0)


def test_synthetic_head_s_memory_limit_is_the_process_s(tmp_path):
    # Under an address-space limit of 8 GiB the limit is what the process can get, and a 1.5 mm
    # grid (some 14 GB) is refused before anything is allocated.
    import subprocess
    import sys
    script = ("import resource; resource.setrlimit(resource.RLIMIT_AS, (8 << 30, resource.RLIM_INFINITY))\n"
              "from sarvik import ptx_maps as pm\n"
              "assert pm._machine_bytes() <= 8 << 30, pm._machine_bytes()\n"
              "try:\n    pm.synthetic_head(1.5)\nexcept MemoryError as e:\n    print(e)\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and "synthetic_head(grid_mm=1.5) would need about" in run.stdout, run.stdout + run.stderr


@pytest.fixture
def maps():
    rng = np.random.default_rng(5)
    return dict(b1=rng.normal(size=(50, 4)) + 1j * rng.normal(size=(50, 4)),
                positions=rng.normal(size=(50, 3)),
                vops=random_psd(rng, 6, 4, 2), q_global=random_psd(rng, 1, 4, 4)[0])


@pytest.mark.parametrize("ext", [".npz", ".mat"])
def test_loaders_round_trip(maps, tmp_path, ext):
    pytest.importorskip("scipy") if ext == ".mat" else None
    path = tmp_path / ("maps" + ext)
    pm.save_maps(path, **maps)
    loaded = pm.load_maps(path)
    assert sorted(loaded) == sorted(maps)
    for name in maps:
        np.testing.assert_array_equal(loaded[name], maps[name], err_msg=name)


def test_mat_files_hold_vops_as_matlab_writes_them(maps, tmp_path):
    scipy_io = pytest.importorskip("scipy.io")
    path = tmp_path / "vops.mat"
    scipy_io.savemat(path, {"vops": np.transpose(maps["vops"], (1, 2, 0)), "b1": maps["b1"]})
    np.testing.assert_array_equal(pm.load_maps(path)["vops"], maps["vops"])
    scipy_io.savemat(path, {"vops": maps["vops"]})  # V x C x C, Python's order, in a .mat
    with pytest.raises(ValueError, match=r"C x C x V .*permute"):
        pm.load_maps(path)


def test_npy_is_a_b1_map(maps, tmp_path):
    np.save(tmp_path / "b1.npy", maps["b1"])
    loaded = pm.load_maps(tmp_path / "b1.npy")
    assert list(loaded) == ["b1"]
    np.testing.assert_array_equal(loaded["b1"], maps["b1"])


@pytest.mark.parametrize("change, message", [
    (dict(b1=np.zeros((2, 3, 4))), "b1 must be K x C"),
    (dict(positions=np.zeros((50, 2))), r"positions must be K x 3"),
    (dict(positions=np.zeros((49, 3))), "positions has 49 rows but b1 has 50"),
    (dict(vops=np.zeros((6, 3, 3))), "vops are 3 x 3 but b1 has 4 channels"),
    (dict(vops=np.zeros((6, 4, 5))), "vops must be V x C x C"),
    (dict(vops=np.triu(np.ones((4, 4)))[None]), r"vops\[0\] is not Hermitian"),
    (dict(vops=np.array([np.eye(4), np.diag([1.0, 1.0, 1.0, -0.1])])),
     r"bad\.npz: vops\[1\] is not positive semi-definite: its smallest eigenvalue is -0\.1"),
    (dict(vops=1e308 * np.eye(4)[None]), r"vops\[0\] is too large"),
    (dict(vops=np.full((2, 4, 4), np.nan)), r"vops must be finite; vops\[0, 0, 0\] is nan"),
    (dict(q_global=-np.eye(4)), r"q_global is not positive semi-definite"),
    (dict(b1=np.where(np.arange(200).reshape(50, 4) == 9, np.nan, 1.0)), r"bad\.npz: b1 must be finite; b1\[2, 1\] is"),
    (dict(positions=np.full((50, 3), np.inf)), r"positions must be finite; positions\[0, 0\] is inf"),
    (dict(q_global=np.zeros((3, 3))), "q_global is 3 x 3 but there are 4 channels"),
    (dict(b1=None, vops=None), "no b1 or vops"),
])
def test_loaders_refuse_wrong_shapes(maps, tmp_path, change, message):
    arrays = {name: value for name, value in {**maps, **change}.items() if value is not None}
    np.savez(tmp_path / "bad.npz", **arrays)
    with pytest.raises(ValueError, match=message):
        pm.load_maps(tmp_path / "bad.npz")


def test_v73_mat_files_are_refused_with_a_way_out(tmp_path):
    pytest.importorskip("scipy.io")
    path = tmp_path / "maps.mat"
    header = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  1 00:00:00 2024 HDF5 schema 1.00 ."
    path.write_bytes(header.ljust(116) + b"\0" * 8 + b"\x00\x02" + b"IM" + b"\0" * 512)
    with pytest.raises(ValueError, match="v7.3 .*'-v7'"):
        pm.load_maps(path)


def test_unknown_formats_are_refused(tmp_path):
    with pytest.raises(ValueError, match="unknown format"):
        pm.load_maps(tmp_path / "maps.h5")


def test_the_stub_names_every_public_function_s_parameters():
    import ast
    import pathlib
    tree = ast.parse((pathlib.Path(pm.__file__).with_suffix(".pyi")).read_text())
    stubs = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    public = {name for name, value in vars(pm).items()
              if inspect.isfunction(value) and value.__module__ == pm.__name__ and not name.startswith("_")}
    assert set(stubs) == public
    for name in public:
        args = stubs[name].args
        stub = [a.arg for a in args.args + args.kwonlyargs] + ([args.kwarg.arg] if args.kwarg else [])
        assert stub == list(inspect.signature(getattr(pm, name)).parameters), name


def run_octave(script):
    import os
    import shutil
    import subprocess
    octave = os.environ.get("SARVIK_OCTAVE_CLI") or shutil.which("octave-cli")
    if not octave:
        pytest.skip("no octave-cli")
    import pathlib
    matlab_dir = pathlib.Path(__file__).resolve().parents[2] / "matlab" / "toolbox"
    run = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval",
                          "addpath('%s'); %s" % (matlab_dir, script)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout


@pytest.mark.parametrize("propagation", [True, False])
def test_octave_twin_computes_the_same_model(tmp_path, propagation):
    scipy_io = pytest.importorskip("scipy.io")
    out = tmp_path / "head.mat"
    run_octave("h = sarvik_ptx_synthetic_head(15, %s); save('-v7', '%s', '-struct', 'h');"
               % ("true" if propagation else "false", out))
    octave = scipy_io.loadmat(out)
    python = pm.synthetic_head(15.0, propagation=propagation, averaging_mass_g=None)
    assert "synthetic" in str(octave["description"])
    np.testing.assert_array_equal(octave["positions"], python.positions)
    scale = np.abs(python.sensitivities).max()
    np.testing.assert_allclose(octave["sensitivities"], python.sensitivities, rtol=0, atol=1e-12 * scale)
    e = np.transpose(python.e_fields, (0, 2, 1))                        # K x 3 x C, as the twin keeps it
    np.testing.assert_allclose(octave["e_fields"], e, rtol=0, atol=1e-12 * np.abs(e).max())
    q = np.transpose(python.q_local, (1, 2, 0))
    np.testing.assert_allclose(octave["q_point"], q, rtol=0, atol=1e-12 * np.abs(q).max())
    np.testing.assert_allclose(octave["q_global"], python.q_global, rtol=0, atol=1e-12 * np.abs(q).max())
    np.testing.assert_array_equal(octave["cp_weights"][:, 0], python.cp_weights)


def test_octave_loader_reads_what_python_writes_and_refuses_wrong_shapes(maps, tmp_path):
    scipy_io = pytest.importorskip("scipy.io")
    good, bad = tmp_path / "maps.mat", tmp_path / "bad.mat"
    pm.save_maps(good, **maps)
    scipy_io.savemat(bad, {"b1": maps["b1"], "positions": maps["positions"][:, :2]})
    out = tmp_path / "loaded.mat"
    text = run_octave("m = sarvik_ptx_load('%s'); save('-v7', '%s', '-struct', 'm'); "
                      "try, sarvik_ptx_load('%s'); catch err, printf('%%s|%%s\\n', err.identifier, err.message); end"
                      % (good, out, bad))
    loaded = scipy_io.loadmat(out)
    np.testing.assert_array_equal(loaded["b1"], maps["b1"])
    np.testing.assert_array_equal(loaded["positions"], maps["positions"])
    np.testing.assert_array_equal(np.transpose(loaded["vops"], (2, 0, 1)), maps["vops"])
    np.testing.assert_array_equal(loaded["q_global"], maps["q_global"])
    assert "sarvik:ptxMaps|%s: positions must be K-by-3 (m), got 50-by-2" % bad in text
