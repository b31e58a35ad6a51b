from . import dask as dask
from ._core import pulse as pulse, simd_level as simd_level, spins as spins

__version__: str
