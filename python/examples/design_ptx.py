#!/usr/bin/env python3
"""A 3-D 90-degree parallel-transmit excitation with kT-points, under SAR and peak limits.

Eight channels drive the SYNTHETIC 7 T head of sarvik.ptx_maps (its B1+
maps, 10 g VOPs and head-average SAR matrix; computed, not measured). The
circularly polarised (CP) mode leaves the flip angle of a non-selective
pulse uneven over the head; a kT-points pulse corrects it. The pulse is
five rectangular RF sub-pulses of 0.2 ms, each channel with its own complex
amplitude, separated by four triangular gradient blips of 0.13 ms that move
the excitation between points of 3-D k-space (T1 = 1.5 s and T2 = 50 ms, no
off-resonance). It is designed for the scanner of sarvik.pulseq's default
description (DEFAULT_SYSTEM) and simulated as its Pulseq file plays it: 5 us
samples (half the gradient raster, a whole number of RF rasters), each
sub-pulse in its RF block with the RF dead time (0.1 ms) before it and the
ring-down (0.03 ms) after it, each blip a triangle of 13 gradient rasters,
the shortest odd count whose slew rate allows the largest blip area and
whose precession stays below 0.5 rad per sample anywhere in the head
(2.17 ms in all).

Parameters (92): the real and imaginary parts of each sub-pulse's amplitude
on each channel (5 x 8 x 2, in amperes of loop current: the maps' drive
unit) and the areas of the four blips along x, y and z (4 x 3, in units of
10 rad/m). Each spin k of the phantom's grid sees sum_c S[k, c] b_c(t)
(sarvik.spins with transmit=S) and the blips' gradient at its position.

Loss: the flip angle's normalised root-mean-square error over every point
of the phantom, NRMSE = sqrt(mean((flip - 90 deg)^2)) / 90 deg, where
flip = atan2(|Mxy|, Mz) at the end of the pulse. Its gradient with respect
to the parameters is exact: sarvik.spins_vjp gives it with respect to every
sample of every channel and of the gradient waveform (the cotangent is
dloss/dM, from the forward call's M), and the chain rule sums those over
each sub-pulse's samples and, weighted by the blip's shape, over each
blip's samples. The layout, its chain rule and the loss with its
cotangent are the library's (sarvik.design: KTPoints, flip_loss).

Limits (SAR averaged over a repetition time TR = 300 ms, the pulse alone),
each met with a 1% margin:
  - head-average SAR <= 3.2 W/kg (sarvik.ptx.sar with the global matrix);
  - local 10 g SAR <= 10 W/kg: every VOP's SAR, through one smooth bound
    of their maximum, max_v s_v <= s_max + log(sum_v exp(rho (s_v - s_max))) / rho
    (s_v the VOPs' SAR over the limit, rho = 200), whose gradient is that of
    sarvik.ptx.sar with the bound's softmax weights on the VOPs;
  - each channel's peak amplitude <= 10 A: one constraint per sub-pulse
    and channel, sarvik.ptx.peak of that sub-pulse's samples;
  - the blips' areas within +-30 rad/m per axis (bounds: peak gradient
    1.7 mT/m and slew rate 26 T/m/s with 0.13 ms blips, inside the
    scanner's 40 mT/m and 170 T/m/s).
Constraint Jacobians come from the sample gradients of sarvik.ptx by the
same chain rule. scipy.optimize.minimize(method="SLSQP") starts from the
CP mode (every sub-pulse the CP drive, scaled to the amplitude whose flip
NRMSE is least) with blips along a fixed pattern of 15 rad/m steps; the
loss it sees is 300 times the squared NRMSE, so that its first
quasi-Newton steps (identity Hessian) are of a useful length.

Usage: design_ptx.py [OUTPUT.png] [--grid-mm G] [--iterations N] [--maps FILE]
  OUTPUT.png      where the plot goes, or a folder to write design_ptx.png into
                  (default: design_ptx.png in the working folder); its folder must exist
  --grid-mm G     the head model's grid spacing, default 5 mm (24,831 spins); a grid
                  that leaves fewer spins than the 92 parameters (coarser than 30 mm)
                  is refused
  --iterations N  SLSQP's iteration limit, at least 1, default 200
  --maps FILE     design for a head from files instead of the synthetic model:
                  a .mat or .npz file of gridded maps, or a folder of NIfTI maps
                  (b1.nii.gz, mask.nii.gz, b0.nii.gz, vops.npz), as
                  sarvik.ptx_maps.save_head writes them (docs/ptx_maps.md),
                  B1+ in T per ampere of drive (--b1-unit rad/s: rad/s per A)
                  and VOPs in W/kg/A^2, the drive of the peak limit; its B0
                  map is the spins' off-resonance, and the local SAR is its
                  VOPs' alone (no point matrices to check them against)
Bad arguments are refused before anything is computed, naming the argument.
Runs headless (matplotlib's Agg backend); prints every limit and the value
the design reaches, the optimiser's evaluations and timing. Writes the
pulse beside the plot as a Pulseq file (OUTPUT.seq: sarvik.pulseq's
write_kt_points, one RF block with its RF_SHIMS weights per sub-pulse and
one arbitrary-gradient block per blip; the file's RF is each drive in A
times the head's mean |B1+| per A), reads it back, simulates what it plays
on the head and prints `flip NRMSE from the file: X`, then
`flip NRMSE A -> B` last (A: the scaled CP mode, B: the design).
Run with the Python the module is installed in (e.g. .venv/bin/python).
"""
import argparse
import os
import sys
import time
import warnings
from dataclasses import dataclass

