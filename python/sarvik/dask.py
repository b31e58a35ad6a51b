"""sarvik.spins and sarvik.spins_vjp over Dask arrays chunked over spins.

Each block of spins is one call of the local function on whichever worker
holds it, so a map of millions of voxels spreads over the threads of one
machine or the workers of a distributed cluster. Spins are independent and
the core's arithmetic is fixed, so the result equals the local call on the
whole arrays bit for bit, whatever the chunks. The gradients' sums over
spins are handed on unrounded, merged exactly and rounded once, so they too
are the local call's bits.
"""
import math
import numbers

import numpy as np

from . import _arguments, _core

__all__ = ["spins", "spins_vjp"]

# The inputs as the compiled module's table lists them: the pulse's (the
# same for every block, their gradients summed over spins), the per-spin
# ones (chunked over spins; their gradients per spin, or summed when given
# once for every spin), and the number of dimensions a per-spin input has
# when it gives one value (or row) per spin.
_REQUIRED = tuple(row["name"] for row in _core.inputs if row["required"])
_OPTIONS = tuple(row["name"] for row in _core.inputs if not row["required"] and row["gradient"] != "none")
_PULSE_WIDE = tuple(row["name"] for row in _core.inputs if row["gradient"] == "pulse")
_PER_SPIN = tuple((row["name"], row["spin_rank"]) for row in _core.inputs if row["gradient"] == "per_spin")
# Inputs of rows per spin that may be 1-D, one column: position (K,) as (K, 1).
_ONE_AXIS = frozenset(row["name"] for row in _core.inputs if row["one_column"] and row["gradient"] == "per_spin")

# The inputs of complex numbers (transmit sensitivities): their Dask stand-ins
# and gradients are complex128, and their sums over spins come as each
# channel's real and imaginary parts.
_COMPLEX = frozenset(row["name"] for row in _core.inputs if row["elements"] == "complex")

# The blockwise index of a per-spin input's columns: x, y, z, D coordinates
# or C transmit channels.
_COLUMNS_INDEX = {row["name"]: {"vector": "m", "channels": "h"}.get(row["columns"], "d") for row in _core.inputs}


def _local_arguments(values, positional):
    """The positional arguments and the array options of a local call, from
    the inputs by name (an option missing: left out)."""
    return [values[name] for name in positional], {name: values.get(name) for name in _OPTIONS}


def _spins_block(*blocks, names, fixed, pulse, time_resolved, threads, substeps):
    """One chunk of spins through the local function (runs on a worker)."""
    if blocks[0].shape[0] == 0:
        # An empty chunk (as filtering a map leaves): no spins, nothing to run.
        return np.empty((0, pulse["b1x"].shape[0], 3) if time_resolved else (0, 3))
    args = dict(pulse)
    args.update(fixed)
    args.update(zip(names, blocks))
    positional, options = _local_arguments(args, _REQUIRED)
    return _core.spins(*positional, **options, time_resolved=time_resolved, threads=threads, substeps=substeps)


def _proxy(name, value):
    """What the local call's checks see of a Dask input, without computing
    it: zeros of its shape read in place (a zero-stride view that
    costs nothing), float64 or, for an input of complex numbers, complex128;
    or, for what the local call refuses whatever the shape, a small array it
    refuses for the same reason (a masked array, a dtype that does not
    convert to the input's without loss)."""
    if isinstance(value._meta, np.ma.MaskedArray):
        return np.ma.masked_array(np.zeros(0))
    elements = np.complex128 if name in _COMPLEX else np.float64
    if not np.can_cast(value.dtype, elements, casting="safe"):
        return np.empty((0,) * value.ndim, dtype=value.dtype)
    return np.broadcast_to(elements(0), value.shape)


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


