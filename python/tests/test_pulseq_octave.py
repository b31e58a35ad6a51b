"""The Pulseq front ends agree exactly: files pypulseq writes read in Octave
(sarvik_seq_read) give the bits sarvik.pulseq gives, and Octave's writers
(sarvik_seq_write_pulse, sarvik_seq_write_kt) write byte for byte the files
Python's write for the same inputs, which pypulseq reads.

Run by build/test-python/bin/python3 (the tests' Python, with pypulseq
pinned). CTest sets SARVIK_OCTAVE_MODULE_DIR to the folder of the Octave
modules and the sarvik_seq_*.m functions."""
import os
import subprocess
import warnings

import numpy as np
import pypulseq as pp
import pytest
import scipy.io

import sarvik.pulseq as pq
from conftest import assert_same_bits

MODULE_DIR = os.environ.get("SARVIK_OCTAVE_MODULE_DIR")
if not MODULE_DIR:
    pytest.skip("SARVIK_OCTAVE_MODULE_DIR is not set: no Octave modules to compare with", allow_module_level=True)
OCTAVE = os.environ.get("SARVIK_OCTAVE_CLI", "octave-cli")


def run_octave(script, tmp_path):
    """Runs Octave statements with the modules on the path; fails on any error."""
    run = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval",
                          "addpath('%s'); cd('%s'); %s" % (MODULE_DIR, tmp_path, script)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and "error:" not in run.stdout, run.stdout + run.stderr


def peer_system():
    """pypulseq's description of sarvik's default scanner."""
    s = pq.DEFAULT_SYSTEM
    return pp.Opts(max_grad=s.max_grad * 1e3, grad_unit="mT/m", max_slew=s.max_slew, slew_unit="T/m/s",
                   rf_dead_time=s.rf_dead_time, rf_ringdown_time=s.rf_ringdown, grad_raster_time=s.grad_raster,
                   rf_raster_time=s.rf_raster, block_duration_raster=s.block_raster, adc_dead_time=10e-6,
                   gamma=s.gamma, B0=s.b0)


def peer_files(folder):
    """Three files pypulseq writes: a sinc under slice-select trapezoids, an
    arbitrary RF with an arbitrary gradient, several blocks with delays and
    an ADC. Each with the selections to compare: (Python's, Octave's)."""
    system = peer_system()
    files = []
    seq = pp.Sequence(system)
    rf, gz, gzr = pp.make_sinc_pulse(flip_angle=np.pi / 2, duration=2e-3, slice_thickness=5e-3, apodization=0.5,
                                     time_bw_product=4, delay=system.rf_dead_time, system=system, return_gz=True)
    seq.add_block(rf, gz)
    seq.add_block(gzr)
    files.append(("sinc.seq", seq, [({}, ""), ({"excitation": 0}, "'Excitation', 1")]))
    seq = pp.Sequence(system)
    t = np.arange(300) / 300
    signal = np.sin(np.pi * t) * np.exp(2j * np.pi * t)
    rf = pp.make_arbitrary_rf(signal, flip_angle=np.pi / 3, delay=system.rf_dead_time, system=system)
    g = 2e5 * np.sin(np.pi * (np.arange(30) + 0.5) / 30)
    gx = pp.make_arbitrary_grad("x", g, first=0.0, last=0.0, system=system, delay=system.rf_dead_time)
    seq.add_block(rf, gx)
    files.append(("arbitrary.seq", seq, [({}, "")]))
    seq = pp.Sequence(system)
    rf = pp.make_block_pulse(flip_angle=np.pi / 4, duration=200e-6, delay=system.rf_dead_time, system=system)
    gx = pp.make_trapezoid("x", area=100.0, duration=400e-6, system=system, delay=50e-6)
    seq.add_block(rf)
    seq.add_block(pp.make_delay(1e-3))
    seq.add_block(gx, pp.make_adc(num_samples=64, dwell=4e-6, delay=system.adc_dead_time, system=system))
    seq.add_block(rf, pp.make_delay(500e-6))
    files.append(("blocks.seq", seq, [({}, ""), ({"rf_blocks": True}, "'RFBlocks', true"),
                                      ({"blocks": range(1, 3)}, "'Blocks', 2:3")]))
    for name, seq, _ in files:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            seq.write(str(folder / name))
    return [(name, selections) for name, _, selections in files]


