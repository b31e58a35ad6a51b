"""Universal parallel-transmit pulses: one kT-points (or spokes) pulse designed
over a library of heads, for subjects it was never calibrated on.

LibrarySource(seed, index)   head `index` of ptx_maps' seeded library, its B0 shimmed (not measured)
HeadSource(head.source)      a ptx_maps.Head made again from its source (its files, or its seed)
SyntheticSource(seed, ...)   a simpler synthetic family: ptx_maps.synthetic_head's, drawn from a seed
FileSource(path)             a head whose maps a file holds (ptx_maps.load_maps' formats)
Limits(...)                  the SAR (global and every VOP), peak and blip limits
design(sources, layout, ...) the pulse of least mean (or worst) flip NRMSE over the heads,
                             within every head's limits
evaluate(sources, layout, x) each head's flip NRMSE, SAR and peaks under the pulse x

A head is given by its source, not its maps: a source is small and says how
to make the maps (a seed, a file path), so that with a Dask client each
head's maps are made once on the worker that evaluates it and stay there
(`client.submit(source.load)`, pinned loosely to a worker); each evaluation
sends only the pulse's parameters, and each head's loss, SAR and their
gradients come back. A worker lost mid-design takes its heads with it; the
scheduler makes them again from their sources on another worker, and the
design goes on. Without a client the heads live in this process. Either
way the per-head results are combined in head order by the same
arithmetic, so the designed pulse is the same, bit for bit, on one process,
a LocalCluster, or dask-scheduler and dask-worker processes started by hand
(with the same sarvik, NumPy and BLAS on every machine).

>>> import numpy as np
>>> from sarvik import universal
>>> from sarvik.design import KTPoints
>>> heads = universal.library_sources(3, seed=0, grid_mm=25.0)      # library heads 0, 1, 2
>>> layout = KTPoints(8, subpulses=3, rf_samples=20, blip_samples=12, dt=10e-6)
>>> d = universal.design(heads, layout, max_iterations=5)
>>> len(d.nrmse), d.x.shape == (layout.size,)
(3, True)
>>> e = universal.evaluate(universal.library_sources(2, seed=0, grid_mm=25.0, start=3), layout, d.x)
>>> [round(v, 3) < 1 for v in e.nrmse]
[True, True]

The MATLAB/Octave side has no universal design; the pulse's parameter vector
x is that of sarvik_kt_pack, so a pulse designed here plays there alike.
"""
import math
import numbers
import os
import time
import warnings
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

import sarvik
from sarvik import ptx, ptx_maps
from sarvik.design import KTPoints, flip_angles, flip_loss

__all__ = ["Limits", "HeadMaps", "SyntheticSource", "FileSource", "LibrarySource", "HeadSource", "synthetic_sources",
           "library_sources", "shim_residual", "Design", "Evaluation", "design", "evaluate", "cp_start"]

OBJECTIVES = ("mean", "worst")


@dataclass(frozen=True)
class Limits:
    """The limits a universal pulse is held to on every head.

    SAR is averaged over the repetition time tr (s), the pulse alone:
    head-average SAR <= global_sar and every VOP's SAR <= local_sar
    (W/kg); each channel's amplitude <= peak (the drive's unit, A for the
    synthetic heads); each blip's area along each axis within +-blip_area
    (rad/m). The design aims at (1 - margin) of each SAR limit and
    (1 - peak_margin) of the peak: a SAR margin of some 10% leaves room for
    the heads it was not designed on. ks_rho is the sharpness of the smooth
    bound of the VOPs' maximum (see design)."""
    tr: float = 0.3
    global_sar: float = 3.2
    local_sar: float = 10.0
    peak: float = 10.0
    blip_area: float = 30.0
    margin: float = 0.1
    peak_margin: float = 0.01
    ks_rho: float = 200.0


@dataclass
class HeadMaps:
    """What a head's evaluation needs: the maps of its spins and its SAR matrices."""
    name: str
    positions: np.ndarray        # (K, 3) m
    sensitivities: np.ndarray    # (K, C) complex, rad/s per unit drive
    offset: np.ndarray           # (K,) rad/s, the off-resonance (B0 map times 2 pi)
    q_global: np.ndarray         # (C, C) W/kg per unit drive^2
    vops: ptx.VopSet             # (V, C, C), checked once

    @property
    def channels(self):
        return self.sensitivities.shape[1]


