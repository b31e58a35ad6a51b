#!/usr/bin/env python3
"""Writes the seed corpus of mex_entries_fuzzer.cpp into corpus/: well-formed
calls of both modules (every option of sarvik_spins among them, and its
reverse call with one and two outputs, with and without Wrt) and a few near
misses, encoded in the fuzzer's input layout (see the fuzzer's header
comment). The fuzzer mutates these into everything else.

The inputs and their MATLAB names are read from the table of inputs
(integrator/spin_inputs.cpp), and the names the fuzzer draws option names
from are built from them as the fuzzer builds its list. A row added to the table changes
that list and so the meaning of the seeds: write the corpus anew (the test
gateway.fuzz_seeds_follow_the_table_of_inputs fails until then).

Usage: make_seeds.py [OUTPUT_DIR]   (default: corpus/ beside this script)
       make_seeds.py --check FUZZER
           checks that FUZZER's names are this script's and that corpus/
           holds exactly the seeds this script writes
"""
import os
import re
import subprocess
import sys
import struct
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "..", "..", "integrator", "spin_inputs.cpp")

Row = namedtuple("Row", "matlab shape gradient required")


def table_rows(path=TABLE):
    """The rows of the table of inputs, in its order."""
    with open(path) as f:
        text = f.read()
    rows = re.findall(r'\{SpinInput::\w+,\s*"(\w+)",\s*"\w+",\s*InputShape::(\w+),\s*InputElements::\w+,'
                      r'\s*GradientKind::(\w+),\s*(true|false)\}', text)
    assert rows, "no rows of the table of inputs in " + path
    return [Row(matlab, shape, gradient, required == "true") for matlab, shape, gradient, required in rows]


ROWS = table_rows()
OPTIONS = [row for row in ROWS if not row.required]
# The cotangent, named Adjoint: the one input with no gradient.
(COTANGENT,) = [row.matlab for row in ROWS if row.gradient == "None"]
# The call's other options, in the fuzzer's order (the core's MATLAB names
# of wrt, timeResolved, threads and substeps).
WRT, TIME_RESOLVED, THREADS, SUBSTEPS = "Wrt", "TimeResolved", "Threads", "Substeps"


def variants(name):
    return [name, name.lower(), name.upper(), name[:-1], name + " ", name * 4]


# The fuzzer's names, by index: two that name nothing, then the variants of
# every input's name and of the other options'.
NAMES = ["", "x"] + [v for base in [row.matlab for row in ROWS] + [WRT, TIME_RESOLVED, THREADS, SUBSTEPS]
                     for v in variants(base)]

# Indices into the fuzzer's tables.
CLASS = {"double": 0, "single": 3, "int8": 4, "int32": 5, "uint64": 6, "logical": 7, "char": 8, "cell": 9}
PALETTE = {0.0: 0, 1.0: 2, -1.0: 3, 2.0: 4, 3.0: 5, 4.0: 6, 0.5: 7, 7.0: 8, 100.0: 9, 1e-3: 10,
           "nan": 11, "inf": 12}


def head(spins, nlhs=1):
    # Bits 3-7 nonzero: the host's normal output limit.
    return bytes([(1 if spins else 0) | (nlhs << 1) | (1 << 3)])


def array(cls, rows, cols, mode, constant=0.0, values=(), complex_=False, sparse=False):
    out = bytes([CLASS[cls], 1, rows, cols, (1 if complex_ else 0) | (2 if sparse else 0), mode,
                 PALETTE[constant]])
    if mode == 0:
        out += bytes(PALETTE[v] for v in values)
    elif mode == 1:
        out += b"".join(struct.pack(">d", v) for v in values)
    return out


def scalar(v):
    return array("double", 1, 1, 3, v)


def ramp(rows, cols, step):
    return array("double", rows, cols, 2, step)


def const(rows, cols, v):
    return array("double", rows, cols, 3, v)


def name(text):
    index = NAMES.index(text)
    assert index < 256, "a name's index is one byte"
    return bytes([CLASS["char"], 1, 1, 1, 4, index])


def cell(elements):
    """A 1 x n cell array of the encoded arrays `elements`."""
    assert len(elements) <= 8, "the fuzzer keeps at most 8 elements of a cell"
    return bytes([CLASS["cell"], 1, 1, len(elements), 8]) + b"".join(elements)


