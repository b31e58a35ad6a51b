"""help() and inspect show each function's Python signature and its documentation."""
import inspect
import pydoc
import re

import pytest

import sarvik

SIGNATURES = {
    "pulse": "(b1x, b1y, tp, offset, t1, t2, m0)",
    "spins": "(b1x, b1y, tp, offset, t1, t2, m0, *, b1_scale=None, gradient=None, position=None, "
             "time_resolved=False, threads=None, level=None, progress=False)",
    "spins_vjp": "(b1x, b1y, tp, offset, t1, t2, m0, cotangent, *, b1_scale=None, gradient=None, position=None, "
                 "threads=None, level=None, progress=False, keep_sums=False)",
    "simd_level": "()",
    "simd_levels": "()",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_inspect_gives_the_python_signature(name):
    assert str(inspect.signature(getattr(sarvik, name))) == SIGNATURES[name]


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_help_names_every_parameter_and_no_handle(name):
    function = getattr(sarvik, name)
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert re.search(r"\bhandle\b", text) is None  # pybind11's name for an untyped argument
    assert (name + SIGNATURES[name]) in text
    # Each parameter has its entry under Parameters ("b1x, b1y : array_like",
    # or "b1x ... position" for those from b1x to position in the signature),
    # not only its name in the signature.
    parameters = list(inspect.signature(function).parameters)
    described = set()
    for line in text.split("Parameters", 1)[-1].splitlines():
        names, colon, _ = line.strip().partition(" : ")
        if not colon and " ... " in line:
            names, colon = line.strip(), True
        if colon:
            for entry in names.split(", "):
                first, dots, last = entry.partition(" ... ")
                if dots and first in parameters and last in parameters:
                    described.update(parameters[parameters.index(first):parameters.index(last) + 1])
                else:
                    described.add(entry)
    assert set(parameters) <= described, described


def test_spins_documents_progress_ctrl_c_and_masked_arrays():
    doc = sarvik.spins.__doc__
    assert not doc.startswith("spins(")  # the signature line is Python's, not part of the text
    for topic in ("progress : bool", "tqdm", "Ctrl-C", "KeyboardInterrupt", "masked"):
        assert topic in doc, topic
