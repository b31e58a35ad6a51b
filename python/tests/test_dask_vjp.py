"""sarvik.dask.spins_vjp on a cluster of two worker processes: the final
vectors and every gradient the same bits as the local sarvik.spins_vjp,
whatever the chunks over spins, with one transmit channel or several."""
import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits, float_words
from sarvik import _core

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("dask.distributed")

# The per-spin inputs and their dimensions when they give one row per spin.
PER_SPIN = {"offset": 1, "t1": 1, "t2": 1, "m0": 2, "b1_scale": 1, "position": 2, "transmit": 2, "cotangent": 2}


def has_rows(p, name, k=103):
    """Whether input `name` of problem p gives one row for each of k spins."""
    return name in PER_SPIN and np.ndim(p[name]) == PER_SPIN[name] and np.shape(p[name])[0] == k


def problem(k=103, n=40, seed=7):
    rng = np.random.default_rng(seed)
    return dict(b1x=rng.uniform(-4e3, 4e3, n), b1y=rng.uniform(-1e3, 1e3, n), tp=2e-3,
                offset=rng.uniform(-5e3, 5e3, k), t1=rng.uniform(0.2, 2.0, k), t2=rng.uniform(0.05, 0.1, k),
                m0=rng.normal(0, 0.5, (k, 3)), b1_scale=rng.uniform(0.7, 1.3, k),
                gradient=rng.uniform(-2e5, 2e5, (n, 2)), position=rng.uniform(-0.01, 0.01, (k, 2)),
                cotangent=rng.normal(0, 1, (k, 3)))


def channels(k=103, n=40, seed=9, count=3):
    """The inputs that drive `count` transmit channels: b1x and b1y (n,
    count) and complex sensitivities (k, count) of varied phase."""
    rng = np.random.default_rng(seed)
    return dict(b1x=rng.uniform(-3e3, 3e3, (n, count)), b1y=rng.uniform(-3e3, 3e3, (n, count)),
                transmit=(0.5 + rng.random((k, count))) * np.exp(2j * np.pi * rng.random((k, count))))


def as_dask(p, chunks):
    """Per-spin inputs as Dask arrays, each with its own chunks over spins."""
    out = dict(p)
    for name, c in chunks.items():
        out[name] = da.from_array(p[name], chunks=(c,) + np.shape(p[name])[1:])
    return out


def computed(p):
    return {name: v.compute() if isinstance(v, da.Array) else v for name, v in p.items()}


def assert_local_bits(p, **options):
    """sarvik.dask.spins_vjp(**p) computed in one go against the local call;
    returns the Dask outputs for further checks."""
    m_local, g_local = sarvik.spins_vjp(**computed(p))
    m, grads = sarvik.dask.spins_vjp(**p, **options)
    assert isinstance(m, da.Array) and all(isinstance(g, da.Array) for g in grads.values())
    assert list(grads) == list(g_local)
    # The graph states the dtypes it computes (complex128 for transmit).
    assert m.dtype == m_local.dtype and all(grads[name].dtype == g.dtype for name, g in g_local.items())
    m_values, g_values = dask.compute(m, grads)
    assert_same_bits(m_values, m_local, "m")
    for name in g_local:
        assert_same_bits(g_values[name], g_local[name], name)
    return m, grads


def split_sums_differ(p, cuts, names=None):
    """Whether local calls over the spins [cuts[i], cuts[i + 1]) merged give
    other sums than the whole batch (of one of `names`, default any input):
    then the problem tells a split the core can take from one it cannot."""
    _, whole = sarvik.spins_vjp(**p)
    parts = []
    for a, b in zip(cuts, cuts[1:]):
        part = {name: p[name][a:b] if has_rows(p, name, cuts[-1]) else p[name] for name in p}
        parts.append(_core.spins_vjp(**part, keep_sums=True)[2])
    sums = parts[0]
    for part in parts[1:]:
        sums = {name: _core.merge_window_sums(s, part[name]) for name, s in sums.items()}
    # A complex gradient's sums are each part's: compared as (real, imaginary).
    return any(not np.array_equal(_core.window_sum_values(s), np.reshape(float_words(whole[name]), s.shape[:-1]))
               for name, s in sums.items() if names is None or name in names)


# Before the cluster starts: the local schedulers, without a client.
@pytest.mark.parametrize("transmit", [False, True], ids=["one channel", "three channels"])
@pytest.mark.parametrize("chunks", [None, (0, 1, 0)], ids=["one chunk", "between empty ones"])
def test_one_spin_sums_every_input_as_the_local_call_does(chunks, transmit):
    p = problem(k=1, seed=5)
    p = dict(p, offset=p["offset"][0], t1=p["t1"], m0=p["m0"][0], cotangent=p["cotangent"])
    if transmit:
        p.update(channels(k=1, n=40))
    m_local, g_local = sarvik.spins_vjp(**p)
    m, grads = sarvik.dask.spins_vjp(**p, chunks=chunks)
    m_values, g_values = dask.compute(m, grads, scheduler="sync")
    assert_same_bits(m_values, m_local, "m")
    assert m.chunks[0] == (chunks or (1,))
    for name in g_local:
        assert_same_bits(g_values[name], g_local[name], name)


