"""Bad calls: each raises the right exception with a message naming the argument."""
import importlib
import re

import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits

N = 4
GOOD_PULSE = dict(b1x=np.ones(N), b1y=np.zeros(N), tp=1e-3, offset=0.0, t1=1.0, t2=0.1, m0=[0.0, 0.0, 1.0])
GOOD_SPINS = dict(GOOD_PULSE, offset=np.zeros(5))


class NoNumber:
    pass


# (arguments replaced in a good call, exception, message pattern)
PULSE_CASES = [
    (dict(b1x=np.ones((N, 1))), ValueError, r"^b1x must be a 1-D array of N samples, not shape \(4, 1\)\.$"),
    (dict(b1x=np.ones((2, 2, 2))), ValueError, r"^b1x must have at most 2 dimensions, it has 3\.$"),
    (dict(b1x=1.0), ValueError, r"^b1x must be a 1-D array of N samples, not shape \(\)\.$"),
    (dict(b1x=np.ones(N, dtype=complex)), TypeError, r"^b1x must hold real numbers .* not complex128\.$"),
    (dict(b1x=["a", "b", "c", "d"]), TypeError, r"^b1x must hold real numbers .* not <U1\.$"),
    (dict(b1x=None), TypeError, r"^b1x must be a number or an array of numbers, not None\.$"),
    (dict(b1x=[[1.0], [1.0, 2.0]]), ValueError, r"^b1x cannot be read as an array of numbers: "),
    (dict(b1y=np.zeros(N + 1)), ValueError,
     r"^b1y must be a 1-D array of the same length as b1x \(4\), not shape \(5,\)\.$"),
    (dict(b1y=np.array([NoNumber()] * N)), TypeError, r"^b1y must hold real numbers .* not object\.$"),
    (dict(tp=[1e-3, 2e-3]), ValueError, r"^tp must be a scalar, not an array of shape \(2,\)\.$"),
    (dict(tp=1j), TypeError, r"^tp must hold real numbers"),
    (dict(offset=np.zeros(3)), ValueError, r"^offset must be a scalar, not an array of shape \(3,\)\.$"),
    (dict(t1="1"), TypeError, r"^t1 must hold real numbers"),
    (dict(t2=np.datetime64(3, "s")), TypeError, r"^t2 must hold real numbers .* not datetime64\[s\]\.$"),
    (dict(m0=[0.0, 1.0]), ValueError, r"^m0 must be a vector of 3 values \(x, y, z\), not shape \(2,\)\.$"),
    (dict(m0=[[0.0, 0.0, 1.0]]), ValueError, r"^m0 must be a vector of 3 values"),
]

