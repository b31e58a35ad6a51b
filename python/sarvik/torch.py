"""sarvik.spins as a PyTorch autograd function over float64 tensors (and
complex128 transmit sensitivities).

The forward pass is sarvik.spins_forward, kept in the autograd context; the
backward pass is its vjp with the incoming gradient as the cotangent, so
every gradient is the exact derivative of the scheme the forward pass runs,
the same bits as sarvik.spins_vjp gives, and backward runs no forward pass.
(When keeping it would not fit in memory, forward runs sarvik.spins and
backward the fused sarvik.spins_vjp.)
"""
try:
    import torch
except ImportError as error:  # the package works without PyTorch; this module does not
    raise ImportError("sarvik.torch needs PyTorch (the torch package), which is not installed: "
                      "pip install torch, or apt install python3-torch.") from error

import numpy as np

from . import _arguments, _core

__all__ = ["Spins", "spins"]

# The inputs in the order Spins.apply takes them (threads follows): the
# table's (_core.inputs) with a gradient, the required ones first.
_INPUT_NAMES = tuple(row["name"] for row in _core.inputs if row["gradient"] != "none")
_REQUIRED = sum(1 for row in _core.inputs if row["required"])
# The inputs of complex numbers (transmit sensitivities): complex128 tensors,
# or float64 ones for real values.
_COMPLEX = frozenset(row["name"] for row in _core.inputs if row["elements"] == "complex")


def _local_arguments(arrays):
    """The required arrays in order and the options by name."""
    return arrays[:_REQUIRED], dict(zip(_INPUT_NAMES[_REQUIRED:], arrays[_REQUIRED:]))


def _as_numpy(name, value):
    """A tensor as the NumPy array of its values (sharing its memory unless
    it is a negated or conjugate view); anything else (None, floats,
    array-likes: constants) as it is."""
    if not isinstance(value, torch.Tensor):
        return value
    dtype = str(value.dtype).replace("torch.", "")
    if name in _COMPLEX:
        if value.dtype not in (torch.complex128, torch.float64):
            raise TypeError("%s must be a complex128 tensor (or float64 for real values), not %s: convert it "
                            "with .to(torch.complex128)." % (name, dtype))
    elif value.dtype != torch.float64:
        raise TypeError("%s must be a float64 tensor, not %s: convert it with .double()." % (name, dtype))
    refusal = _arguments.tensor_layout_refusal(name, value)
    if refusal is not None:
        raise refusal
    return _arguments.resolved_tensor(value.detach()).numpy()


def _kept(name, value):
    """A constant as backward will read it: array-likes copied, so that a
    NumPy array changed after forward does not change the gradient of what
    forward computed. (forward has read it as float64 numbers, or complex128
    for a complex input, already.)"""
    if value is None or isinstance(value, float):
        return value
    return np.array(value, dtype=np.complex128 if name in _COMPLEX else np.float64)


def _gradient_tensor(grad, value):
    """The core's gradient of an input as autograd takes it, of the input's
    dtype: a real tensor of a complex input (real sensitivities) gets the
    real part, dL/dRe S, the derivative along the values it can take."""
    if np.iscomplexobj(grad) and isinstance(value, torch.Tensor) and not value.is_complex():
        grad = np.ascontiguousarray(grad.real)
    return torch.from_numpy(grad)


_SECOND_DERIVATIVE = ("sarvik.torch.spins does not support second derivatives: its gradients cannot be "
                      "differentiated again (create_graph=True followed by a backward through them, a double "
                      "backward, gradgradcheck).")


def _without_derivative(grads, sources):
    """The gradients backward returns when autograd records a graph through
    it (create_graph=True): the same values, which raise when differentiated
    again instead of passing for constants (once_differentiable would hand
    them back as constants when the incoming gradient is one). They hang on
    one node that also takes `sources`, the tensors the true second
    derivative would reach through, each through an empty slice of itself
    (no value flows from it): differentiating them towards any of those
    tensors runs the node, which raises."""
    present = [i for i, g in enumerate(grads) if g is not None]
    delayed_error = getattr(getattr(torch._C, "_functions", None), "DelayedError", None)
    if not present:
        return grads
    if delayed_error is None:  # no way to defer the error: refuse the graph itself
        raise RuntimeError(_SECOND_DERIVATIVE)
    links = [t.reshape(-1)[:0] for t in sources if t.requires_grad]
    inputs = [grads[i].detach().requires_grad_(True) for i in present] + links
    marked = delayed_error(_SECOND_DERIVATIVE.encode(), len(inputs))(*inputs)
    marked = marked if isinstance(marked, tuple) else (marked,)
    out = list(grads)
    for i, g in zip(present, marked):
        out[i] = g
    return tuple(out)


