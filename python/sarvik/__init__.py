"""Bit-exact Bloch simulation of RF pulses, over the same core as the MEX
functions sarvik and sarvik_spins.

pulse(...)        one spin through a sampled pulse, the final vector (3,)
spins(...)        K spins, (K, 3) or time-resolved (K, N, 3)
spins_vjp(...)    K spins' final vectors and the exact gradients of
                  sum(cotangent * m) with respect to every input
simd_levels()     the SIMD levels this machine runs (level= of spins, spins_vjp)
sarvik.dask       spins and spins_vjp over Dask arrays chunked over spins
sarvik.torch      spins as a torch.autograd.Function (float64 tensors)
                  (both imported on use)

Times share one unit (s) and fields are angular frequencies (rad/s).
"""
from ._core import __version__, pulse, simd_level, simd_levels, spins, spins_vjp

__all__ = ["pulse", "spins", "spins_vjp", "simd_level", "simd_levels", "dask", "torch"]


def __getattr__(name):
    # Dask and torch are imported only by those who use them.
    if name in ("dask", "torch"):
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError("module 'sarvik' has no attribute %r" % name)
