"""The reference model's shared case tables, as the C++ and Octave tests read
them: oracle/make_cases.py (one spin, the MEX function sarvik) and
oracle/make_spin_cases.py (many spins, sarvik_spins) and
oracle/make_spin_vjp_cases.py (their reverse pass, sarvik.spins_vjp). CTest
passes the files its build wrote (SARVIK_ORACLE_CASES, SARVIK_SPIN_CASES,
SARVIK_SPIN_VJP_CASES); otherwise the model writes them here. Arrays keep
the MATLAB shapes of the table; the *_python functions give the shapes the
Python module takes and returns.
"""
import os
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np

ORACLE = Path(__file__).resolve().parents[2] / "oracle"


def _table_file(variable, script, directory):
    path = os.environ.get(variable)
    if path:
        return Path(path)
    path = Path(directory) / (script + ".txt")
    subprocess.run([sys.executable, str(ORACLE / (script + ".py")), str(path)], check=True)
    return path


def _double(hex_text):
    return struct.unpack(">d", bytes.fromhex(hex_text))[0]


def _doubles(words):
    return np.array([_double(w) for w in words], dtype=np.float64)


def pulse_cases(directory):
    """The single-spin table: dicts name, n, tp, offset, t1, t2, m0, expected, bx, by."""
    lines = iter(_table_file("SARVIK_ORACLE_CASES", "make_cases", directory).read_text().splitlines())
    cases = []
    for line in lines:
        if not line.startswith("case "):
            continue
        _, name, n = line.split()
        rows = {}
        for keyword in ("param", "initial", "expected", "bx", "by"):
            words = next(lines).split()
            assert words[0] == keyword, line
            rows[keyword] = _doubles(words[1:])
        tp, offset, t1, t2 = rows["param"][:4]
        cases.append(dict(name=name, n=int(n), tp=tp, offset=offset, t1=t1, t2=t2, m0=rows["initial"],
                          expected=rows["expected"], bx=rows["bx"], by=rows["by"]))
    return cases


def _matlab_array(words):
    dims = tuple(int(w) for w in words[:3])
    return _doubles(words[3:]).reshape(dims, order="F")


def spin_cases(directory):
    """The batch table: dicts of MATLAB-shaped arrays (3-D, column-major values)
    under the table's keywords, None for absent options."""
    return _batch_cases("SARVIK_SPIN_CASES", "make_spin_cases", directory)


def spin_vjp_cases(directory):
    """The batch reverse-pass table, read like spin_cases: the forward case's
    keywords plus cotangent, m and the gradients dbx ... dposition."""
    return _batch_cases("SARVIK_SPIN_VJP_CASES", "make_spin_vjp_cases", directory)


def _batch_cases(variable, script, directory):
    cases, case = [], None
    for line in _table_file(variable, script, directory).read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "case":
            case = dict(name=words[1])
            cases.append(case)
        elif words[0] == "tp":
            case["tp"] = _double(words[1])
        elif words[0] == "timeresolved":
            case["time_resolved"] = words[1] == "1"
        else:
            case[words[0]] = None if words[1] == "none" else _matlab_array(words[1:])
    return cases


def _per_spin(a):
    """1 x 1 -> scalar; K x 1 or 1 x K -> (K,)."""
    return a[0, 0, 0] if a.size == 1 else a.reshape(-1, order="F")


def spins_arguments(case):
    """A table case as the arguments of sarvik.spins."""
    kwargs = dict(time_resolved=case["time_resolved"])
    if case["b1scale"] is not None:
        kwargs["b1_scale"] = _per_spin(case["b1scale"])
    if case["gradient"] is not None:
        kwargs["gradient"] = case["gradient"][:, :, 0]
        kwargs["position"] = case["position"][:, :, 0]
    mo = case["mo"][:, :, 0]
    args = (case["bx"].ravel(), case["by"].ravel(), case["tp"], _per_spin(case["offset"]),
            _per_spin(case["t1"]), _per_spin(case["t2"]), mo[0] if mo.shape[0] == 1 else mo)
    return args, kwargs


def expected_python(case):
    """The table's expected output in sarvik.spins's shape: (K, 3) or (K, N, 3)."""
    e = case["expected"]
    return e.transpose(2, 0, 1) if case["time_resolved"] else e[:, :, 0]


# The gradients of the reverse-pass table under the names of spins_vjp's grads.
VJP_GRADIENTS = {"dbx": "b1x", "dby": "b1y", "dtp": "tp", "doffset": "offset", "dt1": "t1", "dt2": "t2",
                 "dmo": "m0", "db1scale": "b1_scale", "dgradient": "gradient", "dposition": "position"}


def spins_vjp_arguments(case):
    """A reverse-pass case as the arguments of sarvik.spins_vjp: those of
    spins_arguments (an input given once for every spin as a scalar, (3,) or
    (1, D)) with the cotangent after m0, as (3,) when given once."""
    args, kwargs = spins_arguments(case)
    del kwargs["time_resolved"]
    cotangent = case["cotangent"][:, :, 0]
    return args + (cotangent[0] if cotangent.shape[0] == 1 else cotangent,), kwargs


def _shaped_like(a, shape):
    """A MATLAB-shaped table array as an array of the Python input's shape."""
    matrix = a[:, :, 0]
    return matrix if matrix.shape == shape else matrix.reshape(-1, order="F").reshape(shape)


def expected_vjp_python(case):
    """The table's final vectors (K, 3) and gradients, each shaped like its
    input in spins_vjp_arguments(case), keyed as spins_vjp's grads."""
    args, kwargs = spins_vjp_arguments(case)
    inputs = dict(zip(("b1x", "b1y", "tp", "offset", "t1", "t2", "m0"), args), **kwargs)
    grads = {name: _shaped_like(case[key], np.shape(inputs[name]))
             for key, name in VJP_GRADIENTS.items() if case[key] is not None}
    return case["m"][:, :, 0], grads