from pathlib import Path

import numpy as np
from scipy.optimize import minimize, minimize_scalar

import sarvik
from sarvik import ptx, ptx_maps, pulseq
from sarvik.design import KTPoints, flip_angles, flip_loss, flip_nrmse

TARGET = np.pi / 2   # the flip angle aimed at, rad
LOSS_SCALE = 300.0   # the optimiser minimises LOSS_SCALE * NRMSE^2
AREA_UNIT = 10.0     # rad/m: the blip parameters' unit


@dataclass(frozen=True)
class Limits:
    tr: float = 0.3            # s, the repetition time SAR is averaged over
    global_sar: float = 3.2    # W/kg, head average
    local_sar: float = 10.0    # W/kg, 10 g average (the VOPs)
    peak: float = 10.0         # A, each channel
    blip_area: float = 30.0    # rad/m, each blip along each axis
    margin: float = 0.01       # the design aims at (1 - margin) of each SAR and peak limit
    ks_rho: float = 200.0      # sharpness of the smooth bound on the VOPs' maximum
    precession: float = 0.5    # rad, the most a blip may turn a spin in one sample (the integrator's accuracy)
    system: pulseq.System = pulseq.DEFAULT_SYSTEM   # the scanner: rasters, dead time, ring-down, gradient limits

    @property
    def gradient(self):
        return self.system.max_grad    # T/m

    @property
    def slew(self):
        return self.system.max_slew    # T/m/s


def scanner_layout(channels, positions, limits, subpulses=5, rf_duration=0.2e-3):
    """The kT-points layout on the scanner's rasters, with its dead times in the timeline.

    Samples of half a gradient raster (5 us: a whole number of RF rasters, and the
    gradient raster's centres fall on sample edges). Each sub-pulse is what its RF
    block plays: the RF dead time before the RF (as the file starts it), the RF, and
    the ring-down to the block's end on the block raster. Each blip is a triangle of
    an odd number of gradient rasters, so that the file's arbitrary gradient, linear
    between the raster centres, is that triangle exactly; its length is the shortest
    that lets the largest blip area (limits.blip_area, each axis) stay within the
    slew rate and turn no spin of the head by more than limits.precession per sample.
    """
    system = limits.system
    raster = system.grad_raster
    dt = raster / 2

    def samples(seconds, what):
        n = int(round(seconds / dt))
        if abs(n * dt - seconds) > 1e-9 * dt:
            raise ValueError("%s (%g s) is not a whole number of %g s samples" % (what, seconds, dt))
        return n

    rf = samples(rf_duration, "the sub-pulse")
    delay = pulseq.rf_start_delay(system)
    lead = samples(delay, "the RF start delay")
    trail = samples(pulseq.block_duration(delay + rf * dt, system), "the RF block") - lead - rf
    slew = 2 * np.pi * system.gamma * system.max_slew              # rad/s/m per s
    reach = np.sqrt(3) * np.linalg.norm(positions, axis=1).max()   # m: the farthest |g . p| per |g| per axis
    # A triangle of length T and area A peaks at 2A/T and slews at 4A/T^2.
    shortest = max(2 * np.sqrt(limits.blip_area / slew), 2 * limits.blip_area * reach * dt / limits.precession)
    rasters = int(np.ceil(shortest / raster - 1e-9))
    rasters += 1 - rasters % 2
    return KTPoints(channels, subpulses, rf, 2 * rasters, dt, lead=lead, trail=trail, area_unit=AREA_UNIT)


