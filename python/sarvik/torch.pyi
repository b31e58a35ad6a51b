from typing import Any, Optional, Tuple, Union

import numpy.typing as npt
import torch

# A float64 CPU tensor (differentiable), or a constant.
_Input = Union[torch.Tensor, npt.ArrayLike]
# The transmit sensitivities: a complex128 CPU tensor (float64 for real
# values), or a constant.
_ComplexInput = Union[torch.Tensor, npt.ArrayLike]

class Spins(torch.autograd.Function):
    @staticmethod
    def forward(ctx: Any, b1x: _Input, b1y: _Input, tp: _Input, offset: _Input, t1: _Input, t2: _Input,
                m0: _Input, b1_scale: Optional[_Input], gradient: Optional[_Input], position: Optional[_Input],
                transmit: Optional[_ComplexInput], offset_rate: Optional[_Input], threads: Optional[int],
                substeps: int) -> torch.Tensor: ...
    @staticmethod
    def backward(ctx: Any, grad_m: torch.Tensor) -> Tuple[Optional[torch.Tensor], ...]: ...

def spins(
    b1x: _Input,
    b1y: _Input,
    tp: _Input,
    offset: _Input,
    t1: _Input,
    t2: _Input,
    m0: _Input,
    *,
    b1_scale: Optional[_Input] = None,
    gradient: Optional[_Input] = None,
    position: Optional[_Input] = None,
    transmit: Optional[_ComplexInput] = None,
    offset_rate: Optional[_Input] = None,
    threads: Optional[int] = None,
    substeps: int = 1,
) -> torch.Tensor: ...
