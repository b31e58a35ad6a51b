from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

# The batch calls' inputs: name, matlab_name, shape, elements, gradient, required, and
# their shape's rule: columns ("one", "vector", "coordinates", "channels"), spin_rank (the
# dimensions of a value with one entry per spin, 0 for the pulse's), spin_shape ("(K,)", or None),
# one_column (a 1-D array is one column).
# transmit, the complex sensitivities (K, C) or (C,), takes complex (or real) numbers, and
# spins_vjp's grads["transmit"] is complex128.
inputs: Tuple[Dict[str, Union[str, bool, int, None]], ...]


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
    transmit: Optional[npt.ArrayLike] = None,
    offset_rate: Optional[npt.ArrayLike] = None,
    time_resolved: bool = False,
    threads: Optional[int] = None,
    level: Optional[str] = None,
    substeps: int = 1,
    progress: bool = False,
) -> npt.NDArray[np.float64]: ...
def spins_vjp(
    b1x: npt.ArrayLike,
    b1y: npt.ArrayLike,
    tp: float,
    offset: npt.ArrayLike,
    t1: npt.ArrayLike,
    t2: npt.ArrayLike,
    m0: npt.ArrayLike,
    cotangent: npt.ArrayLike,
    *,
    b1_scale: Optional[npt.ArrayLike] = None,
    gradient: Optional[npt.ArrayLike] = None,
    position: Optional[npt.ArrayLike] = None,
    transmit: Optional[npt.ArrayLike] = None,
    offset_rate: Optional[npt.ArrayLike] = None,
    wrt: Optional[Union[str, Iterable[str]]] = None,
    threads: Optional[int] = None,
    level: Optional[str] = None,
    substeps: int = 1,
    progress: bool = False,
    keep_sums: bool = False,
) -> Tuple[Any, ...]: ...
def check_spins(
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
    transmit: Optional[npt.ArrayLike] = None,
    offset_rate: Optional[npt.ArrayLike] = None,
    time_resolved: bool = False,
    threads: Optional[int] = None,
    level: Optional[str] = None,
    substeps: int = 1,
) -> int: ...
def check_spins_vjp(
    b1x: npt.ArrayLike,
    b1y: npt.ArrayLike,
    tp: float,
    offset: npt.ArrayLike,
    t1: npt.ArrayLike,
    t2: npt.ArrayLike,
    m0: npt.ArrayLike,
    cotangent: npt.ArrayLike,
    *,
    b1_scale: Optional[npt.ArrayLike] = None,
    gradient: Optional[npt.ArrayLike] = None,
    position: Optional[npt.ArrayLike] = None,
    transmit: Optional[npt.ArrayLike] = None,
    offset_rate: Optional[npt.ArrayLike] = None,
    wrt: Optional[Union[str, Iterable[str]]] = None,
    threads: Optional[int] = None,
    level: Optional[str] = None,
    substeps: int = 1,
) -> int: ...
def merge_window_sums(a: npt.ArrayLike, b: npt.ArrayLike) -> npt.NDArray[np.int64]: ...
def window_sum_values(sums: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
def simd_levels() -> List[str]: ...
def simd_level() -> str: ...


class SpinForward:
    @property
    def m(self) -> npt.NDArray[np.float64]: ...
    @property
    def closed(self) -> bool: ...
    @property
    def nbytes(self) -> int: ...
    @property
    def level(self) -> str: ...
    def vjp(
        self,
        cotangent: npt.ArrayLike,
        wrt: Optional[Union[str, Iterable[str]]] = None,
        *,
        threads: Optional[int] = None,
        progress: bool = False,
    ) -> Dict[str, Any]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "SpinForward": ...
    def __exit__(self, *args: Any) -> bool: ...


def spins_forward(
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
    transmit: Optional[npt.ArrayLike] = None,
    offset_rate: Optional[npt.ArrayLike] = None,
    threads: Optional[int] = None,
    level: Optional[str] = None,
    substeps: int = 1,
    progress: bool = False,
) -> SpinForward: ...
