"""Heads from files (NIfTI via nibabel, MATLAB v7 via scipy.io, v7.3 via
h5py, NumPy) and the seeded library of synthetic heads: round trips through
real files, units, files laid out by hand as each format's own writers lay
them out, and a table of malformed files with their errors."""
import dataclasses
import math
import subprocess
import sys

import numpy as np
import pytest

from sarvik import ptx, ptx_maps as pm

nib = pytest.importorskip("nibabel")
h5py = pytest.importorskip("h5py")
scipy_io = pytest.importorskip("scipy.io")


@pytest.fixture(scope="module")
def head():
    return pm.library_head(3, 0)


FORMATS = [("nifti", "nii"), ("mat", "h.mat"), ("mat73", "h73.mat"), ("npz", "h.npz")]


@pytest.mark.parametrize("form, name", FORMATS, ids=[f for f, _ in FORMATS])
def test_every_format_gives_back_the_same_head_bit_for_bit(head, tmp_path, form, name):
    paths = pm.save_head(head, tmp_path / name, format=form)
    again = pm.load_head(**paths)
    assert again.same(head)
    assert again.source["files"]["b1"] == paths["b1"] and again.source["b1_unit"] == "rad/s"
    assert pm.remake(again.source).same(head)
    # Magnitude and phase: |b| e^{i arg b} is b to within a few roundings.
    again = pm.load_head(**pm.save_head(head, tmp_path / ("mp_" + name), format=form, magnitude_phase=True))
    np.testing.assert_allclose(again.b1, head.b1, rtol=4 * 2.0 ** -52, atol=0)
    assert again.same(dataclasses.replace(head, b1=again.b1))


def test_v73_files_are_matlab_s_layout_and_scipy_refuses_them(head, tmp_path):
    path = tmp_path / "h73.mat"
    pm.save_head(head, path, format="mat73")
    with pytest.raises(NotImplementedError):      # scipy's reader sees MATLAB's v7.3 header
        scipy_io.loadmat(path)
    with h5py.File(path, "r") as f:
        stored = f["b1"]
        assert stored.dtype.names == ("real", "imag") and stored.attrs["MATLAB_class"] == b"double"
        assert stored.shape == (head.channels,) + head.mask.shape[::-1]       # MATLAB's dimensions reversed
        assert f["mask"].attrs["MATLAB_class"] == b"logical"


def test_a_v73_file_laid_out_by_hand_reads_in_matlab_s_index_order(tmp_path, head):
    # value(i, j, k, c) = i + 10 j + 100 k + 1000 c + 1j: stored as HDF5
    # [c, k, j, i], the way MATLAB stores its column-major X x Y x Z x C.
    X, Y, Z, C = 3, 4, 5, 2
    stored = np.empty((C, Z, Y, X), dtype=[("real", "<f8"), ("imag", "<f8")])
    c, k, j, i = np.indices(stored.shape)
    stored["real"], stored["imag"] = i + 10 * j + 100 * k + 1000 * c, 1.0
    path = tmp_path / "hand.mat"
    affine = np.array([[0.002, 0, 0, -0.1], [0, 0.003, 0, 0.02], [0, 0, 0.004, 0.5], [0, 0, 0, 1]])
    vops = np.stack([np.eye(C), 2 * np.eye(C)], axis=2)               # C x C x V
    with h5py.File(path, "w", userblock_size=512) as f:
        f.create_dataset("b1", data=stored).attrs["MATLAB_class"] = np.bytes_("double")
        for name, value in (("affine", affine), ("vops", vops), ("q_global", np.eye(C))):
            f.create_dataset(name, data=value.T).attrs["MATLAB_class"] = np.bytes_("double")
    with open(path, "r+b") as f:
        f.write(b"MATLAB 7.3 MAT-file".ljust(116) + b"\0" * 8 + b"\x00\x02IM")
    loaded = pm.load_head(path, b1_unit="rad/s", q_unit="W/kg/V^2")
    voxels = loaded.indices
    expected = voxels[:, 0] + 10 * voxels[:, 1] + 100 * voxels[:, 2]
    np.testing.assert_array_equal(loaded.b1, np.stack([expected + 1j, expected + 1000 + 1j], axis=1))
    np.testing.assert_allclose(loaded.positions[-1], [-0.1 + 0.004, 0.02 + 0.009, 0.5 + 0.016], rtol=0, atol=1e-15)
    np.testing.assert_array_equal(loaded.vops.matrices[1], 2 * np.eye(C))


