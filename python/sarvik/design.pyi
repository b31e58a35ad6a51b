from typing import List, Optional, Tuple

import numpy as np
import numpy.typing as npt

class KTPoints:
    channels: int
    subpulses: int
    rf_samples: int
    blip_samples: int
    lead: int
    trail: int
    dt: float
    area_unit: float
    alternate: bool
    samples: int
    duration: float
    size: int
    rf: List[slice]
    blips: List[slice]
    windows: List[slice]
    envelope: npt.NDArray[np.float64]
    select: Optional[npt.NDArray[np.float64]]
    blip_shape: npt.NDArray[np.float64]
    def __init__(
        self,
        channels: int,
        subpulses: int = 5,
        rf_samples: int = 40,
        blip_samples: int = 24,
        dt: float = 5e-6,
        *,
        lead: int = 0,
        trail: int = 0,
        envelope: Optional[npt.ArrayLike] = None,
        select: Optional[npt.ArrayLike] = None,
        alternate: bool = False,
        area_unit: float = 10.0,
    ) -> None: ...
    def unpack(self, x: npt.ArrayLike) -> Tuple[npt.NDArray[np.complex128], npt.NDArray[np.float64]]: ...
    def pack(self, w: npt.ArrayLike, areas: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
    def waveforms(
        self, x: npt.ArrayLike
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
    def chain(
        self, d_b1x: npt.ArrayLike, d_b1y: npt.ArrayLike, d_gradient: Optional[npt.ArrayLike] = None
    ) -> npt.NDArray[np.float64]: ...
    def side_by_side(
        self, b1x: npt.ArrayLike, b1y: npt.ArrayLike
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...

def flip_angles(m: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
def flip_nrmse(m: npt.ArrayLike, target: float = ...) -> float: ...
def flip_loss(m: npt.ArrayLike, target: float = ..., scale: float = 1.0) -> Tuple[float, npt.NDArray[np.float64]]: ...
