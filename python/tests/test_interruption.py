"""Ctrl-C during a long sarvik.spins call, and the call's progress bar."""
import hashlib
import re
import signal
import subprocess
import sys
import textwrap
import time
import types

import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits

# A call of many seconds on its own (2 million spins x 2000 samples), which
# the signal must cut short; then a small call, which must work as before.
CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import sarvik

    threads, progress = int(sys.argv[1]), sys.argv[2] == "True"
    n, k = 2000, 2_000_000
    b1 = np.full(n, 1000.0)
    offsets = np.linspace(-1e4, 1e4, k)
    try:
        print("ready", flush=True)
        m = sarvik.spins(b1, np.zeros(n), 1e-3, offsets, 1.0, 0.1, [0, 0, 1], threads=threads, progress=progress)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted at %.6f" % time.monotonic(), flush=True)
        print("result kept" if "m" in globals() else "no result", flush=True)
        again = sarvik.spins(b1[:10], np.zeros(10), 1e-3, offsets[:5], 1.0, 0.1, [0, 0, 1])
        print("next call", again.shape, flush=True)
""")


@pytest.mark.parametrize("threads, progress", [(1, False), (2, True)])
def test_ctrl_c_interrupts_a_long_call_within_a_second(threads, progress):
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(threads), str(progress)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    lines = out.splitlines()
    assert lines and lines[0].startswith("interrupted at "), (out, err)
    latency = float(lines[0].split()[-1]) - sent
    print("KeyboardInterrupt %.3f s after SIGINT (%d threads, progress=%s)" % (latency, threads, progress))
    assert latency < 1.0, "KeyboardInterrupt arrived %.3f s after SIGINT" % latency
    assert lines[1:] == ["no result", "next call (5, 3)"], (out, err)
    if progress:
        assert "sarvik.spins" in err, err


# A few spins through a pulse of 10^7 samples: one block of spins per thread
# (128 spins: 16 vectors of the widest kernel), several seconds per block,
# which the signal must cut short within the block.
# After the interrupt, a smaller call of several sample chunks prints the
# bits of its results, for the parent to compare with its own.
LONG_PULSE_CALL = textwrap.dedent("""
    def arguments(n, k):
        t = np.arange(n) / n
        return (1000.0 * np.sin(7 * t) + 300.0, 400.0 * np.cos(3 * t), 1e-3 * n / 2000,
                np.linspace(-1e4, 1e4, k), 1.0, 0.1, [0, 0, 1])

    def call(args):
        if function == "spins":
            return [sarvik.spins(*args, threads=threads)]
        m, grads = sarvik.spins_vjp(*args, [0.5, -0.25, 1.0], threads=threads)
        return [m] + [grads[name] for name in sorted(grads)]

    def digest(arrays):
        return hashlib.sha256(b"".join(np.ascontiguousarray(a).tobytes() for a in arrays)).hexdigest()
""")
LONG_PULSE_CHILD = textwrap.dedent("""
    import hashlib, sys, time
    import numpy as np
    import sarvik

    function, threads = sys.argv[1], int(sys.argv[2])
""") + LONG_PULSE_CALL + textwrap.dedent("""
    args = arguments(10_000_000, 128)
    try:
        print("ready", flush=True)
        call(args)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted at %.6f" % time.monotonic(), flush=True)
        print("bits", digest(call(arguments(20_000, 3))), flush=True)