@pytest.mark.parametrize("unit, scale, name", [("mm", 1e-3, "b1.nii.gz"), ("micron", 1e-6, "b1.nii"),
                                               ("meter", 1.0, "b1.nii.gz")])
def test_nifti_positions_follow_the_affine_in_the_file_s_own_unit(tmp_path, unit, scale, name):
    # An oblique, flipped affine (LPS-like x and y), written by nibabel.
    angle = math.radians(10)
    affine = np.array([[-2.0, 0, 0, 90], [0, -2 * math.cos(angle), 2 * math.sin(angle), 120],
                       [0, 2 * math.sin(angle), 2 * math.cos(angle), -70], [0, 0, 0, 1]])
    rng = np.random.default_rng(2)
    volume = rng.normal(size=(3, 4, 2, 2)) + 1j * rng.normal(size=(3, 4, 2, 2))
    image = nib.Nifti1Image(volume, affine)
    image.header.set_xyzt_units(unit)
    nib.save(image, tmp_path / name)
    np.savez(tmp_path / "vops.npz", vops=np.eye(2)[None], q_global=np.eye(2))
    loaded = pm.load_head(tmp_path / name, vops=tmp_path / "vops.npz", b1_unit="rad/s", q_unit="W/kg/V^2")
    sform = image.get_sform()                                       # as NIfTI stores it (float32)
    ijk1 = np.concatenate([loaded.indices, np.ones((len(loaded.indices), 1))], axis=1)
    np.testing.assert_allclose(loaded.positions, (ijk1 @ sform.T)[:, :3] * scale, rtol=0, atol=1e-15 * scale * 200)
    np.testing.assert_array_equal(loaded.b1, volume.reshape(-1, 2))
    assert loaded.b0_hz.shape == (24,) and not loaded.b0_hz.any() and loaded.mask.all()


@pytest.mark.parametrize("unit, drive", [("T/V", "V"), ("nT/V", "V"), ("uT/sqrt(W)", "sqrt(W)"), ("T/A", "A"),
                                         ("rad/s", "V")])
@pytest.mark.parametrize("form, name", FORMATS[:2], ids=[f for f, _ in FORMATS[:2]])
def test_maps_written_in_each_unit_give_the_same_head(head, tmp_path, unit, drive, form, name):
    # Written as b1 / factor and read as value * factor: two roundings, so
    # within 2^-52 of each value (relative); everything else bit for bit.
    head = dataclasses.replace(head, drive_unit=drive)
    paths = pm.save_head(head, tmp_path / name, format=form, b1_unit=unit)
    assert paths["b1_unit"] == unit and paths["q_unit"] == {"V": "W/kg/V^2", "sqrt(W)": "W/kg/W",
                                                            "A": "W/kg/A^2"}[drive]
    again = pm.load_head(**paths)
    np.testing.assert_allclose(again.b1, head.b1, rtol=2.0 ** -52 * 1.01, atol=0)
    assert again.same(dataclasses.replace(head, b1=again.b1))
    # The file holds the unit's own numbers, e.g. some uT per sqrt(W) at 7 T.
    stored = np.abs(pm.load_head(**{**paths, "b1_unit": "rad/s", "q_unit": "W/kg/V^2"}).b1).max()
    np.testing.assert_allclose(stored, np.abs(head.b1).max() / pm.B1_UNITS[unit][0], rtol=1e-15)


def test_the_units_are_stated_from_the_list_and_per_one_drive(head, tmp_path):
    paths = pm.save_head(head, tmp_path / "h.npz")
    for change, message in [(dict(b1_unit="uT/V"), r"b1_unit must be one of 'rad/s', 'T/V'"),
                            (dict(q_unit="W/kg"), "q_unit must be one of"),
                            (dict(b1_unit="T/V", q_unit="W/kg/W"), r"per V but q_unit 'W/kg/W' is per sqrt\(W\)"),
                            (dict(phase_unit="grad"), "phase_unit must be one of")]:
        with pytest.raises(ValueError, match=message):
            pm.load_head(**{**paths, **change})
    with pytest.raises(ValueError, match=r"per V but the head's drive is A"):
        pm.save_head(head, tmp_path / "x.npz", b1_unit="nT/V")


