#!/usr/bin/env python3
"""The kept forward pass against the calls it saves, side by side in one run:
sarvik.spins_forward's vjp against the forward sarvik.spins, the fused
sarvik.spins_vjp, and sarvik.torch.spins's gradient through the kept pass
against today's path (forward, then the fused pass in backward: the path
sarvik.torch takes when keeping would not fit). One thread, K = 4096 spins,
N = 1000 samples, a 1-D gradient (the slice problem of bench_vjp.py).

Memory: each kept value's bytes (f.nbytes: checkpoints, final vectors, the
inputs' copies), and the peak resident memory that spins_vjp and
spins_forward plus one vjp add to a fresh process, each measured in a
process of its own, at N = 1000 and at N = 20000 (a pulse long enough for
checkpoints every ~sqrt(N) steps).

Usage: build/test-python/bin/python3 python/bench/bench_kept_forward.py [--keys]
       (with the built package on PYTHONPATH; torch optional)
"""
import os
import subprocess
import sys


import sarvik
from bench_vjp import T1, T2, TP, problem
from timing import best_times

K, N = 4096, 1000
LONG = 20000

# Run in a fresh process: the peak resident memory a call adds (kB), from
# the process's high-water mark reset just before it (Linux's clear_refs).
_PEAK = r"""
import sys
import numpy as np, sarvik
sys.path.insert(0, %(here)r)
from bench_vjp import problem, TP, T1, T2


def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))


bx, by, g, p, a = problem(%(k)d, %(n)d)
args = (bx, by, TP, 0.0, T1, T2, [0, 0, 1])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
if %(kept)r:
    f = sarvik.spins_forward(*args, gradient=g, position=p, threads=1)
    f.vjp(a)
    print(before, status("VmHWM"), f.nbytes)
else:
    sarvik.spins_vjp(*args, a, gradient=g, position=p, threads=1)
    print(before, status("VmHWM"), 0)
"""


def peak_kb(k, n, kept):
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", _PEAK % dict(here=here, k=k, n=n, kept=kept)], check=True,
                         capture_output=True, text=True).stdout.split()
    before, after, nbytes = (int(v) for v in out)
    return after - before, nbytes


def main(argv):
    figures = {"kept_level": sarvik.simd_level()}
    bx, by, g, p, a = problem(K, N)
    args = (bx, by, TP, 0.0, T1, T2, [0, 0, 1])
    common = dict(gradient=g, position=p, threads=1)
    kept = sarvik.spins_forward(*args, **common)
    forward = lambda: sarvik.spins(*args, **common)  # noqa: E731
    keep = lambda: sarvik.spins_forward(*args, **common)  # noqa: E731
    fused = lambda: sarvik.spins_vjp(*args, a, **common)  # noqa: E731
    vjp = lambda: kept.vjp(a)  # noqa: E731
    tf, tk, tv, tr = best_times([forward, keep, fused, vjp], rounds=5, target=0.2)
    per = 1e9 / (K * N)
    figures.update(kept_forward_ns=tf * per, kept_keep_ns=tk * per, kept_fused_ns=tv * per, kept_vjp_ns=tr * per,
                   kept_vjp_ratio=tr / tf, kept_keep_ratio=tk / tf, kept_fused_ratio=tv / tf)
    # A long pulse, whose fused pass keeps checkpoints and so runs the forward once more.
    lk, ln = 512, LONG
    bx, by, g, p, a = problem(lk, ln)
    largs = (bx, by, TP, 0.0, T1, T2, [0, 0, 1])
    lkept = sarvik.spins_forward(*largs, gradient=g, position=p, threads=1)
    lf, lv, lr = best_times([lambda: sarvik.spins(*largs, gradient=g, position=p, threads=1),
                             lambda: sarvik.spins_vjp(*largs, a, gradient=g, position=p, threads=1),
                             lambda: lkept.vjp(a)], rounds=3, target=0.3)
    figures.update(kept_long_spins=lk, kept_long_samples=ln, kept_long_fused_ratio=lv / lf,
                   kept_long_vjp_ratio=lr / lf)
    bx, by, g, p, a = problem(K, N)

    try:
        import torch
        import sarvik.torch as sarvik_torch
    except ImportError:
        torch = None
    if torch is not None:
        torch.set_num_threads(1)
        tbx = torch.tensor(bx, requires_grad=True)
        tby, tg, tp_, ta = (torch.tensor(v) for v in (by, g, p, a))

        def gradient():
            tbx.grad = None
            m = sarvik_torch.spins(tbx, tby, TP, 0.0, T1, T2, [0, 0, 1], gradient=tg, position=tp_, threads=1)
            m.backward(ta)
            return tbx.grad

        def refuse(*_, **__):
            raise MemoryError("today's path")

        local = sarvik._core.spins_forward

        def today():
            sarvik._core.spins_forward = refuse  # sarvik.torch falls back to spins, then spins_vjp
            try:
                return gradient()
            finally:
                sarvik._core.spins_forward = local

        assert torch.equal(gradient(), today())
        tn, to = best_times([gradient, today], rounds=5, target=0.3)
        figures.update(kept_torch_ns=tn * per, kept_torch_today_ns=to * per, kept_torch_speedup=to / tn)

    for n in (N, LONG):
        fused_kb, _ = peak_kb(K, n, False)
        kept_kb, nbytes = peak_kb(K, n, True)
        figures.update({"kept_n%d_value_bytes" % n: nbytes, "kept_n%d_peak_kb" % n: kept_kb,
                        "kept_n%d_fused_peak_kb" % n: fused_kb})

    if "--keys" in argv:
        for key, value in figures.items():
            print(key, value if isinstance(value, str) else "%.6g" % value)
        return
    print("kept forward, %d spins x %d samples, 1-D gradient, one thread (%s):" % (K, N, figures["kept_level"]))
    print("  sarvik.spins %.2f ns/spin-sample; spins_forward %.2f (%.2fx); spins_vjp %.2f (%.2fx); f.vjp %.2f "
          "(%.2fx the forward)" % (figures["kept_forward_ns"], figures["kept_keep_ns"], figures["kept_keep_ratio"],
                                   figures["kept_fused_ns"], figures["kept_fused_ratio"], figures["kept_vjp_ns"],
                                   figures["kept_vjp_ratio"]))
    if torch is not None:
        print("  sarvik.torch.spins value and gradient: %.2f ns/spin-sample through the kept pass, %.2f today's "
              "(forward twice): %.2fx faster" % (figures["kept_torch_ns"], figures["kept_torch_today_ns"],
                                                 figures["kept_torch_speedup"]))
    print("  %d spins x %d samples: spins_vjp %.2fx the forward, f.vjp %.2fx"
          % (figures["kept_long_spins"], figures["kept_long_samples"], figures["kept_long_fused_ratio"],
             figures["kept_long_vjp_ratio"]))
    for n in (N, LONG):
        print("  N = %d: kept value %.1f kB (f.nbytes); peak added: spins_forward + vjp %d kB, spins_vjp %d kB"
              % (n, figures["kept_n%d_value_bytes" % n] / 1e3, figures["kept_n%d_peak_kb" % n],
                 figures["kept_n%d_fused_peak_kb" % n]))


if __name__ == "__main__":
    main(sys.argv[1:])
