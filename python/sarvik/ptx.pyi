from typing import Dict, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

HERMITIAN_TOLERANCE: float
PSD_TOLERANCE: float

class VopSet:
    def __init__(self, q: npt.ArrayLike) -> None: ...
    @property
    def matrices(self) -> npt.NDArray[np.inexact]: ...
    @property
    def channels(self) -> int: ...
    def __len__(self) -> int: ...

@overload
def sar(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, q: Union[npt.ArrayLike, VopSet],
    weights: None = None
) -> npt.NDArray[np.float64]: ...
@overload
def sar(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, q: Union[npt.ArrayLike, VopSet],
    weights: npt.ArrayLike
) -> Tuple[npt.NDArray[np.float64], Dict[str, npt.NDArray[np.float64]]]: ...
@overload
def power(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, weights: None = None
) -> npt.NDArray[np.float64]: ...
@overload
def power(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, weights: npt.ArrayLike
) -> Tuple[npt.NDArray[np.float64], Dict[str, npt.NDArray[np.float64]]]: ...
@overload
def peak(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, weights: None = None, *, smooth: Optional[float] = None
) -> npt.NDArray[np.float64]: ...
@overload
def peak(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, weights: npt.ArrayLike, *, smooth: Optional[float] = None
) -> Tuple[npt.NDArray[np.float64], Dict[str, npt.NDArray[np.float64]]]: ...