def _seed(value, name="seed"):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be a whole number >= 0; it is %r." % (name, value))
    if value < 0:
        raise ValueError("%s must be a whole number >= 0; it is %d." % (name, value))
    return int(value)


@dataclass(frozen=True)
class SyntheticSource:
    """A head of the synthetic 7 T family, drawn from its seed (not measured).

    The seed draws the phantom's size and shape (each semi-axis 0.92 to
    1.08 times ptx_maps.synthetic_head's default, then each +-4%), its
    permittivity (45 to 55) and conductivity (0.45 to 0.6 S/m), and the
    B0 map left after second-order shimming: second-order terms in the
    position per 0.1 m with normal coefficients of 8 Hz, and a sinus-like
    Gaussian bump of 30 to 60 Hz and 20 mm width in front of the head's
    lower half (at 0.8 of its y semi-axis, -0.3 of its z semi-axis), where
    every head has it. The coil is the same for every head. load() makes
    the maps: the same bits from the same seed, grid and channels, on any
    machine."""
    seed: int
    grid_mm: float = 7.5
    channels: int = 8

    def __post_init__(self):
        object.__setattr__(self, "seed", _seed(self.seed))

    def _draws(self):
        rng = np.random.default_rng([0x5A5, self.seed])
        default = np.array([0.09, 0.075, 0.11])
        semi_axes = default * rng.uniform(0.92, 1.08) * rng.uniform(0.96, 1.04, size=3)
        permittivity, conductivity = rng.uniform(45.0, 55.0), rng.uniform(0.45, 0.6)
        b0 = dict(quadratic=8.0 * rng.standard_normal((3, 3)), bump=rng.uniform(30.0, 60.0))
        return dict(semi_axes=tuple(float(a) for a in semi_axes), permittivity=float(permittivity),
                    conductivity=float(conductivity)), b0

    def arguments(self):
        """ptx_maps.synthetic_head's arguments of this head."""
        return dict(self._draws()[0], grid_mm=self.grid_mm, channels=self.channels)

    def extent(self):
        """The largest distance of a spin from the origin (m), at most."""
        return max(self._draws()[0]["semi_axes"])

    def load(self):
        arguments, b0 = self._draws()
        head = ptx_maps.synthetic_head(self.grid_mm, channels=self.channels, **arguments)
        r = head.positions / 0.1
        sinus = np.array([0.0, 0.8 * arguments["semi_axes"][1], -0.3 * arguments["semi_axes"][2]])
        distance2 = np.sum((head.positions - sinus) ** 2, axis=1)
        hz = (np.einsum("ki,ij,kj->k", r, 0.5 * (b0["quadratic"] + b0["quadratic"].T), r)
              + b0["bump"] * np.exp(-0.5 * distance2 / 0.02 ** 2))
        return HeadMaps(name="synthetic head %d" % self.seed, positions=np.ascontiguousarray(head.positions),
                        sensitivities=np.ascontiguousarray(head.sensitivities), offset=2 * np.pi * hz,
                        q_global=head.q_global, vops=ptx.VopSet(head.vops))


@dataclass(frozen=True)
class FileSource:
    """A head whose maps a file holds: b1, positions, vops and q_global as
    ptx_maps.load_maps reads them (.npz or .mat), and optionally a B0 map
    b0_hz (K,) in Hz beside them in an .npz. The file must be readable where
    the head is evaluated (a shared folder, for a cluster)."""
    path: str

    def load(self):
        path = os.fspath(self.path)
        maps = ptx_maps.load_maps(path)
        missing = [name for name in ("b1", "positions", "vops", "q_global") if name not in maps]
        if missing:
            raise ValueError("%s: a head for a universal design needs b1, positions, vops and q_global; %s missing"
                             % (path, ", ".join(missing)))
        k = len(maps["b1"])
        offset = np.zeros(k)
        if path.lower().endswith(".npz"):
            with np.load(path, allow_pickle=False) as data:
                if "b0_hz" in data.files:
                    b0 = np.asarray(data["b0_hz"])
                    if b0.shape != (k,) or b0.dtype.kind not in "iuf" or not np.isfinite(b0).all():
                        raise ValueError("%s: b0_hz must be %d finite real values in Hz, one per point of b1; it "
                                         "has shape %s" % (path, k, b0.shape))
                    offset = 2 * np.pi * b0.astype(np.float64)
        return HeadMaps(name=os.path.basename(path), positions=np.ascontiguousarray(maps["positions"], np.float64),
                        sensitivities=np.ascontiguousarray(maps["b1"], np.complex128), offset=offset,
                        q_global=maps["q_global"], vops=ptx.VopSet(maps["vops"]))


