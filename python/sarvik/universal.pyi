from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Protocol, Sequence

import numpy as np
import numpy.typing as npt

from .design import KTPoints
from .ptx import VopSet

OBJECTIVES: tuple

@dataclass(frozen=True)
class Limits:
    tr: float = ...
    global_sar: float = ...
    local_sar: float = ...
    peak: float = ...
    blip_area: float = ...
    margin: float = ...
    peak_margin: float = ...
    ks_rho: float = ...

@dataclass
class HeadMaps:
    name: str
    positions: npt.NDArray[np.float64]
    sensitivities: npt.NDArray[np.complex128]
    offset: npt.NDArray[np.float64]
    q_global: np.ndarray
    vops: VopSet
    @property
    def channels(self) -> int: ...

class HeadSource(Protocol):
    def load(self) -> HeadMaps: ...

@dataclass(frozen=True)
class SyntheticSource:
    seed: int
    grid_mm: float = ...
    channels: int = ...
    def arguments(self) -> dict: ...
    def extent(self) -> float: ...
    def load(self) -> HeadMaps: ...

@dataclass(frozen=True)
class FileSource:
    path: str
    def load(self) -> HeadMaps: ...

@dataclass(frozen=True)
class LibrarySource:
    seed: int
    index: int
    grid_mm: float = ...
    channels: int = ...
    shim: bool = ...
    def load(self) -> HeadMaps: ...

@dataclass(frozen=True)
class HeadSource:
    source: dict
    name: str = ...
    def load(self) -> HeadMaps: ...

def shim_residual(positions: npt.ArrayLike, b0_hz: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
def library_sources(
    count: int, seed: int = ..., grid_mm: float = ..., channels: int = ..., start: int = ..., shim: bool = ...
) -> List[LibrarySource]: ...
def synthetic_sources(count: int, seed: int = ..., grid_mm: float = ..., channels: int = ...) -> List[SyntheticSource]: ...

@dataclass
class Design:
    x: npt.NDArray[np.float64]
    x_start: npt.NDArray[np.float64]
    nrmse: List[float]
    objective: str
    iterations: int
    evaluations: int
    gradient_evaluations: int
    seconds: float
    message: str
    names: List[str] = ...

@dataclass
class Evaluation:
    names: List[str]
    nrmse: List[float]
    flips: List[npt.NDArray[np.float64]]
    global_sar: List[float]
    local_sar: List[npt.NDArray[np.float64]]
    peaks: npt.NDArray[np.float64]
    positions: List[npt.NDArray[np.float64]]

def cp_start(
    sources: Sequence[HeadSource],
    layout: KTPoints,
    *,
    cp_weights: Optional[npt.ArrayLike] = ...,
    step: float = ...,
    limits: Limits = ...,
    t1: float = ...,
    t2: float = ...,
    target: float = ...,
    threads: Optional[int] = ...,
    client: Any = ...,
) -> npt.NDArray[np.float64]: ...
def design(
    sources: Sequence[HeadSource],
    layout: KTPoints,
    *,
    x0: Optional[npt.ArrayLike] = ...,
    objective: str = ...,
    limits: Limits = ...,
    client: Any = ...,
    max_iterations: int = ...,
    t1: float = ...,
    t2: float = ...,
    target: float = ...,
    loss_scale: float = ...,
    threads: Optional[int] = ...,
    callback: Optional[Callable[[int, npt.NDArray[np.float64]], None]] = ...,
) -> Design: ...
def evaluate(
    sources: Sequence[HeadSource],
    layout: KTPoints,
    x: npt.ArrayLike,
    *,
    limits: Limits = ...,
    client: Any = ...,
    t1: float = ...,
    t2: float = ...,
    target: float = ...,
    threads: Optional[int] = ...,
) -> Evaluation: ...