def _nifti(path, data, affine, unit="mm"):
    image = nib.Nifti1Image(data, affine)
    image.header.set_xyzt_units(unit)
    nib.save(image, path)
    return path


def _variables(path):
    return {k: v for k, v in scipy_io.loadmat(path).items() if not k.startswith("__")}


def _edit_mat(head, tmp_path, edit):
    """The head's v7 file with its variables edited, saved again."""
    path = tmp_path / "h.mat"
    paths = pm.save_head(head, path)
    variables = _variables(path)
    edit(variables)
    scipy_io.savemat(path, variables)
    return paths


def _edit_nifti(head, tmp_path, name, edit):
    """The head's NIfTI files with file NAME's image replaced by edit(data, affine) -> (data, affine[, unit])."""
    paths = pm.save_head(head, tmp_path / "nii", format="nifti")
    image = nib.load(paths[name])
    made = edit(np.asanyarray(image.dataobj), image.affine.copy())
    image = nib.Nifti1Image(made[0], None if len(made) > 3 else made[1])   # None: no sform, no qform
    image.header.set_xyzt_units(made[2] if len(made) > 2 else "mm")
    nib.save(image, paths[name])
    return paths


def _shifted(affine, voxels):
    affine = affine.copy()
    affine[:3, 3] += affine[:3, :3] @ np.asarray(voxels, dtype=np.float64)
    return affine


def _hermitian_broken(v):
    v["vops"] = v["vops"].copy()
    v["vops"][0, 1, 0] += 1.0


MALFORMED = [
    # (how the files are made, the error's words)
    ("mat", lambda v: v.update(b1=v["b1"][..., None]), r"b1 must be X x Y x Z x C \(channels last\), got shape"),
    ("mat", lambda v: v.update(vops=v["vops"][:4, :4]), r"h\.mat: vops are 4 x 4 but b1 has 8 channels"),
    ("mat", _hermitian_broken, r"h\.mat: vops\[0\] is not Hermitian"),
    ("mat", lambda v: v.update(vops=np.transpose(v["vops"], (2, 0, 1))[:3]), r"C x C x V .*permute"),
    ("mat", lambda v: v.update(q_global=-v["q_global"]), "q_global is not positive semi-definite"),
    ("mat", lambda v: v.pop("q_global"), "no variable q_global"),
    ("mat", lambda v: v.pop("affine"), r"no 4 x 4 affine variable"),
    ("mat", lambda v: v.update(b1=np.abs(v["b1"])), "holds real values, a magnitude without phase"),
    ("mat", lambda v: v.update(mask=np.pad(v["mask"], ((0, 1), (0, 0), (0, 0)))), r"h\.mat: mask is \d+x\d+x\d+ voxels but b1 is \d+x\d+x\d+: the grids must be the same"),
    ("mat", lambda v: v.update(mask=np.where(np.indices(v["mask"].shape)[0] == 2, np.nan, v["mask"])),
     r"mask must be 0/1 or logical; mask\[2, 0, 0\] is nan"),
    ("mat", lambda v: v.update(b0=np.full(v["b0"].shape, np.inf)), r"b0 must be finite inside the mask; at voxel"),
    ("mat", lambda v: v.update(b1=np.where(v["mask"][..., None], np.nan, v["b1"])),
     r"b1 must be finite inside the mask; at voxel \[\d+, \d+, \d+\] it is \[\(nan"),
    ("nifti-mask", lambda d, a: (np.pad(d, ((0, 1), (0, 0), (0, 0))), a),
     r"mask\.nii\.gz: mask is \d+x\d+x\d+ voxels but b1 \(.*b1\.nii\.gz\) is \d+x\d+x\d+"),
    ("nifti-mask", lambda d, a: (d, _shifted(a, [1, 0, 0])), r"mask's grid is shifted from b1's .* by \(1, 0, 0\) voxels"),
    ("nifti-b0", lambda d, a: (d, a @ np.diag([-1.0, 1, 1, 1])), r"b0's voxel axes .* differ from b1's"),
    ("nifti-b0", lambda d, a: (d, a @ np.diag([1.0, 1, 2, 1])), r"another orientation or voxel size"),
    ("nifti-mask", lambda d, a: (np.where(np.indices(d.shape)[2] == 3, np.nan, d.astype(float)), a),
     r"mask must be 0/1 or logical; mask\[0, 0, 3\] is nan"),
    ("nifti-b1", lambda d, a: (d, a, "unknown"), r"its spatial unit \(xyzt_units\) is 'unknown'"),
    ("nifti-b1", lambda d, a: (d, a, "mm", "no form"), "neither sform nor qform is set"),
    ("nifti-b1", lambda d, a: (np.abs(d), a), r"real values, a magnitude without phase.* phase="),
    ("nifti-b1", lambda d, a: (d[..., :3], a), r"vops\.npz: vops are 8 x 8 but b1 has 3 channels"),
]