def _from_head(head, name):
    """HeadMaps of a ptx_maps.Head (ptx_files.Head): the same arrays, in the same units."""
    return HeadMaps(name=name, positions=np.ascontiguousarray(head.positions, np.float64),
                    sensitivities=np.ascontiguousarray(head.b1, np.complex128),
                    offset=np.ascontiguousarray(head.off_resonance, np.float64), q_global=head.q_global,
                    vops=head.vops)


def shim_residual(positions, b0_hz):
    """What a scanner's second-order shim leaves of a B0 map (Hz): b0_hz minus
    its least-squares fit by the constant (the frequency adjustment), the
    three first-order and the five second-order harmonics (xy, xz, yz,
    x^2 - y^2, 2 z^2 - x^2 - y^2) over the given positions (m)."""
    p = np.asarray(positions, dtype=np.float64) / 0.1
    x, y, z = p.T
    basis = np.stack([np.ones_like(x), x, y, z, x * y, x * z, y * z, x * x - y * y, 2 * z * z - x * x - y * y], axis=1)
    b0 = np.asarray(b0_hz, dtype=np.float64)
    return b0 - basis @ np.linalg.lstsq(basis, b0, rcond=None)[0]


@dataclass(frozen=True)
class LibrarySource:
    """Head `index` of ptx_maps' seeded library of synthetic heads
    (ptx_maps.library_head: size, position and rotation in the coil, tissue
    and B0 drawn from seed and index; not measured). With shim=True (the
    default) the off-resonance is what the scanner's second-order shim
    leaves of the head's B0 map (shim_residual), as a subject's is when a
    pulse plays; shim=False keeps the map as the library draws it."""
    seed: int
    index: int
    grid_mm: float = 15.0
    channels: int = 8
    shim: bool = True

    def __post_init__(self):
        object.__setattr__(self, "seed", _seed(self.seed))
        object.__setattr__(self, "index", _seed(self.index, "index"))
        if not isinstance(self.shim, (bool, np.bool_)):
            raise TypeError("shim must be True or False; it is %r." % (self.shim,))

    def load(self):
        head = ptx_maps.library_head(self.seed, self.index, self.grid_mm, channels=self.channels)
        maps = _from_head(head, "library head %d of seed %d" % (self.index, self.seed))
        if self.shim:
            maps.offset = 2 * np.pi * shim_residual(head.positions, head.b0_hz)
        return maps


@dataclass(frozen=True)
class HeadSource:
    """The head a ptx_maps.Head's source dict describes (head.source: its
    files and units, or the library's seed and index), made again by
    ptx_files.remake wherever it is loaded."""
    source: dict
    name: str = "head"

    def load(self):
        from . import ptx_files

        return _from_head(ptx_files.remake(self.source), self.name)


def library_sources(count, seed=0, grid_mm=15.0, channels=8, start=0, shim=True):
    """COUNT heads of the library of SEED, indices start, start + 1, ...: e.g.
    a training set (start=0) and a held-out one (start=count)."""
    count = int(count)
    if count < 1:
        raise ValueError("count must be at least 1; it is %d." % count)
    return [LibrarySource(seed, _seed(start, "start") + i, grid_mm, channels, shim) for i in range(count)]


def synthetic_sources(count, seed=0, grid_mm=7.5, channels=8):
    """COUNT synthetic heads of seeds seed, seed + 1, ...: a training set and,
    from another seed, a held-out one."""
    count = int(count)
    if count < 1:
        raise ValueError("count must be at least 1; it is %d." % count)
    return [SyntheticSource(_seed(seed) + i, grid_mm, channels) for i in range(count)]


# -- one head's evaluation (runs where the head's maps are) -----------------

@dataclass(frozen=True)
class _Settings:
    layout: KTPoints
    limits: Limits
    t1: float
    t2: float
    target: float
    loss_scale: float
    threads: Optional[int]


@dataclass
class _Head:
    """A head's maps with the settings of its evaluations, as a worker holds them."""
    index: int
    maps: HeadMaps
    settings: _Settings


def _load(index, source, settings):
    return _Head(index, source.load(), settings)