SPINS_CASES = [
    (dict(b1x=np.ones(0), b1y=np.zeros(0)), ValueError,
     r"^b1x must be a 1-D array of N >= 1 samples; it is an array of shape \(0,\)\.$"),
    (dict(b1y=np.zeros((N, 1))), ValueError, r"^b1y must be a 1-D array of N >= 1 samples; it is an array of shape \(4, 1\)\.$"),
    (dict(b1y=np.zeros(N + 1)), ValueError,
     r"^b1y has 5 samples but b1x has 4: the two fields need one value per sample each\.$"),
    (dict(b1y=np.zeros(1)), ValueError, r"^b1y has 1 sample but b1x has 4: "),
    (dict(tp=np.ones(1)), ValueError, r"^tp must be a scalar; it is an array of shape \(1,\)\.$"),
    (dict(offset=np.zeros((5, 1))), ValueError,
     r"^offset must be a scalar or a 1-D array of one value per spin; it is an array of shape \(5, 1\)\.$"),
    (dict(t1=np.ones(3)), ValueError, r"^offset has 5 spins but t1 has 3: give one value or one per spin\.$"),
    (dict(t2=np.ones(0)), ValueError, r"^t2 must give at least one spin, it has none\.$"),
    (dict(t2=np.ones(5, dtype=np.complex64)), TypeError, r"^t2 must hold real numbers .* not complex64\.$"),
    (dict(m0=np.zeros((5, 4))), ValueError,
     r"^m0 must be an array of shape \(3,\) or \(K, 3\) \(one start vector per spin\); it is an array of shape \(5, 4\)\.$"),
    (dict(m0=0.0), ValueError, r"^m0 must be an array of shape \(3,\) or \(K, 3\) .*; it is a scalar\.$"),
    (dict(m0=np.zeros((2, 3))), ValueError, r"^offset has 5 spins but m0 has 2"),
    (dict(b1_scale=np.ones(6)), ValueError, r"^offset has 5 spins but b1_scale has 6"),
    (dict(b1_scale=np.ones((5, 1))), ValueError, r"^b1_scale must be a scalar or a 1-D array"),
    (dict(b1_scale="x"), TypeError, r"^b1_scale must hold real numbers"),
    (dict(gradient=np.zeros((N, 1))), ValueError, r"^gradient and position go together: position is missing\.$"),
    (dict(position=np.zeros((5, 1))), ValueError, r"^gradient and position go together: gradient is missing\.$"),
    (dict(gradient=0.0, position=np.zeros((5, 1))), ValueError,
     r"^gradient must be an array of shape \(N, D\) with D = 1, 2 or 3 \(one column per coordinate\), or \(N,\) "
     r"for D = 1; it is a scalar\.$"),
    (dict(gradient=np.zeros((N, 1)), position=0.0), ValueError,
     r"^position must be an array of shape \(K, D\) or \(1, D\) \(one column per coordinate\), or \(K,\) for "
     r"D = 1; it is a scalar\.$"),
    (dict(gradient=np.zeros(N + 1), position=np.zeros(5)), ValueError, r"^gradient must have one row per sample \(4\), "
     r"it has 5\.$"),
    (dict(gradient=np.zeros(N), position=np.zeros(6)), ValueError, r"^offset has 5 spins but position has 6"),
    (dict(gradient=np.zeros((N, 2)), position=np.zeros(5)), ValueError, r"^position has 1 column but gradient has 2: "),
    # Columns of samples without transmit: the message says what channels need.
    (dict(b1x=np.ones((N, 2)), b1y=np.zeros((N, 2))), ValueError,
     r"^b1x must be a 1-D array of N >= 1 samples; it is an array of shape \(4, 2\)\. Its columns would be transmit "
     r"channels, which need transmit= \(each spin's sensitivity to each channel\)\.$"),
    (dict(gradient=np.zeros((N + 1, 1)), position=np.zeros((5, 1)), t1=np.ones(3)), ValueError,
     r"^gradient must have one row per sample \(4\), it has 5\.$"),
    (dict(gradient=np.zeros((N, 2)), position=np.zeros((5, 1))), ValueError,
     r"^position has 1 column but gradient has 2: "),
    (dict(gradient=np.zeros((N + 1, 1)), position=np.zeros((5, 1))), ValueError,
     r"^gradient must have one row per sample \(4\), it has 5\.$"),
    (dict(gradient=np.zeros((N, 4)), position=np.zeros((5, 4))), ValueError, r"^gradient must have 1, 2 or 3 columns"),
    (dict(gradient=np.zeros((N, 0)), position=np.zeros((5, 0))), ValueError, r"^gradient must have 1, 2 or 3 columns"),
    (dict(gradient=np.zeros((N, 2)), position=np.zeros((5, 3))), ValueError,
     r"^position has 3 columns but gradient has 2"),
    (dict(gradient=np.zeros((N, 2)), position=np.zeros((6, 2))), ValueError, r"^offset has 5 spins but position has 6"),
    (dict(gradient=np.zeros((N, 2), dtype=complex), position=np.zeros((5, 2))), TypeError,
     r"^gradient must hold real numbers"),
    (dict(time_resolved=1), TypeError, r"^time_resolved must be True or False, not int\.$"),
    (dict(time_resolved=None), TypeError, r"^time_resolved must be True or False, not NoneType\.$"),
    (dict(threads=0), ValueError, r"^threads must be a whole number from 1 to 1024\.$"),
    (dict(threads=-3), ValueError, r"^threads must be a whole number from 1 to 1024\.$"),
    (dict(threads=1025), ValueError, r"^threads must be a whole number from 1 to 1024\.$"),
    (dict(threads=2**80), ValueError, r"^threads must be a whole number from 1 to 1024\.$"),
    (dict(threads=2.0), TypeError, r"^threads must be an integer or None, not float\.$"),
    (dict(threads=True), TypeError, r"^threads must be an integer or None, not bool\.$"),
    (dict(threads="2"), TypeError, r"^threads must be an integer or None, not str\.$"),
    # An output beyond what one array may hold is refused before anything is
    # allocated (K from a zero-stride view that costs nothing), as more
    # memory than there is.
    (dict(b1x=np.ones(2**16), b1y=np.ones(2**16), offset=np.broadcast_to(np.float64(0), (2**48,)),
          time_resolved=True), MemoryError,
     r"^The output of 65536 samples x 3 x 281474976710656 spins is too large to allocate\.$"),
]


