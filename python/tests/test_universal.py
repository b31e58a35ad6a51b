"""Universal pTx design (sarvik.universal): its gradients against central differences, and the
designed pulse the same bits on one process, a LocalCluster of processes, and dask-scheduler
plus dask-worker processes started as a user starts them, also when a worker is killed mid-design.
Run by the tests' Python (build/test-python/bin/python3), as ctest's python.universal."""
import contextlib
import json
import os
import signal
import subprocess
import sys
import time

import distributed
import numpy as np
import pytest

from conftest import assert_same_bits
from sarvik import universal
from sarvik.design import KTPoints



# Tiny heads (25 mm grid: about 80 spins each) and a short pulse: the cluster runs take seconds.
LAYOUT = KTPoints(8, subpulses=3, rf_samples=20, blip_samples=12, dt=10e-6)
SOURCES = universal.synthetic_sources(3, seed=7, grid_mm=25.0)
ITERATIONS = 15


def one_process_design(**kw):
    return universal.design(SOURCES, LAYOUT, max_iterations=ITERATIONS, threads=1, **kw)


@pytest.fixture(scope="module")
def reference():
    return one_process_design()


# -- gradients ----------------------------------------------------------------------------

@pytest.mark.parametrize("objective", ["mean", "worst"])
def test_objective_and_constraint_gradients_match_central_differences(objective):
    """Every row the optimiser sees (the objective, each head's SAR bounds, each peak, and for the
    worst case each head's epigraph row) against central differences at a random pulse."""
    settings = universal._settings(LAYOUT, universal.Limits(), 1.5, 0.05, np.pi / 2, 300.0, 1)
    heads = universal._heads(SOURCES[:2], settings, None)
    problem = universal._Problem(heads, settings, objective, None)
    rng = np.random.default_rng(3)
    w = 2.0 * (rng.standard_normal((3, 8)) + 1j * rng.standard_normal((3, 8)))
    x = LAYOUT.pack(w, rng.uniform(-10, 10, size=(2, 3)))
    z = x if objective == "mean" else np.append(x, 0.7)
    gradient, jacobian = problem.loss_gradient(z), problem.constraint_jacobian(z)
    h = 1e-6 * np.maximum(1.0, np.abs(z))
    for i in rng.choice(len(z), size=12, replace=False).tolist() + [len(z) - 1]:
        up, down = z.copy(), z.copy()
        up[i] += h[i]
        down[i] -= h[i]
        d_loss = (problem.loss(up) - problem.loss(down)) / (2 * h[i])
        d_rows = (problem.constraints(up) - problem.constraints(down)) / (2 * h[i])
        scale = max(1e-3, abs(d_loss))
        assert abs(gradient[i] - d_loss) <= 1e-5 * scale, (i, gradient[i], d_loss)
        np.testing.assert_allclose(jacobian[:, i], d_rows, rtol=1e-5, atol=1e-6 * np.abs(jacobian).max(),
                                   err_msg="column %d" % i)
    heads.close()


def test_the_design_lowers_every_head_loss_and_keeps_its_limits(reference):
    """The design from the CP start flattens the flip angle on every training head and keeps
    each head's SAR and the peaks within their limits (recomputed by evaluate)."""
    d = reference
    start = universal.evaluate(SOURCES, LAYOUT, d.x_start)
    end = universal.evaluate(SOURCES, LAYOUT, d.x)
    assert np.allclose(end.nrmse, d.nrmse, rtol=1e-12)
    assert all(e < 0.8 * s for e, s in zip(end.nrmse, start.nrmse)), (start.nrmse, end.nrmse)
    lim = universal.Limits()
    assert max(end.global_sar) <= lim.global_sar and max(s.max() for s in end.local_sar) <= lim.local_sar
    assert end.peaks.max() <= lim.peak   # an SLSQP iterate may pass the 1% margin a little
    assert d.evaluations >= d.iterations and len(d.names) == 3 and d.names[0] == "synthetic head 7"


