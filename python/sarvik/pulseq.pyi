import os
from typing import Any, Dict, List, Optional, Sequence as _Seq, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

_Path = Union[str, "os.PathLike[str]"]

class System:
    grad_raster: float
    rf_raster: float
    adc_raster: float
    block_raster: float
    max_grad: float
    max_slew: float
    rf_dead_time: float
    rf_ringdown: float
    max_b1: float
    gamma: float
    b0: float
    def __init__(self, grad_raster: float = ..., rf_raster: float = ..., adc_raster: float = ...,
                 block_raster: float = ..., max_grad: float = ..., max_slew: float = ..., rf_dead_time: float = ...,
                 rf_ringdown: float = ..., max_b1: float = ..., gamma: float = ..., b0: float = ...) -> None: ...

DEFAULT_SYSTEM: System

class Sequence:
    path: str
    version: Tuple[int, int, int]
    definitions: Dict[str, str]
    blocks: List[Dict[str, Any]]
    rf: Dict[int, Dict[str, Any]]
    gradients: Dict[int, Dict[str, Any]]
    shims: Dict[int, np.ndarray]
    skipped: List[str]
    signed: bool
    duration: float
    excitations: int
    def waveforms(self, blocks: Union[range, slice, int, None] = ..., *, rf_blocks: bool = ...,
                  excitation: Optional[int] = ..., dt: Optional[float] = ...) -> Dict[str, Any]: ...

def read(path: _Path, *, system: Optional[System] = ...) -> Sequence: ...
def write_pulse(path: _Path, b1x: ArrayLike, b1y: ArrayLike, dt: float, gradient: Optional[ArrayLike] = ..., *,
                system: Optional[System] = ...) -> str: ...
def write_kt_points(path: _Path, amplitudes: ArrayLike, shape: ArrayLike, dt: float,
                    blips: Union[ArrayLike, _Seq[ArrayLike]], *, gradients: Optional[ArrayLike] = ...,
                    blip_duration: Optional[float] = ..., system: Optional[System] = ...) -> str: ...
def blip(area: ArrayLike, *, duration: Optional[float] = ..., system: Optional[System] = ...) -> List[Dict[str, float]]: ...
def rf_start_delay(system: Optional[System] = ...) -> float: ...
def block_duration(active: float, system: Optional[System] = ...) -> float: ...
