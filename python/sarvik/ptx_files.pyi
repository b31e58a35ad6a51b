from dataclasses import dataclass
from os import PathLike
from typing import Dict, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import ptx

_Path = Union[str, PathLike]

GAMMA_1H: float
B1_UNITS: Dict[str, Tuple[float, Optional[str]]]
Q_UNITS: Dict[str, Tuple[float, str]]
PHASE_UNITS: Dict[str, float]
AFFINE_TOLERANCE_MM: float

@dataclass(eq=False)
class Head:
    positions: np.ndarray
    b1: np.ndarray
    b0_hz: np.ndarray
    mask: np.ndarray
    affine: np.ndarray
    vops: ptx.VopSet
    q_global: np.ndarray
    drive_unit: Optional[str] = ...
    description: str = ...
    source: Dict[str, object] = ...
    @property
    def off_resonance(self) -> np.ndarray: ...
    @property
    def channels(self) -> int: ...
    @property
    def indices(self) -> np.ndarray: ...
    def same(self, other: "Head") -> bool: ...

def voxel_positions(affine: npt.ArrayLike, indices: npt.ArrayLike) -> np.ndarray: ...
def load_head(
    b1: _Path,
    *,
    b1_unit: str,
    q_unit: str,
    vops: Optional[_Path] = ...,
    phase: Optional[_Path] = ...,
    phase_unit: str = ...,
    b0: Optional[_Path] = ...,
    mask: Optional[_Path] = ...,
    description: Optional[str] = ...,
) -> Head: ...
def remake(source: Dict[str, object]) -> Head: ...
def save_head(
    head: Head, path: _Path, *, format: Optional[str] = ..., b1_unit: str = ..., magnitude_phase: bool = ...
) -> Dict[str, str]: ...