@_arguments.table_arguments("sarvik.dask.spins")
def spins(*, time_resolved=False, threads=1, substeps=1, chunks=None, **inputs):
    """sarvik.spins over Dask arrays chunked over spins; returns a Dask array.

    Arguments and units are those of sarvik.spins. The per-spin inputs
    ({per_spin})
    may be Dask arrays chunked along their first axis, or NumPy arrays;
    values given once (scalars, m0 of shape (3,), position of shape (1, D),
    transmit of shape (C,) or (1, C)) are sent to every block. The pulse
    ({pulse}) is the same for every block and is computed once if given as
    Dask arrays. With transmit (complex sensitivities, complex128 or real),
    b1x and b1y are (N, C), one column per transmit channel, and every
    block gets them whole.

    Each block runs sarvik.spins with `threads` threads (default 1: Dask
    already runs one block per worker thread) and `substeps` steps per
    sample (as for sarvik.spins, default 1). `chunks` sets the chunks over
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

    def check(pulse, given):
        positional, options = _local_arguments({**pulse, **given}, _REQUIRED)
        return _core.check_spins(*positional, **options, time_resolved=time_resolved, threads=threads,
                                 substeps=substeps)

    pulse, per_spin, fixed, _, dask_chunks = _checked_inputs("sarvik.dask.spins", inputs, _PER_SPIN, chunks, check)
    samples = pulse["b1x"].shape[0]
    if not per_spin:
        first = _PER_SPIN[0][0]
        per_spin[first] = np.reshape(np.asarray(fixed.pop(first)), (1,))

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
        pairs += [value, ("k", _COLUMNS_INDEX[name])[:value.ndim]]
    out_index = ("k", "i", "c") if time_resolved else ("k", "c")
    new_axes = {"i": samples, "c": 3} if time_resolved else {"c": 3}
    return da.blockwise(_spins_block, out_index, *pairs, new_axes=new_axes, concatenate=True,
                        dtype=np.float64, meta=np.empty((0,) * len(out_index), dtype=np.float64),
                        names=tuple(names), fixed=fixed, pulse=pulse, time_resolved=bool(time_resolved),
                        threads=threads, substeps=substeps)


def _checked_inputs(call, values, per_spin_order, chunks, check):
    """Every check of a call, before any block is built, and its inputs
    sorted: returns (pulse, per_spin, fixed, K, chunks over spins).

    `values` maps the inputs' names to their values (None: left out),
    `per_spin_order` lists the per-spin ones, (name, dimensions when per
    spin). per_spin
    holds the inputs with K rows (Dask or NumPy arrays), fixed the ones
    given once for every spin, pulse the pulse as NumPy arrays (no gradient
    when it is left out). check(pulse, inputs) runs the local call's checks,
    nothing else, and returns K: with the Dask inputs standing in as
    zero-stride zeros of their shapes, every fault is found by the local
    call's own checks in their order, with their messages.
    """
    import dask.array as da

    pulse = {name: values[name] for name in _PULSE_WIDE}
    given = {name: values[name] for name, _ in per_spin_order}
    inputs = {}
    for name, value in list(pulse.items()) + list(given.items()):
        value = _arguments.array_value(name, value, call)
        if isinstance(value, da.Array):
            if any(math.isnan(size) for size in value.shape):
                raise ValueError("%s has chunks of unknown size (as after boolean indexing): call "
                                 "%s.compute_chunk_sizes() first." % (name, name))
        (pulse if name in pulse else inputs)[name] = value

    def proxies(arrays):
        return {name: _proxy(name, v) if isinstance(v, da.Array) else v for name, v in arrays.items()}

    spins_count = check(proxies(pulse), proxies(inputs))
    # The pulse, the same for every block, is computed once, here, after the checks.
    pulse = {name: np.asarray(value.compute() if isinstance(value, da.Array) else value)
             for name, value in pulse.items() if value is not None}

    per_spin, fixed = {}, {}
    for name, ndim in per_spin_order:
        value = inputs[name]
        if value is None:
            continue
        if not isinstance(value, da.Array):
            value = np.asarray(value)
        rows = value.ndim == ndim or (value.ndim == 1 and name in _ONE_AXIS)
        if rows and value.shape[0] == spins_count:
            per_spin[name] = value
        else:  # given once for every spin: sent to every block
            fixed[name] = np.asarray(value)

    numpy_chunks = _spin_chunks(chunks, spins_count)
    dask_chunks = next((v.chunks[0] for v in per_spin.values() if isinstance(v, da.Array)), None)
    if dask_chunks is None:
        dask_chunks = numpy_chunks
    return pulse, per_spin, fixed, spins_count, dask_chunks


# The inputs counted for K by the reverse call: those of spins, then the
# cotangent, like m0 one row per spin or one for all.
_COTANGENT = tuple(row["name"] for row in _core.inputs if row["gradient"] == "none")
_PER_SPIN_VJP = _PER_SPIN + tuple((name, 2) for name in _COTANGENT)
# The gradients in the local call's order of keys.
_GRADIENT_NAMES = tuple(row["name"] for row in _core.inputs if row["gradient"] != "none")
# The core groups the sums over spins in eights from a call's first spin:
# calls that start at multiples of eight give the whole batch's bits.
_SUM_GROUP = 8
# How many partial sums one task of the tree reduction merges.
_MERGE_FAN_IN = 8


def _chunks_at_groups(chunks, spins_count):
    """The chunks over spins (K >= 2 in all) with every boundary moved to the
    nearest multiple of eight spins or to K (ties: the lower one), which
    keeps the number of chunks and moves no boundary by more than 4 spins;
    chunks that close up are left empty. A boundary never leaves one spin
    alone in a chunk: the core takes a one-spin call's per-spin inputs as
    given once and hands back their sums instead of their values."""
    def moved(edge):
        if edge >= spins_count:
            return spins_count
        below = edge - edge % _SUM_GROUP
        above = min(below + _SUM_GROUP, spins_count)
        if spins_count - below == 1:
            below -= _SUM_GROUP
        if spins_count - above == 1:
            above = spins_count
        return below if edge - below <= above - edge else above

    edges = [0] + [moved(edge) for edge in np.cumsum(chunks, dtype=np.int64).tolist()]
    return tuple(b - a for a, b in zip(edges, edges[1:]))


def _gradient_dtype(name):
    """The dtype of an input's gradient: complex128 for complex inputs."""
    return np.complex128 if name in _COMPLEX else np.float64


