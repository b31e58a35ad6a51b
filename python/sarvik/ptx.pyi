from typing import Dict, Optional, Tuple, overload

import numpy as np
import numpy.typing as npt

HERMITIAN_TOLERANCE: float
PSD_TOLERANCE: float

@overload
def sar(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, q: npt.ArrayLike, *, weights: None = None
) -> npt.NDArray[np.float64]: ...
@overload
def sar(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, q: npt.ArrayLike, *, weights: npt.ArrayLike
) -> Tuple[npt.NDArray[np.float64], Dict[str, npt.NDArray[np.float64]]]: ...
@overload
def power(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, *, weights: None = None
) -> npt.NDArray[np.float64]: ...
@overload
def power(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, tp: float, tr: float, *, weights: npt.ArrayLike
) -> Tuple[npt.NDArray[np.float64], Dict[str, npt.NDArray[np.float64]]]: ...
@overload
def peak(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, *, weights: None = None, smooth: Optional[float] = None
) -> npt.NDArray[np.float64]: ...
@overload
def peak(
    b1x: npt.ArrayLike, b1y: npt.ArrayLike, *, weights: npt.ArrayLike, smooth: Optional[float] = None
) -> Tuple[npt.NDArray[np.float64], Dict[str, npt.NDArray[np.float64]]]: ...