class Problem:
    """The loss and constraints of the design, each with its gradient, with
    the time spent in each."""

    def __init__(self, head, vops, layout, limits, t1=1.5, t2=0.05, threads=None, offset=0.0):
        self.head, self.vops, self.layout, self.limits = head, vops, layout, limits
        self.t1, self.t2, self.threads, self.offset = t1, t2, threads, offset
        self.sensitivities = np.ascontiguousarray(head.sensitivities)
        self.positions = np.ascontiguousarray(head.positions)
        self.forward_calls = self.gradient_calls = 0
        self.bloch_seconds = self.constraint_seconds = 0.0
        self._m = (None, None)        # x and the final vectors of the last forward call
        self._sar = (None, None)      # x and the VOPs' SAR of the last constraint call

    # -- the loss -----------------------------------------------------------

    def final_vectors(self, x):
        b1x, b1y, gradient = self.layout.waveforms(x)
        return sarvik.spins(b1x, b1y, self.layout.duration, self.offset, self.t1, self.t2, [0.0, 0.0, 1.0],
                            transmit=self.sensitivities, gradient=gradient, position=self.positions,
                            threads=self.threads)

    def nrmse(self, x):
        return flip_nrmse(self.final_vectors(x), TARGET)

    def _forward(self, x):
        if self._m[0] is None or not np.array_equal(self._m[0], x):
            began = time.perf_counter()
            self._m = (np.array(x, dtype=np.float64), self.final_vectors(x))
            self.forward_calls += 1
            self.bloch_seconds += time.perf_counter() - began
        return self._m[1]

    def loss(self, x):
        """LOSS_SCALE * NRMSE^2."""
        return flip_loss(self._forward(x), TARGET, LOSS_SCALE)[0]

    def loss_gradient(self, x):
        m = self._forward(x)
        began = time.perf_counter()
        _, cotangent = flip_loss(m, TARGET, LOSS_SCALE)
        b1x, b1y, gradient = self.layout.waveforms(x)
        _, grads = sarvik.spins_vjp(b1x, b1y, self.layout.duration, self.offset, self.t1, self.t2, [0.0, 0.0, 1.0],
                                    cotangent, transmit=self.sensitivities, gradient=gradient,
                                    position=self.positions, wrt=("b1x", "b1y", "gradient"),
                                    threads=self.threads)
        self.gradient_calls += 1
        self.bloch_seconds += time.perf_counter() - began
        return self.layout.chain(grads["b1x"], grads["b1y"], grads["gradient"])

    # -- the constraints: c(x) >= 0 -----------------------------------------

    def safety(self, x):
        """Head SAR, every VOP's SAR (W/kg) and the peak of each sub-pulse and
        channel (A, (J, C)) of the pulse x."""
        b1x, b1y, _ = self.layout.waveforms(x)
        tp, tr = self.layout.duration, self.limits.tr
        rf_x, rf_y = self.layout.side_by_side(b1x, b1y)
        peaks = ptx.peak(rf_x, rf_y).reshape((self.layout.subpulses, self.layout.channels), order="F")
        return ptx.sar(b1x, b1y, tp, tr, self.head.q_global)[0], ptx.sar(b1x, b1y, tp, tr, self.vops), peaks

    def _vop_sar(self, x, b1x, b1y):
        if self._sar[0] is None or not np.array_equal(self._sar[0], x):
            self._sar = (np.array(x, dtype=np.float64),
                         ptx.sar(b1x, b1y, self.layout.duration, self.limits.tr, self.vops))
        return self._sar[1]

    def _smooth_local(self, x, b1x, b1y):
        """The smooth bound of max_v SAR_v / limit and its weights on the VOPs."""
        s = self._vop_sar(x, b1x, b1y) / (self.limits.local_sar * (1 - self.limits.margin))
        top = s.max()
        e = np.exp(self.limits.ks_rho * (s - top))
        return top + np.log(e.sum()) / self.limits.ks_rho, e / e.sum()

    def constraints(self, x):
        began = time.perf_counter()
        lim = self.limits
        b1x, b1y, _ = self.layout.waveforms(x)
        head_sar = ptx.sar(b1x, b1y, self.layout.duration, lim.tr, self.head.q_global)[0]
        local, _ = self._smooth_local(x, b1x, b1y)
        peaks = ptx.peak(*self.layout.side_by_side(b1x, b1y))
        values = np.concatenate([[1.0 - head_sar / (lim.global_sar * (1 - lim.margin)), 1.0 - local],
                                 1.0 - peaks / (lim.peak * (1 - lim.margin))])
        self.constraint_seconds += time.perf_counter() - began
        return values

    def constraint_jacobian(self, x):
        began = time.perf_counter()
        lim, layout = self.limits, self.layout
        tp = layout.duration
        b1x, b1y, _ = layout.waveforms(x)
        rows = np.zeros((2 + layout.subpulses * layout.channels, layout.size))
        _, g = ptx.sar(b1x, b1y, tp, lim.tr, self.head.q_global, weights=[1.0])
        rows[0] = -layout.chain(g["b1x"], g["b1y"]) / (lim.global_sar * (1 - lim.margin))
        # The bound's gradient is sum_v weight_v grad SAR_v / limit: the gradient of
        # SAR under the one matrix sum_v weight_v Q_v.
        _, weights = self._smooth_local(x, b1x, b1y)
        _, g = ptx.sar(b1x, b1y, tp, lim.tr, np.tensordot(weights, self.vops, axes=1), weights=[1.0])
        rows[1] = -layout.chain(g["b1x"], g["b1y"]) / (lim.local_sar * (1 - lim.margin))
        # Peak (j, c) depends on sub-pulse j's amplitude on channel c alone.
        count = layout.subpulses * layout.channels
        _, g = ptx.peak(*layout.side_by_side(b1x, b1y), weights=np.ones(count))
        scale = -1.0 / (lim.peak * (1 - lim.margin))
        rows[2 + np.arange(count), np.arange(count)] = scale * g["b1x"].sum(axis=0)
        rows[2 + np.arange(count), count + np.arange(count)] = scale * g["b1y"].sum(axis=0)
        self.constraint_seconds += time.perf_counter() - began
        return rows

    def bounds(self):
        n = 2 * self.layout.subpulses * self.layout.channels
        area = self.limits.blip_area / AREA_UNIT
        return [(None, None)] * n + [(-area, area)] * (self.layout.size - n)


