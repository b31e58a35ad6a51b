#!/usr/bin/env python3
"""The pTx safety measures at design size: SAR of V = 1000 VOPs of C = 16
channels over N = 10^4 samples, alone and with its gradient, each channel's
power and peak, in sarvik.ptx and (when octave-cli is installed) in
sarvik_sar, sarvik_power and sarvik_peak. Prints milliseconds per call (best
of several interleaved runs); the SAR figures include checking every Q
matrix (one eigenvalue problem each), shown apart as "checks only".

Then SAR with and without a VopSet (the matrices checked once, before the
calls) at the sizes of a design: the synthetic head's 721 VOPs of C = 8
channels and 1000 VOPs of C = 64, both over N = 1000 samples.

Usage: build/test-python/bin/python3 bench_ptx.py   (sarvik importable; run from anywhere;
OPENBLAS_NUM_THREADS=1 for steady figures on a shared machine, as docs/ptx.md's)
"""
import shutil
import subprocess
from pathlib import Path

import numpy as np

from sarvik import ptx
from timing import best_times

N, C, V = 10_000, 16, 1000
ROOT = Path(__file__).resolve().parents[2]


def problem():
    rng = np.random.default_rng(0)
    x, y = rng.normal(size=(N, C)), rng.normal(size=(N, C))
    a = rng.normal(size=(V, C, C)) + 1j * rng.normal(size=(V, C, C))
    return x, y, a @ np.conj(np.swapaxes(a, 1, 2)) / C, np.ones(V), np.ones(C)


SET_N, SET_SIZES = 1000, ((8, 721), (64, 1000))


def set_problem(c, v):
    rng = np.random.default_rng(1)
    x, y = rng.normal(size=(SET_N, c)), rng.normal(size=(SET_N, c))
    a = rng.normal(size=(v, c, 2)) + 1j * rng.normal(size=(v, c, 2))  # low rank, as VOPs are
    return x, y, a @ np.conj(np.swapaxes(a, 1, 2)) + 1e-3 * np.eye(c)


def main():
    x, y, q, w, wc = problem()
    calls = [
        ("SAR, %d VOPs" % V, lambda: ptx.sar(x, y, 2e-3, 0.02, q)),
        ("SAR and its gradient", lambda: ptx.sar(x, y, 2e-3, 0.02, q, weights=w)),
        ("checks only (Q matrices)", lambda: ptx._q_matrices(q, C)),
        ("power and its gradient", lambda: ptx.power(x, y, 2e-3, 0.02, weights=wc)),
        ("peak and its gradient", lambda: ptx.peak(x, y, weights=wc)),
        ("smooth peak (p = 20) and its gradient", lambda: ptx.peak(x, y, weights=wc, smooth=20.0)),
    ]
    times = best_times([f for _, f in calls], rounds=5, target=0.3)
    print("N = %d samples, C = %d channels, V = %d VOPs: ms per call" % (N, C, V))
    print("%-40s %10s" % ("", "Python"))
    for (name, _), seconds in zip(calls, times):
        print("%-40s %10.2f" % (name, seconds * 1e3))
    print("\nSAR over N = %d samples, ms per call: q checked in every call, and a VopSet checked once" % SET_N)
    print("%-40s %10s %10s %10s" % ("", "q", "VopSet", "the check"))
    for c, v in SET_SIZES:
        x, y, q = set_problem(c, v)
        vops = ptx.VopSet(q)
        times = best_times([lambda: ptx.sar(x, y, 2e-3, 0.02, q), lambda: ptx.sar(x, y, 2e-3, 0.02, vops),
                            lambda: ptx.VopSet(q)], rounds=5, target=0.3)
        print("%-40s %10.2f %10.2f %10.2f" % ("V = %d VOPs, C = %d channels" % (v, c), *(t * 1e3 for t in times)))
    octave = shutil.which("octave-cli")
    if octave is None:
        print("octave-cli not found: no Octave figures")
        return
    script = "addpath('%s'); addpath('%s'); bench_ptx(%d, %d, %d);" % (
        ROOT / "matlab" / "toolbox", ROOT / "bench" / "octave", N, C, V)
    run = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval", script],
                         capture_output=True, text=True, timeout=600)
    print(run.stdout, end="")
    if run.returncode != 0:
        print(run.stderr)


if __name__ == "__main__":
    main()
