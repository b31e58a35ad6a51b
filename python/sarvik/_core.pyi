from typing import Optional

import numpy as np
import numpy.typing as npt

def pulse(
    b1x: npt.ArrayLike,
    b1y: npt.ArrayLike,
    tp: float,
    offset: float,
    t1: float,
    t2: float,
    m0: npt.ArrayLike,
) -> npt.NDArray[np.float64]: ...
def spins(
    b1x: npt.ArrayLike,
    b1y: npt.ArrayLike,
    tp: float,
    offset: npt.ArrayLike,
    t1: npt.ArrayLike,
    t2: npt.ArrayLike,
    m0: npt.ArrayLike,
    *,
    b1_scale: Optional[npt.ArrayLike] = None,
    gradient: Optional[npt.ArrayLike] = None,
    position: Optional[npt.ArrayLike] = None,
    time_resolved: bool = False,
    threads: Optional[int] = None,
    progress: bool = False,
) -> npt.NDArray[np.float64]: ...
def simd_level() -> str: ...