def ids(cases):
    return [", ".join("%s=%s" % (k, type(v).__name__) for k, v in c[0].items()) + " " + c[2][:30] for c in cases]


@pytest.mark.parametrize("change, error, message", PULSE_CASES, ids=ids(PULSE_CASES))
def test_bad_pulse_calls(change, error, message):
    with pytest.raises(error) as raised:
        sarvik.pulse(**dict(GOOD_PULSE, **change))
    assert type(raised.value) is error
    assert re.search(message, str(raised.value)), str(raised.value)


@pytest.mark.parametrize("change, error, message", SPINS_CASES, ids=ids(SPINS_CASES))
def test_bad_spins_calls(change, error, message):
    with pytest.raises(error) as raised:
        sarvik.spins(**dict(GOOD_SPINS, **change))
    assert type(raised.value) is error
    assert re.search(message, str(raised.value)), str(raised.value)


def test_the_good_calls_of_the_table_work():
    assert sarvik.pulse(**GOOD_PULSE).shape == (3,)
    # Integers, booleans and NumPy scalars are numbers like any other.
    assert np.array_equal(sarvik.pulse(**dict(GOOD_PULSE, tp=np.float32(0.5), t1=2, m0=[False, False, True])),
                          sarvik.pulse(**dict(GOOD_PULSE, tp=0.5, t1=2.0, m0=[0.0, 0.0, 1.0])))
    assert sarvik.spins(**GOOD_SPINS).shape == (5, 3)
    assert sarvik.spins(**GOOD_SPINS, time_resolved=np.bool_(True), threads=np.int64(2)).shape == (5, N, 3)


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        sarvik.spins(*GOOD_SPINS.values(), None)


# Every argument of both functions, as a masked array: its mask would be
# dropped with the conversion, so the call is refused, naming the argument.
FULL_SPINS = dict(GOOD_SPINS, b1_scale=np.ones(5), gradient=np.zeros((N, 2)), position=np.zeros((5, 2)))
MASKED_CASES = ([(sarvik.pulse, GOOD_PULSE, name) for name in GOOD_PULSE]
                + [(sarvik.spins, FULL_SPINS, name) for name in FULL_SPINS])


@pytest.mark.parametrize("function, good, name", MASKED_CASES,
                         ids=["%s-%s" % (f.__name__, name) for f, _, name in MASKED_CASES])
def test_masked_arrays_are_refused(function, good, name):
    value = np.asarray(good[name], dtype=np.float64)
    masked = np.ma.masked_array(value, mask=np.zeros(value.shape, dtype=bool))
    if value.ndim > 0:
        masked[(0,) * value.ndim] = np.ma.masked
    with pytest.raises(TypeError) as raised:
        function(**dict(good, **{name: masked}))
    assert str(raised.value) == ("%s must not be a masked array (its mask would be ignored): fill it (.filled()) or "
                                 "keep only its unmasked values." % name)
    # Its filled values are taken as any array.
    function(**dict(good, **{name: masked.filled(1.0)}))