""")


@pytest.mark.parametrize("function", ["spins", "spins_vjp"])
@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_interrupts_a_few_spins_through_a_long_pulse(function, threads):
    child = subprocess.Popen([sys.executable, "-c", LONG_PULSE_CHILD, function, str(threads)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    lines = out.splitlines()
    assert lines and lines[0].startswith("interrupted at "), (out, err)
    latency = float(lines[0].split()[-1]) - sent
    print("KeyboardInterrupt %.3f s after SIGINT (%s, N = 10^7, K = 128, %d threads)" % (latency, function, threads))
    # Some 0.05 to 0.1 s on an idle machine; the bound leaves room for a loaded one.
    assert latency < 0.5, "KeyboardInterrupt arrived %.3f s after SIGINT" % latency
    # The interrupted call left nothing behind: a complete call after it has
    # the bits of the same call in a process never interrupted.
    scope = dict(np=np, sarvik=sarvik, hashlib=hashlib, function=function, threads=threads)
    exec(LONG_PULSE_CALL, scope)
    assert lines[1:] == ["bits " + scope["digest"](scope["call"](scope["arguments"](20_000, 3)))], (out, err)

# Calls of little K * N whose work is in their channels, their substeps,
# their reverse sweep or the pulse's sums over spins, each some 0.4 to 1 s
# on AVX-512 (their pulses zero-stride views, read where they are):
# (function, N, C, K, wrt, substeps).
HEAVY_SHAPES = [
    ("spins", 4_000_000, 64, 1, None, 1),
    ("spins", 40_000, 1, 8, None, 100),
    ("spins_vjp", 4_000_000, 8, 1, "t1", 1),
    ("spins_vjp", 500_000, 64, 8, "t1", 1),
    # Nine spins: two groups of eight, whose sums of the pulse's samples are
    # kept (one spin's values are written straight, in some 0.1 s).
    ("spins_vjp", 100_000, 64, 9, "b1x", 1),
]
# Each call in turn, a SIGINT sent from a thread 0.1 s after it starts;
# prints how long the KeyboardInterrupt took, or that the call finished first.
HEAVY_CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import sarvik

    def call(function, n, c, k, wrt, substeps):
        row = np.exp(1j * np.arange(c))
        args = (np.broadcast_to(300.0 * row.real, (n, c)), np.broadcast_to(300.0 * row.imag, (n, c)), 1e-3 * n / 1000,
                np.linspace(-100.0, 100.0, k), 1.0, 0.1, [0, 0, 1])
        transmit = np.broadcast_to(row.conj(), (k, c))
        if function == "spins":
            return sarvik.spins(*args, transmit=transmit, substeps=substeps)
        return sarvik.spins_vjp(*args, [0, 1, 0], transmit=transmit, wrt=wrt, substeps=substeps)

    def interrupt(sent):
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    for shape in eval(sys.argv[1]):
        sent = []
        timer = threading.Timer(0.1, interrupt, (sent,))
        try:
            timer.start()
            call(*shape)
            timer.cancel()
            print(shape, "finished before the signal", flush=True)
        except KeyboardInterrupt:
            print(shape, "interrupted after %.6f" % (time.monotonic() - sent[0]), flush=True)
        timer.join()
""")


def test_ctrl_c_interrupts_calls_whose_work_is_in_channels_sweeps_and_sums():
    """Calls of few spin-samples but much work per sample ran on the calling
    thread, where a signal waited for their end (half a second and more):
    their work counts its channels, substeps, reverse sweep and sums, so
    each is watched, and stops within 0.2 s of Ctrl-C."""
    run = subprocess.run([sys.executable, "-c", HEAVY_CHILD, repr(HEAVY_SHAPES)], capture_output=True, text=True,
                         timeout=120)
    lines = run.stdout.splitlines()
    assert run.returncode == 0 and len(lines) == len(HEAVY_SHAPES), (run.stdout, run.stderr)
    for shape, line in zip(HEAVY_SHAPES, lines):
        print(line)
        assert line.startswith(repr(shape) + " interrupted after "), line
        latency = float(line.split()[-1])
        assert latency < 0.2, "%r: KeyboardInterrupt arrived %.3f s after SIGINT" % (shape, latency)


def long_enough():
    """A call of some 0.05 to 0.5 s: long enough for the bar to move in steps."""
    n, k = 500, 60_000
    return dict(b1x=np.full(n, 1500.0), b1y=np.zeros(n), tp=1e-3, offset=np.linspace(-2e4, 2e4, k), t1=1.0,
                t2=0.1, m0=[0, 0, 1])


class RecordingBar:
    """Stands in for tqdm.tqdm and records how it is driven."""

    made = []

    def __init__(self, total, **options):
        self.total, self.options, self.updates, self.closed = total, options, [], 0
        RecordingBar.made.append(self)

    def update(self, n):
        self.updates.append(n)

    def close(self):
        self.closed += 1


def test_progress_drives_tqdm_up_to_the_spin_count(monkeypatch):
    RecordingBar.made = []
    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=RecordingBar))
    args = long_enough()
    shown = sarvik.spins(**args, progress=True)
    assert_same_bits(shown, sarvik.spins(**args), "with and without progress")
    [bar] = RecordingBar.made
    k = len(args["offset"])
    assert bar.total == k and bar.options.get("unit") == "spin"
    assert all(step > 0 for step in bar.updates) and sum(bar.updates) == k, bar.updates
    assert bar.closed == 1