@dataclass
class Design:
    problem: Problem
    x_cp: np.ndarray        # the scaled CP mode, as parameters
    x_start: np.ndarray     # where SLSQP started
    x: np.ndarray           # the design
    cp_scale: float         # amperes per channel of the CP mode
    nrmse_cp: float
    nrmse: float
    m_cp: np.ndarray        # (K, 3) final vectors of the CP mode
    m: np.ndarray           # (K, 3) final vectors of the design
    flips_cp: np.ndarray    # (K,) degrees
    flips: np.ndarray       # (K,) degrees
    iterations: int
    evaluations: int        # loss evaluations (forward calls)
    gradients: int          # loss gradients (spins_vjp calls)
    seconds: float          # the optimisation's wall time
    constraint_seconds: float
    setup_seconds: float
    message: str
    seq_path: str = None        # the pulse's Pulseq file, once exported
    nrmse_file: float = None    # the flip NRMSE of the pulse read back from it
    played: dict = None         # its waveforms as sarvik.pulseq read them
    calibration: float = None   # rad/s of the file's RF per ampere of drive


class TooFewSpins(ValueError):
    """The head model's grid leaves fewer spins than the design has parameters."""


class FileHead:
    """A ptx_maps.Head from files in the synthetic model's attributes that this
    example reads: sensitivities (rad/s per A), positions, q_global, vops, the
    grid of its mask, and CP-like weights that line the channels' phases up
    at the point nearest the mask's centre. It has no point SAR matrices."""

    def __init__(self, head):
        if head.drive_unit != "A":
            raise ValueError("the maps must be per ampere of drive (the peak limit's unit), not per %s"
                             % (head.drive_unit or "an unnamed unit"))
        steps = np.abs(np.diag(head.affine)[:3]) * 1e3
        if not np.allclose(head.affine[:3, :3], np.diag(np.diag(head.affine)[:3])) or np.ptp(steps) > 1e-9:
            raise ValueError("the plots need an axis-aligned grid of cubic voxels, not affine %s"
                             % head.affine[:3, :3].tolist())
        self.file_head = head
        self.sensitivities, self.positions, self.q_global = head.b1, head.positions, head.q_global
        self.vops = head.vops.matrices
        self.grid_shape, self.grid_index = head.mask.shape, head.indices
        self.parameters = {"grid_mm": float(steps[0])}
        self.description = head.description
        middle = np.argmin(np.sum((head.positions - head.positions.mean(axis=0)) ** 2, axis=1))
        self.cp_weights = np.exp(-1j * np.angle(head.b1[middle]))


def load_file_head(path, b1_unit="T/A"):
    """The head of --maps: a .mat / .npz file, or a folder of save_head's NIfTI files."""
    path = Path(path)
    if path.is_dir():
        files = dict(b1=path / "b1.nii.gz", mask=path / "mask.nii.gz", b0=path / "b0.nii.gz",
                     vops=path / "vops.npz")
        files = {name: f for name, f in files.items() if f.exists() or name in ("b1", "vops")}
        return FileHead(ptx_maps.load_head(**files, b1_unit=b1_unit, q_unit="W/kg/A^2"))
    return FileHead(ptx_maps.load_head(path, b1_unit=b1_unit, q_unit="W/kg/A^2"))