def _optional(module, name):
    """A function of sarvik.dask or sarvik.torch, or a skip without its package."""
    try:
        return getattr(importlib.import_module(module), name)
    except ImportError:
        return None


# Every Python call, with good positional arguments.
PULSE_ARGS = tuple(GOOD_PULSE.values())
SPINS_ARGS = tuple(GOOD_SPINS.values())
CALLS = [("sarvik.pulse", lambda: sarvik.pulse, PULSE_ARGS),
         ("sarvik.spins", lambda: sarvik.spins, SPINS_ARGS),
         ("sarvik.spins_vjp", lambda: sarvik.spins_vjp, SPINS_ARGS + ([0.0, 1.0, 0.0],)),
         ("sarvik.dask.spins", lambda: _optional("sarvik.dask", "spins"), SPINS_ARGS),
         ("sarvik.dask.spins_vjp", lambda: _optional("sarvik.dask", "spins_vjp"), SPINS_ARGS + ([0.0, 1.0, 0.0],)),
         ("sarvik.torch.spins", lambda: _optional("sarvik.torch", "spins"), SPINS_ARGS)]
PARAMETERS = dict(b1x=1, b1y=1, tp=1, offset=1, t1=1, t2=1, m0=1, cotangent=1)


@pytest.mark.parametrize("call, function, args", CALLS, ids=[c[0] for c in CALLS])
def test_calls_of_the_wrong_form_name_the_argument(call, function, args):
    function = function()
    if function is None:
        pytest.skip(call + " needs its package")
    positional = ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0", "cotangent")[:len(args)]
    listed = ", ".join(positional[:-1]) + " and " + positional[-1]
    cases = [
        (args[:-1], {}, "%s is missing: %s needs %s." % (positional[-1], call, listed)),
        (args[:-3], {}, "%s and %s are missing: %s needs %s." % (", ".join(positional[-3:-1]), positional[-1],
                                                                 call, listed)),
        (args[1:], dict(b1y=args[1]), "b1y is given twice to %s: by position and by name." % call),
        (args, dict(b1x=args[0]), "b1x is given twice to %s: by position and by name." % call),
        (args, dict(bogus=1), r"bogus is not an argument of %s, which takes %s" % (call, listed.split(" and ")[0])),
        (args + (None,), {}, "%s takes %d arguments (%s), not %d" % (call, len(args), listed, len(args) + 1)),
    ]
    if call != "sarvik.pulse":
        cases.append((args, dict(b1_scale=None, Threads=2), "Threads is not an argument of %s" % call))
    if "cotangent" in positional or call == "sarvik.torch.spins":
        cases.append((args, dict(time_resolved=False),
                      "time_resolved is not an argument of %s: its gradients are of the final vectors only "
                      "(sarvik.spins gives the vectors after every sample)." % call))
    for given, named, message in cases:
        with pytest.raises(TypeError) as raised:
            function(*given, **named)
        assert type(raised.value) is TypeError
        assert str(raised.value).startswith(message), (message, str(raised.value))


# Under a 4 GB limit on the process's address space (ulimit -v), calls whose
# outputs alone exceed it (the spins from zero-stride views that cost
# nothing): each raises MemoryError naming both sizes before anything is
# allocated, and the process carries on.
MEMORY_CHILD = """
import numpy as np
import sarvik

b1 = np.ones(10)
calls = [
    lambda: sarvik.spins(b1, np.zeros(10), 1e-3, np.broadcast_to(0.0, (2**28,)), 1.0, 0.1, [0, 0, 1]),
    lambda: sarvik.spins_vjp(b1, np.zeros(10), 1e-3, np.broadcast_to(0.0, (2**27,)), 1.0, 0.1, [0, 0, 1], [0, 0, 1]),
    # A good call whose float32 pulse would need 2 x 8 GB of float64 copies.
    lambda: sarvik.spins(np.broadcast_to(np.float32(1), (10**9,)), np.broadcast_to(np.float32(0), (10**9,)), 1e-3,
                         0.0, 1.0, 0.1, [0, 0, 1]),
]
for call in calls:
    try:
        call()
        print("accepted")
    except MemoryError as e:
        print("MemoryError:", e)
print("next call", sarvik.spins(b1, np.zeros(10), 1e-3, [0.0, 1.0], 1.0, 0.1, [0, 0, 1]).shape)
"""