# Per process: each head's last kept forward pass, so that the gradient at the
# point just evaluated (SLSQP asks for it next) runs no second forward pass.
_kept = {}


def _forward(head, x):
    key = (id(head), head.index)
    hit = _kept.get(key)
    if hit is not None and np.array_equal(hit[0], x):
        return hit[1]
    s, maps = head.settings, head.maps
    b1x, b1y, gradient = s.layout.waveforms(x)
    kept = sarvik.spins_forward(b1x, b1y, s.layout.duration, maps.offset, s.t1, s.t2, [0.0, 0.0, 1.0],
                                transmit=maps.sensitivities, gradient=gradient, position=maps.positions,
                                threads=s.threads)
    old = _kept.pop(key, None)
    if old is not None:
        old[1].close()
    _kept[key] = (np.array(x), kept)
    return kept


def _sar_rows(head, x, gradients):
    """The head's two SAR constraint values, 1 - SAR / aim (global, and the
    smooth bound of the VOPs' maximum), and with gradients their (2, P) rows."""
    s, maps = head.settings, head.maps
    lim, layout = s.limits, s.layout
    b1x, b1y, _ = layout.waveforms(x)
    aim_global = lim.global_sar * (1 - lim.margin)
    aim_local = lim.local_sar * (1 - lim.margin)
    global_sar = ptx.sar(b1x, b1y, layout.duration, lim.tr, maps.q_global)[0]
    ratio = ptx.sar(b1x, b1y, layout.duration, lim.tr, maps.vops) / aim_local
    top = ratio.max()
    e = np.exp(lim.ks_rho * (ratio - top))
    bound = top + math.log(e.sum()) / lim.ks_rho
    values = np.array([1.0 - global_sar / aim_global, 1.0 - bound])
    if not gradients:
        return values, None
    rows = np.zeros((2, layout.size))
    _, g = ptx.sar(b1x, b1y, layout.duration, lim.tr, maps.q_global, weights=[1.0])
    rows[0] = -layout.chain(g["b1x"], g["b1y"]) / aim_global
    # The bound's gradient is that of SAR under the softmax-weighted sum of the VOPs.
    weights = e / e.sum()
    _, g = ptx.sar(b1x, b1y, layout.duration, lim.tr, np.tensordot(weights, maps.vops.matrices, axes=1),
                   weights=[1.0])
    rows[1] = -layout.chain(g["b1x"], g["b1y"]) / aim_local
    return values, rows


def _values(head, x):
    """[loss, global SAR constraint, local SAR constraint] of the head at x."""
    s = head.settings
    loss = flip_loss(_forward(head, x).m, s.target, s.loss_scale)[0]
    sar, _ = _sar_rows(head, x, False)
    return np.concatenate([[loss], sar])


def _gradients(head, x):
    """The (3, P) gradients of _values' three rows."""
    s = head.settings
    kept = _forward(head, x)
    _, cotangent = flip_loss(kept.m, s.target, s.loss_scale)
    g = kept.vjp(cotangent, wrt=("b1x", "b1y", "gradient"))
    _, sar = _sar_rows(head, x, True)
    return np.vstack([s.layout.chain(g["b1x"], g["b1y"], g["gradient"])[None], sar])


def _report(head, x):
    """The head's flip angles (rad), head SAR and every VOP's SAR (W/kg) under x, its name and positions."""
    s, maps = head.settings, head.maps
    b1x, b1y, _ = s.layout.waveforms(x)
    flips = flip_angles(_forward(head, x).m)
    return (flips, float(ptx.sar(b1x, b1y, s.layout.duration, s.limits.tr, maps.q_global)[0]),
            ptx.sar(b1x, b1y, s.layout.duration, s.limits.tr, maps.vops), maps.name, maps.positions)


def _release(head):
    old = _kept.pop((id(head), head.index), None)
    if old is not None:
        old[1].close()


# -- the heads, here or on a cluster ----------------------------------------

class _LocalHeads:
    def __init__(self, sources, settings):
        self.heads = [_load(i, source, settings) for i, source in enumerate(sources)]

    def map(self, function, x):
        return [function(head, x) for head in self.heads]

    def close(self):
        for head in self.heads:
            _release(head)


