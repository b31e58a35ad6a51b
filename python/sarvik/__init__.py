"""Bit-exact Bloch simulation of RF pulses, over the same core as the MEX
functions sarvik and sarvik_spins.

pulse(...)        one spin through a sampled pulse, the final vector (3,)
spins(...)        K spins, (K, 3) or time-resolved (K, N, 3)
sarvik.dask       spins over Dask arrays chunked over spins (imported on use)

Times share one unit (s) and fields are angular frequencies (rad/s).
"""
from ._core import __version__, pulse, simd_level, spins

__all__ = ["pulse", "spins", "simd_level", "dask"]


def __getattr__(name):
    # Dask is imported only by those who use it.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError("module 'sarvik' has no attribute %r" % name)