def test_threaded_scheduler():
    p = problem(k=21, n=12)
    m_local, g_local = sarvik.spins_vjp(**p)
    m, grads = sarvik.dask.spins_vjp(**as_dask(p, {"offset": 5, "cotangent": 7}))
    m_values, g_values = dask.compute(m, grads, scheduler="threads")
    assert_same_bits(m_values, m_local, "m")
    for name in g_local:
        assert_same_bits(g_values[name], g_local[name], name)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


UNEVEN = {"offset": (20, 33, 20, 13, 17), "t1": (50, 53), "m0": (7, 9, 11, 76), "b1_scale": 30,
          "position": (60, 43), "cotangent": (1, 101, 1)}
EMPTY = {"offset": (0, 20, 0, 40, 0, 43), "t2": (30, 0, 73), "m0": (0, 0, 103), "position": (103, 0),
         "cotangent": (10, 0, 0, 93)}


@pytest.mark.parametrize("change, dask_chunks, chunks, user_cuts", [
    # Dask inputs each chunked its own way, the boundaries off multiples of 8.
    ({}, UNEVEN, None, (0, 20, 53, 73, 86, 103)),
    # Empty chunks first, between and last, different in every input.
    ({}, EMPTY, None, None),
    # NumPy inputs in one chunk.
    ({}, {}, None, None),
    # NumPy inputs chunked off multiples of 8, with empty chunks.
    ({}, {}, (3, 40, 0, 60), (0, 3, 43, 103)),
    # Inputs given once for every spin beside per-spin ones, some as one row.
    (dict(t1=np.array([1.5]), t2=0.08, m0=[0.1, -0.2, 0.9], position=np.array([[0.004, -0.003]]),
          cotangent=[0.5, -1.0, 2.0]), {"offset": (50, 53), "b1_scale": (9, 94)}, None, (0, 9, 103)),
    # Transmit channels: sensitivities per spin chunked their own way.
    (channels(), dict(UNEVEN, transmit=(20, 33, 20, 13, 17)), None, (0, 20, 53, 73, 86, 103)),
    # One row of sensitivities for every spin, its sum merged over the chunks.
    (dict(channels(), transmit=channels()["transmit"][0]), UNEVEN, None, (0, 20, 53, 73, 86, 103)),
    (dict(channels(), transmit=channels()["transmit"][:1]), {}, (3, 40, 0, 60), (0, 3, 43, 103)),
    # Real sensitivities, the only per-spin Dask input, between empty chunks.
    (dict(channels(), transmit=channels()["transmit"].real, offset=300.0, t1=1.0, t2=0.1, m0=[0.0, 0.0, 1.0],
          b1_scale=None, position=np.zeros((1, 2)), cotangent=[0.2, 1.0, -0.5]),
     {"transmit": (0, 20, 0, 40, 0, 43)}, None, None),
], ids=["uneven", "empty", "single", "numpy", "broadcast", "transmit", "transmit once", "transmit one row",
        "real transmit"])
def test_cluster_gives_the_local_bits(client, change, dask_chunks, chunks, user_cuts):
    p = dict(problem(), **change)
    if user_cuts is not None:
        assert split_sums_differ(p, user_cuts)
        if np.ndim(p.get("transmit")) == 1 or np.shape(p.get("transmit"))[:1] == (1,):
            # The merged sums of the sensitivities are those of the whole batch
            # only because the blocks start at multiples of 8.
            assert split_sums_differ(p, user_cuts, ["transmit"])
    remote = as_dask(p, dask_chunks)
    m, grads = assert_local_bits(remote, chunks=chunks)
    # m and the per-spin gradients come in the chunks the inputs came in.
    first_dask = next((remote[name] for name in PER_SPIN if isinstance(remote.get(name), da.Array)), None)
    spin_chunks = (first_dask.chunks[0] if first_dask is not None
                   else da.core.normalize_chunks(chunks or 103, (103,))[0])
    assert m.chunks == (spin_chunks, (3,))
    for name, grad in grads.items():
        value = remote[name]
        if has_rows(remote, name):
            assert grad.chunks == (value.chunks if isinstance(value, da.Array) else
                                   (spin_chunks,) + tuple((c,) for c in value.shape[1:])), name
        else:
            assert grad.numblocks == (1,) * grad.ndim, name


