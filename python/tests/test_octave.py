"""The three front ends agree exactly: the Python module, the MEX functions
sarvik and sarvik_spins loaded in Octave, and the reference model's shared
tables. CTest sets SARVIK_OCTAVE_MODULE_DIR to the folder of the Octave
modules (and SARVIK_OCTAVE_SPINS when it builds sarvik_spins)."""
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import oracle_tables
import sarvik
from conftest import assert_same_bits

MODULE_DIR = os.environ.get("SARVIK_OCTAVE_MODULE_DIR")
if not MODULE_DIR:
    pytest.skip("SARVIK_OCTAVE_MODULE_DIR is not set: no Octave modules to compare with",
                allow_module_level=True)
OCTAVE = os.environ.get("SARVIK_OCTAVE_CLI", "octave-cli")
HERE = Path(__file__).resolve().parent


def value_record(value):
    """One argument in run_front_ends.m's format."""
    if isinstance(value, str):
        kind, data = 1.0, np.array([float(ord(ch)) for ch in value]).reshape(1, -1)
    elif isinstance(value, bool):
        kind, data = 2.0, np.array([[float(value)]])
    else:
        kind, data = 0.0, np.asarray(value, dtype=np.float64)
        data = data.reshape(data.shape[:2] if data.ndim == 3 and data.shape[2] == 1 else data.shape)
        if data.ndim < 2:
            data = data.reshape(-1, 1) if data.ndim == 1 else data.reshape(1, 1)
    dims = np.array(data.shape, dtype=np.float64)
    return np.concatenate([[kind, len(dims)], dims, data.ravel(order="F")])


def run_in_octave(calls, tmp_path):
    """Results of [(function name, [arguments...]), ...] as MATLAB-shaped arrays."""
    records = [np.array([float(len(calls))])]
    for name, args in calls:
        records += [value_record(name), np.array([float(len(args))])] + [value_record(a) for a in args]
    calls_file, results_file = tmp_path / "calls.bin", tmp_path / "results.bin"
    np.concatenate(records).astype("=f8").tofile(calls_file)
    script = "addpath('%s'); addpath('%s'); run_front_ends('%s', '%s');" % (
        MODULE_DIR, HERE / "octave", calls_file, results_file)
    run = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval", script],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    data = np.fromfile(results_file, dtype="=f8")
    results, at = [], 0
    for _ in calls:
        nd = int(data[at])
        dims = tuple(int(d) for d in data[at + 1:at + 1 + nd])
        at += 1 + nd
        size = int(np.prod(dims))
        results.append(data[at:at + size].reshape(dims, order="F"))
        at += size
    assert at == data.size
    return results


def test_sarvik_python_and_the_model_agree_on_the_single_spin_table(table_dir, tmp_path):
    cases = oracle_tables.pulse_cases(table_dir)
    calls = [("sarvik", [float(c["n"]), c["bx"].reshape(-1, 1), c["by"].reshape(-1, 1), c["tp"], c["offset"],
                         c["t1"], c["t2"], c["m0"].reshape(1, 3)]) for c in cases]
    for c, mex in zip(cases, run_in_octave(calls, tmp_path)):
        assert mex.shape == (1, 3), c["name"]
        python = sarvik.pulse(c["bx"], c["by"], c["tp"], c["offset"], c["t1"], c["t2"], c["m0"])
        assert_same_bits(mex[0], python, c["name"] + ": sarvik (Octave) vs sarvik.pulse")
        assert_same_bits(python, c["expected"], c["name"] + ": sarvik.pulse vs the model")


def matlab_shape(python_result, time_resolved):
    """sarvik.spins's (K, 3) or (K, N, 3) in sarvik_spins's K x 3 or N x 3 x K."""
    return python_result.transpose(1, 2, 0) if time_resolved else python_result[:, :, None]


def squeeze_trailing(a):
    """MATLAB drops trailing singleton dimensions; compare like it."""
    shape = list(a.shape)
    while len(shape) > 2 and shape[-1] == 1:
        shape.pop()
    return a.reshape(shape)


def test_sarvik_spins_python_and_the_model_agree_on_the_batch_table(table_dir, tmp_path):
    spins_module = Path(MODULE_DIR) / "sarvik_spins.mex"
    if not os.environ.get("SARVIK_OCTAVE_SPINS") and not spins_module.exists():
        pytest.skip("sarvik_spins.mex is not built in %s" % MODULE_DIR)
    assert spins_module.exists(), "the build has sarvik_spins_octave but %s is missing" % spins_module
    cases = oracle_tables.spin_cases(table_dir)
    calls = []
    for i, c in enumerate(cases):
        args = [c["bx"], c["by"], c["tp"], c["offset"], c["t1"], c["t2"], c["mo"]]
        for option, key in (("B1Scale", "b1scale"), ("Gradient", "gradient"), ("Position", "position")):
            if c[key] is not None:
                args += [option, c[key]]
        args += ["TimeResolved", bool(c["time_resolved"]), "Threads", float(1 + i % 2)]
        calls.append(("sarvik_spins", args))
    for i, (c, mex) in enumerate(zip(cases, run_in_octave(calls, tmp_path))):
        args, kwargs = oracle_tables.spins_arguments(c)
        python = sarvik.spins(*args, threads=1 + i % 2, **kwargs)
        expected = squeeze_trailing(c["expected"])
        assert_same_bits(squeeze_trailing(mex), squeeze_trailing(matlab_shape(python, c["time_resolved"])),
                         c["name"] + ": sarvik_spins (Octave) vs sarvik.spins")
        assert_same_bits(squeeze_trailing(mex), expected, c["name"] + ": sarvik_spins (Octave) vs the model")