def setup(grid_mm=5.0, threads=None, limits=Limits(), head=None):
    """The head model (or HEAD, a FileHead), its VOPs, the layout and the problem;
    TooFewSpins when the grid leaves fewer spins than the pulse has parameters."""
    offset = 0.0 if head is None else np.ascontiguousarray(head.file_head.off_resonance)
    head = ptx_maps.synthetic_head(grid_mm) if head is None else head
    layout = scanner_layout(head.sensitivities.shape[1], head.positions, limits)
    spins = len(head.positions)
    if spins < layout.size:
        raise TooFewSpins(
            "a %g mm grid leaves %d spin%s in the head model, but the design has %d parameters and needs at least "
            "%d spins: with fewer, the optimiser can fit the flip angle at every spin exactly while the head between "
            "them goes unseen, and the NRMSE says nothing (a grid of 30 mm or finer leaves enough)"
            % (grid_mm, spins, "" if spins == 1 else "s", layout.size, layout.size))
    return Problem(head, head.vops, layout, limits, threads=threads, offset=offset)


def cp_parameters(problem, scale):
    layout = problem.layout
    w = np.tile(scale * problem.head.cp_weights, (layout.subpulses, 1))
    return layout.pack(w, np.zeros((layout.subpulses - 1, 3)))


def best_cp_scale(problem):
    """The CP drive's amplitude (A) whose flip NRMSE is least."""
    result = minimize_scalar(lambda s: problem.nrmse(cp_parameters(problem, s)), bounds=(0.5, 10.0),
                             method="bounded", options={"xatol": 1e-4})
    return float(result.x)


def start_point(problem, cp_scale, step=15.0):
    """The CP mode with blips between kT-points at (s,0,0), (0,s,0), (0,0,s),
    (-s,-s,-s) and the origin, s = step rad/m."""
    layout = problem.layout
    k = step * np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [-1, -1, -1], [0, 0, 0]], dtype=np.float64)
    k = k[len(k) - layout.subpulses:] if layout.subpulses <= len(k) else np.zeros((layout.subpulses, 3))
    w, _ = layout.unpack(cp_parameters(problem, cp_scale))
    return layout.pack(w, np.diff(k, axis=0))


def design(grid_mm=5.0, max_iterations=200, threads=None, limits=Limits(), problem=None):
    """The optimisation, on `problem` (default: setup's for grid_mm, threads and limits)."""
    began = time.perf_counter()
    if problem is None:
        problem = setup(grid_mm, threads, limits)
    cp_scale = best_cp_scale(problem)
    x_cp = cp_parameters(problem, cp_scale)
    x0 = start_point(problem, cp_scale)
    problem.forward_calls = problem.gradient_calls = 0
    problem.bloch_seconds = problem.constraint_seconds = 0.0
    setup_seconds = time.perf_counter() - began
    began = time.perf_counter()
    with warnings.catch_warnings():
        # SLSQP's steps may overshoot a bound by rounding; scipy clips them back and says so.
        warnings.filterwarnings("ignore", message="Values in x were outside bounds")
        result = minimize(problem.loss, x0, jac=problem.loss_gradient, method="SLSQP", bounds=problem.bounds(),
                          constraints=[{"type": "ineq", "fun": problem.constraints,
                                        "jac": problem.constraint_jacobian}],
                          options={"maxiter": max_iterations, "ftol": 1e-9})
    seconds = time.perf_counter() - began
    evaluations, gradients = problem.forward_calls, problem.gradient_calls
    constraint_seconds = problem.constraint_seconds
    m_cp, m = problem.final_vectors(x_cp), problem.final_vectors(result.x)
    flips_cp, flips = np.degrees(flip_angles(m_cp)), np.degrees(flip_angles(m))
    nrmse = lambda f: float(np.sqrt(np.mean((f - 90.0) ** 2)) / 90.0)  # noqa: E731
    return Design(problem=problem, x_cp=x_cp, x_start=x0, x=result.x, cp_scale=cp_scale,
                  nrmse_cp=nrmse(flips_cp), nrmse=nrmse(flips), m_cp=m_cp, m=m, flips_cp=flips_cp, flips=flips,
                  iterations=int(result.nit), evaluations=evaluations, gradients=gradients, seconds=seconds,
                  constraint_seconds=constraint_seconds, setup_seconds=setup_seconds, message=str(result.message))


def calibration(head):
    """rad/s per ampere: the mean |B1+| one ampere of loop current gives over the head. A
    Pulseq file holds RF as a field, so the file's RF is each drive times this; a scanner
    maps it back to its channels' drive through its own calibration."""
    return float(np.abs(head.sensitivities).mean())


def blip_on_raster(layout, area, raster):
    """The triangle of `area` (3,) rad/m at the gradient raster's centres, (M, 3) rad/s/m: the
    file's arbitrary gradient, linear between those centres and from and to zero at the blip's
    ends, is then the layout's triangle exactly (M is odd: the apex is a centre)."""
    rasters = layout.blip_samples * layout.dt / raster
    m = int(round(rasters))
    centres = (np.arange(m) + 0.5) / m
    peak = 2.0 * np.asarray(area) / (m * raster)
    return (1.0 - np.abs(2.0 * centres - 1.0))[:, None] * peak