class _ClusterHeads:
    """Each head made on a worker from its source and kept there; the workers
    are dealt the heads in turn, loosely, so that a lost worker's heads are
    made again elsewhere."""

    def __init__(self, client, sources, settings):
        self.client = client
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise ValueError("client has no workers to hold the heads")
        self.heads = [client.submit(_load, i, source, settings, workers=[workers[i % len(workers)]],
                                    allow_other_workers=True, pure=False) for i, source in enumerate(sources)]
        client.gather(self.heads)    # every head's maps made (and checked) before the design starts

    def map(self, function, x):
        x = np.array(x, dtype=np.float64)
        return self.client.gather([self.client.submit(function, head, x, pure=False) for head in self.heads])

    def close(self):
        self.client.gather([self.client.submit(_release, head, pure=False) for head in self.heads])
        for head in self.heads:
            head.release()


def _heads(sources, settings, client):
    sources = list(sources)
    if not sources:
        raise ValueError("sources must name at least one head.")
    for i, source in enumerate(sources):
        if not callable(getattr(source, "load", None)):
            raise TypeError("sources[%d] must be a head source with a load() method (SyntheticSource, FileSource); "
                            "it is %r." % (i, source))
    return _LocalHeads(sources, settings) if client is None else _ClusterHeads(client, sources, settings)


def _settings(layout, limits, t1, t2, target, loss_scale, threads):
    if not isinstance(layout, KTPoints):
        raise TypeError("layout must be a sarvik.design.KTPoints; it is %r." % (layout,))
    if not isinstance(limits, Limits):
        raise TypeError("limits must be a sarvik.universal.Limits; it is %r." % (limits,))
    return _Settings(layout, limits, float(t1), float(t2), float(target), float(loss_scale), threads)


# -- the design --------------------------------------------------------------

class _Problem:
    """The objective and constraints over the heads, each value and gradient
    evaluated once per point (SLSQP asks for them separately)."""

    def __init__(self, heads, settings, objective, callback):
        self.heads, self.settings, self.objective, self.callback = heads, settings, objective, callback
        self.layout = settings.layout
        self.evaluations = self.gradient_evaluations = 0
        self._values = (None, None)
        self._gradients = (None, None)

    def values(self, x):
        x = np.asarray(x, dtype=np.float64)[:self.layout.size]
        if self._values[0] is None or not np.array_equal(self._values[0], x):
            self._values = (x.copy(), np.stack(self.heads.map(_values, x)))
            self.evaluations += 1
            if self.callback is not None:
                self.callback(self.evaluations, x.copy())
        return self._values[1]

    def gradients(self, x):
        x = np.asarray(x, dtype=np.float64)[:self.layout.size]
        if self._gradients[0] is None or not np.array_equal(self._gradients[0], x):
            self._gradients = (x.copy(), np.stack(self.heads.map(_gradients, x)))
            self.gradient_evaluations += 1
        return self._gradients[1]

    # The objective: the mean of the heads' losses, or (epigraph) the extra variable t.
    def loss(self, z):
        if self.objective == "mean":
            return float(np.sum(self.values(z)[:, 0]) / len(self.values(z)))
        return float(z[-1])

    def loss_gradient(self, z):
        if self.objective == "mean":
            g = self.gradients(z)
            return np.sum(g[:, 0], axis=0) / len(g)
        out = np.zeros(len(z))
        out[-1] = 1.0
        return out

    def _peaks(self, x):
        lim = self.settings.limits
        return ptx.peak(*self.layout.side_by_side(*self.layout.waveforms(x)[:2])), lim.peak * (1 - lim.peak_margin)

    def constraints(self, z):
        x = np.asarray(z, dtype=np.float64)[:self.layout.size]
        v = self.values(x)
        peaks, aim = self._peaks(x)
        parts = [v[:, 1], v[:, 2], 1.0 - peaks / aim]
        if self.objective == "worst":
            parts.append(z[-1] - v[:, 0])
        return np.concatenate(parts)

    def constraint_jacobian(self, z):
        x = np.asarray(z, dtype=np.float64)[:self.layout.size]
        g = self.gradients(x)
        layout, n = self.layout, len(g)
        count = layout.subpulses * layout.channels
        extra = 1 if self.objective == "worst" else 0
        rows = np.zeros((2 * n + count + (n if extra else 0), layout.size + extra))
        rows[:n, :layout.size] = g[:, 1]
        rows[n:2 * n, :layout.size] = g[:, 2]
        # Peak (j, c) depends on sub-pulse j's amplitude on channel c alone.
        b1x, b1y, _ = layout.waveforms(x)
        _, gp = ptx.peak(*layout.side_by_side(b1x, b1y), weights=np.ones(count))
        _, aim = self._peaks(x)
        at = 2 * n + np.arange(count)
        rows[at, np.arange(count)] = -gp["b1x"].sum(axis=0) / aim
        rows[at, count + np.arange(count)] = -gp["b1y"].sum(axis=0) / aim
        if extra:
            rows[2 * n + count:, :layout.size] = -g[:, 0]
            rows[2 * n + count:, -1] = 1.0
        return rows

    def bounds(self):
        n = 2 * self.layout.subpulses * self.layout.channels
        area = self.settings.limits.blip_area / self.layout.area_unit
        out = [(None, None)] * n + [(-area, area)] * (self.layout.size - n)
        return out + ([(0.0, None)] if self.objective == "worst" else [])


