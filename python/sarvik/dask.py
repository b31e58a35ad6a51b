"""sarvik.spins over Dask arrays chunked over spins.

Each block of spins is one call of the local sarvik.spins on whichever
worker holds it, so a map of millions of voxels spreads over the threads of
one machine or the workers of a distributed cluster. Spins are independent
and the core's arithmetic is fixed, so the result equals the local call on
the whole arrays bit for bit, whatever the chunks.
"""
import math
import numbers

import numpy as np

from . import _core

__all__ = ["spins"]

# Per-spin inputs and the number of dimensions they have when they give one
# value (or row) per spin.
_PER_SPIN = (("offset", 1), ("t1", 1), ("t2", 1), ("m0", 2), ("b1_scale", 1), ("position", 2))


def _spins_block(*blocks, names, fixed, pulse, time_resolved, threads):
    """One chunk of spins through the local function (runs on a worker)."""
    if blocks[0].shape[0] == 0:
        # An empty chunk (as filtering a map leaves): no spins, nothing to run.
        return np.empty((0, pulse["b1x"].shape[0], 3) if time_resolved else (0, 3))
    args = dict(fixed)
    args.update(zip(names, blocks))
    return _core.spins(pulse["b1x"], pulse["b1y"], pulse["tp"], args["offset"], args["t1"], args["t2"],
                       args["m0"], b1_scale=args.get("b1_scale"), gradient=pulse.get("gradient"),
                       position=args.get("position"), time_resolved=time_resolved, threads=threads)


def _local(value):
    """A pulse input as a NumPy array (a Dask array is computed here)."""
    return None if value is None else np.asarray(value)


def _refuse_masked(name, value):
    """The local call's refusal of masked arrays, for NumPy and Dask inputs
    alike (np.asarray would drop the mask before the local call saw it)."""
    if isinstance(getattr(value, "_meta", value), np.ma.MaskedArray):
        raise TypeError("%s must not be a masked array (its mask would be ignored): fill it (.filled()) or "
                        "keep only its unmasked values." % name)


def _spin_chunks(chunks, spins_count):
    """The chunks over spins for per-spin inputs given as NumPy arrays."""
    if chunks is None:
        return spins_count
    if isinstance(chunks, (bool, np.bool_)) or not isinstance(chunks, (numbers.Integral, tuple, list)):
        raise TypeError("chunks must be an integer or a tuple of integers, not %s." % type(chunks).__name__)
    if isinstance(chunks, numbers.Integral):
        if chunks < 1:
            raise ValueError("chunks must be a number of spins per chunk of at least 1, not %d." % chunks)
        return int(chunks)
    sizes = tuple(chunks)
    if not all(isinstance(c, numbers.Integral) and not isinstance(c, (bool, np.bool_)) for c in sizes):
        raise TypeError("chunks must be an integer or a tuple of integers, not %r." % (chunks,))
    if any(c < 0 for c in sizes) or sum(sizes) != spins_count:
        raise ValueError("chunks must be chunk sizes of 0 or more spins adding up to K (%d), not %r."
                         % (spins_count, chunks))
    return tuple(int(c) for c in sizes)