def export(d, path):
    """Writes the design as a Pulseq file (one RF block with its RF shims per sub-pulse, one
    arbitrary-gradient block per blip, on the scanner of the limits), reads it back and
    simulates what it plays on the head: the flip NRMSE from the file."""
    p = d.problem
    layout, system = p.layout, p.limits.system
    kappa = calibration(p.head)
    w, areas = layout.unpack(d.x)
    blips = [blip_on_raster(layout, area, system.grad_raster) for area in areas]
    pulseq.write_kt_points(path, kappa * w, layout.envelope, layout.dt, blips, system=system)
    played = pulseq.read(path).waveforms(dt=layout.dt)
    m = sarvik.spins(played["b1x"], played["b1y"], played["tp"], p.offset, p.t1, p.t2, [0.0, 0.0, 1.0],
                     transmit=p.sensitivities / kappa, gradient=played["gradient"], position=p.positions,
                     threads=p.threads)
    d.seq_path, d.nrmse_file, d.played, d.calibration = str(path), flip_nrmse(m, TARGET), played, kappa
    return d


def report_limits(d):
    """One line per limit: the limit, the design's value and the CP mode's."""
    p, lim = d.problem, d.problem.limits
    head_cp, local_cp, peaks_cp = p.safety(d.x_cp)
    head, local, peaks = p.safety(d.x)
    _, areas = p.layout.unpack(d.x)
    gamma = ptx_maps.GAMMA_1H

    def worst_point(x):
        b1x, b1y, _ = p.layout.waveforms(x)
        b = b1x + 1j * b1y
        r = b.T @ b.conj()                # sum over samples of b b^H, (C, C)
        return np.einsum("kcd,cd->k", p.head.q_local, r.T).real.max() * p.layout.dt / lim.tr

    points = "" if not hasattr(p.head, "q_local") else " (at the worst of the %d points: %.3f and %.3f W/kg)" % (
        len(p.head.q_local), worst_point(d.x), worst_point(d.x_cp))

    blip = p.layout.blip_shape.max() * np.abs(areas).max()        # rad/s/m, the largest blip's peak
    half = 0.5 * p.layout.blip_samples * p.layout.dt
    lines = [
        "head SAR limit %.1f W/kg (TR %.0f ms): design %.3f W/kg, CP %.3f W/kg"
        % (lim.global_sar, 1e3 * lim.tr, head, head_cp),
        "local 10 g SAR limit %.1f W/kg over %d VOPs: design %.3f W/kg, CP %.3f W/kg%s"
        % (lim.local_sar, len(p.vops), local.max(), local_cp.max(), points),
        "peak amplitude limit %.1f A per channel: design %.3f A, CP %.3f A" % (lim.peak, peaks.max(), peaks_cp.max()),
        "blip area limit %.1f rad/m per axis: design %.3f rad/m" % (lim.blip_area, np.abs(areas).max()),
        "gradient limit %.0f mT/m, slew limit %.0f T/m/s: design %.2f mT/m, %.1f T/m/s"
        % (1e3 * lim.gradient, lim.slew, 1e3 * blip / gamma, blip / gamma / half),
    ]
    return lines


