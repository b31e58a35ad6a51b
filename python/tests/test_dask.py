"""sarvik.dask.spins on a cluster of two worker processes: the same bits as
the local call, for chunks that do not divide K."""
import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("dask.distributed")


def problem(k=103, n=40, seed=7):
    rng = np.random.default_rng(seed)
    return dict(b1x=rng.uniform(-4e3, 4e3, n), b1y=rng.uniform(-1e3, 1e3, n), tp=2e-3,
                offset=rng.uniform(-5e3, 5e3, k), t1=rng.uniform(0.2, 2.0, k), t2=0.08,
                m0=rng.normal(0, 0.5, (k, 3)), b1_scale=rng.uniform(0.7, 1.3, k),
                gradient=rng.uniform(-2e5, 2e5, (n, 3)), position=rng.uniform(-0.01, 0.01, (k, 3)))


def as_dask(p, chunks):
    """Per-spin inputs as Dask arrays, each with its own uneven chunks."""
    out = dict(p)
    for (name, c) in zip(("offset", "t1", "m0", "b1_scale", "position"), chunks):
        out[name] = da.from_array(p[name], chunks=(c,) + p[name].shape[1:])
    return out


# Before the cluster starts: the local schedulers, without a client.
def test_without_a_cluster_and_with_one_spin():
    p = problem(k=1, seed=5)
    single = {k: v[0] if k in ("offset", "t1", "m0", "b1_scale") else v for k, v in p.items()}
    assert_same_bits(sarvik.dask.spins(**single).compute(scheduler="sync"), sarvik.spins(**single), "one spin")
    p = problem(k=9)
    assert_same_bits(sarvik.dask.spins(**as_dask(p, (4, 4, 4, 4, 4))).compute(scheduler="threads"),
                     sarvik.spins(**p), "threads")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.mark.parametrize("time_resolved", [False, True])
def test_cluster_result_equals_the_local_call(client, time_resolved):
    p = problem()
    local = sarvik.spins(**p, time_resolved=time_resolved)
    remote = sarvik.dask.spins(**as_dask(p, (20, 33, 20, 41, 17)), time_resolved=time_resolved)
    assert isinstance(remote, da.Array) and remote.numblocks[0] > 1
    assert remote.shape == local.shape
    persisted = client.persist(remote)
    distributed.wait(persisted)
    # Every block was computed on the cluster's workers.
    holders = client.who_has(persisted)
    assert holders and all(len(workers) > 0 for workers in holders.values())
    assert_same_bits(persisted.compute(), local, "cluster")


def test_numpy_inputs_chunked_and_broadcast_inputs(client):
    p = problem(k=50, seed=3)
    p["position"] = p["position"][:1]          # one position for every spin
    p["t1"] = np.array([1.5])                  # one value as a 1-D array
    local = sarvik.spins(**p)
    remote = sarvik.dask.spins(**p, chunks=16)
    assert remote.chunks[0] == (16, 16, 16, 2)
    assert_same_bits(remote.compute(), local, "numpy inputs")


@pytest.mark.parametrize("change, error, message", [
    (dict(t1=np.ones(7)), ValueError, "offset has 103 spins but t1 has 7: give one value or one per spin."),
    (dict(t2=np.ones(103, dtype=complex)), TypeError,
     "t2 must hold real numbers that convert to float64 without loss, not complex128."),
    (dict(gradient=np.zeros((40, 2))), ValueError, "position has 3 columns but gradient has 2"),
    (dict(b1y=np.zeros(3)), ValueError, "b1y has 3 samples but b1x has 40: the two fields need one value per sample each."),
    (dict(threads=0), ValueError, "threads must be a whole number from 1 to 1024."),
    (dict(time_resolved="yes"), TypeError, "time_resolved must be True or False, not str."),
])
def test_bad_calls_fail_before_any_block_runs(change, error, message):
    p = as_dask(problem(), (20, 33, 20, 41, 17))
    with pytest.raises(error) as raised:
        sarvik.dask.spins(**dict(p, **change))
    assert type(raised.value) is error and message in str(raised.value)


@pytest.mark.parametrize("time_resolved", [False, True])
def test_empty_chunks_give_empty_blocks_and_the_local_bits(client, time_resolved):
    p = problem(k=60)
    local = sarvik.spins(**p, time_resolved=time_resolved)
    # Empty chunks first, last and between, different in every input.
    remote = sarvik.dask.spins(**as_dask(p, ((0, 20, 0, 40, 0), (30, 0, 30), (0, 0, 60), (60, 0), (10, 0, 0, 50))),
                               time_resolved=time_resolved)
    assert 0 in remote.chunks[0]
    assert_same_bits(remote.compute(), local, "empty chunks")