def logical(v):
    return array("logical", 1, 1, 3, v)


def call(spins, args, nlhs=1):
    assert len(args) < 32, "the fuzzer reads the input count modulo 32"
    return head(spins, nlhs) + bytes([len(args)]) + b"".join(args)


start = array("double", 1, 3, 0, values=(0.0, 0.0, 1.0))
sarvik_call = [scalar(2.0), ramp(2, 1, 100.0), const(2, 1, 0.0), scalar(1e-3), scalar(0.0), scalar(1.0),
               scalar(0.5), start]
spins_call = [ramp(4, 1, 100.0), const(4, 1, 0.0), scalar(1e-3), ramp(3, 1, 1.0), scalar(1.0), scalar(1.0), start]
# A value of each shape an option may have, for spins_call (N = 4, K = 3, one
# transmit channel); complex where the table's row is.
VALUES = {"PerSpin": ramp(3, 1, 0.5), "PulseMatrix": ramp(4, 2, 100.0), "PerSpinRows": ramp(3, 2, 1e-3),
          "PerSpinChannels": array("double", 3, 1, 2, 0.5, complex_=True)}
# The options with a gradient, each with a value.
WITH_GRADIENT = [(row.matlab, VALUES[row.shape]) for row in OPTIONS if row.gradient != "None"]
# The per-spin options of one value per spin.
PER_SPIN = [row.matlab for row in OPTIONS if row.shape == "PerSpin"]


def options(spelt=lambda text: text):
    """Every option with a gradient and its value, each name as `spelt` writes it."""
    return [part for option, value in WITH_GRADIENT for part in (name(spelt(option)), value)]