def test_a_lone_last_spin_keeps_its_own_gradients(client):
    # K = 8j + 1 chunked (8, 8, 1): the last spin cannot be a call of its
    # own, where the core would take its inputs as given once and return
    # sums (+0 where the per-spin gradient is -0, as T1 = Inf gives).
    k = 17
    p = dict(problem(k=k, n=10), t1=np.full(k, np.inf), t2=np.full(k, np.inf),
             cotangent=np.tile([0.0, 0.0, 1.0], (k, 1)))
    _, g_local = sarvik.spins_vjp(**p)
    assert np.signbit(g_local["t1"][-1]) and g_local["t1"][-1] == 0
    assert_local_bits(p, chunks=(8, 8, 1))


@pytest.mark.parametrize("chunks, spins_count", [
    ((20, 33, 20, 13, 17), 103), ((0, 20, 0, 40, 0, 43), 103), ((8, 8, 1), 17), ((16, 1), 17), ((1, 16), 17),
    ((4, 4, 4, 4, 1), 17), ((13, 4), 17), ((6, 7, 4), 17), ((1, 1), 2), ((3, 4), 7), ((8, 0, 1), 9),
    ((5, 5), 10), ((12, 12), 24), ((103,), 103), ((96, 7), 103), ((0, 0, 103, 0), 103),
])
def test_blocks_start_at_multiples_of_eight_spins(chunks, spins_count):
    moved = sarvik.dask._chunks_at_groups(chunks, spins_count)
    assert len(moved) == len(chunks) and sum(moved) == spins_count and min(moved) >= 0
    edges = np.cumsum(moved)[:-1]
    assert all(e % 8 == 0 or e == spins_count for e in edges), moved
    assert 1 not in moved, moved  # a one-spin call would sum its per-spin gradients
    # Each boundary moves to the nearest place it may be, at most 4 spins.
    assert (np.abs(edges - np.cumsum(chunks)[:-1]) <= 4).all(), moved
    if all(c % 8 == 0 for c in chunks[:-1]) and 1 not in chunks:
        assert moved == tuple(chunks)


@pytest.mark.parametrize("chunks, spins_count, moved", [
    ((20, 33, 20, 13, 17), 103, (16, 40, 16, 16, 15)),  # 20: as near 16 as 24, the lower
    ((12, 12), 24, (8, 16)),
    ((101, 2), 103, (103, 0)),                           # K is nearer than 96
    ((13, 4), 17, (17, 0)),                              # 16 would leave the last spin alone
    ((16, 1), 17, (17, 0)),
    ((4, 13), 17, (0, 17)),
])
def test_boundaries_move_to_the_nearest_place(chunks, spins_count, moved):
    assert sarvik.dask._chunks_at_groups(chunks, spins_count) == moved


@pytest.mark.parametrize("change", [
    dict(cotangent=None),
    dict(cotangent=np.zeros((103, 2))),
    dict(cotangent=np.zeros(103)),
    dict(cotangent=np.zeros((7, 3))),
    dict(cotangent=da.zeros((7, 3), chunks=3)),
    dict(cotangent=np.ma.masked_array(np.zeros((103, 3)))),
    dict(cotangent=np.zeros((103, 3), dtype=complex)),
    dict(t1=np.ones(7)),
    dict(t1=np.ones(7), b1y=np.zeros(3)),  # the local call checks the pulse before the spin count
    dict(offset=np.zeros(0), t1=np.ones(5)),
    dict(gradient=np.zeros((40, 3))),
    dict(threads=0),
], ids=["no cotangent", "columns", "1-D", "rows", "dask rows", "masked", "complex", "count", "order", "none",
        "gradient", "threads"])
def test_bad_calls_fail_before_any_block_with_the_local_message(change):
    p = dict(problem(), **change)
    local_p = computed(p)
    with pytest.raises((TypeError, ValueError)) as local:
        sarvik.spins_vjp(**local_p)
    remote_p = as_dask(p, {name: 20 for name in ("offset", "m0") if np.shape(p[name])[:1] == (103,)})
    with pytest.raises((TypeError, ValueError)) as remote:
        sarvik.dask.spins_vjp(**remote_p)
    assert type(remote.value) is type(local.value)
    assert str(remote.value) == str(local.value)


def test_a_cotangent_cannot_set_the_spins_alone():
    """The inputs set the spins: with every other input given once, a
    cotangent of 103 rows is refused here as by the local call."""
    p = dict(problem(), offset=100.0, t1=1.0, t2=0.1, m0=[0, 0, 1.0], b1_scale=1.1,
             position=np.array([[0.001, 0.002]]))
    with pytest.raises(ValueError) as local:
        sarvik.spins_vjp(**computed(p))
    with pytest.raises(ValueError) as remote:
        sarvik.dask.spins_vjp(**as_dask(p, {"cotangent": (45, 58)}))
    assert str(remote.value) == str(local.value)
    assert str(local.value).startswith("cotangent has 103 rows but the other inputs give one spin")