class Spins(torch.autograd.Function):
    """sarvik.spins with gradients: apply({differentiable}, threads, substeps)
    with every argument given (None for options left out);
    sarvik.torch.spins takes them as sarvik.spins does."""

    @staticmethod
    def forward(ctx, *args):
        given, threads, substeps = args[:-2], args[-2], args[-1]
        arrays = [_as_numpy(name, value) for name, value in zip(_INPUT_NAMES, given)]
        required, options = _local_arguments(arrays)
        # The forward pass kept for backward (its checkpoints and copies of
        # the inputs); the fused reverse pass when that would not fit.
        ctx.kept = None
        if any(ctx.needs_input_grad[:len(_INPUT_NAMES)]):
            try:
                ctx.kept = _core.spins_forward(*required, **options, threads=threads, substeps=substeps)
            except MemoryError:
                pass
        if ctx.kept is not None:
            m = np.array(ctx.kept.m)
        else:
            m = _core.spins(*required, **options, threads=threads, substeps=substeps)
        # Tensors are saved as autograd saves them (changing one in place
        # before backward is an error); constants are copied as they are now.
        tensors = [i for i, value in enumerate(given) if isinstance(value, torch.Tensor)]
        ctx.save_for_backward(*(given[i] for i in tensors))
        ctx.tensor_positions = tensors
        # (The kept pass holds its own copies, which its vjp reads.)
        ctx.constants = [None if i in tensors else value if ctx.kept is not None else _kept(name, value)
                         for i, (name, value) in enumerate(zip(_INPUT_NAMES, given))]
        ctx.threads = threads
        ctx.substeps = substeps
        return torch.from_numpy(m)

    @staticmethod
    def backward(ctx, grad_m):
        wanted = ctx.needs_input_grad[:len(_INPUT_NAMES)]
        if not any(wanted):
            return (None,) * (len(_INPUT_NAMES) + 2)
        inputs = list(ctx.constants)
        for i, tensor in zip(ctx.tensor_positions, ctx.saved_tensors):
            inputs[i] = tensor
        # The core computes the gradients autograd asks for alone, each the
        # bits it has in a call for all of them.
        wrt = tuple(name for name, need in zip(_INPUT_NAMES, wanted) if need)
        w = _as_numpy("the gradient of m", grad_m)
        if ctx.kept is not None:
            grads = ctx.kept.vjp(w, wrt=wrt, threads=ctx.threads)
        else:
            arrays = [_as_numpy(name, value) for name, value in zip(_INPUT_NAMES, inputs)]
            required, options = _local_arguments(arrays)
            _, grads = _core.spins_vjp(*required, w, **options, wrt=wrt, threads=ctx.threads, substeps=ctx.substeps)
        # A complex input's gradient is the core's, dL/dRe S + i dL/dIm S:
        # torch's convention for the gradient of a real function of complex
        # values, which m and so every loss on it is.
        result = tuple(_gradient_tensor(grads[name], value) if need else None
                       for name, need, value in zip(_INPUT_NAMES, wanted, inputs)) + (None, None)
        if not torch.is_grad_enabled():
            return result
        return _without_derivative(result, list(ctx.saved_tensors) + [grad_m])


@_arguments.table_arguments("sarvik.torch.spins")
def spins(*, threads=None, substeps=1, **inputs):
    """sarvik.spins on float64 CPU tensors, differentiable in every input.

    Arguments, shapes and units are those of sarvik.spins (no time_resolved:
    gradients are of the final vectors; substeps, equal steps per sample,
    as there). Each input may be a float64 tensor
    or a constant (a Python float, a NumPy array or other array-like): a
    tensor with requires_grad gets its gradient from backward(), of its own
    shape, an input given once for every spin the sum over the spins.
    Tensors of another dtype are refused with a TypeError (use .double()),
    as are tensors off the CPU (use .cpu()); shapes and spin counts are
    checked by sarvik.spins, with its messages.

    transmit, the complex sensitivities S of C transmit channels, shape
    (K, C) or (C,) for every spin, is a complex128 tensor (a float64 one
    for real values) or a constant; b1x and b1y are then (N, C), one column
    per channel. S.grad is complex, dL/dRe S + i dL/dIm S: torch's
    convention for a real loss, so S steps along -S.grad as any real
    parameter does (a float64 S gets the real part, dL/dRe S).

    Returns m, a float64 tensor of shape (K, 3). Its gradients are those of
    sarvik.spins_vjp with the incoming gradient as the cotangent, bit for
    bit: the exact derivatives of the scheme, not of the Bloch equations.
    Second derivatives are not supported: a gradient that backward computed
    with create_graph=True raises a RuntimeError when differentiated again
    (a loss with a gradient in it, a double backward, gradgradcheck).

    forward keeps its pass (sarvik.spins_forward: checkpoints, the final
    vectors and copies of the inputs) for backward while the graph lives;
    backward runs its vjp, no forward pass.

    Constants are copied when m is computed, so its gradients are those of
    the values m was computed from; a tensor changed in place before
    backward is an error, as autograd makes it. Missing, unknown or
    repeated arguments are refused with a TypeError naming them, as are
    sparse tensors.

    Example: the gradient of the mean of My (the y component of the final
    vectors) over three offsets with respect to the pulse.

    >>> import math, torch, sarvik.torch
    >>> n, tp = 200, 1e-3
    >>> b1x = torch.full((n,), (math.pi / 2) / tp, dtype=torch.float64, requires_grad=True)
    >>> w = torch.tensor([-500.0, 0.0, 500.0], dtype=torch.float64)
    >>> m = sarvik.torch.spins(b1x, torch.zeros(n, dtype=torch.float64), tp, w, math.inf, math.inf, [0, 0, 1])
    >>> m[:, 1].mean().backward()
    >>> b1x.grad.shape
    torch.Size([200])
    """
    return Spins.apply(*(inputs[name] for name in _INPUT_NAMES), threads, substeps)


# The help text lists the table's inputs.
Spins.__doc__ = Spins.__doc__.format(**_arguments.input_lists())