def spins(b1x, b1y, tp, offset, t1, t2, m0, *, b1_scale=None, gradient=None, position=None,
          time_resolved=False, threads=1, chunks=None):
    """sarvik.spins over Dask arrays chunked over spins; returns a Dask array.

    Arguments and units are those of sarvik.spins. The per-spin inputs
    (offset, t1, t2, b1_scale: shape (K,); m0: (K, 3); position: (K, D)) may
    be Dask arrays chunked along their first axis, or NumPy arrays; values
    given once (scalars, m0 of shape (3,), position of shape (1, D)) are sent
    to every block. The pulse (b1x, b1y, tp, gradient) is the same for every
    block and is computed once if given as Dask arrays.

    Each block runs sarvik.spins with `threads` threads (default 1: Dask
    already runs one block per worker thread). `chunks` sets the chunks over
    spins when no per-spin input is a Dask array: spins per chunk, or a
    tuple of chunk sizes adding up to K (default: one chunk). Empty chunks,
    as filtering a map leaves, give empty blocks. Dask inputs must know
    their chunk sizes: after boolean indexing, call compute_chunk_sizes()
    first. Masked arrays are refused, as by sarvik.spins. Every check runs
    here, before any block is built, with the local call's messages.

    Returns a float64 Dask array of shape (K, 3), or (K, N, 3) with
    time_resolved, chunked over spins like the inputs; .compute() gives bit
    for bit what sarvik.spins returns for the same (computed) inputs.

    Example, on a cluster of two local worker processes (for machines of a
    cluster, Client("tcp://scheduler-host:8786") instead):

    >>> import numpy as np, dask.array as da, sarvik.dask
    >>> from dask.distributed import Client, LocalCluster
    >>> with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster):
    ...     n, tp = 400, 1e-3
    ...     b1 = np.full(n, (np.pi / 2) / tp)
    ...     offsets = da.linspace(-2e4, 2e4, 100001, chunks=25000)
    ...     m = sarvik.dask.spins(b1, np.zeros(n), tp, offsets, np.inf, np.inf, [0, 0, 1]).compute()
    """
    import dask.array as da

    if not isinstance(time_resolved, (bool, np.bool_)):
        raise TypeError("time_resolved must be True or False, not %s." % type(time_resolved).__name__)
    for name, value in (("b1x", b1x), ("b1y", b1y), ("tp", tp), ("gradient", gradient)):
        _refuse_masked(name, value)
    pulse = {"b1x": _local(b1x), "b1y": _local(b1y), "tp": _local(tp)}
    if gradient is not None:
        pulse["gradient"] = _local(gradient)

    given = {"offset": offset, "t1": t1, "t2": t2, "m0": m0, "b1_scale": b1_scale, "position": position}
    axis_inputs, fixed = {}, {}
    for name, ndim in _PER_SPIN:
        value = given[name]
        if value is None:
            continue
        _refuse_masked(name, value)
        if not isinstance(value, da.Array):
            value = np.asarray(value)
        elif value.ndim > ndim:
            raise ValueError("%s must have at most %d dimensions (spins first), not shape %s."
                             % (name, ndim, value.shape))
        elif value.ndim == ndim and math.isnan(value.shape[0]):
            raise ValueError("%s has chunks of unknown size (as after boolean indexing): call "
                             "%s.compute_chunk_sizes() first." % (name, name))
        if not np.can_cast(value.dtype, np.float64, casting="safe"):
            raise TypeError("%s must hold real numbers that convert to float64 without loss, not %s."
                            % (name, value.dtype))
        if value.ndim == ndim:
            axis_inputs[name] = value
        else:
            fixed[name] = np.asarray(value)
    # The spin count as the local call finds it, in its order of inputs: 1
    # or K rows each. An input without rows ends the search, and the local
    # call on the probe below reports it as it would on the whole arrays.
    spins_count, first = 1, None
    for name, value in axis_inputs.items():
        count = value.shape[0]
        if count == 0:
            spins_count = 0
            break
        if count == 1:
            continue
        if first is None:
            first, spins_count = name, count
        elif count != spins_count:
            raise ValueError("%s has %d spins but %s has %d: give one value or one per spin."
                             % (first, spins_count, name, count))

    # The local function checks everything else on one spin (or none),
    # before any block is built: same rules, same messages.
    probe = dict(fixed)
    probe.update({name: np.zeros((min(v.shape[0], 1),) + v.shape[1:]) for name, v in axis_inputs.items()})
    _core.spins(pulse["b1x"], pulse["b1y"], pulse["tp"], probe.get("offset"), probe.get("t1"),
                probe.get("t2"), probe.get("m0"), b1_scale=probe.get("b1_scale"),
                gradient=pulse.get("gradient"), position=probe.get("position"), time_resolved=False,
                threads=threads)
    samples = pulse["b1x"].shape[0]

    per_spin = {}
    for name, value in axis_inputs.items():
        if value.shape[0] == spins_count:
            per_spin[name] = value
        else:  # one row next to longer inputs: broadcast like a scalar
            fixed[name] = np.asarray(value)
    if not per_spin:
        per_spin["offset"] = np.reshape(np.asarray(fixed.pop("offset")), (1,))

    numpy_chunks = _spin_chunks(chunks, spins_count)
    dask_chunks = next((v.chunks[0] for v in per_spin.values() if isinstance(v, da.Array)), None)
    if dask_chunks is None:
        dask_chunks = numpy_chunks
    names, pairs = [], []
    for name, ndim in _PER_SPIN:
        if name not in per_spin:
            continue
        value = per_spin[name]
        if not isinstance(value, da.Array):
            value = da.from_array(value, chunks=(dask_chunks,) + value.shape[1:])
        # One chunk across the columns: a block holds whole rows.
        value = value.rechunk({i: -1 for i in range(1, value.ndim)})
        names.append(name)
        pairs += [value, ("k", "m" if name == "m0" else "d")[:value.ndim]]
    out_index = ("k", "i", "c") if time_resolved else ("k", "c")
    new_axes = {"i": samples, "c": 3} if time_resolved else {"c": 3}
    return da.blockwise(_spins_block, out_index, *pairs, new_axes=new_axes, concatenate=True,
                        dtype=np.float64, meta=np.empty((0,) * len(out_index), dtype=np.float64),
                        names=tuple(names), fixed=fixed, pulse=pulse, time_resolved=bool(time_resolved),
                        threads=threads)