def test_a_head_from_its_file_is_the_head_from_its_seed(tmp_path):
    """A FileSource of the maps a synthetic head writes (with its B0 map) evaluates a pulse to the
    same bits as its SyntheticSource: either may stand for a head on a worker."""
    source = universal.synthetic_sources(1, seed=11, grid_mm=25.0)[0]
    maps = source.load()
    path = tmp_path / "head.npz"
    np.savez(path, b1=maps.sensitivities, positions=maps.positions, vops=np.array(maps.vops.matrices),
             q_global=maps.q_global, b0_hz=maps.offset / (2 * np.pi))
    x = LAYOUT.pack(np.full((3, 8), 1.5 + 0.5j), np.full((2, 3), 4.0))
    a = universal.evaluate([source], LAYOUT, x)
    b = universal.evaluate([universal.FileSource(str(path))], LAYOUT, x)
    assert_same_bits(b.flips[0], a.flips[0], "flips")
    assert_same_bits(b.local_sar[0], a.local_sar[0], "VOP SAR")
    np.savez(tmp_path / "bad.npz", b1=maps.sensitivities, positions=maps.positions)
    with pytest.raises(ValueError, match=r"bad\.npz: .*needs b1, positions, vops and q_global; vops, q_global"):
        universal.evaluate([universal.FileSource(str(tmp_path / "bad.npz"))], LAYOUT, x)


def _head_formats():
    """The file formats this Python writes: NumPy always, NIfTI with nibabel, v7.3 with h5py."""
    import importlib.util
    formats = [("npz", "head.npz")]
    if importlib.util.find_spec("nibabel"):
        formats.append(("nifti", "nifti"))
    if importlib.util.find_spec("h5py"):
        formats.append(("mat73", "head.mat"))
    return formats


@pytest.mark.parametrize("fmt, name", _head_formats())
def test_a_library_head_remade_from_its_files_is_the_head_from_its_seed(tmp_path, fmt, name):
    """ptx_maps' library head through its files (NIfTI, MATLAB v7.3, NumPy) and back, as a worker
    would remake it from its source, evaluates a pulse to the bits of the head from its seed."""
    from sarvik import ptx_maps

    x = LAYOUT.pack(np.full((3, 8), 1.5 + 0.5j), np.full((2, 3), 4.0))
    seeded = universal.LibrarySource(3, 1, grid_mm=25.0, shim=False)   # the files hold the B0 as drawn
    paths = ptx_maps.save_head(ptx_maps.library_head(3, 1, 25.0), str(tmp_path / name), format=fmt)
    loaded = ptx_maps.load_head(**paths)
    a = universal.evaluate([seeded], LAYOUT, x)
    b = universal.evaluate([universal.HeadSource(loaded.source)], LAYOUT, x)
    assert_same_bits(b.flips[0], a.flips[0], "flips")
    assert_same_bits(b.local_sar[0], a.local_sar[0], "VOP SAR")
    assert b.global_sar[0] == a.global_sar[0] and a.names == ["library head 1 of seed 3"]


def test_the_shim_takes_out_every_harmonic_up_to_second_order_and_leaves_the_rest():
    """A B0 of the nine harmonics (by hand: constant, x, y, z, xy, xz, yz, x^2 - y^2, 2z^2 - x^2 - y^2)
    shims to zero; a bump beside it is left, less its own fit, with the residual orthogonal to
    every harmonic."""
    rng = np.random.default_rng(5)
    p = rng.uniform(-0.1, 0.1, size=(500, 3))
    x, y, z = (p / 0.1).T
    harmonics = (12 - 30 * x + 8 * y + 20 * z + 5 * x * y - 7 * x * z + 3 * y * z + 9 * (x * x - y * y)
                 + 4 * (2 * z * z - x * x - y * y))
    assert np.abs(universal.shim_residual(p, harmonics)).max() < 1e-10
    bump = 100 * np.exp(-0.5 * np.sum((p - [0, 0.08, -0.03]) ** 2, axis=1) / 0.02 ** 2)
    left = universal.shim_residual(p, harmonics + bump)
    np.testing.assert_allclose(left, universal.shim_residual(p, bump), atol=1e-9)
    assert 0.5 * bump.std() < left.std() < bump.std()
    for term in (np.ones_like(x), x, 2 * z * z - x * x - y * y):
        assert abs(term @ left) < 1e-8 * np.abs(left).sum()


