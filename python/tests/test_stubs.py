"""The type stubs say what the module does: run under the tests' Python
(build/test-python/bin/python3) with the built package on PYTHONPATH.

Every function, method and property a stub (python/sarvik/*.pyi, read with
ast) declares exists, with the parameter names, kinds and defaults of the
real signature (inspect.signature); every public function of _core and every
name of a module's __all__ has a stub; and the stubs of the batch calls list
the table of inputs (_core.inputs) in its order, so that a row added to the
table without its stubs fails here.
"""

import ast
import importlib
import inspect
import pathlib

import pytest

from sarvik import _core

STUBS = pathlib.Path(__file__).resolve().parent.parent / "sarvik"
# The stubs checked: the package's front door, the bindings and the modules
# over them.
MODULES = {"__init__": "sarvik", "_core": "sarvik._core", "dask": "sarvik.dask", "torch": "sarvik.torch",
           "ptx": "sarvik.ptx", "design": "sarvik.design", "pulseq": "sarvik.pulseq", "ptx_maps": "sarvik.ptx_maps",
           "universal": "sarvik.universal"}
TABLE = tuple(row["name"] for row in _core.inputs)
COTANGENT = tuple(row["name"] for row in _core.inputs if row["gradient"] == "none")
WITH_GRADIENT = tuple(row["name"] for row in _core.inputs if row["gradient"] != "none")
REQUIRED = tuple(row["name"] for row in _core.inputs if row["required"])
OPTIONS = tuple(name for name in WITH_GRADIENT if name not in REQUIRED)


def parsed(stem):
    return ast.parse((STUBS / (stem + ".pyi")).read_text(encoding="utf-8"))


def literal(node):
    """A default as written in the stub; Ellipsis for `...` (not compared)."""
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return Ellipsis
    return ast.literal_eval(node)


def stub_parameters(function, bound):
    """(name, kind, default) of a stub's def; without self for a method."""
    a = function.args
    rows = []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    for i, (arg, default) in enumerate(zip(positional, defaults)):
        kind = "positional_only" if i < len(a.posonlyargs) else "positional_or_keyword"
        rows.append((arg.arg, kind, inspect.Parameter.empty if default is None else literal(default)))
    if a.vararg is not None:
        rows.append((a.vararg.arg, "var_positional", inspect.Parameter.empty))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        rows.append((arg.arg, "keyword_only", inspect.Parameter.empty if default is None else literal(default)))
    if a.kwarg is not None:
        rows.append((a.kwarg.arg, "var_keyword", inspect.Parameter.empty))
    return rows[1:] if bound else rows


def real_parameters(signature):
    return [(p.name, p.kind.name.lower(), p.default) for p in signature.parameters.values()]


def shown(parameters):
    """The stub's parameters written as a signature, `...` defaults as ...."""
    listed = [inspect.Parameter(n, getattr(inspect.Parameter, k.upper()), default=d) for n, k, d in parameters]
    return str(inspect.Signature(listed, __validate_parameters__=False)).replace("=Ellipsis", "=...")


def same(stub, real):
    """The stub's parameters against the real ones, defaults `...` aside."""
    if [(n, k) for n, k, _ in stub] != [(n, k) for n, k, _ in real]:
        return False
    return all(s is Ellipsis or s is inspect.Parameter.empty and r is inspect.Parameter.empty
               or s == r and type(s) is type(r) for (_, _, s), (_, _, r) in zip(stub, real))


def decorators(function):
    return {d.id for d in function.decorator_list if isinstance(d, ast.Name)}


def declared(stem):
    """(qualified name, ast node, owner class or None) of every def of a stub."""
    for node in parsed(stem).body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node, None
        elif isinstance(node, ast.ClassDef):
            for inner in node.body:
                if isinstance(inner, ast.FunctionDef):
                    yield node.name + "." + inner.name, inner, node.name


def protocols(stem):
    return {node.name for node in parsed(stem).body if isinstance(node, ast.ClassDef)
            and any(getattr(base, "id", getattr(base, "attr", None)) == "Protocol" for base in node.bases)}


CASES = [(stem, name) for stem in MODULES for name, _, _ in declared(stem)]


