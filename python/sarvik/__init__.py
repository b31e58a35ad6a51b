"""Bit-exact Bloch simulation of RF pulses, over the same core as the MEX
functions sarvik and sarvik_spins.

pulse(...)        one spin through a sampled pulse, the final vector (3,)
spins(...)        K spins, (K, 3) or time-resolved (K, N, 3)
spins_vjp(...)    K spins' final vectors and the exact gradients of
                  sum(cotangent * m) with respect to every input
spins_forward(...) the forward pass kept: f.m, and f.vjp(cotangent, wrt=...)
                  any number of times, each spins_vjp's gradients bit for bit
simd_levels()     the SIMD levels this machine runs (level= of spins, spins_vjp)
sarvik.dask       spins and spins_vjp over Dask arrays chunked over spins
sarvik.torch      spins as a torch.autograd.Function (float64 tensors)
sarvik.ptx        pTx RF safety: SAR under Q matrices or VOPs, each channel's
                  power and peak, with their gradients (pure NumPy)
sarvik.ptx_maps   synthetic 7 T pTx head model, VOPs, loaders of B1+ maps
sarvik.design     kT-points/spokes parameters <-> samples with their chain
                  rule, the flip-angle NRMSE loss and its cotangent
sarvik.universal  one pTx pulse designed over many heads, on a Dask cluster
                  or here (the six imported on use)

Times share one unit (s) and fields are angular frequencies (rad/s).
"""
from . import _core
from ._arguments import function_of as _function_of
from ._core import __version__, simd_level, simd_levels

# The compiled functions behind Python ones that name the argument at fault
# in every refusal (a missing or unknown argument too) and read torch
# tensors as arrays.
# The arrays each takes are the table of inputs' (_core.inputs): the
# required ones, the options, and for spins_vjp the cotangent.
_PULSE_ARRAYS = tuple(row["name"] for row in _core.inputs if row["required"])
_SPINS_ARRAYS = _PULSE_ARRAYS + tuple(row["name"] for row in _core.inputs
                                      if not row["required"] and row["gradient"] != "none")
_COTANGENT = tuple(row["name"] for row in _core.inputs if row["gradient"] == "none")
pulse = _function_of(_core.pulse, "pulse", "sarvik.pulse", _PULSE_ARRAYS)
spins = _function_of(_core.spins, "spins", "sarvik.spins", _SPINS_ARRAYS)
spins_vjp = _function_of(_core.spins_vjp, "spins_vjp", "sarvik.spins_vjp", _SPINS_ARRAYS + _COTANGENT)
spins_forward = _function_of(_core.spins_forward, "spins_forward", "sarvik.spins_forward", _SPINS_ARRAYS)
SpinForward = _core.SpinForward

__all__ = ["pulse", "spins", "spins_vjp", "spins_forward", "SpinForward", "simd_level", "simd_levels", "dask", "torch", "ptx", "ptx_maps",
           "design", "universal"]


def __getattr__(name):
    # Dask, torch, the pTx measures and maps, the design helpers and universal design are imported only by those
    # who use them.
    if name in ("dask", "torch", "ptx", "ptx_maps", "design", "universal"):
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError("module 'sarvik' has no attribute %r" % name)
