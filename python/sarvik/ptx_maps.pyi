from dataclasses import dataclass
from os import PathLike
from typing import Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from .ptx_files import B1_UNITS as B1_UNITS
from .ptx_files import GAMMA_1H as GAMMA_1H
from .ptx_files import Q_UNITS as Q_UNITS
from .ptx_files import Head as Head
from .ptx_files import load_head as load_head
from .ptx_files import remake as remake
from .ptx_files import save_head as save_head
from .ptx_files import voxel_positions as voxel_positions

MU0: float
EPSILON0: float
LARMOR_7T: float

def phantom_grid(
    grid_mm: float = ..., semi_axes: Sequence[float] = ...
) -> Tuple[np.ndarray, np.ndarray, np.ndarray]: ...
def loop_elements(vertices: npt.ArrayLike, element_m: float) -> Tuple[np.ndarray, np.ndarray]: ...
def rectangular_loop_vertices(
    azimuth: float, radius: float, span_rad: float, length: float, arc_pieces: int
) -> np.ndarray: ...
def circular_loop_vertices(radius: float, pieces: int, centre: Sequence[float] = ...) -> np.ndarray: ...
def tissue_wavenumber(frequency: float, permittivity: float, conductivity: float) -> complex: ...
def loop_fields(
    points: npt.ArrayLike,
    element_mids: npt.ArrayLike,
    element_dls: npt.ArrayLike,
    coil_of_element: npt.ArrayLike,
    coils: int,
    frequency: float,
    wavenumber: complex = ...,
    outside_wavenumber: Optional[complex] = ...,
    semi_axes: Optional[Sequence[float]] = ...,
    chunk: int = ...,
) -> Tuple[np.ndarray, np.ndarray]: ...
def point_q(e_fields: npt.ArrayLike, conductivity: npt.ArrayLike, density: npt.ArrayLike) -> np.ndarray: ...
def cube_average(
    values: npt.ArrayLike, grid_index: np.ndarray, grid_shape: Sequence[int], half_width: int
) -> np.ndarray: ...
def compress_vops(
    q_local: npt.ArrayLike, margin: Union[float, npt.ArrayLike], return_clusters: bool = ...
) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]: ...
@dataclass
class SyntheticHead:
    positions: np.ndarray
    sensitivities: np.ndarray
    b1_plus: np.ndarray
    e_fields: np.ndarray
    masses: np.ndarray
    q_local: np.ndarray
    q_global: np.ndarray
    vop_margin: np.ndarray
    cp_weights: np.ndarray
    coil_elements: np.ndarray
    coil_dls: np.ndarray
    coil_of_element: np.ndarray
    grid_index: np.ndarray
    grid_shape: Tuple[int, int, int]
    parameters: Dict[str, object]
    description: str
    affine: Optional[np.ndarray]
    @property
    def vops(self) -> np.ndarray: ...
    def as_head(self, b0_hz: Optional[npt.ArrayLike] = ..., source: Optional[Dict[str, object]] = ...) -> Head: ...
    def to_dict(self) -> Dict[str, object]: ...
    def save(self, path: Union[str, PathLike]) -> None: ...

def synthetic_head(
    grid_mm: float = ...,
    *,
    channels: int = ...,
    coil_radius: float = ...,
    coil_length: float = ...,
    coil_span_deg: float = ...,
    semi_axes: Sequence[float] = ...,
    permittivity: float = ...,
    conductivity: float = ...,
    density: float = ...,
    frequency: float = ...,
    element_mm: float = ...,
    propagation: bool = ...,
    averaging_mass_g: Optional[float] = ...,
    vop_margin: float = ...,
    centre: Optional[Sequence[float]] = ...,
    rotation_deg: Optional[Sequence[float]] = ...,
) -> SyntheticHead: ...
def b0_field_hz(
    positions: npt.ArrayLike,
    centre: Sequence[float],
    semi_axes: Sequence[float],
    rotation: npt.ArrayLike,
    harmonics_hz: Sequence[float],
    sinus_hz: float,
    sinus_width: float,
) -> np.ndarray: ...
def library_head(seed: int, index: int, grid_mm: float = ..., *, channels: int = ...) -> Head: ...
def head_library(seed: int, count: int, grid_mm: float = ..., *, channels: int = ...) -> List[Head]: ...
def load_maps(path: Union[str, PathLike]) -> Dict[str, np.ndarray]: ...
def save_maps(
    path: Union[str, PathLike],
    *,
    b1: Optional[npt.ArrayLike] = ...,
    positions: Optional[npt.ArrayLike] = ...,
    vops: Optional[npt.ArrayLike] = ...,
    q_global: Optional[npt.ArrayLike] = ...,
    **extra: npt.ArrayLike,
) -> None: ...