@pytest.mark.parametrize("case", range(len(MALFORMED)), ids=[m[2][:40] for m in MALFORMED])
def test_malformed_files_are_refused_naming_the_file_and_variable(head, tmp_path, case):
    kind, edit, message = MALFORMED[case]
    if kind == "mat":
        paths = _edit_mat(head, tmp_path, edit)
    else:
        paths = _edit_nifti(head, tmp_path, kind.split("-")[1], edit)
    with pytest.raises(ValueError, match=message):
        pm.load_head(**paths)


def test_phases_in_the_wrong_unit_and_broken_v73_files_are_refused(head, tmp_path):
    paths = pm.save_head(head, tmp_path / "nii", format="nifti", magnitude_phase=True)
    degrees = pm.load_head(**paths)
    image = nib.load(paths["phase"])
    _nifti(paths["phase"], np.degrees(np.asanyarray(image.dataobj)), image.affine)
    with pytest.raises(ValueError, match=r"b1_phase\.nii\.gz: the phase reaches 1\d\d\.\d+, beyond 2 pi in rad"):
        pm.load_head(**paths)
    np.testing.assert_allclose(pm.load_head(**paths, phase_unit="deg").b1, degrees.b1, rtol=1e-14, atol=0)
    broken = tmp_path / "broken.mat"
    header = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  1 00:00:00 2024 HDF5 schema 1.00 ."
    broken.write_bytes(header.ljust(116) + b"\0" * 8 + b"\x00\x02" + b"IM" + b"\0" * 512)
    with pytest.raises(ValueError, match=r"broken\.mat: a MATLAB v7.3 \(HDF5\) file that h5py cannot open"):
        pm.load_head(broken, b1_unit="rad/s", q_unit="W/kg/V^2")


def test_a_loaded_head_drives_spins_and_sar(head, tmp_path):
    import sarvik
    again = pm.load_head(**pm.save_head(head, tmp_path / "h.mat"))
    n = 50
    drive = np.tile(1e-3 * head.source["parameters"]["permittivity"] * np.ones(head.channels), (n, 1))
    m = sarvik.spins(drive, 0 * drive, 1e-3, again.off_resonance, 1.5, 0.05, [0.0, 0.0, 1.0],
                     transmit=again.b1, position=again.positions, gradient=np.zeros((n, 3)))
    assert m.shape == (len(again.positions), 3)
    assert ptx.sar(drive, 0 * drive, 1e-3, 0.02, again.vops).shape == (len(again.vops),)


def test_library_heads_are_seeded_varied_and_made_again_bit_for_bit():
    heads = pm.head_library(11, 3)
    assert heads[1].same(pm.library_head(11, 1)) and pm.head_library(11, 2)[1].same(heads[1])
    assert not heads[0].same(pm.library_head(12, 0))
    sizes = {len(h.positions) for h in heads}
    assert len(sizes) == 3
    for h in heads:
        p = h.source["parameters"]
        assert all(0.9 * 0.95 * a0 <= a <= 1.08 * 1.05 * a0 for a, a0 in zip(p["semi_axes"], (0.09, 0.075, 0.11)))
        assert np.ptp(h.b0_hz) > 20 and h.drive_unit == "A" and "library head" in h.description
        np.testing.assert_array_equal(h.off_resonance, 2 * np.pi * h.b0_hz)
    # Another process, as a cluster's worker: the same bits from the head's source.
    script = ("import sys, pickle; from sarvik import ptx_maps as pm; "
              "sys.stdout.buffer.write(pickle.dumps(pm.remake(%r)))" % (heads[2].source,))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120)
    assert run.returncode == 0, run.stderr.decode()
    import pickle
    assert pickle.loads(run.stdout).same(heads[2])