def test_progress_moves_within_a_block_of_few_spins_through_a_long_pulse(monkeypatch):
    """16 spins (one block) through a pulse long enough for the call to take
    some 0.6 s however fast this build runs: the bar moves while the block
    runs and ends at the spin count, with the bits of the call without a bar."""
    RecordingBar.made = []
    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=RecordingBar))
    k = 16

    def pulse_args(n):
        t = np.arange(n) / n
        return dict(b1x=1000.0 * np.sin(7 * t), b1y=np.zeros(n), tp=0.5 * n / 1_000_000,
                    offset=np.linspace(-1e3, 1e3, k), t1=1.0, t2=0.1, m0=[0, 0, 1], threads=1)

    trial = 20_000
    started = time.perf_counter()
    sarvik.spins(**pulse_args(trial))
    per_sample = (time.perf_counter() - started) / trial
    n = int(min(max(0.6 / per_sample, 1_000_000), 20_000_000))
    for function in ("spins", "spins_vjp"):
        args = pulse_args(n)
        if function == "spins":
            assert_same_bits(sarvik.spins(**args, progress=True), sarvik.spins(**args), "with and without progress")
        else:
            m, _ = sarvik.spins_vjp(**args, cotangent=[0, 0, 1], progress=True)
            assert_same_bits(m, sarvik.spins(**args), "spins_vjp with progress")
        bar = RecordingBar.made[-1]
        assert bar.total == k and bar.closed == 1
        assert all(step > 0 for step in bar.updates) and sum(bar.updates) == k, bar.updates
        assert len(bar.updates) >= 3, bar.updates


def test_progress_with_tqdm_writes_its_bar_to_stderr(capsys):
    pytest.importorskip("tqdm")
    args = long_enough()
    sarvik.spins(**args, progress=True)
    err = capsys.readouterr().err
    k = len(args["offset"])
    assert "sarvik.spins: 100%" in err and "%d/%d" % (k, k) in err, err


def test_progress_without_tqdm_is_a_text_bar_on_stderr(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm raises ImportError
    args = long_enough()
    k = len(args["offset"])
    assert_same_bits(sarvik.spins(**args, progress=True), sarvik.spins(**args), "text bar")
    err = capsys.readouterr().err
    assert err.startswith("\rsarvik.spins: [%s]   0%% 0/%d spins" % ("-" * 30, k)), err
    assert err.endswith("\rsarvik.spins: [%s] 100%% %d/%d spins\n" % ("#" * 30, k, k)), err
    percents = [int(p) for p in re.findall(r"\] +(\d+)%", err)]
    assert percents == sorted(percents), err
    # A short call shows its bar too.
    sarvik.spins(np.ones(4), np.zeros(4), 1e-3, np.zeros(5), 1.0, 0.1, [0, 0, 1], progress=True)
    assert capsys.readouterr().err.endswith("] 100% 5/5 spins\n")


@pytest.mark.parametrize("name", ["spins", "spins_vjp"])
def test_each_bar_is_labelled_by_its_call(monkeypatch, capsys, name):
    RecordingBar.made = []
    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=RecordingBar))
    args = dict(b1x=np.ones(4), b1y=np.zeros(4), tp=1e-3, offset=np.zeros(5), t1=1.0, t2=0.1, m0=[0, 0, 1])
    if name == "spins_vjp":
        args["cotangent"] = [0, 1, 0]
    getattr(sarvik, name)(**args, progress=True)
    [bar] = RecordingBar.made
    assert bar.options.get("desc") == "sarvik." + name
    monkeypatch.setitem(sys.modules, "tqdm", None)  # the text bar
    getattr(sarvik, name)(**args, progress=True)
    assert capsys.readouterr().err.startswith("\rsarvik.%s: [" % name)


def test_no_progress_writes_nothing(capfd):
    sarvik.spins(**long_enough())
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("value", [1, None, "yes", np.array([True])])
def test_progress_must_be_a_bool(value):
    with pytest.raises(TypeError, match=r"^progress must be True or False, not \w+\.$"):
        sarvik.spins(np.ones(4), np.zeros(4), 1e-3, np.zeros(5), 1.0, 0.1, [0, 0, 1], progress=value)
