from typing import Dict, Iterable, Optional, Tuple, Union

import dask.array as da
import numpy.typing as npt

def spins(
    b1x: npt.ArrayLike,
    b1y: npt.ArrayLike,
    tp: float,
    offset: Union[npt.ArrayLike, da.Array],
    t1: Union[npt.ArrayLike, da.Array],
    t2: Union[npt.ArrayLike, da.Array],
    m0: Union[npt.ArrayLike, da.Array],
    *,
    b1_scale: Optional[Union[npt.ArrayLike, da.Array]] = None,
    gradient: Optional[npt.ArrayLike] = None,
    position: Optional[Union[npt.ArrayLike, da.Array]] = None,
    transmit: Optional[Union[npt.ArrayLike, da.Array]] = None,
    offset_rate: Optional[Union[npt.ArrayLike, da.Array]] = None,
    time_resolved: bool = False,
    threads: int = 1,
    substeps: int = 1,
    chunks: Optional[Union[int, Tuple[int, ...]]] = None,
) -> da.Array: ...
def spins_vjp(
    b1x: npt.ArrayLike,
    b1y: npt.ArrayLike,
    tp: float,
    offset: Union[npt.ArrayLike, da.Array],
    t1: Union[npt.ArrayLike, da.Array],
    t2: Union[npt.ArrayLike, da.Array],
    m0: Union[npt.ArrayLike, da.Array],
    cotangent: Union[npt.ArrayLike, da.Array],
    *,
    b1_scale: Optional[Union[npt.ArrayLike, da.Array]] = None,
    gradient: Optional[npt.ArrayLike] = None,
    position: Optional[Union[npt.ArrayLike, da.Array]] = None,
    transmit: Optional[Union[npt.ArrayLike, da.Array]] = None,
    offset_rate: Optional[Union[npt.ArrayLike, da.Array]] = None,
    wrt: Optional[Union[str, Iterable[str]]] = None,
    threads: int = 1,
    substeps: int = 1,
    chunks: Optional[Union[int, Tuple[int, ...]]] = None,
) -> Tuple[da.Array, Dict[str, da.Array]]: ...