SEEDS = {
    "sarvik_valid": call(False, sarvik_call),
    "sarvik_n_cell": call(False, [array("cell", 1, 1, 3)] + sarvik_call[1:]),
    "sarvik_raw_values": call(False, sarvik_call[:1] + [array("double", 2, 1, 1, values=(1e5, float("nan"))),
                                                        array("double", 2, 1, 1, values=(-0.0, 5e-324))]
                              + sarvik_call[3:]),
    "spins_valid": call(True, spins_call),
    "spins_all_options": call(True, spins_call + options() + [
        name(TIME_RESOLVED), logical(1.0), name(THREADS), scalar(2.0)]),
    "spins_time_resolved_one_spin": call(True, spins_call[:3] + [scalar(7.0), scalar(1.0), scalar(0.5), start] + [
        name(TIME_RESOLVED.lower()), scalar(1.0)]),
    "spins_gradient_3d": call(True, spins_call + [name("GRADIENT"), ramp(4, 3, 7.0), name("position"), ramp(1, 3, 1e-3),
                                                  name(THREADS.upper()), scalar(1.0)]),
    "spins_per_spin_everything": call(True, spins_call[:3] + [ramp(1, 5, 100.0), ramp(5, 1, 0.5), ramp(1, 5, 1e-3),
                                                              const(5, 3, 0.5)]
                                      + [part for option in PER_SPIN for part in (name(option.lower()), const(1, 5, 2.0))]),
    "spins_b1x_single": call(True, [array("single", 4, 1, 2, 1.0)] + spins_call[1:]),
    "spins_k_mismatch": call(True, spins_call[:4] + [ramp(2, 1, 1.0)] + spins_call[5:]),
    "spins_unknown_option": call(True, spins_call + [name(THREADS[:-1]), scalar(1.0)]),
    "spins_substeps": call(True, spins_call + [name(SUBSTEPS), scalar(3.0), name(TIME_RESOLVED), logical(1.0)]),
    "spins_substeps_out_of_range": call(True, spins_call + [name(SUBSTEPS.lower()), scalar(0.5)]),
    "spins_dangling_option": call(True, spins_call + [name(THREADS)]),
    "spins_special_values": call(True, [array("double", 3, 1, 1, values=(float("inf"), -0.0, float("nan"))),
                                        const(3, 1, 0.0), scalar(1e-3),
                                        array("double", 2, 1, 0, values=("nan", "inf")), scalar(0.0),
                                        scalar("inf"), start]),
    # The reverse call: W one row for every spin or one per spin (K = 3).
    "spins_adjoint": call(True, spins_call + [name(COTANGENT), const(1, 3, 1.0)], nlhs=2),
    "spins_adjoint_substeps": call(True, spins_call + [name(COTANGENT), const(1, 3, 1.0), name(SUBSTEPS), scalar(2.0)],
                                   nlhs=2),
    "spins_adjoint_all_options": call(True, spins_call + [name(COTANGENT.lower()), ramp(3, 3, 0.5)]
                                      + options(str.lower) + [name(TIME_RESOLVED), logical(0.0), name(THREADS), scalar(2.0)],
                                      nlhs=2),
    "spins_adjoint_one_output": call(True, spins_call + [name(COTANGENT.upper()), ramp(3, 3, -1.0), name("position"),
                                                         ramp(1, 3, 1e-3), name("GRADIENT"), ramp(4, 3, 7.0)]),
    "spins_adjoint_special_values": call(True, spins_call + [
        name(COTANGENT), array("double", 1, 3, 0, values=("nan", "inf", 0.0))], nlhs=2),
    "spins_adjoint_w_rows_disagree": call(True, spins_call + [name(COTANGENT), const(2, 3, 1.0)], nlhs=2),
    # Every input gives one spin: three rows of W disagree with K = 1.
    "spins_adjoint_w_rows_without_k": call(True, spins_call[:3] + [scalar(7.0)] + spins_call[4:] + [
        name(COTANGENT), const(3, 3, 1.0)], nlhs=2),
    "spins_adjoint_w_single": call(True, spins_call + [name(COTANGENT), array("single", 1, 3, 3, 1.0)], nlhs=2),
    "spins_adjoint_time_resolved": call(True, spins_call + [name(COTANGENT), const(1, 3, 1.0), name(TIME_RESOLVED),
                                                            logical(1.0)], nlhs=2),
    "spins_two_outputs_without_adjoint": call(True, spins_call, nlhs=2),
    "spins_adjoint_misspelt": call(True, spins_call + [name(COTANGENT[:-1]), const(1, 3, 1.0)], nlhs=2),
    # Wrt: one name, names in a cell (required inputs', by their place in the
    # table, and every option's, in any case), none, and names it refuses.
    "spins_adjoint_wrt_one_name": call(True, spins_call + [name(COTANGENT), const(1, 3, 1.0), name(WRT),
                                                           name(ROWS[3].matlab)], nlhs=2),
    "spins_adjoint_wrt_cell": call(True, spins_call + [
        name(COTANGENT), ramp(3, 3, 0.5), name(WRT.lower()),
        cell([name(ROWS[0].matlab.lower()), name(ROWS[2].matlab.upper())] + [name(o) for o, _ in WITH_GRADIENT])]
        + options(), nlhs=2),
    "spins_adjoint_wrt_none": call(True, spins_call + [name(COTANGENT), const(1, 3, 1.0), name(WRT),
                                                       array("cell", 0, 0, 3)], nlhs=2),
    "spins_adjoint_wrt_cotangent": call(True, spins_call + [name(COTANGENT), const(1, 3, 1.0), name(WRT),
                                                            cell([name(COTANGENT)])], nlhs=2),
    "spins_wrt_without_adjoint": call(True, spins_call + [name(WRT), name(ROWS[0].matlab)]),
}


def check(fuzzer):
    """Whether the fuzzer's names are NAMES and corpus/ holds SEEDS alone."""
    printed = subprocess.run([fuzzer], env=dict(os.environ, SARVIK_FUZZER_NAMES="1"), stdout=subprocess.PIPE,
                             check=True, universal_newlines=True).stdout
    ok = True
    if printed.split("\n")[:-1] != NAMES:
        print("the fuzzer's names differ from make_seeds.py's: %r" % printed.split("\n")[:-1])
        ok = False
    corpus = os.path.join(HERE, "corpus")
    stale = sorted(set(os.listdir(corpus)) ^ set(SEEDS))
    stale += [seed for seed in sorted(set(os.listdir(corpus)) & set(SEEDS))
              if open(os.path.join(corpus, seed), "rb").read() != SEEDS[seed]]
    if stale:
        print("corpus/ differs from what make_seeds.py writes in %s: run make_seeds.py" % ", ".join(stale))
        ok = False
    if ok:
        print("%d names and %d seeds agree with the table of inputs" % (len(NAMES), len(SEEDS)))
    return ok


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(0 if check(sys.argv[2]) else 1)
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for seed, data in SEEDS.items():
        with open(os.path.join(out, seed), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