def plot(d, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    p = d.problem
    head, layout, lim = p.head, p.layout, p.limits
    fig = plt.figure(figsize=(15, 12.5))
    grid = fig.add_gridspec(3, 4, height_ratios=[1, 1, 0.8], width_ratios=[1, 1, 1, 0.05], hspace=0.35,
                            wspace=0.3, left=0.06, right=0.94, top=0.93, bottom=0.06)
    centre = np.array(head.grid_shape) // 2
    h = head.parameters["grid_mm"]
    rows = [(d.flips_cp, "CP mode", d.nrmse_cp), (d.flips, "kT-points design", d.nrmse)]
    for row, (flips, name, value) in enumerate(rows):
        volume = np.full(head.grid_shape, np.nan)
        volume[tuple(head.grid_index.T)] = flips
        # Axial (z = 0), coronal (y = 0) and sagittal (x = 0) planes, in mm.
        planes = [("axial, z = 0", volume[:, :, centre[2]].T, (0, 1), "x (mm)", "y (mm)"),
                  ("coronal, y = 0", volume[:, centre[1], :].T, (0, 2), "x (mm)", "z (mm)"),
                  ("sagittal, x = 0", volume[centre[0], :, :].T, (1, 2), "y (mm)", "z (mm)")]
        for column, (title, image, axes, xlabel, ylabel) in enumerate(planes):
            ax = fig.add_subplot(grid[row, column])
            if column == 0:
                ax.text(0.02, 0.98, "NRMSE %.3f\nmean %.1f°" % (value, flips.mean()), transform=ax.transAxes,
                        va="top", fontsize=10, bbox=dict(facecolor="white", alpha=0.8, edgecolor="none"))
            half = [(head.grid_shape[a] // 2 + 0.5) * h for a in axes]
            shown = ax.imshow(image, origin="lower", extent=[-half[0], half[0], -half[1], half[1]], vmin=30,
                              vmax=150, cmap="RdBu_r")
            ax.set_title("%s: %s" % (name, title), fontsize=10)
            ax.set_xlabel(xlabel)
            ax.set_ylabel(ylabel)
        fig.colorbar(shown, cax=fig.add_subplot(grid[row, 3]), label="flip angle (degrees)")
    b1x, b1y, gradient = layout.waveforms(d.x)
    t = (np.arange(layout.samples) + 0.5) * layout.dt * 1e3
    ax = fig.add_subplot(grid[2, 0])
    for c in range(layout.channels):
        ax.step(t, np.hypot(b1x[:, c], b1y[:, c]), where="mid", label="%d" % (c + 1))
    ax.axhline(lim.peak, color="k", linestyle="--", linewidth=1)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("|amplitude| (A)")
    ax.set_ylim(0, 1.45 * lim.peak)
    ax.set_title("channel amplitudes (dashed: peak limit)", fontsize=10)
    ax.legend(ncol=8, fontsize=7, loc="upper center", title="channel", title_fontsize=7, handlelength=1)
    ax = fig.add_subplot(grid[2, 1])
    for axis, name in enumerate("xyz"):
        ax.plot(t, 1e3 * gradient[:, axis] / ptx_maps.GAMMA_1H, label="G" + name)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("gradient (mT/m)")
    ax.set_title("gradient blips", fontsize=10)
    ax.legend(fontsize=8)
    ax = fig.add_subplot(grid[2, 2])
    head_cp, local_cp, peaks_cp = p.safety(d.x_cp)
    head_sar, local, peaks = p.safety(d.x)
    names = ["head SAR\n(%.1f W/kg)" % lim.global_sar, "local 10 g SAR\n(%.0f W/kg)" % lim.local_sar,
             "peak amplitude\n(%.0f A)" % lim.peak]
    cp = [head_cp / lim.global_sar, local_cp.max() / lim.local_sar, peaks_cp.max() / lim.peak]
    designed = [head_sar / lim.global_sar, local.max() / lim.local_sar, peaks.max() / lim.peak]
    at = np.arange(3)
    ax.bar(at - 0.2, 100 * np.array(cp), 0.4, label="CP mode")
    ax.bar(at + 0.2, 100 * np.array(designed), 0.4, label="design")
    ax.axhline(100, color="k", linestyle="--", linewidth=1, label="limit")
    ax.set_xticks(at)
    ax.set_xticklabels(names)
    ax.set_ylabel("% of the limit")
    ax.set_title("SAR (TR %.0f ms) and peak against their limits" % (1e3 * lim.tr), fontsize=10)
    ax.set_ylim(0, 135)
    ax.legend(loc="upper center", ncol=3, fontsize=9)
    fig.suptitle("90° kT-points excitation, %d-channel %s, %d spins: flip NRMSE %.3f (CP) -> %.3f"
                 % (layout.channels, "head from files" if isinstance(head, FileHead) else "synthetic 7 T head",
                    len(d.flips), d.nrmse_cp, d.nrmse), fontsize=13)
    fig.savefig(out, dpi=100)
    plt.close(fig)


def positive_mm(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("must be a grid spacing in mm, a positive number, not %r" % text) from None
    if not (np.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError("must be a grid spacing in mm, a positive finite number, not %r" % text)
    return value


def whole_positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("must be a whole number >= 1, not %r" % text) from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be a whole number >= 1, not %r" % text)
    return value


def output_path(parser, given):
    """Where the plot goes: GIVEN, or design_ptx.png inside GIVEN when it is a folder. Its folder
    must exist and be writable now, not after the optimisation."""
    path = Path(given)
    if path.is_dir():
        path = path / "design_ptx.png"
    if path.suffix == ".seq":
        parser.error("argument output: the plot must not end in .seq: the pulse's .seq file goes beside it")
    folder = path.parent
    if not folder.is_dir():
        parser.error("argument output: the folder %s does not exist (make it first)" % folder)
    if not os.access(folder, os.W_OK):
        parser.error("argument output: the folder %s is not writable" % folder)
    return str(path)


def parse(argv):
    parser = argparse.ArgumentParser(prog=argv[0] if argv else "design_ptx.py",
                                     description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="design_ptx.png",
                        help="the plot, or a folder to write design_ptx.png into (default: design_ptx.png in the "
                             "working folder)")
    parser.add_argument("--grid-mm", type=positive_mm, default=5.0,
                        help="the head model's grid spacing (default 5 mm: 24,831 spins; 30 mm at most)")
    parser.add_argument("--iterations", type=whole_positive, default=200,
                        help="SLSQP's iteration limit, at least 1 (default 200)")
    parser.add_argument("--maps", default=None,
                        help="a head from files (.mat, .npz, or a folder of NIfTI maps, as ptx_maps.save_head "
                             "writes them) instead of the synthetic model")
    parser.add_argument("--b1-unit", choices=("T/A", "rad/s"), default="T/A",
                        help="the unit of the --maps B1+ maps, per ampere (default T/A)")
    args = parser.parse_args(argv[1:])
    args.output = output_path(parser, args.output)
    return parser, args


def main(argv):
    parser, args = parse(argv)
    began = time.perf_counter()
    head = None
    if args.maps is not None:
        try:
            head = load_file_head(args.maps, args.b1_unit)
        except (ValueError, OSError, ImportError) as error:
            parser.error("argument --maps: %s" % error)
    try:
        # The head model checks its grid, and setup the spins it leaves, before any optimisation.
        problem = setup(args.grid_mm, head=head)
    except ValueError as error:
        parser.error("argument %s: %s" % ("--grid-mm" if head is None else "--maps", error))
    head_seconds = time.perf_counter() - began
    d = design(args.grid_mm, args.iterations, problem=problem)
    d.setup_seconds += head_seconds
    p = d.problem
    if head is None:
        print("synthetic 7 T head (not measured): %d spins on a %g mm grid, %d channels, %d VOPs"
              % (len(d.flips), args.grid_mm, p.layout.channels, len(p.vops)))
    else:
        print("head from %s: %d spins on a %g mm grid, %d channels, %d VOPs, B0 %.0f to %.0f Hz; %s"
              % (args.maps, len(d.flips), head.parameters["grid_mm"], p.layout.channels, len(p.vops),
                 head.file_head.b0_hz.min(), head.file_head.b0_hz.max(), head.description))
    print("kT-points: %d sub-pulses of %.2f ms, %d blips of %.2f ms, %d samples in %.2f ms; T1 %g s, T2 %g ms; "
          "%d parameters"
          % (p.layout.subpulses, p.layout.rf_samples * p.layout.dt * 1e3,
             len(p.layout.blips), p.layout.blip_samples * p.layout.dt * 1e3, p.layout.samples,
             p.layout.duration * 1e3, p.t1, p.t2 * 1e3, p.layout.size))
    print("CP mode: %.3f A per channel, mean flip %.1f deg" % (d.cp_scale, d.flips_cp.mean()))
    print("design: mean flip %.1f deg, 5th to 95th percentile %.1f to %.1f deg (CP %.1f to %.1f)"
          % (d.flips.mean(), *np.percentile(d.flips, [5, 95]), *np.percentile(d.flips_cp, [5, 95])))
    for line in report_limits(d):
        print(line)
    print("SLSQP: %d iterations (%s); %d loss evaluations and %d gradients in %.1f s, %.0f ms per evaluation"
          % (d.iterations, d.message, d.evaluations, d.gradients, d.seconds, 1e3 * d.seconds / d.evaluations))
    print("time in constraints (sarvik.ptx): %.2f s, %.1f%% of the optimisation; setup (head model, VOPs, CP) %.1f s"
          % (d.constraint_seconds, 100 * d.constraint_seconds / d.seconds, d.setup_seconds))
    out = args.output
    plot(d, out)
    print("wrote", out)
    seq = str(Path(out).with_suffix(".seq"))
    export(d, seq)
    system = p.limits.system
    print("wrote %s for the scanner of sarvik.pulseq.DEFAULT_SYSTEM (rasters %g us RF, %g us gradient; RF dead time "
          "%g us, ring-down %g us; %g mT/m, %g T/m/s): %d RF blocks with RF shims and %d blips of %g us, RF at "
          "%.2f rad/s per A of drive (the head's mean |B1+|)"
          % (seq, 1e6 * system.rf_raster, 1e6 * system.grad_raster, 1e6 * system.rf_dead_time,
             1e6 * system.rf_ringdown, 1e3 * system.max_grad, system.max_slew, p.layout.subpulses,
             len(p.layout.blips), 1e6 * p.layout.blip_samples * p.layout.dt, d.calibration))
    print("flip NRMSE from the file: %.4f" % d.nrmse_file)
    print("flip NRMSE %.4f -> %.4f" % (d.nrmse_cp, d.nrmse))
    return d


if __name__ == "__main__":
    main(sys.argv)
