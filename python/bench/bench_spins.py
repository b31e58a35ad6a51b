#!/usr/bin/env python3
"""sarvik.spins on a whole off-resonance profile (401 offsets x 500-sample
Hann sinc), on 1 and 2 threads, against the same scheme vectorised over the
spins in NumPy, as a Python user would write it without sarvik.

Prints ns per spin-sample (best of several runs, interleaved so that load
from elsewhere falls on all alike) and whether every variant gave the same
bits. With --keys, prints "key value" lines for bench/run.sh instead.

Usage: bench_spins.py [--keys]   (with the sarvik module importable)
"""
import sys

import numpy as np

import sarvik
from timing import best_times

SPINS, SAMPLES, TP, T1, T2 = 401, 500, 2e-3, 1.0, 0.1


def sinc_pulse():
    """A 90-degree Hann-windowed sinc, time-bandwidth product 4, rad/s."""
    dt = TP / SAMPLES
    t = (np.arange(SAMPLES) + 0.5) * dt - TP / 2
    shape = np.sinc(4 * t / TP) * (0.5 + 0.5 * np.cos(2 * np.pi * t / TP))
    return shape * (np.pi / 2) / (shape.sum() * dt), np.zeros(SAMPLES)


def numpy_spins(bx, by, tp, w, t1, t2, m0):
    """The same fourth-order step as sarvik, each operation on all spins at
    once and in the same grouping, so the bits match (NumPy rounds every
    operation on its own and fuses none)."""
    n = len(bx)
    dt = tp / n
    r1 = 1.0 / t1
    r2 = 1.0 / t2
    w = np.asarray(w, dtype=np.float64)
    m = np.tile(np.asarray(m0, dtype=np.float64)[:, None], (1, w.size))

    def rate(s, x, y):
        sx, sy, sz = s
        return np.array([((sy * w - y * sz) - r2 * sx) * dt,
                         ((x * sz - sx * w) - r2 * sy) * dt,
                         ((y * sx - sy * x) + (1.0 - sz) * r1) * dt])

    for i in range(n):
        x, y = bx[i], by[i]
        k1 = rate(m, x, y)
        k2 = rate(k1 * 0.25 + m, x, y)
        k3 = rate((9.0 * k2 + 3.0 * k1) * 0.03125 + m, x, y)
        k4 = rate(((1932.0 * k1 - 7200.0 * k2) + 7296.0 * k3) / 2197.0 + m, x, y)
        k5 = rate(((((439.0 * k1) / 216.0 + m) - 8.0 * k2) + (3680.0 * k3) / 513.0) - (845.0 * k4) / 4104.0, x, y)
        m = ((((1408.0 * k3) / 2565.0 + (25.0 * k1) / 216.0) + (2197.0 * k4) / 4104.0) - k5 / 5.0) + m
    return m.T


def main(argv):
    bx, by = sinc_pulse()
    w = 2 * np.pi * np.linspace(-5000, 5000, SPINS)
    args = (bx, by, TP, w, T1, T2, [0.0, 0.0, 1.0])
    one = lambda: sarvik.spins(*args, threads=1)  # noqa: E731
    two = lambda: sarvik.spins(*args, threads=2)  # noqa: E731
    vectorised = lambda: numpy_spins(*args)  # noqa: E731
    results = [f() for f in (one, two, vectorised)]
    identical = all(np.array_equal(results[0].view(np.uint64), r.view(np.uint64)) for r in results[1:])
    t1, t2, tn = best_times([one, two, vectorised])
    per = 1e9 / (SPINS * SAMPLES)
    figures = dict(python_spins_level=sarvik.simd_level(), python_spins_t1_ns=t1 * per, python_spins_t2_ns=t2 * per,
                   python_numpy_ns=tn * per, python_numpy_ratio=tn / t1, python_identical=int(identical))
    if "--keys" in argv:
        for key, value in figures.items():
            print(key, value if isinstance(value, str) else "%.6g" % value)
        return
    print("sarvik.spins, %d offsets x %d samples (%s): 1 thread %.2f ns/spin-sample, 2 threads %.2f ns/spin-sample"
          % (SPINS, SAMPLES, figures["python_spins_level"], t1 * per, t2 * per))
    print("NumPy, the same scheme vectorised over the spins: %.1f ns/spin-sample, %.0fx slower than sarvik.spins"
          " on 1 thread; bits identical: %s" % (tn * per, tn / t1, "yes" if identical else "NO"))


if __name__ == "__main__":
    main(sys.argv)
