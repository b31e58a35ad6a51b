"""help() and inspect show each function's Python signature and its documentation."""
import inspect
import pydoc
import re

import pytest

import sarvik

SIGNATURES = {
    "pulse": "(b1x, b1y, tp, offset, t1, t2, m0)",
    "spins": "(b1x, b1y, tp, offset, t1, t2, m0, *, b1_scale=None, gradient=None, position=None, transmit=None, offset_rate=None, "
             "time_resolved=False, threads=None, level=None, substeps=1, progress=False)",
    "spins_vjp": "(b1x, b1y, tp, offset, t1, t2, m0, cotangent, *, b1_scale=None, gradient=None, position=None, "
                 "transmit=None, offset_rate=None, wrt=None, threads=None, level=None, substeps=1, progress=False, keep_sums=False)",
    "spins_forward": "(b1x, b1y, tp, offset, t1, t2, m0, *, b1_scale=None, gradient=None, position=None, "
                     "transmit=None, offset_rate=None, threads=None, level=None, substeps=1, progress=False)",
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


def _front_end_functions():
    functions = [sarvik.pulse, sarvik.spins, sarvik.spins_vjp]
    for module in ("sarvik.dask", "sarvik.torch"):
        try:
            functions += [getattr(__import__(module, fromlist=["spins"]), name) for name in ("spins", "spins_vjp")
                          if hasattr(__import__(module, fromlist=["spins"]), name)]
        except ImportError:
            pass
    return functions


@pytest.mark.parametrize("function", _front_end_functions(), ids=lambda f: "%s.%s" % (f.__module__, f.__name__))
def test_help_opens_with_the_signature_of_a_plain_function(function):
    lines = pydoc.render_doc(function, renderer=pydoc.plaintext).splitlines()
    assert lines[0] == "Python Library Documentation: function %s in module %s" % (function.__name__,
                                                                                   function.__module__)
    assert lines[2] == function.__name__ + str(inspect.signature(function)), lines[2]
    text = "\n".join(lines)
    assert "PyCapsule" not in text
    # Names of the compiled module's own functions come with their module.
    for name in ("merge_window_sums", "window_sum_values"):
        assert text.count(name) == text.count("sarvik._core." + name), name
    # A weight on My alone is not called the transverse magnetization.
    assert "transverse magnetization" not in text


def test_spins_vjp_states_its_cost_against_the_forward_call():
    assert re.search(r"Cost: about 3 to 4 times the forward call", sarvik.spins_vjp.__doc__)
