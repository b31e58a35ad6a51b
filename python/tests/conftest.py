"""Shared helpers of the Python tests: bit comparison and the module under test."""
import sys
from pathlib import Path

import numpy as np
import pytest

TESTS = Path(__file__).resolve().parent
sys.path.insert(0, str(TESTS))
sys.path.insert(0, str(TESTS.parents[1] / "oracle"))


def float_words(a):
    """An array as float64 values to compare bit by bit: a complex array as
    its real and imaginary parts along a last axis of two (so a complex
    array never matches a real one, and both parts are compared)."""
    a = np.asarray(a)
    if np.iscomplexobj(a):
        a = np.ascontiguousarray(a, dtype=np.complex128)
        return a.view(np.float64).reshape(a.shape + (2,))
    return np.ascontiguousarray(a, dtype=np.float64)


def same_bits(a, b):
    """Element-wise: equal IEEE bit patterns, or NaN on both sides (complex
    values part by part)."""
    a = float_words(a)
    b = float_words(b)
    if a.shape != b.shape:
        return np.zeros((), dtype=bool)
    return (a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))


def assert_same_bits(actual, expected, what=""):
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    assert actual.shape == expected.shape, "%s: shape %s, expected %s" % (what, actual.shape, expected.shape)
    assert np.iscomplexobj(actual) == np.iscomplexobj(expected), "%s: dtype %s, expected %s" % (
        what, actual.dtype, expected.dtype)
    actual, expected = float_words(actual), float_words(expected)
    same = same_bits(actual, expected)
    if not same.all():
        where = np.argwhere(~same)[:5]
        pytest.fail("%s: %d of %d values differ, first at %s: %r != %r" % (
            what, (~same).sum(), same.size, where[0].tolist(), actual[tuple(where[0])], expected[tuple(where[0])]))


@pytest.fixture(scope="session")
def table_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("oracle_tables")
