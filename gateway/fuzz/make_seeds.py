#!/usr/bin/env python3
"""Writes the seed corpus of mex_entries_fuzzer.cpp into corpus/: well-formed
calls of both modules (every option of sarvik_spins among them, and its
reverse call with one and two outputs) and a few near misses, encoded in the
fuzzer's input layout (see the fuzzer's header comment). The fuzzer mutates
these into everything else.

Usage: make_seeds.py [OUTPUT_DIR]   (default: corpus/ beside this script)
"""
import os
import struct
import sys

# Indices into the fuzzer's tables.
CLASS = {"double": 0, "single": 3, "int8": 4, "int32": 5, "uint64": 6, "logical": 7, "char": 8, "cell": 9}
PALETTE = {0.0: 0, 1.0: 2, -1.0: 3, 2.0: 4, 3.0: 5, 4.0: 6, 0.5: 7, 7.0: 8, 100.0: 9, 1e-3: 10,
           "nan": 11, "inf": 12}
NAMES = {"B1Scale": 0, "b1scale": 1, "GRADIENT": 2, "Gradient": 3, "Position": 4, "position": 5,
         "TimeResolved": 6, "timeresolved": 7, "Threads": 8, "THREADS": 9, "Thread": 10,
         "Adjoint": 16, "adjoint": 17, "ADJOINT": 18, "Adjoin": 19}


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
    return bytes([CLASS["char"], 1, 1, 1, 4, NAMES[text]])


def logical(v):
    return array("logical", 1, 1, 3, v)


def call(spins, args, nlhs=1):
    assert len(args) < 32, "the fuzzer reads the input count modulo 32"
    return head(spins, nlhs) + bytes([len(args)]) + b"".join(args)


start = array("double", 1, 3, 0, values=(0.0, 0.0, 1.0))
sarvik_call = [scalar(2.0), ramp(2, 1, 100.0), const(2, 1, 0.0), scalar(1e-3), scalar(0.0), scalar(1.0),
               scalar(0.5), start]
spins_call = [ramp(4, 1, 100.0), const(4, 1, 0.0), scalar(1e-3), ramp(3, 1, 1.0), scalar(1.0), scalar(1.0), start]

SEEDS = {
    "sarvik_valid": call(False, sarvik_call),
    "sarvik_n_cell": call(False, [array("cell", 1, 1, 3)] + sarvik_call[1:]),
    "sarvik_raw_values": call(False, sarvik_call[:1] + [array("double", 2, 1, 1, values=(1e5, float("nan"))),
                                                        array("double", 2, 1, 1, values=(-0.0, 5e-324))]
                              + sarvik_call[3:]),
    "spins_valid": call(True, spins_call),
    "spins_all_options": call(True, spins_call + [
        name("B1Scale"), ramp(3, 1, 0.5), name("Gradient"), ramp(4, 2, 100.0), name("Position"), ramp(3, 2, 1e-3),
        name("TimeResolved"), logical(1.0), name("Threads"), scalar(2.0)]),
    "spins_time_resolved_one_spin": call(True, spins_call[:3] + [scalar(7.0), scalar(1.0), scalar(0.5), start] + [
        name("timeresolved"), scalar(1.0)]),
    "spins_gradient_3d": call(True, spins_call + [name("GRADIENT"), ramp(4, 3, 7.0), name("position"), ramp(1, 3, 1e-3),
                                                  name("THREADS"), scalar(1.0)]),
    "spins_per_spin_everything": call(True, spins_call[:3] + [ramp(1, 5, 100.0), ramp(5, 1, 0.5), ramp(1, 5, 1e-3),
                                                              const(5, 3, 0.5), name("b1scale"), const(1, 5, 2.0)]),
    "spins_b1x_single": call(True, [array("single", 4, 1, 2, 1.0)] + spins_call[1:]),
    "spins_k_mismatch": call(True, spins_call[:4] + [ramp(2, 1, 1.0)] + spins_call[5:]),
    "spins_unknown_option": call(True, spins_call + [name("Thread"), scalar(1.0)]),
    "spins_dangling_option": call(True, spins_call + [name("Threads")]),
    "spins_special_values": call(True, [array("double", 3, 1, 1, values=(float("inf"), -0.0, float("nan"))),
                                        const(3, 1, 0.0), scalar(1e-3),
                                        array("double", 2, 1, 0, values=("nan", "inf")), scalar(0.0),
                                        scalar("inf"), start]),
    # The reverse call: W one row for every spin or one per spin (K = 3).
    "spins_adjoint": call(True, spins_call + [name("Adjoint"), const(1, 3, 1.0)], nlhs=2),
    "spins_adjoint_all_options": call(True, spins_call + [
        name("b1scale"), ramp(3, 1, 0.5), name("adjoint"), ramp(3, 3, 0.5), name("Gradient"), ramp(4, 2, 100.0),
        name("Position"), ramp(3, 2, 1e-3), name("TimeResolved"), logical(0.0), name("Threads"), scalar(2.0)], nlhs=2),
    "spins_adjoint_one_output": call(True, spins_call + [name("ADJOINT"), ramp(3, 3, -1.0), name("position"),
                                                         ramp(1, 3, 1e-3), name("GRADIENT"), ramp(4, 3, 7.0)]),
    "spins_adjoint_special_values": call(True, spins_call + [
        name("Adjoint"), array("double", 1, 3, 0, values=("nan", "inf", 0.0))], nlhs=2),
    "spins_adjoint_w_rows_disagree": call(True, spins_call + [name("Adjoint"), const(2, 3, 1.0)], nlhs=2),
    # Every input gives one spin: three rows of W disagree with K = 1.
    "spins_adjoint_w_rows_without_k": call(True, spins_call[:3] + [scalar(7.0)] + spins_call[4:] + [
        name("Adjoint"), const(3, 3, 1.0)], nlhs=2),
    "spins_adjoint_w_single": call(True, spins_call + [name("Adjoint"), array("single", 1, 3, 3, 1.0)], nlhs=2),
    "spins_adjoint_time_resolved": call(True, spins_call + [name("Adjoint"), const(1, 3, 1.0), name("TimeResolved"),
                                                            logical(1.0)], nlhs=2),
    "spins_two_outputs_without_adjoint": call(True, spins_call, nlhs=2),
    "spins_adjoint_misspelt": call(True, spins_call + [name("Adjoin"), const(1, 3, 1.0)], nlhs=2),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for seed, data in SEEDS.items():
        with open(os.path.join(out, seed), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
