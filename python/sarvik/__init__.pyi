from . import dask as dask
from . import design as design
from . import ptx as ptx
from . import ptx_maps as ptx_maps
from . import torch as torch
from . import universal as universal
from ._core import (
    SpinForward as SpinForward,
    pulse as pulse,
    simd_level as simd_level,
    simd_levels as simd_levels,
    spins as spins,
    spins_forward as spins_forward,
    spins_vjp as spins_vjp,
)

__version__: str