def test_a_placed_head_turns_with_the_coil_s_symmetry():
    # Turning the head 90 degrees about z maps the grid onto itself and loop
    # c onto loop c + 2 of the 8; B1+ = (Bx + i By)/2 turns by e^{i pi/2}.
    straight = pm.synthetic_head(15.0, centre=(0.0, 0.0, 0.0), rotation_deg=(0.0, 0.0, 0.0), averaging_mass_g=None)
    turned = pm.synthetic_head(15.0, centre=(0.0, 0.0, 0.0), rotation_deg=(0.0, 0.0, 90.0), averaging_mass_g=None)
    where = {tuple(np.round(p / 0.015).astype(int)): k for k, p in enumerate(turned.positions)}
    target = [where[(-int(round(y / 0.015)), int(round(x / 0.015)), int(round(z / 0.015)))]
              for x, y, z in straight.positions]
    scale = np.abs(straight.sensitivities).max()
    np.testing.assert_allclose(turned.sensitivities[target], 1j * np.roll(straight.sensitivities, 2, axis=1),
                               rtol=0, atol=1e-9 * scale)
    np.testing.assert_allclose(np.trace(turned.q_global), np.trace(straight.q_global), rtol=1e-9)
    # Today's head on the placed path: the same points, fields within rounding.
    today = pm.synthetic_head(15.0, averaging_mass_g=None)
    np.testing.assert_allclose(straight.positions, today.positions, rtol=0, atol=1e-16)
    np.testing.assert_allclose(straight.sensitivities, today.sensitivities, rtol=0, atol=1e-12 * scale)


def test_b0_harmonics_are_hz_at_a_tenth_of_a_metre_along_the_head_s_axes():
    rotation = pm._placement(None, (0.0, 0.0, 30.0))[1]
    centre = np.array([0.01, 0.0, 0.02])
    axis_x = centre + 0.1 * rotation[:, 0]
    values = pm.b0_field_hz(np.array([centre, axis_x]), centre, (0.09, 0.075, 0.11), rotation,
                            [5.0, 0, 0, 0, 0, 0, 2.0, 0], 0.0, 0.02)
    np.testing.assert_allclose(values, [0.0, 5.0 + 2.0], rtol=0, atol=1e-12)


def test_the_head_checks_its_own_fields(head):
    for change, message in [(dict(b1=head.b1[:, :3]), "Head.vops are 8 x 8 but b1 has 3 channels"),
                            (dict(positions=head.positions[::-1]), r"Head\.positions\[\d+\] is .* C order"),
                            (dict(b0_hz=head.b0_hz[:-1]), r"Head\.b0_hz must be \(%d,\)" % len(head.b0_hz)),
                            (dict(mask=head.mask.astype(int)), "Head.mask must be a 3-D bool array"),
                            (dict(drive_unit="W"), "Head.drive_unit must be")]:
        with pytest.raises(ValueError, match=message):
            dataclasses.replace(head, **change)


def test_the_docstring_examples_run(tmp_path, monkeypatch):
    import doctest
    from sarvik import ptx_files
    monkeypatch.chdir(tmp_path)                      # the examples write their files here
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = doctest.DocTestFinder().find(ptx_files) + doctest.DocTestFinder().find(pm.library_head, "library_head",
                                                                                   globs={})
    assert sum(len(t.examples) for t in tests) >= 8
    for test in tests:
        runner.run(test)
    assert runner.failures == 0


def run_octave(script):
    import os
    import pathlib
    import shutil
    octave = os.environ.get("SARVIK_OCTAVE_CLI") or shutil.which("octave-cli")
    if not octave:
        pytest.skip("no octave-cli")
    toolbox = pathlib.Path(__file__).resolve().parents[2] / "matlab" / "toolbox"
    run = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval",
                          "addpath('%s'); %s" % (toolbox, script)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout


@pytest.mark.parametrize("unit, magnitude_phase", [("rad/s", False), ("T/A", False), ("rad/s", True)])
def test_octave_reads_the_same_head_from_the_same_file(head, tmp_path, unit, magnitude_phase):
    paths = pm.save_head(head, tmp_path / "h.mat", b1_unit=unit, magnitude_phase=magnitude_phase)
    python = pm.load_head(**paths)
    out = tmp_path / "octave.mat"
    run_octave("h = sarvik_ptx_head('%s', 'B1Unit', '%s', 'QUnit', '%s'); save('-v7', '%s', '-struct', 'h');"
               % (paths["b1"], unit, paths["q_unit"], out))
    octave = _variables(out)
    # Every value bit for bit: the same conversions and positions, term by term.
    for name in ("positions", "b1", "affine", "q_global"):
        np.testing.assert_array_equal(octave[name], getattr(python, name), err_msg=name)
    np.testing.assert_array_equal(octave["b0_hz"][:, 0], python.b0_hz)
    np.testing.assert_array_equal(octave["off_resonance"][:, 0], python.off_resonance)
    np.testing.assert_array_equal(octave["mask"].astype(bool), python.mask)
    np.testing.assert_array_equal(np.transpose(octave["vops"], (2, 0, 1)), python.vops.matrices)
    assert octave["drive_unit"][0] == python.drive_unit and octave["description"][0] == python.description
    if unit == "T/A":
        # The VOPs from a file of their own ('Vops'), here scaled by 2.
        other = tmp_path / "vops.mat"
        scipy_io.savemat(other, {"vops": 2 * np.transpose(python.vops.matrices, (1, 2, 0)),
                                 "q_global": python.q_global})
        run_octave("h = sarvik_ptx_head('%s', 'B1Unit', 'T/A', 'QUnit', 'W/kg/A^2', 'Vops', '%s'); "
                   "save('-v7', '%s', '-struct', 'h');" % (paths["b1"], other, out))
        from_python = pm.load_head(paths["b1"], b1_unit=unit, q_unit=paths["q_unit"], vops=other)
        np.testing.assert_array_equal(from_python.vops.matrices, 2 * python.vops.matrices)
        np.testing.assert_array_equal(np.transpose(_variables(out)["vops"], (2, 0, 1)), from_python.vops.matrices)


def test_octave_refuses_what_python_refuses_naming_file_and_variable(head, tmp_path):
    cases = [("mask", lambda v: v.update(mask=np.pad(v["mask"], ((0, 1), (0, 0), (0, 0)))),
              r"mask is \d+x\d+x\d+ voxels but b1 is \d+x\d+x\d+: the grids must be the same"),
             ("nan", lambda v: v.update(mask=np.where(np.indices(v["mask"].shape)[0] == 2, np.nan, v["mask"])),
              r"mask must be 0/1 or logical; mask\(3,1,1\) is NaN"),
             ("real", lambda v: v.update(b1=np.abs(v["b1"])), "b1 holds real values, a magnitude without phase"),
             ("channels", lambda v: v.update(vops=v["vops"][:4, :4]), "vops are 4 x 4 but b1 has 8 channels"),
             ("hermitian", _hermitian_broken, r"vops\(:,:,1\) is not Hermitian")]
    script = []
    for name, edit, _ in cases:
        path = tmp_path / name / "h.mat"
        path.parent.mkdir()
        _edit_mat(head, path.parent, edit)
        script.append("try, sarvik_ptx_head('%s', 'B1Unit', 'rad/s', 'QUnit', 'W/kg/A^2'); disp('no error'); "
                      "catch err, printf('%s|%%s|%%s\\n', err.identifier, err.message); end" % (path, name))
    script.append("try, sarvik_ptx_head('%s', 'B1Unit', 'T/V', 'QUnit', 'W/kg/W'); catch err, "
                  "printf('units|%%s|%%s\\n', err.identifier, err.message); end" % path)
    script.append("try, sarvik_ptx_head('%s', 'B1Unit', 'uT/V', 'QUnit', 'W/kg/W'); catch err, "
                  "printf('unknown|%%s|%%s\\n', err.identifier, err.message); end" % path)
    lines = dict(line.split("|", 1) for line in run_octave("\n".join(script)).splitlines() if "|" in line)
    import re
    for name, _, message in cases:
        identifier, text = lines[name].split("|", 1)
        assert identifier == "sarvik:ptxMaps" and text.startswith(str(tmp_path / name / "h.mat") + ": "), lines[name]
        assert re.search(message, text), (name, text)
    assert lines["units"].startswith("sarvik:badInput|") and "per V but QUnit 'W/kg/W' is per sqrt(W)" in lines["units"]
    assert "B1Unit must be one of 'rad/s', 'T/V'" in lines["unknown"]