ONCE = dict(t1=1.0, t2=0.1, m0=[0.0, 0.0, 1.0], b1_scale=1.0, position=np.zeros((1, 2)), cotangent=[0.0, 1.0, 0.0])
# (change to problem(), the functions it is a fault of). Per-spin inputs are
# handed to sarvik.dask as Dask arrays chunked over their first axis.
FAULTS = [
    (dict(offset=np.zeros((103, 1))), "both"),
    (dict(m0=np.zeros((103, 3, 1))), "both"),
    (dict(m0=np.zeros((103, 4))), "both"),
    (dict(position=np.zeros(103)), "both"),
    (dict(position=np.zeros((103, 3))), "both"),
    (dict(t1=np.ones(7)), "both"),
    (dict(t1=np.ones(7), b1y=np.zeros(3)), "both"),
    (dict(offset=np.zeros(0), t1=np.ones(5)), "both"),
    (dict(t2=np.ones(103, dtype=complex)), "both"),
    (dict(b1_scale=np.array(["a"] * 103)), "both"),
    (dict(offset=np.zeros(103, dtype=object)), "both"),
    (dict(m0=np.ma.masked_array(np.zeros((103, 3)))), "both"),
    (dict(gradient=np.zeros((40, 3))), "both"),
    (dict(threads=0), "both"),
    (dict(threads=2.0), "both"),
    (dict(cotangent=np.zeros((103, 2))), "spins_vjp"),
    (dict(cotangent=np.zeros((103, 3, 1))), "spins_vjp"),
    (dict(cotangent=np.zeros((7, 3))), "spins_vjp"),
    (dict(ONCE, offset=100.0, cotangent=np.zeros((103, 3))), "spins_vjp"),
    (dict(time_resolved="yes"), "spins"),
    # Transmit channels: the sensitivities of another count of columns or
    # spins, of 3 dimensions, of strings, masked; channels without them.
    (dict(channels(), transmit=np.ones((103, 4), complex)), "both"),
    (dict(channels(), transmit=np.ones((7, 3), complex)), "both"),
    (dict(channels(), transmit=np.ones((103, 3, 1), complex)), "both"),
    (dict(channels(), transmit=np.array([["a"] * 3] * 103)), "both"),
    (dict(channels(), transmit=np.ma.masked_array(np.ones((103, 3), complex))), "both"),
    (dict(channels(), transmit=None), "both"),
    (dict(channels(), b1y=np.zeros(40)), "both"),
    (dict(ONCE, **dict(channels(), offset=np.broadcast_to(0.0, (2**57,)),
                       transmit=np.broadcast_to(np.complex128(1j), (2**57, 3)))), "both"),
    # More spins than one array of final vectors holds: zero-stride views.
    (dict(ONCE, offset=np.broadcast_to(0.0, (2**59,))), "both"),
    (dict(ONCE, b1x=np.ones(2**16), b1y=np.ones(2**16), gradient=np.ones((2**16, 2)),
          offset=np.broadcast_to(0.0, (2**48,)), time_resolved=True), "spins"),
]
FAULT_CASES = [(function, change) for change, where in FAULTS for function in ("spins", "spins_vjp")
               if where in ("both", function)]


def dask_chunked(value):
    """A per-spin input as a Dask array in a few chunks over its first axis."""
    if isinstance(value, np.ma.MaskedArray):
        return da.ma.masked_array(da.from_array(value.data, chunks=20), mask=value.mask)
    value = np.asarray(value)
    chunks = (max(1, -(-value.shape[0] // 4)),) + value.shape[1:]
    if value.size > 1 and not any(value.strides):  # a zero-stride view stays one, of no cost
        return da.broadcast_to(value.flat[0], value.shape, chunks=chunks)
    return da.from_array(value, chunks=chunks)


@pytest.mark.parametrize("function, change", FAULT_CASES,
                         ids=["%s %s" % (f, ",".join(c)) for f, c in FAULT_CASES])
def test_faults_through_dask_are_the_local_calls_word_for_word(function, change):
    p = dict(problem(), **change)
    if function == "spins":
        del p["cotangent"]
    with pytest.raises(Exception) as local:
        getattr(sarvik, function)(**p)
    remote_p = {name: dask_chunked(v) if name in PER_SPIN and np.ndim(v) > 0 else v for name, v in p.items()}
    with pytest.raises(Exception) as remote:
        getattr(sarvik.dask, function)(**remote_p)
    assert type(remote.value) is type(local.value) and str(remote.value) == str(local.value)
    assert isinstance(local.value, (TypeError, ValueError, MemoryError)), local.value
