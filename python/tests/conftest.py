"""Shared helpers of the Python tests: bit comparison and the module under test."""
import sys
from pathlib import Path

import numpy as np
import pytest

TESTS = Path(__file__).resolve().parent
sys.path.insert(0, str(TESTS))
sys.path.insert(0, str(TESTS.parents[1] / "oracle"))


def same_bits(a, b):
    """Element-wise: equal IEEE bit patterns, or NaN on both sides."""
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return np.zeros((), dtype=bool)
    return (a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))


def assert_same_bits(actual, expected, what=""):
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    assert actual.shape == expected.shape, "%s: shape %s, expected %s" % (what, actual.shape, expected.shape)
    same = same_bits(actual, expected)
    if not same.all():
        where = np.argwhere(~same)[:5]
        pytest.fail("%s: %d of %d values differ, first at %s: %r != %r" % (
            what, (~same).sum(), same.size, where[0].tolist(), actual[tuple(where[0])], expected[tuple(where[0])]))


@pytest.fixture(scope="session")
def table_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("oracle_tables")
