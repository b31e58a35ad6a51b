#!/usr/bin/env python3
"""The gradient of a slice-design loss: sarvik.spins_vjp against the forward
sarvik.spins it differentiates, and against torch's autograd over the same
scheme in float64 (the tool a designer would otherwise use), side by side.

Problem: a Hann-windowed sinc under a constant slice gradient, spins across
twice the slice, T1 = 1 s, T2 = 80 ms, a loss on the transverse components.
Prints ns per spin-sample (best of several interleaved runs), the ratios,
and how far torch's gradient is from sarvik's. With --keys, prints
"key value" lines for bench/run.sh instead.

Usage: bench_vjp.py [--keys]   (sarvik importable; torch optional)
"""
import sys

import numpy as np

import sarvik
from timing import best_times

TP, T1, T2, G = 3e-3, 1.0, 0.08, 2.0e5


def problem(spins, samples):
    """bx, by, gradient (N, 1), positions (K, 1), cotangent (K, 3)."""
    t = 6.0 * (np.arange(samples) + 0.5) / samples - 3.0
    bx = 2000.0 * (0.5 + 0.5 * np.cos(np.pi * t / 3.0)) * np.sinc(t)
    position = np.linspace(-0.02, 0.02, spins)[:, None]
    cotangent = np.tile([0.3, -0.5, 0.0], (spins, 1))
    return bx, np.zeros(samples), np.full((samples, 1), G), position, cotangent


def torch_value_and_gradient(bx, by, gradient, position, cotangent):
    """The same RKF4 scheme in torch (float64, every operation over all
    spins at once), the loss sum(cotangent * m), and its gradient with
    respect to the pulse samples by autograd."""
    import torch

    bx = torch.tensor(bx, requires_grad=True)
    by = torch.tensor(by, requires_grad=True)
    g = torch.tensor(gradient[:, 0])
    p = torch.tensor(position[:, 0])
    a = torch.tensor(cotangent)
    n = bx.shape[0]
    dt, r1, r2 = TP / n, 1.0 / T1, 1.0 / T2
    mx = torch.zeros_like(p)
    my = torch.zeros_like(p)
    mz = torch.ones_like(p)

    def rate(sx, sy, sz, x, y, w):
        return (((sy * w - y * sz) - r2 * sx) * dt, ((x * sz - sx * w) - r2 * sy) * dt,
                ((y * sx - sy * x) + (1.0 - sz) * r1) * dt)

    for i in range(n):
        x, y, w = bx[i], by[i], g[i] * p
        m = (mx, my, mz)
        k1 = rate(*m, x, y, w)
        k2 = rate(*[k1[c] * 0.25 + m[c] for c in range(3)], x, y, w)
        k3 = rate(*[(9.0 * k2[c] + 3.0 * k1[c]) * 0.03125 + m[c] for c in range(3)], x, y, w)
        k4 = rate(*[((1932.0 * k1[c] - 7200.0 * k2[c]) + 7296.0 * k3[c]) / 2197.0 + m[c] for c in range(3)], x, y, w)
        k5 = rate(*[((((439.0 * k1[c]) / 216.0 + m[c]) - 8.0 * k2[c]) + (3680.0 * k3[c]) / 513.0)
                    - (845.0 * k4[c]) / 4104.0 for c in range(3)], x, y, w)
        mx, my, mz = [((((1408.0 * k3[c]) / 2565.0 + (25.0 * k1[c]) / 216.0) + (2197.0 * k4[c]) / 4104.0)
                       - k5[c] / 5.0) + m[c] for c in range(3)]
    loss = (a[:, 0] * mx + a[:, 1] * my + a[:, 2] * mz).sum()
    loss.backward()
    return bx.grad.numpy(), by.grad.numpy()


def main(argv):
    figures = {"vjp_level": sarvik.simd_level()}
    # Value and gradient against the forward call: K = 4096, N = 1000.
    bx, by, g, p, a = problem(4096, 1000)
    common = dict(gradient=g, position=p)
    forward = lambda: sarvik.spins(bx, by, TP, 0.0, T1, T2, [0, 0, 1], threads=1, **common)  # noqa: E731
    vjp1 = lambda: sarvik.spins_vjp(bx, by, TP, 0.0, T1, T2, [0, 0, 1], a, threads=1, **common)  # noqa: E731
    vjp2 = lambda: sarvik.spins_vjp(bx, by, TP, 0.0, T1, T2, [0, 0, 1], a, threads=2, **common)  # noqa: E731
    tf, tv1, tv2 = best_times([forward, vjp1, vjp2], rounds=5, target=0.2)
    per = 1e9 / (4096 * 1000)
    figures.update(vjp_forward_ns=tf * per, vjp_t1_ns=tv1 * per, vjp_t2_ns=tv2 * per, vjp_ratio=tv1 / tf,
                   vjp_thread_speedup=tv1 / tv2)

    # Against torch's autograd on one thread, at the number of spins a design
    # uses (torch's per-operation overhead would dominate a few hundred) and
    # fewer samples (its tape of every operation grows with them).
    try:
        import torch
    except ImportError:
        torch = None
    if torch is not None:
        torch.set_num_threads(1)
        k, n = 4096, 200
        bx, by, g, p, a = problem(k, n)
        # The gradients of B1X and B1Y on both sides.
        ours = lambda: sarvik.spins_vjp(bx, by, TP, 0.0, T1, T2, [0, 0, 1], a, threads=1,  # noqa: E731
                                        gradient=g, position=p, wrt=("b1x", "b1y"))
        theirs = lambda: torch_value_and_gradient(bx, by, g, p, a)  # noqa: E731
        to, tt = best_times([ours, theirs], rounds=3, target=0.5)
        gx = ours()[1]["b1x"]
        tx = theirs()[0]
        figures.update(torch_spins=k, torch_samples=n, torch_ns=tt * 1e9 / (k * n),
                       torch_sarvik_ns=to * 1e9 / (k * n), torch_ratio=tt / to,
                       torch_max_relative_difference=float(np.max(np.abs(tx - gx)) / np.max(np.abs(gx))))

    if "--keys" in argv:
        for key, value in figures.items():
            print(key, value if isinstance(value, str) else "%.6g" % value)
        return
    print("value and gradient, 4096 spins x 1000 samples, 1-D gradient (%s):" % figures["vjp_level"])
    print("  sarvik.spins (forward) %.2f ns/spin-sample; sarvik.spins_vjp %.2f on 1 thread (%.2fx the forward),"
          " %.2f on 2 threads (%.2fx faster)" % (figures["vjp_forward_ns"], figures["vjp_t1_ns"],
                                                 figures["vjp_ratio"], figures["vjp_t2_ns"],
                                                 figures["vjp_thread_speedup"]))
    if torch is None:
        print("torch is not installed: no comparison with autograd")
        return
    print("torch autograd, float64, 1 thread, %d spins x %d samples: %.0f ns/spin-sample; sarvik.spins_vjp %.2f:"
          " %.0fx faster; largest difference of the B1X gradients %.1e of their largest"
          % (figures["torch_spins"], figures["torch_samples"], figures["torch_ns"], figures["torch_sarvik_ns"],
             figures["torch_ratio"],
             figures["torch_max_relative_difference"]))


if __name__ == "__main__":
    main(sys.argv)