@pytest.mark.parametrize("call, error, match", [
    (lambda: universal.design(SOURCES, LAYOUT, objective="median"), ValueError, "objective must be one of"),
    (lambda: universal.design(SOURCES, LAYOUT, max_iterations=0), ValueError, "max_iterations"),
    (lambda: universal.design([], LAYOUT), ValueError, "sources must name at least one head"),
    (lambda: universal.design([3], LAYOUT), TypeError, r"sources\[0\] must be a head source"),
    (lambda: universal.design(SOURCES, "kt"), TypeError, "layout must be a sarvik.design.KTPoints"),
    (lambda: universal.design(SOURCES, LAYOUT, x0=np.zeros(5)), ValueError, "x must be"),
    (lambda: universal.SyntheticSource(-1), ValueError, "seed must be a whole number >= 0"),
    (lambda: universal.SyntheticSource(1.5), TypeError, "seed must be a whole number"),
])
def test_bad_arguments_are_refused_naming_them(call, error, match):
    with pytest.raises(error, match=match):
        call()


# -- clusters -----------------------------------------------------------------------------

def _environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(os.path.dirname(universal.__file__)),
                                                    env.get("PYTHONPATH")] if p)
    env["OPENBLAS_NUM_THREADS"] = env["OMP_NUM_THREADS"] = "1"
    return env


@contextlib.contextmanager
def command_line_cluster(tmp_path, workers):
    """dask-scheduler and WORKERS dask-worker processes (each a nanny and its worker, one thread),
    on free ports of this machine, as docs/universal.md starts them; all stopped on the way out."""
    address_file = tmp_path / "scheduler.json"
    python = [sys.executable, "-m"]
    started = []

    def start(*arguments):
        started.append(subprocess.Popen(python + list(arguments), env=_environment(), start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    try:
        start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
              "--scheduler-file", str(address_file))
        deadline = time.monotonic() + 30
        while not address_file.exists() or not address_file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler wrote no address"
            assert started[0].poll() is None, "the scheduler stopped"
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        for _ in range(workers):
            start("distributed.cli.dask_worker", address, "--nthreads", "1", "--no-dashboard",
                  "--host", "127.0.0.1", "--death-timeout", "30", "--memory-limit", "0")
        with distributed.Client(address, timeout=30) as client:
            client.wait_for_workers(workers, timeout=60)
            yield client
    finally:
        for process in started[::-1]:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGTERM)
        for process in started[::-1]:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)


def test_a_local_cluster_of_processes_designs_the_same_bits(reference):
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  env={"OPENBLAS_NUM_THREADS": "1"}) as cluster, distributed.Client(cluster) as c:
        d = one_process_design(client=c)
    assert_same_bits(d.x, reference.x, "pulse")
    assert d.nrmse == reference.nrmse and d.evaluations == reference.evaluations


def test_command_line_workers_design_the_same_bits_and_survive_a_killed_worker(reference, tmp_path):
    """Three dask-worker processes; one design as it is, and one in which the worker holding the
    first head is killed (SIGKILL) after the third evaluation: its nanny starts a new worker, the
    scheduler makes the lost heads again from their seeds, and the pulse is the same bits."""
    with command_line_cluster(tmp_path, 3) as client:
        d = one_process_design(client=client)
        assert_same_bits(d.x, reference.x, "pulse")
        killed = []

        def kill_after_third(evaluations, x):
            if evaluations == 3 and not killed:
                heads = [key for key in client.who_has() if key.startswith("_load")]
                holders = {w for key in heads for w in client.who_has()[key]}
                pids = client.run(os.getpid)
                victim = sorted(holders)[0]
                os.kill(pids[victim], signal.SIGKILL)
                killed.append(victim)

        d = one_process_design(client=client, callback=kill_after_third)
        assert killed
        # The killed worker is gone, and its nanny's new one has joined: three workers again.
        deadline = time.monotonic() + 30
        while len(client.scheduler_info()["workers"]) < 3 and time.monotonic() < deadline:
            time.sleep(0.2)
        workers = client.scheduler_info()["workers"]
        assert killed[0] not in workers and len(workers) == 3
    assert_same_bits(d.x, reference.x, "pulse after a killed worker")
    assert d.nrmse == reference.nrmse


def test_the_help_examples_run_and_the_stub_names_every_parameter():
    import ast
    import doctest
    import inspect
    from pathlib import Path

    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for test in doctest.DocTestFinder().find(universal, "sarvik.universal"):
        runner.run(test)
    assert runner.failures == 0 and runner.tries >= 6
    tree = ast.parse(Path(universal.__file__).with_suffix(".pyi").read_text())
    stubs = {node.name: node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(universal.__all__) <= set(stubs)
    for name in universal.__all__:
        value = getattr(universal, name)
        if inspect.isfunction(value):
            args = stubs[name].args
            assert [a.arg for a in args.args + args.kwonlyargs] == list(inspect.signature(value).parameters), name