@dataclass
class Design:
    """A universal pulse and how it was reached."""
    x: np.ndarray                  # the pulse's parameters (layout.pack's vector)
    x_start: np.ndarray            # where the optimiser started
    nrmse: list                    # each training head's flip NRMSE, in the sources' order
    objective: str
    iterations: int
    evaluations: int               # evaluations over every head (values)
    gradient_evaluations: int      # of which with gradients
    seconds: float
    message: str
    names: list = field(default_factory=list)


@dataclass
class Evaluation:
    """A pulse on each of a set of heads, in the sources' order."""
    names: list
    nrmse: list          # flip NRMSE
    flips: list          # (K,) flip angles, rad
    global_sar: list     # W/kg
    local_sar: list      # (V,) every VOP's SAR, W/kg
    peaks: np.ndarray    # (J, C) each sub-pulse's peak on each channel (the drive's unit)
    positions: list      # (K, 3) each head's spins, m


# The kT-points a start walks, the last J of them: along each axis and back, ending at the origin.
_WALK = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [-1, 0, 0], [0, -1, 0], [0, 0, -1], [0, 0, 0]], dtype=np.float64)


def _cp_start(heads, layout, cp_weights, step, peak):
    from scipy.optimize import minimize_scalar

    c = layout.channels
    if cp_weights is None:
        cp = np.exp(-2j * np.pi * np.arange(c) / c)
    else:
        cp = np.asarray(cp_weights)
        if cp.shape != (c,) or cp.dtype.kind not in "iufc" or not np.isfinite(cp).all():
            raise ValueError("cp_weights must be %d finite numbers, one per channel." % c)
        cp = cp.astype(np.complex128)
    k = step * _WALK[max(0, len(_WALK) - layout.subpulses):]
    k = np.vstack([np.zeros((layout.subpulses - len(k), 3)), k])

    def drive(scale):
        return np.tile(scale * cp, (layout.subpulses, 1))

    def total_loss(scale):
        x = layout.pack(drive(scale), np.zeros((layout.subpulses - 1, 3)))
        return float(np.sum(np.stack(heads.map(_values, x))[:, 0]))

    scale = minimize_scalar(total_loss, bounds=(0.01 * peak, peak), method="bounded", options={"xatol": 1e-4}).x
    return layout.pack(drive(scale), np.diff(k, axis=0))


def cp_start(sources, layout, *, cp_weights=None, step=15.0, limits=Limits(), t1=1.5, t2=0.05,
             target=np.pi / 2, threads=None, client=None):
    """A start for design: every sub-pulse the CP drive (cp_weights, default
    exp(-2 pi i c / C)) at the amplitude of least mean flip NRMSE over the
    heads (at most limits.peak), between blips that walk the kT-points
    (s,0,0), (0,s,0), (0,0,s), (-s,0,0), (0,-s,0), (0,0,-s) and the origin
    (s = step rad/m; the last J of them, the origin alone for J = 1; more
    than 7 sub-pulses start at the origin)."""
    heads = _heads(sources, _settings(layout, limits, t1, t2, target, 1.0, threads), client)
    try:
        return _cp_start(heads, layout, cp_weights, float(step), limits.peak)
    finally:
        heads.close()