@pytest.mark.parametrize("time_resolved", [False, True])
@pytest.mark.parametrize("form", ["per spin", "once", "one row", "real"])
def test_transmit_channels_give_the_local_bits(client, form, time_resolved):
    # Three channels: b1x and b1y (N, 3) for every block, the sensitivities
    # chunked over spins their own way (empty chunks too), or sent whole to
    # every block when given once.
    k, n = 60, 16
    rng = np.random.default_rng(4)
    p = dict(problem(k=k, n=n), b1x=rng.uniform(-3e3, 3e3, (n, 3)), b1y=rng.uniform(-3e3, 3e3, (n, 3)))
    s = (0.5 + rng.random((k, 3))) * np.exp(2j * np.pi * rng.random((k, 3)))
    s = {"per spin": s, "once": s[0], "one row": s[:1], "real": s.real}[form]
    local = sarvik.spins(**p, transmit=s, time_resolved=time_resolved)
    remote = as_dask(p, ((20, 40), (7, 53), (60,), (30, 30), (59, 1)))
    transmit = da.from_array(s, chunks=((13, 0, 47), (3,))) if s.shape[0] == k else s
    remote = sarvik.dask.spins(**remote, transmit=transmit, time_resolved=time_resolved)
    assert_same_bits(remote.compute(), local, "transmit " + form)


def test_a_filtered_map_with_empty_chunks(client):
    p = problem(k=80)
    b0 = da.from_array(p["offset"], chunks=20)
    b0 = da.where(da.arange(80, chunks=20) < 40, -abs(b0), abs(b0) + 1.0)  # chunks 0 and 1: nothing above 0
    kept = b0[b0 > 0]
    with pytest.raises(ValueError) as raised:
        sarvik.dask.spins(p["b1x"], p["b1y"], p["tp"], kept, 1.0, 0.1, [0, 0, 1])
    assert str(raised.value) == ("offset has chunks of unknown size (as after boolean indexing): call "
                                 "offset.compute_chunk_sizes() first.")
    kept = kept.compute_chunk_sizes()
    assert kept.chunks[0][:2] == (0, 0)
    remote = sarvik.dask.spins(p["b1x"], p["b1y"], p["tp"], kept, 1.0, 0.1, [0, 0, 1])
    local = sarvik.spins(p["b1x"], p["b1y"], p["tp"], kept.compute(), 1.0, 0.1, [0, 0, 1])
    assert_same_bits(remote.compute(), local, "filtered map")


@pytest.mark.parametrize("change", [
    dict(offset=np.zeros(0)),                                      # K = 0
    dict(offset=da.zeros(0, chunks=5), t1=da.zeros(0, chunks=5)),
    dict(t1=np.ones(0)),                                           # none next to 103
    dict(offset=np.zeros(0), t1=np.ones(5), t2=np.ones(3)),        # the first failing input is named
    dict(m0=np.zeros((0, 3))),
    dict(position=np.zeros((0, 3))),
], ids=["offset", "dask", "t1", "order", "m0", "position"])
def test_inputs_without_spins_fail_before_any_block_with_the_local_message(change):
    p = dict(problem(), **change)
    with pytest.raises(ValueError) as local:
        sarvik.spins(**{k: v.compute() if isinstance(v, da.Array) else v for k, v in p.items()})
    with pytest.raises(ValueError) as remote:
        sarvik.dask.spins(**p)
    assert str(remote.value) == str(local.value)
    assert "must give at least one spin, it has none." in str(remote.value)


@pytest.mark.parametrize("chunks, error, message", [
    (0, ValueError, "chunks must be a number of spins per chunk of at least 1, not 0."),
    (-2, ValueError, "chunks must be a number of spins per chunk of at least 1, not -2."),
    ((50, 50), ValueError, "chunks must be chunk sizes of 0 or more spins adding up to K (103), not (50, 50)."),
    ((110, -7), ValueError, "chunks must be chunk sizes of 0 or more spins adding up to K (103), not (110, -7)."),
    (2.5, TypeError, "chunks must be an integer or a tuple of integers, not float."),
    (True, TypeError, "chunks must be an integer or a tuple of integers, not bool."),
    ((50.0, 53), TypeError, "chunks must be an integer or a tuple of integers, not (50.0, 53)."),
])
def test_bad_chunks_fail_at_graph_construction(chunks, error, message):
    with pytest.raises(error) as raised:
        sarvik.dask.spins(**problem(), chunks=chunks)
    assert type(raised.value) is error and str(raised.value) == message


def test_chunk_sizes_may_be_given_with_empty_ones(client):
    p = problem()
    remote = sarvik.dask.spins(**p, chunks=(0, 50, 0, 53))
    assert remote.chunks[0] == (0, 50, 0, 53)
    assert_same_bits(remote.compute(), sarvik.spins(**p), "chunk sizes")


@pytest.mark.parametrize("name, kind", [(name, "numpy") for name in ("b1x", "tp", "offset", "m0", "position",
                                                                      "gradient")]
                         + [(name, "dask") for name in ("b1x", "offset", "m0", "position", "gradient")])
def test_masked_arrays_are_refused_as_by_the_local_call(name, kind):
    p = problem()
    masked = np.ma.masked_array(np.asarray(p[name], dtype=np.float64))
    with pytest.raises(TypeError) as local:
        sarvik.spins(**dict(p, **{name: masked}))
    if kind == "dask":
        masked = da.ma.masked_array(da.from_array(masked.data, chunks=20), mask=masked.mask)
    with pytest.raises(TypeError) as remote:
        sarvik.dask.spins(**dict(p, **{name: masked}))
    assert str(remote.value) == str(local.value)