def test_calls_beyond_the_memory_the_process_may_have_raise_memory_error():
    import subprocess
    import sys
    run = subprocess.run(["sh", "-c", 'ulimit -v 4000000 && exec "$0" -c "$1"', sys.executable, MEMORY_CHILD],
                         capture_output=True, text=True, timeout=120)
    lines = run.stdout.splitlines()
    assert run.returncode == 0 and len(lines) == 4, (run.stdout, run.stderr)
    can_give = r" but this machine can give [0-9.]+ [GM]B\.$"
    assert re.match(r"^MemoryError: This call needs 6\.4 GB \(its output\)" + can_give, lines[0]), lines
    assert re.match(r"^MemoryError: This call needs 4\.3 GB \(outputs, gradients and working memory\)" + can_give,
                    lines[1]), lines
    assert re.match(r"^MemoryError: This call needs 16\.0 GB \(a C-contiguous float64 or complex128 copy of b1x, b1y, "
                    r"which the call cannot read where they are, and its outputs\)" + can_give, lines[2]), lines
    assert lines[3] == "next call (2, 3)", lines


# Calls refused on arguments that would be copied first (another dtype, or a
# layout the core cannot read): zero-stride views of many gigabytes that
# cost nothing as they are. Each is refused with its own message, nothing
# copied.
HUGE = np.broadcast_to(np.float32(1), (10**7, 1000))
UNCOPIED_REFUSALS = [
    (dict(b1x=HUGE, b1y=HUGE, transmit=np.ones(1000, dtype=np.complex64)), ValueError,
     r"^transmit has 1000 channels; at most 64 transmit channels are supported\.$"),
    (dict(b1x=np.broadcast_to(1.0, (10**7, 1000)), b1y=np.broadcast_to(0.0, (10**7, 1000))), ValueError,
     r"^b1x must be a 1-D array of N >= 1 samples; it is an array of shape \(10000000, 1000\)\. Its columns "),
    (dict(b1x=np.broadcast_to(np.float32(1), (10**8,)), b1y=np.broadcast_to(np.int32(0), (10**8,)),
          m0=[0.0, 1.0]), ValueError, r"^m0 must be an array of shape \(3,\) or \(K, 3\)"),
    (dict(b1_scale=np.broadcast_to(np.int16(1), (10**8,))), ValueError, r"^offset has 5 spins but b1_scale has "
     r"100000000"),
    (dict(gradient=np.broadcast_to(np.float32(0), (10**8, 2)), position=np.zeros((5, 2))), ValueError,
     r"^gradient must have one row per sample \(4\), it has 100000000\.$"),
]


@pytest.mark.parametrize("change, error, message", UNCOPIED_REFUSALS, ids=ids(UNCOPIED_REFUSALS))
def test_shapes_are_checked_before_any_argument_is_copied(change, error, message):
    import tracemalloc
    tracemalloc.start()  # NumPy reports its arrays' memory to it
    try:
        with pytest.raises(error) as raised:
            sarvik.spins(**dict(GOOD_SPINS, **change))
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert type(raised.value) is error
    assert re.search(message, str(raised.value)), str(raised.value)
    assert peak < 1_000_000, "%d bytes allocated before the refusal" % peak