@pytest.mark.parametrize("stem, name", CASES)
def test_every_declared_function_has_the_real_signature(stem, name):
    module = importlib.import_module(MODULES[stem])
    node, owner = next((n, o) for q, n, o in declared(stem) if q == name)
    if owner is None:
        assert hasattr(module, name), "%s has no %s" % (MODULES[stem], name)
        real = getattr(module, name)
        stub = stub_parameters(node, bound=False)
    else:
        if owner in protocols(stem):
            return  # a type of the stubs alone (typing.Protocol)
        assert hasattr(module, owner), "%s has no %s" % (MODULES[stem], owner)
        cls = getattr(module, owner)
        assert hasattr(cls, node.name), "%s.%s has no %s" % (MODULES[stem], owner, node.name)
        static = inspect.getattr_static(cls, node.name)
        if "property" in decorators(node):
            assert isinstance(static, property), "%s.%s is not a property" % (MODULES[stem], name)
            return
        real = getattr(cls, node.name)
        is_static = "staticmethod" in decorators(node)
        assert is_static == isinstance(static, staticmethod), "%s: staticmethod or not" % name
        # A Python method's signature has its self, a binding's has none.
        stub = stub_parameters(node, bound=not is_static and not inspect.isfunction(real))
    try:
        signature = inspect.signature(real)
    except ValueError:
        # A binding without a signature in its help (pybind11's __enter__):
        # that it exists is what can be checked.
        assert not getattr(real, "__text_signature__", None)
        return
    if any(p.kind is p.VAR_POSITIONAL for p in signature.parameters.values()) and all(
            kind != "var_positional" for _, kind, _ in stub):
        # torch's Spins.forward takes the table's inputs with a gradient as
        # *args, then threads and substeps: the stub spells them out.
        assert (stem, name) == ("torch", "Spins.forward"), name
        assert [n for n, _, _ in stub] == ["ctx", *WITH_GRADIENT, "threads", "substeps"]
        return
    assert same(stub, real_parameters(signature)), "%s.%s: the stub says %s, the module %s" % (
        MODULES[stem], name, shown(stub), signature)


def test_the_front_door_reexports_what_its_stub_says():
    import sarvik

    tree = parsed("__init__")
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            for alias in node.names:
                name = alias.asname or alias.name
                assert hasattr(sarvik, name), name
                if node.module == "_core" and callable(getattr(_core, alias.name)):
                    # sarvik.spins wraps _core.spins with its signature.
                    try:
                        expected = inspect.signature(getattr(_core, alias.name))
                    except ValueError:
                        continue
                    assert inspect.signature(getattr(sarvik, name)) == expected, name
        elif isinstance(node, ast.AnnAssign):
            assert hasattr(sarvik, node.target.id), node.target.id
    stubbed = {alias.asname or alias.name for node in tree.body if isinstance(node, ast.ImportFrom)
               for alias in node.names}
    assert set(sarvik.__all__) <= stubbed, set(sarvik.__all__) - stubbed


@pytest.mark.parametrize("stem", [stem for stem in MODULES if stem != "__init__"])
def test_every_public_name_has_a_stub(stem):
    module = importlib.import_module(MODULES[stem])
    tree = parsed(stem)
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    if hasattr(module, "__all__"):
        public = set(module.__all__)
    elif stem == "_core":
        # The bindings whose help gives a signature (the documented ones;
        # sarvik.pulseq's plumbing has none), and the table.
        public = {name for name in dir(module) if not name.startswith("_")
                  and getattr(getattr(module, name), "__text_signature__", None)}
        public |= {"inputs"}
    else:
        # The functions and classes the module defines.
        public = {name for name, value in vars(module).items() if not name.startswith("_")
                  and (inspect.isfunction(value) or inspect.isclass(value))
                  and value.__module__ == module.__name__}
    assert public <= stubbed, sorted(public - stubbed)


def test_the_batch_calls_stubs_list_the_table_in_its_order():
    seen = 0
    for stem in ("_core", "dask", "torch"):
        for name, node, owner in declared(stem):
            names = [n for n, _, _ in stub_parameters(node, bound=False)]
            if names[:1] == ["ctx"]:
                names = names[1:]
            if names[:1] != ["b1x"] or name == "pulse":
                continue
            seen += 1
            inputs = [n for n in names if n in TABLE]
            # The required inputs, a reverse call's cotangent, then the options.
            expected = [*REQUIRED, *(COTANGENT if "vjp" in name else ()), *OPTIONS]
            assert inputs == expected, "%s.%s lists %s, the table %s" % (stem, name, inputs, expected)
            keywords = [n for n, kind, _ in stub_parameters(node, bound=False) if kind == "keyword_only"]
            if owner is None:
                assert [n for n in keywords if n in TABLE] == list(OPTIONS), name
    assert seen >= 8  # spins, spins_vjp, check_spins(_vjp), spins_forward, dask's two, torch's two


def test_a_drifted_stub_is_told_apart():
    # The comparison itself: a stub that lost a keyword, renamed one, made it
    # positional or changed its default does not pass as the real signature.
    real = real_parameters(inspect.signature(_core.spins))
    stub = stub_parameters(next(n for q, n, _ in declared("_core") if q == "spins"), bound=False)
    assert same(stub, real)
    assert not same(stub[:-1], real)
    assert not same([("level_name", *row[1:]) if row[0] == "level" else row for row in stub], real)
    assert not same([(n, "positional_or_keyword" if n == "substeps" else k, d) for n, k, d in stub], real)
    assert not same([(n, k, 2 if n == "substeps" else d) for n, k, d in stub], real)
    assert not same([(n, k, 1.0 if n == "substeps" else d) for n, k, d in stub], real)