def test_python_reads_a_file_octave_writes_and_octave_s_help_says_what_it_reads(tmp_path):
    # value(i, j, k, c) = i + 10 j + 100 k + 1000 c + 1i, 0-based, written by
    # Octave's own save -v7 (MATLAB's column-major layout).
    path = tmp_path / "octave_maps.mat"
    help_text = run_octave(
        "[i, j, k, c] = ndgrid(0:2, 0:3, 0:4, 0:1); b1 = i + 10 * j + 100 * k + 1000 * c + 1i; "
        "affine = [0.002 0 0 -0.1; 0 0.003 0 0.02; 0 0 0.004 0.5; 0 0 0 1]; mask = true(3, 4, 5); mask(1, 1, 1) = false; "
        "vops = cat(3, eye(2), 2 * eye(2)); q_global = eye(2); b0 = 7 * ones(3, 4, 5); "
        "save('-v7', '%s', 'b1', 'affine', 'mask', 'vops', 'q_global', 'b0'); help sarvik_ptx_head" % path)
    loaded = pm.load_head(path, b1_unit="rad/s", q_unit="W/kg/V^2")
    v = loaded.indices
    assert len(v) == 59 and tuple(v[0]) == (0, 0, 1)
    expected = v[:, 0] + 10 * v[:, 1] + 100 * v[:, 2]
    np.testing.assert_array_equal(loaded.b1, np.stack([expected + 1j, expected + 1000 + 1j], axis=1))
    np.testing.assert_array_equal(loaded.b0_hz, np.full(59, 7.0))
    np.testing.assert_array_equal(loaded.vops.matrices[1], 2 * np.eye(2))
    for words in ("'B1Unit'", "'uT/sqrt(W)'", "'W/kg/W'", "has no niftiread", "find(permute(mask, [3 2 1]))",
                  "sarvik:ptxMaps", "Example"):
        assert words in help_text, words


def test_the_design_example_designs_for_a_head_from_files(tmp_path):
    # design_ptx.py --maps: the head's own maps, B0 as the spins' offset, its VOPs.
    import contextlib
    import io
    import pathlib
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
    import design_ptx
    library = pm.library_head(5, 1)
    pm.save_head(library, tmp_path / "nii", format="nifti", b1_unit="T/A")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        d = design_ptx.main(["design_ptx.py", str(tmp_path / "out.png"), "--maps", str(tmp_path / "nii"),
                             "--iterations", "8"])
    lines = printed.getvalue().splitlines()
    assert lines[0].startswith("head from %s: %d spins on a 15 mm grid, 8 channels, %d VOPs, B0 "
                               % (tmp_path / "nii", len(library.positions), len(library.vops)))
    np.testing.assert_array_equal(d.problem.offset, library.off_resonance)
    np.testing.assert_allclose(d.problem.sensitivities, library.b1, rtol=2.0 ** -52 * 1.01, atol=0)  # T/A and back
    assert d.nrmse < d.nrmse_cp and lines[-1] == "flip NRMSE %.4f -> %.4f" % (d.nrmse_cp, d.nrmse)
    assert (tmp_path / "out.png").stat().st_size > 0 and (tmp_path / "out.seq").exists()
    # Without B0 the same pulse flips differently: the offset reaches the spins.
    without = design_ptx.Problem(d.problem.head, d.problem.vops, d.problem.layout, d.problem.limits)
    assert np.abs(d.problem.final_vectors(d.x) - without.final_vectors(d.x)).max() > 1e-3
    with pytest.raises(SystemExit), contextlib.redirect_stderr(io.StringIO()) as err:
        design_ptx.main(["design_ptx.py", str(tmp_path / "out.png"), "--maps", str(tmp_path / "h.npz")])
    assert "argument --maps: %s: no such file" % (tmp_path / "h.npz") in err.getvalue()