def test_octave_reads_pypulseq_files_with_pythons_bits(tmp_path):
    files = peer_files(tmp_path)
    dt = 1e-6
    lines, expected, names = [], {}, []
    for name, selections in files:
        for k, (python_selection, octave_selection) in enumerate(selections):
            key = "%s_%d" % (name.split(".")[0], k)
            expected[key] = pq.read(tmp_path / name).waveforms(dt=dt, **python_selection)
            options = ", ".join(x for x in ("'%s'" % name, octave_selection, "'dt', %r" % dt) if x)
            lines.append("[w, info] = sarvik_seq_read(%s); %s_b1x = w.b1x; %s_b1y = w.b1y; %s_gradient = w.gradient; "
                         "%s_tp = w.tp; %s_blocks = w.blocks; %s_rf_blocks = w.rf_blocks; %s_skipped = info.skipped;"
                         % ((options,) + (key,) * 7))
            names += [key + suffix for suffix in ("_b1x", "_b1y", "_gradient", "_tp", "_blocks", "_rf_blocks",
                                                  "_skipped")]
    run_octave(" ".join(lines) + " save('-v6', 'octave.mat', %s);" % ", ".join("'%s'" % n for n in names), tmp_path)
    got = scipy.io.loadmat(str(tmp_path / "octave.mat"))
    for key, w in expected.items():
        assert w["b1x"].size > 0, key
        for field in ("b1x", "b1y", "gradient"):
            octave = got["%s_%s" % (key, field)]
            assert octave.shape == (w[field].shape[0], 1 if w[field].ndim == 1 else w[field].shape[1]), key
            assert_same_bits(octave.reshape(w[field].shape), w[field], "%s: %s, Octave vs Python" % (key, field))
        assert_same_bits(got[key + "_tp"][0, 0], w["tp"], key + ": tp")
        # Octave counts blocks from 1.
        assert list(got[key + "_blocks"].ravel() - 1) == list(w["blocks"]), key
        assert list(got[key + "_rf_blocks"].ravel() - 1) == list(w["rf_blocks"]), key
    # The ADC of blocks.seq is passed over and listed, in both.
    skipped = [str(s[0]) for s in got["blocks_0_skipped"].ravel()]
    assert skipped == list(pq.read(tmp_path / "blocks.seq").skipped) and "[ADC]" in skipped


def test_octave_writes_pythons_bytes_which_pypulseq_reads(tmp_path):
    rng = np.random.default_rng(37)
    n, dt = 600, 2e-6
    t = (np.arange(n) + 0.5) * dt
    ramp = np.minimum(1, np.minimum(t, n * dt - t) / 105e-6)
    inputs = {
        "b1x": 2 * np.pi * 300 * rng.uniform(-1, 1, n) * ramp, "b1y": 2 * np.pi * 100 * rng.uniform(-1, 1, n) * ramp,
        "dt": dt, "gradient": np.column_stack([0 * t, 2 * np.pi * 1e5 * ramp, 2 * np.pi * 3e5 * ramp]),
        "amplitudes": 2 * np.pi * 300 * rng.uniform(0.2, 1, (5, 8)) * np.exp(2j * np.pi * rng.uniform(size=(5, 8))),
        "shape": np.hanning(42)[1:-1] * np.exp(0.3j * np.arange(40)), "kt_dt": 5e-6,
        "areas": rng.uniform(-40, 40, (4, 3)), "blip_duration": 200e-6,
        "arbitrary": 2 * np.pi * 1e5 * np.sin(np.pi * (np.arange(12) + 0.5) / 12)[:, None] * [1, -0.5, 0.25],
    }
    md5 = {
        "pulse": pq.write_pulse(tmp_path / "python_pulse.seq", inputs["b1x"], inputs["b1y"], dt, inputs["gradient"]),
        "kt": pq.write_kt_points(tmp_path / "python_kt.seq", inputs["amplitudes"], inputs["shape"], inputs["kt_dt"],
                                 inputs["areas"]),
        "kt_timed": pq.write_kt_points(tmp_path / "python_kt_timed.seq", inputs["amplitudes"], inputs["shape"],
                                       inputs["kt_dt"], inputs["areas"], blip_duration=inputs["blip_duration"],
                                       system=pq.System(max_slew=120.0, b0=7.0)),
        "kt_arbitrary": pq.write_kt_points(tmp_path / "python_kt_arbitrary.seq", inputs["amplitudes"][:2],
                                           inputs["shape"], inputs["kt_dt"], [inputs["arbitrary"]] * 2),
    }
    scipy.io.savemat(str(tmp_path / "inputs.mat"), {k: np.asarray(v) for k, v in inputs.items()})
    run_octave(
        "load('inputs.mat'); md5 = {};"
        " md5{1} = sarvik_seq_write_pulse('octave_pulse.seq', b1x(:), b1y(:), dt, 'Gradient', gradient);"
        " md5{2} = sarvik_seq_write_kt('octave_kt.seq', amplitudes, shape(:), kt_dt, areas);"
        " md5{3} = sarvik_seq_write_kt('octave_kt_timed.seq', amplitudes, shape(:), kt_dt, areas,"
        "   'BlipDuration', blip_duration, 'System', sarvik_seq_system('max_slew', 120, 'b0', 7));"
        " md5{4} = sarvik_seq_write_kt('octave_kt_arbitrary.seq', amplitudes(1:2, :), shape(:), kt_dt,"
        "   {arbitrary, arbitrary});"
        " fid = fopen('md5.txt', 'w'); fprintf(fid, '%s\\n', md5{:}); fclose(fid);", tmp_path)
    octave_md5 = (tmp_path / "md5.txt").read_text().split()
    for k, name in enumerate(md5):
        python = (tmp_path / ("python_%s.seq" % name)).read_bytes()
        octave = (tmp_path / ("octave_%s.seq" % name)).read_bytes()
        assert octave == python, name + ": Octave's file differs from Python's"
        assert octave_md5[k] == md5[name], name
    # pypulseq reads Octave's single-channel file (it knows no RF_SHIMS) with its timing intact.
    seq = pp.Sequence(peer_system())
    seq.read(str(tmp_path / "octave_pulse.seq"))
    ok, report = seq.check_timing()
    assert ok, report