def design(sources, layout, *, x0=None, objective="mean", limits=Limits(), client=None, max_iterations=100,
           t1=1.5, t2=0.05, target=np.pi / 2, loss_scale=300.0, threads=None, callback=None):
    """One pulse for every head of SOURCES.

    Minimises the mean over the heads of loss_scale * NRMSE_h^2 (objective
    "mean"), or its worst (objective "worst": the epigraph form, minimise t
    subject to t >= loss_h for every head h), with NRMSE_h the flip angle's
    normalised RMS error over head h's spins, subject to, on every head:
    head-average SAR and the smooth bound of the VOPs' maximum,
    max_v s_v <= s_max + log(sum_v exp(rho (s_v - s_max))) / rho, within
    (1 - limits.margin) of their limits; each sub-pulse's peak on each
    channel within (1 - limits.peak_margin) of limits.peak; the blips'
    areas within +-limits.blip_area (bounds). scipy's SLSQP, from x0
    (default cp_start's).

    Parameters
    ----------
    sources : list of SyntheticSource, FileSource or any object whose load()
        returns a HeadMaps
    layout : sarvik.design.KTPoints, on the scanner's rasters
    objective : "mean" or "worst"
    client : dask.distributed.Client, optional
        The heads are made and evaluated on its workers; None: here.
    callback : callable(evaluations, x), optional
        Called after each evaluation over every head.
    threads : sarvik.spins' threads per head evaluation (None: all cores;
        the bits do not depend on it).

    Returns a Design; its x is the same bits with or without a client.
    """
    from scipy.optimize import minimize

    if objective not in OBJECTIVES:
        raise ValueError("objective must be one of %s; it is %r." % (", ".join(map(repr, OBJECTIVES)), objective))
    if isinstance(max_iterations, (bool, np.bool_)) or not isinstance(max_iterations, numbers.Integral) \
            or max_iterations < 1:
        raise ValueError("max_iterations must be a whole number >= 1; it is %r." % (max_iterations,))
    settings = _settings(layout, limits, t1, t2, target, loss_scale, threads)
    heads = _heads(sources, settings, client)
    try:
        if x0 is None:
            x0 = _cp_start(heads, layout, None, 15.0, limits.peak)
        else:
            layout.unpack(x0)    # checks its size and values, naming x
            x0 = np.asarray(x0, dtype=np.float64)
        problem = _Problem(heads, settings, objective, callback)
        z0 = x0 if objective == "mean" else np.append(x0, problem.values(x0)[:, 0].max())
        began = time.perf_counter()
        with warnings.catch_warnings():
            # SLSQP's steps may overshoot a bound by rounding; scipy clips them back and says so.
            warnings.filterwarnings("ignore", message="Values in x were outside bounds")
            result = minimize(problem.loss, z0, jac=problem.loss_gradient, method="SLSQP", bounds=problem.bounds(),
                              constraints=[{"type": "ineq", "fun": problem.constraints,
                                            "jac": problem.constraint_jacobian}],
                              options={"maxiter": int(max_iterations), "ftol": 1e-9})
        seconds = time.perf_counter() - began
        x = np.array(result.x[:layout.size])
        losses = problem.values(x)[:, 0]
        names = [r[3] for r in heads.map(_report, x)]
    finally:
        heads.close()
    return Design(x=x, x_start=x0, nrmse=[float(np.sqrt(v / loss_scale)) for v in losses], objective=objective,
                  iterations=int(result.nit), evaluations=problem.evaluations,
                  gradient_evaluations=problem.gradient_evaluations, seconds=seconds, message=str(result.message),
                  names=names)


def evaluate(sources, layout, x, *, limits=Limits(), client=None, t1=1.5, t2=0.05, target=np.pi / 2, threads=None):
    """The pulse x on every head of SOURCES: an Evaluation (flip NRMSE, flip
    angles, head SAR and every VOP's SAR, in the sources' order; the peaks)."""
    settings = _settings(layout, limits, t1, t2, target, 1.0, threads)
    x = np.asarray(x, dtype=np.float64)
    layout.unpack(x)
    heads = _heads(sources, settings, client)
    try:
        reports = heads.map(_report, x)
    finally:
        heads.close()
    b1x, b1y, _ = layout.waveforms(x)
    peaks = ptx.peak(*layout.side_by_side(b1x, b1y)).reshape((layout.subpulses, layout.channels), order="F")
    nrmse = [float(np.sqrt(np.mean((r[0] - target) ** 2)) / target) for r in reports]
    return Evaluation(names=[r[3] for r in reports], nrmse=nrmse, flips=[r[0] for r in reports],
                      global_sar=[r[1] for r in reports], local_sar=[r[2] for r in reports], peaks=peaks,
                      positions=[r[4] for r in reports])