def _wanted_names(wrt):
    """wrt as the local call takes it, an iterable read once into a tuple
    (anything else left for the local call's checks to refuse)."""
    if wrt is None or isinstance(wrt, (str, bytes, bytearray)) or not hasattr(wrt, "__iter__"):
        return wrt
    return tuple(wrt)


def _wanted(wrt):
    """The names of the gradients a checked wrt asks for."""
    if wrt is None:
        return set(_GRADIENT_NAMES)
    return {wrt} if isinstance(wrt, str) else set(wrt)


def _vjp_block(*blocks, names, fixed, pulse, wrt, threads, substeps):
    """One chunk of spins through the local reverse call (runs on a worker):
    (m, per-spin gradients, the unrounded sums over spins or None)."""
    if blocks and blocks[0].shape[0] == 0:
        # An empty chunk: no spins, no gradients, nothing added to the sums.
        wanted = _wanted(wrt)
        return (np.empty((0, 3)),
                {name: np.empty(block.shape, dtype=_gradient_dtype(name)) for name, block in zip(names, blocks)
                 if name in wanted}, None)
    args = dict(pulse)
    args.update(fixed)
    args.update(zip(names, blocks))
    positional, options = _local_arguments(args, _REQUIRED + _COTANGENT)
    m, grads, sums = _core.spins_vjp(*positional, **options, wrt=wrt, threads=threads, substeps=substeps,
                                     keep_sums=True)
    return m, {name: grads[name] for name in names if name in grads}, sums


