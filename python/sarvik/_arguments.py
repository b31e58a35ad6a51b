"""How every Python call of sarvik takes its arguments: bound to the call's
parameters with messages that name the argument, and torch tensors read as
the NumPy arrays they hold. Shared by the module's functions, sarvik.dask and
sarvik.torch."""
import functools
import inspect
import sys

from . import _core

# Arguments some calls do not take, and why, for the message that says so.
_NOT_TAKEN = {
    "time_resolved": "its gradients are of the final vectors only (sarvik.spins gives the vectors after every "
                     "sample)",
}


def _listed(names):
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def bind(call, signature, args, kwargs):
    """The values of a call's parameters (defaults filled in) from its
    positional and keyword arguments, or a TypeError in sarvik's words that
    names the argument at fault. `signature` is an inspect.Signature of
    positional-or-keyword parameters followed by keyword-only ones."""
    parameters = signature.parameters
    positional = [name for name, p in parameters.items() if p.kind is p.POSITIONAL_OR_KEYWORD]
    options = [name for name, p in parameters.items() if p.kind is p.KEYWORD_ONLY]
    if len(args) > len(positional):
        more = (": %s %s given by name, as in %s=..." % (_listed(options), "is" if len(options) == 1 else "are",
                                                          options[0])) if options else "."
        raise TypeError("%s takes %d arguments (%s), not %d%s"
                        % (call, len(positional), _listed(positional), len(args), more))
    values = dict(zip(positional, args))
    for name, value in kwargs.items():
        if name in values:
            raise TypeError("%s is given twice to %s: by position and by name." % (name, call))
        if name not in parameters:
            why = _NOT_TAKEN.get(name)
            if why is not None:
                raise TypeError("%s is not an argument of %s: %s." % (name, call, why))
            raise TypeError("%s is not an argument of %s, which takes %s." % (name, call, _listed(parameters)))
        values[name] = value
    missing = [name for name in positional if name not in values]
    if missing:
        raise TypeError("%s %s missing: %s needs %s." % (_listed(missing), "is" if len(missing) == 1 else "are",
                                                          call, _listed(positional)))
    for name, p in parameters.items():
        values.setdefault(name, p.default)
    return values


def tensor_layout_refusal(name, value):
    """What sarvik cannot read from a torch tensor, in its words (None: it can
    read it): a sparse or other non-strided layout, a device other than the
    CPU."""
    layout = str(value.layout).replace("torch.", "")
    if layout != "strided":
        return TypeError("%s is a %s tensor: give a dense one (%s.to_dense())." % (name, layout, name))
    if value.device.type != "cpu":
        return TypeError("%s must be a tensor on the CPU, not on %s: move it with .cpu()." % (name, value.device))
    return None


def resolved_tensor(value):
    """A strided CPU tensor with its lazy negation or conjugation applied, so
    that its NumPy view holds the values the tensor stands for."""
    if value.is_neg():
        value = value.resolve_neg()
    if value.is_conj():
        value = value.resolve_conj()
    return value


def array_value(name, value, call):
    """A NumPy-level call's argument as sarvik reads it: a torch tensor as
    the NumPy array of its values (negated and conjugate views resolved),
    anything else as it is. A tensor that requires grad is refused: the
    NumPy-level calls carry no gradient, sarvik.torch.spins does."""
    torch = sys.modules.get("torch")
    if torch is None or not isinstance(value, torch.Tensor):
        return value
    refusal = tensor_layout_refusal(name, value)
    if refusal is not None:
        raise refusal
    if value.requires_grad:
        raise TypeError("%s is a tensor that requires grad, and %s carries no gradient: use sarvik.torch.spins, "
                        "or pass %s.detach() for its values alone." % (name, call, name))
    return resolved_tensor(value).numpy()


def array_values(values, call, names):
    """array_value of each of `names` in the dict of a call's values."""
    for name in names:
        values[name] = array_value(name, values[name], call)
    return values


def function_of(core, name, call, array_names):
    """The module function `name` over the compiled function `core`: its
    arguments bound by `bind` under `call`'s name, tensors among
    `array_names` read as arrays, with `core`'s signature and help."""
    signature = inspect.signature(core)

    def function(*args, **kwargs):
        values = array_values(bind(call, signature, args, kwargs), call, array_names)
        return core(**values)

    function.__name__ = function.__qualname__ = name
    function.__module__ = "sarvik"
    function.__doc__ = core.__doc__
    function.__signature__ = signature
    return function


def _input_parameters(cotangent):
    """The table's inputs (_core.inputs) as a batch call's parameters, in the
    order every front end takes them: the required ones, then for a reverse
    call the cotangent (the input with no gradient), by position; then the
    options by name, None when left out."""
    p = inspect.Parameter
    rows = _core.inputs
    positional = [row["name"] for row in rows if row["required"]]
    if cotangent:
        positional += [row["name"] for row in rows if row["gradient"] == "none"]
    options = [row["name"] for row in rows if not row["required"] and row["gradient"] != "none"]
    return ([p(name, p.POSITIONAL_OR_KEYWORD) for name in positional]
            + [p(name, p.KEYWORD_ONLY, default=None) for name in options])


def table_arguments(call, cotangent=False):
    """Decorator for a batch call written as f(*, controls..., **inputs): it
    takes the table's inputs (those of sarvik.spins, and the cotangent of
    sarvik.spins_vjp when `cotangent`) followed by its own keyword-only
    controls, bound by `bind` under `call`'s name; the inputs reach it by
    name in `inputs`, every one of them (None: left out). Its signature, for
    help() and inspect, is the one it takes."""
    def decorate(implementation):
        own = inspect.signature(implementation).parameters.values()
        controls = [p for p in own if p.kind is p.KEYWORD_ONLY]
        signature = inspect.Signature(_input_parameters(cotangent) + controls)

        @functools.wraps(implementation)
        def function(*args, **kwargs):
            return implementation(**bind(call, signature, args, kwargs))

        function.__signature__ = signature
        return function

    return decorate


def input_lists():
    """The table's inputs listed for help texts, by what a front end does
    with them: `pulse` (the same for every spin), `per_spin` (those with one
    value or row per spin, with their shapes), `required` and `options` (as
    quoted keys of grads), `differentiable` (in the table's order)."""
    rows = [row for row in _core.inputs if row["gradient"] != "none"]
    by_shape = {}
    for row in rows:
        if row["gradient"] == "per_spin":
            by_shape.setdefault(row["spin_shape"], []).append(row["name"])
    return {
        "pulse": ", ".join(row["name"] for row in rows if row["gradient"] == "pulse"),
        "per_spin": "; ".join("%s: shape %s" % (", ".join(names), shape) for shape, names in by_shape.items()),
        "required": ", ".join('"%s"' % row["name"] for row in rows if row["required"]),
        "options": ", ".join('"%s"' % row["name"] for row in rows if not row["required"]),
        "differentiable": ", ".join(row["name"] for row in rows),
    }