def test_waveforms_of_one_layout_are_read_where_they_are():
    """b1x and b1y with the same strides, a zero-stride view and a Fortran-
    ordered pair among them, are read in place (nothing the size of the
    pulse is allocated), with the bits of their C-contiguous copies."""
    import tracemalloc
    n = 200_000
    t = np.arange(n) / n
    cases = [
        (np.broadcast_to(800.0, (n,)), np.broadcast_to(-300.0, (n,)), {}),
        (np.asfortranarray(np.stack([1000.0 * np.sin(7 * t), 500.0 * t], axis=1)),
         np.asfortranarray(np.stack([300.0 * t, -200.0 * np.cos(3 * t)], axis=1)),
         dict(transmit=[0.8 + 0.1j, 0.5 - 0.4j])),
    ]
    for b1x, b1y, options in cases:
        args = (b1x, b1y, 1e-3, [-200.0, 0.0, 300.0], 1.0, 0.1, [0, 0, 1])
        tracemalloc.start()
        try:
            m = sarvik.spins(*args, **options)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert peak < 100_000, "%d bytes allocated for a pulse of %d bytes" % (peak, b1x.size * 8)
        copied = (np.ascontiguousarray(b1x), np.ascontiguousarray(b1y)) + args[2:]
        assert_same_bits(m, sarvik.spins(*copied, **options), "pulse read in place")


# One dtype rule for every array input of sarvik.spins, transmit's too: any
# dtype whose values convert to float64 (complex128 for transmit) without
# loss, read as those values. (sarvik.torch takes float64 tensors, complex128
# for transmit, for every input; MATLAB and Octave double arrays.)
LOSSLESS_DTYPES = [np.float32, np.int16, np.uint8, np.bool_]


@pytest.mark.parametrize("dtype", LOSSLESS_DTYPES + [np.complex64], ids=lambda d: np.dtype(d).name)
def test_every_input_takes_what_converts_without_loss(dtype):
    """Each input given in `dtype` gives the bits of the call with the same
    values as float64 (complex128 for transmit); complex64 only transmit."""
    k = 5
    values = dict(b1x=np.array([[3, 1], [0, 2], [1, 1], [2, 0], [0, 3], [1, 2]]) * 1.0,
                  b1y=np.array([[1, 0], [2, 1], [0, 0], [1, 3], [1, 1], [0, 2]]) * 1.0, tp=2.0,
                  offset=np.array([0, 1, 0, 2, 1]) * 1.0, t1=3.0, t2=1.0, m0=np.array([0.0, 1.0, 1.0]),
                  b1_scale=np.array([1, 2, 1, 1, 3]) * 1.0, gradient=np.array([[1], [0], [2], [1], [0], [3]]) * 1.0,
                  position=np.array([[0], [1], [2], [0], [1]]) * 1.0, transmit=np.array([[1, 2], [0, 1], [1, 1],
                                                                                          [2, 0], [1, 3]]) * 1.0)
    for name, value in values.items():
        if dtype is np.complex64 and name != "transmit":
            continue
        given = np.asarray(value).astype(dtype)
        same = given.astype(np.complex128 if name == "transmit" else np.float64)
        assert_same_bits(sarvik.spins(**dict(values, **{name: given})), sarvik.spins(**dict(values, **{name: same})),
                         "%s as %s" % (name, np.dtype(dtype).name))


def test_dask_checks_a_dask_pulse_before_computing_it():
    """A Dask pulse of 80 GB per field is refused by its shape before a
    chunk of it is computed."""
    import tracemalloc
    import dask.array as da
    import sarvik.dask
    huge = da.zeros((10**7, 1000), chunks=(10**6, 1000))
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match=r"^transmit has 1000 channels; at most 64 transmit channels are "
                                             r"supported\.$"):
            sarvik.dask.spins(huge, huge, 1e-3, da.zeros(5, chunks=2), 1.0, 0.1, [0, 0, 1], transmit=np.ones(1000))
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1_000_000, "%d bytes allocated before the refusal" % peak