def _merged_sums(*parts):
    """Partial sums of several blocks merged (None: an empty block's)."""
    merged = None
    for part in parts:
        if part is None:
            continue
        if merged is None:
            merged = dict(part)
        else:
            merged = {name: _core.merge_window_sums(sums, part[name]) for name, sums in merged.items()}
    return merged


def _rounded_sum(sums, name, shape):
    """One input's summed gradient, rounded once, in the input's shape. A
    complex input's sums hold each channel's real and imaginary parts, which
    become the parts of its complex gradient as they are (no arithmetic,
    which could turn a -0 part into +0)."""
    values = _core.window_sum_values(sums[name])
    if name not in _COMPLEX:
        return values.reshape(shape)
    gradient = np.empty(values.shape[:-1], dtype=np.complex128)
    gradient.real = values[..., 0]
    gradient.imag = values[..., 1]
    return gradient.reshape(shape)


@_arguments.table_arguments("sarvik.dask.spins_vjp", cotangent=True)
def spins_vjp(*, wrt=None, threads=1, substeps=1, chunks=None, **inputs):
    """sarvik.spins_vjp over Dask arrays chunked over spins: final vectors
    and the exact gradients of sum(cotangent * m), as Dask arrays.

    Arguments are those of sarvik.spins_vjp and are taken as by
    sarvik.dask.spins (`threads` and `substeps` per block, `chunks` when no per-spin input
    is a Dask array, empty chunks allowed, every check here with the local
    call's messages). The cotangent, shape (K, 3), or (3,) for the same
    weights on every spin, is chunked over spins like the other per-spin
    inputs. `wrt` names the gradients to compute, as for sarvik.spins_vjp
    (default: all of them); every block computes those alone.

    The blocks the core runs start at multiples of 8 spins, where the core's
    sums over spins can be split without changing a bit: each chunk boundary
    moves to the nearest multiple of 8, or to K, by at most 4 spins (a chunk
    may become empty; boundaries already there stay). Each block hands on
    its unrounded sums; they are merged in a tree (exactly, in any order)
    and rounded once.

    Returns (m, grads): m a float64 Dask array of shape (K, 3); grads a dict
    with the local call's keys ({required},
    and {options} when given; with wrt, those it names), each a
    Dask array of its input's shape: float64, or complex128 for transmit
    (dL/dRe S + 1j dL/dIm S). Gradients of inputs with one row per
    spin, and m, are chunked over spins like those inputs (like the first
    Dask per-spin input for m and NumPy inputs, or as `chunks` says); the
    others (the pulse's, and inputs given once for every spin, which get the
    sum over spins, as every input does when K = 1) are single chunks.
    A transmit given once, (C,) or (1, C), gets the sum over spins, merged
    exactly from the blocks' sums of each channel's real and imaginary parts
    as the pulse's gradients are; b1x and b1y of shape (N, C) get gradients
    of that shape. Compute them together, dask.compute(m, grads) or
    client.persist, so each block runs once: the result is bit for bit what
    sarvik.spins_vjp returns for the same (computed) inputs.

    Example, the gradient of the mean of My (the y component of the final
    vectors) over a band of offsets with respect to the pulse, on a cluster of two local worker processes:

    >>> import numpy as np, dask, dask.array as da, sarvik.dask
    >>> from dask.distributed import Client, LocalCluster
    >>> with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster):
    ...     n, tp, k = 200, 1e-3, 40000
    ...     b1 = np.full(n, (np.pi / 2) / tp)
    ...     w = da.linspace(-2e3, 2e3, k, chunks=10000)
    ...     m, g = sarvik.dask.spins_vjp(b1, np.zeros(n), tp, w, np.inf, np.inf, [0, 0, 1], [0, 1 / k, 0])
    ...     m, g = dask.compute(m, g)
    """
    import dask
    import dask.array as da

    wrt = _wanted_names(wrt)

    def check(pulse, given):
        positional, options = _local_arguments({**pulse, **given}, _REQUIRED + _COTANGENT)
        return _core.check_spins_vjp(*positional, **options, wrt=wrt, threads=threads, substeps=substeps)

    pulse, per_spin, fixed, spins_count, out_chunks = _checked_inputs("sarvik.dask.spins_vjp", inputs,
                                                                      _PER_SPIN_VJP, chunks, check)
    wanted = _wanted(wrt)
    out_chunks = da.core.normalize_chunks(out_chunks, (spins_count,))[0]
    if spins_count == 1:
        # One spin: the local call sums every input's gradient over it, so
        # every input goes to the one block as given once.
        fixed.update((name, np.asarray(value)) for name, value in per_spin.items())
        per_spin = {}
        work_chunks = (1,)
    else:
        work_chunks = _chunks_at_groups(out_chunks, spins_count)

    names, blocks = [], []
    for name, _ in _PER_SPIN_VJP:
        if name not in per_spin:
            continue
        value = per_spin[name]
        if not isinstance(value, da.Array):
            value = da.from_array(value, chunks=(work_chunks,) + value.shape[1:])
        # Blocks of whole rows on the chunks the core can run.
        value = value.rechunk({0: work_chunks, **{i: -1 for i in range(1, value.ndim)}})
        names.append(name)
        blocks.append(value.to_delayed().ravel())
    # The pulse and the inputs given once enter the graph once, for every block.
    shared_pulse = dask.delayed(pulse, pure=True)
    shared_fixed = dask.delayed(fixed, pure=True)
    run = dask.delayed(_vjp_block, pure=True, nout=3)
    parts = [run(*(b[j] for b in blocks), names=tuple(names), fixed=shared_fixed, pulse=shared_pulse, wrt=wrt,
                 threads=threads, substeps=substeps) for j in range(len(work_chunks))]

    def per_spin_array(j, shape, part, dtype=np.float64):
        return da.from_delayed(part, shape=(work_chunks[j],) + shape, dtype=dtype,
                               meta=np.empty((0,) * (1 + len(shape)), dtype=dtype))

    m = da.concatenate([per_spin_array(j, (3,), part[0]) for j, part in enumerate(parts)])
    m = m.rechunk({0: out_chunks})
    spin_grads = {}
    for name in names:
        if name not in wanted:
            continue
        value = per_spin[name]
        grad = da.concatenate([per_spin_array(j, value.shape[1:], part[1][name], _gradient_dtype(name))
                               for j, part in enumerate(parts)])
        given_chunks = value.chunks if isinstance(value, da.Array) else (out_chunks,) + value.shape[1:]
        spin_grads[name] = grad.rechunk(given_chunks)

    # The sums over spins: merged in a tree, whose shape changes no bit.
    sums = [part[2] for part in parts]
    while len(sums) > 1:
        sums = [dask.delayed(_merged_sums, pure=True)(*sums[i:i + _MERGE_FAN_IN])
                for i in range(0, len(sums), _MERGE_FAN_IN)]
    summed = dict(pulse)
    summed.update(fixed)
    grads = {}
    for name in _GRADIENT_NAMES:
        if name not in wanted:
            continue
        if name in spin_grads:
            grads[name] = spin_grads[name]
        elif name in summed:
            shape = np.shape(summed[name])
            dtype = _gradient_dtype(name)
            grads[name] = da.from_delayed(dask.delayed(_rounded_sum, pure=True)(sums[0], name, shape),
                                          shape=shape, dtype=dtype, meta=np.empty((0,) * len(shape), dtype=dtype))
    return m, grads


# The help texts list the table's inputs.
spins.__doc__ = spins.__doc__.format(**_arguments.input_lists())
spins_vjp.__doc__ = spins_vjp.__doc__.format(**_arguments.input_lists())
