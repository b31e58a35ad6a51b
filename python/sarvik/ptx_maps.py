"""Maps to design parallel-transmit (pTx) pulses against: a SYNTHETIC 7 T
head model, compression of local SAR matrices into virtual observation
points (VOPs), and loaders for measured or simulated maps.

synthetic_head(...)     synthetic 8-loop 7 T head model: B1+ sensitivities,
                        E fields, local and global SAR matrices, VOPs
compress_vops(q, m)     VOPs that never underestimate local SAR
load_maps(path)         b1 / positions / vops / q_global from .npy, .npz, .mat
save_maps(path, ...)    the same arrays written in the formats load_maps reads
loop_fields(...)        B and E of current elements (the model's field solver)
library_head(seed, i)   head i of a seeded family of synthetic heads (sizes,
                        placements, tissues, B0), as a checked Head
head_library(seed, n)   the first n of them
b0_field_hz(...)        a smooth synthetic B0 map: low-order harmonics and a
                        sinus-like local term
Head, load_head, save_head, B1_UNITS, Q_UNITS
                        one checked head from NIfTI / MATLAB / NumPy files
                        and back (sarvik.ptx_files, re-exported here)

Nothing here is measured. The synthetic model is a closed-form
approximation (docs/ptx_maps.md): fine for developing and testing pTx
designs, never for safety decisions about a real coil.

Units: spin k sees B1(t) = sum_c S[k, c] * b_c(t) in rad/s, where S are
the `sensitivities` (rad/s per unit drive: per ampere of loop current in
the synthetic model) and b_c the complex drive of channel c. Its real part
is sarvik's B1X, its imaginary part B1Y. Local SAR at point r is
b^H Q(r) b in W/kg, b the peak (not RMS) complex drive amplitudes.
"""
import math
import os
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import ptx
from .ptx_files import B1_UNITS, GAMMA_1H, Q_UNITS, Head, load_head, remake, save_head, voxel_positions  # noqa: F401

MU0 = 4e-7 * math.pi                   # H/m (the pre-2019 exact value; differs by 1e-10)
EPSILON0 = 8.8541878128e-12            # F/m
LARMOR_7T = 297.2e6                    # Hz


# -- geometry ---------------------------------------------------------------

def phantom_grid(grid_mm=5.0, semi_axes=(0.09, 0.075, 0.11)):
    """Points of a cubic grid (spacing grid_mm, through the origin) inside
    the ellipsoid with the given semi-axes (m). Returns (positions (K, 3) m,
    grid indices (K, 3) int, grid shape (3,)), points in C order of (ix, iy, iz)."""
    h = float(grid_mm) * 1e-3
    if not h > 0:
        raise ValueError("grid_mm must be positive, got %r" % grid_mm)
    a = np.asarray(semi_axes, dtype=np.float64)
    n = np.floor(a / h + 1e-9).astype(int)
    axes = [np.arange(-m, m + 1) for m in n]
    ix, iy, iz = np.meshgrid(*axes, indexing="ij")
    idx = np.stack([ix.ravel(), iy.ravel(), iz.ravel()], axis=1)
    pos = idx * h
    inside = np.sum((pos / a) ** 2, axis=1) <= 1.0
    return pos[inside], idx[inside] + n, 2 * n + 1


def loop_elements(vertices, element_m):
    """Straight current elements of the closed polygon `vertices` (P, 3),
    each edge cut into ceil(length / element_m) equal pieces: (midpoints
    (M, 3), vectors dl (M, 3)) in the polygon's direction of current."""
    v = np.asarray(vertices, dtype=np.float64)
    mids, dls = [], []
    for start, end in zip(v, np.roll(v, -1, axis=0)):
        pieces = max(1, int(math.ceil(np.linalg.norm(end - start) / element_m - 1e-9)))
        s = np.arange(pieces + 1)[:, None] / pieces
        points = start + s * (end - start)
        mids.append(0.5 * (points[1:] + points[:-1]))
        dls.append(points[1:] - points[:-1])
    return np.concatenate(mids), np.concatenate(dls)


def rectangular_loop_vertices(azimuth, radius, span_rad, length, arc_pieces):
    """A loop on the cylinder of `radius` around z: two arcs at z = -+length/2
    spanning azimuth -+ span/2, each as arc_pieces chords, and two axial legs.
    The current runs +phi along the lower arc, so the loop's normal points
    outwards (r-hat) by the right-hand rule."""
    phis = azimuth + span_rad * (np.arange(arc_pieces + 1) / arc_pieces - 0.5)
    lower = np.stack([radius * np.cos(phis), radius * np.sin(phis), np.full_like(phis, -length / 2)], axis=1)
    upper = lower[::-1].copy()
    upper[:, 2] = length / 2
    return np.concatenate([lower, upper])


def circular_loop_vertices(radius, pieces, centre=(0.0, 0.0, 0.0)):
    """A circle of `radius` in the plane z = centre_z, current counter-clockwise
    seen from +z, as `pieces` chords."""
    phis = 2 * math.pi * np.arange(pieces) / pieces
    return np.stack([radius * np.cos(phis), radius * np.sin(phis), np.zeros(pieces)], axis=1) + np.asarray(centre)


def tissue_wavenumber(frequency, permittivity, conductivity):
    """Complex wavenumber k = omega*sqrt(mu0*eps0*(eps_r - i*sigma/(omega*eps0)))
    of the e^{+i omega t} convention: Re k > 0, Im k < 0, so e^{-ikR} decays."""
    omega = 2 * math.pi * frequency
    eps_c = permittivity - 1j * conductivity / (omega * EPSILON0)
    return omega * np.sqrt(MU0 * EPSILON0 * eps_c + 0j)


def _path_fraction_outside(element_mids, points, semi_axes):
    """Per (point, element): the fraction t of the straight line from the
    element to the point that lies outside the ellipsoid (points inside)."""
    a = np.asarray(semi_axes, dtype=np.float64)
    u = element_mids / a                                    # (M, 3)
    v = (points[:, None, :] - element_mids[None, :, :]) / a  # (K, M, 3)
    uu = np.sum(u * u, axis=1)
    uv = np.sum(u[None] * v, axis=2)
    vv = np.sum(v * v, axis=2)
    disc = np.maximum(uv * uv - vv * (uu - 1.0), 0.0)
    t = (-uv - np.sqrt(disc)) / np.where(vv > 0, vv, 1.0)
    t = np.clip(t, 0.0, 1.0)
    return np.where(uu[None, :] > 1.0, t, 0.0)


def loop_fields(points, element_mids, element_dls, coil_of_element, coils, frequency,
                wavenumber=0.0, outside_wavenumber=None, semi_axes=None, chunk=2048):
    """Magnetic flux density B and electric field E (per ampere in each coil)
    at `points` (K, 3) from straight current elements (midpoints, dl vectors,
    coil index of each element): arrays (K, coils, 3) complex (T/A, V/m/A).

    Each element is a Hertzian dipole of a homogeneous medium of wavenumber
    k, with A = mu0 I dl e^{-ikR}/(4 pi R):
        dB = curl dA = mu0 I (1 + ikR) e^{-ikR} / (4 pi R^2) dl x R-hat
        dE = -i omega dA
    (time convention e^{+i omega t}). k = 0 is Biot-Savart. A closed loop
    of uniform current has div A = 0, so the scalar potential vanishes and
    E = -i omega A is the whole field in a homogeneous medium.

    With outside_wavenumber and semi_axes, the medium is the ellipsoid
    (wavenumber) in a background (outside_wavenumber): each element-point
    pair uses the path-averaged k_eff = k_out t + k (1 - t), t the fraction
    of the straight path outside the ellipsoid (no refraction, no
    reflection at its surface)."""
    points = np.asarray(points, dtype=np.float64)
    mids = np.asarray(element_mids, dtype=np.float64)
    dls = np.asarray(element_dls, dtype=np.float64)
    coil_of_element = np.asarray(coil_of_element)
    omega = 2 * math.pi * frequency
    # The elements' sum per coil as one matrix product.
    onehot = (coil_of_element[:, None] == np.arange(coils)[None, :]).astype(np.float64)  # (M, C)
    K = points.shape[0]
    B = np.empty((K, coils, 3), dtype=np.complex128)
    A = np.empty((K, coils, 3), dtype=np.complex128)
    for lo in range(0, K, chunk):
        p = points[lo:lo + chunk]
        d = p[:, None, :] - mids[None, :, :]                    # (k, M, 3), element -> point
        R = np.sqrt(np.sum(d * d, axis=2))
        if outside_wavenumber is not None:
            t = _path_fraction_outside(mids, p, semi_axes)
            k = outside_wavenumber * t + wavenumber * (1.0 - t)
        else:
            k = np.full(R.shape, wavenumber, dtype=np.complex128)
        phase = np.exp(-1j * k * R)
        g = MU0 / (4 * math.pi) * phase / R                     # A per unit dl
        f = MU0 / (4 * math.pi) * (1 + 1j * k * R) * phase / (R ** 3)  # B per unit dl x d
        cross = np.cross(dls[None, :, :], d)                    # dl x (r - r')
        for i in range(3):
            A[lo:lo + chunk, :, i] = (g * dls[None, :, i]) @ onehot
            B[lo:lo + chunk, :, i] = (f * cross[:, :, i]) @ onehot
    return B, -1j * omega * A


# -- SAR matrices -------------------------------------------------------------

def point_q(e_fields, conductivity, density):
    """Q(r) = sigma/(2 rho) E(r)^H E(r) per point: e_fields (K, C, 3) V/m per
    unit drive -> (K, C, C) W/kg per unit drive^2 (peak amplitudes)."""
    e = np.asarray(e_fields)
    sigma = np.broadcast_to(np.asarray(conductivity, dtype=np.float64), e.shape[:1])
    rho = np.broadcast_to(np.asarray(density, dtype=np.float64), e.shape[:1])
    q = np.einsum("kci,kdi->kcd", e.conj(), e)
    return q * (sigma / (2 * rho))[:, None, None]


def cube_average(values, grid_index, grid_shape, half_width):
    """Mean of `values` (K, ...) over the points inside the phantom within a
    cube of (2*half_width + 1)^3 grid cells around each point (uniform
    density: the mass-weighted mean). Cubes at the surface hold fewer points."""
    values = np.asarray(values)
    tail = values.shape[1:]
    full = np.zeros(tuple(grid_shape) + (int(np.prod(tail)),), dtype=values.dtype)
    count = np.zeros(tuple(grid_shape) + (1,))
    ix, iy, iz = grid_index.T
    full[ix, iy, iz] = values.reshape(values.shape[0], -1)
    count[ix, iy, iz] = 1.0

    def box(a):
        for axis in range(3):
            c = np.cumsum(a, axis=axis)
            c = np.concatenate([np.zeros_like(c.take([0], axis=axis)), c], axis=axis)
            n = a.shape[axis]
            hi = np.minimum(np.arange(n) + half_width + 1, n)
            lo = np.maximum(np.arange(n) - half_width, 0)
            a = c.take(hi, axis=axis) - c.take(lo, axis=axis)
        return a

    sums = box(full)[ix, iy, iz]
    counts = box(count)[ix, iy, iz]
    return (sums / counts).reshape(values.shape)


def compress_vops(q_local, margin, return_clusters=False):
    """Virtual observation points (Eichfelder & Gebhardt, MRM 2011, with a
    fixed overestimation matrix): V matrices Q_v with, for every drive b,

        max_r b^H Q_r b  <=  max_v b^H Q_v b  <=  max_r b^H Q_r b + b^H Z b.

    q_local: (P, C, C) Hermitian positive semidefinite local SAR matrices,
    checked as ptx.sar checks its q (finite, Hermitian and positive
    semi-definite within ptx.HERMITIAN_TOLERANCE and ptx.PSD_TOLERANCE,
    within float64's range; ValueError naming q_local[p]); their Hermitian
    parts are compressed.
    margin: Z, the overestimation matrix: a scalar z (Z = z*I, in the units
    of q_local) or a (C, C) Hermitian positive definite matrix (e.g. a
    fraction of the global SAR matrix), finite.

    Algorithm: whiten with Z = L L^H (W_r = L^-1 Q_r L^-H). Repeatedly take
    the remaining point of largest lambda_max(W_r) as a cluster's core and
    put into its cluster every remaining r with W_core + I - W_r positive
    definite, i.e. Q_core + Z - Q_r >= 0. The cluster's VOP is Q_core + Z,
    or Q_core itself if the core is alone. Every Q_r is then dominated by
    its VOP, so the VOPs never underestimate; every VOP is one Q_r plus at
    most Z, so they overestimate by at most b^H Z b. The test is an LDL^H
    factorisation of (1 - 1e-9) I + W_core - W_r (positive pivots), the
    1e-9 keeping rounding from admitting a member the exact test would
    refuse; a point whose own top eigenvector already shows
    x^H (W_r - W_core) x > 1 - 1e-9 is refused without it.

    Returns vops (V, C, C) (and with return_clusters, the VOP index of each
    point, (P,))."""
    q = ptx._numbers("q_local", q_local, "(P, C, C) local SAR matrices", complex_ok=True)
    if q.ndim != 3 or q.shape[1] != q.shape[2] or 0 in q.shape:
        raise ValueError("q_local must be (P, C, C), got shape %s" % (q.shape,))
    P, C, _ = q.shape
    ptx._finite("q_local", q)
    # The same checks as ptx.sar's of its q: Hermitian, positive semi-definite, within float64's range.
    q = ptx._hermitian_parts("q_local", q, single=False)
    Z = ptx._numbers("margin", margin, "a positive scalar or a (C, C) positive definite matrix", complex_ok=True)
    if Z.ndim == 0:
        Z = Z * np.eye(C)
    if Z.shape != (C, C):
        raise ValueError("margin must be a scalar or a (%d, %d) matrix, got shape %s" % (C, C, Z.shape))
    ptx._finite("margin", Z)
    if not np.allclose(Z, Z.conj().T):
        raise ValueError("margin must be Hermitian")
    try:
        L = np.linalg.cholesky(Z)
    except np.linalg.LinAlgError:
        raise ValueError("margin must be positive definite") from None
    Linv = np.linalg.inv(L)
    with np.errstate(over="ignore", invalid="ignore"):
        w = Linv @ q @ Linv.conj().T
    if not np.isfinite(w).all():
        raise ValueError("q_local is too large for margin: measured in units of the margin (L^-1 Q L^-H, Z = L L^H) "
                         "its entries overflow float64; give a larger margin or scale q_local down.")
    w = 0.5 * (w + np.conj(np.swapaxes(w, 1, 2)))
    values, vectors = np.linalg.eigh(w)
    order = np.argsort(-values[:, -1], kind="stable")
    # The remaining points, largest lambda_max first, compacted as clusters form.
    index, w = order, w[order]
    top_value, top_vector = values[order, -1], vectors[order, :, -1]
    limit = 1.0 - 1e-9
    shifted = limit * np.eye(C)
    cluster = np.full(P, -1)
    vops = []
    while index.size:
        core = w[0]
        at_top = top_value[1:] - np.real(np.sum((top_vector[1:].conj() @ core) * top_vector[1:], axis=1))
        candidates = np.flatnonzero(at_top <= limit) + 1
        members = candidates[_positive_definite(shifted + core - w[candidates])]
        cluster[index[0]] = len(vops)
        cluster[index[members]] = len(vops)
        vops.append(q[index[0]] + Z if members.size else q[index[0]].copy())
        keep = np.ones(index.size, dtype=bool)
        keep[0] = False
        keep[members] = False
        index, w, top_value, top_vector = index[keep], w[keep], top_value[keep], top_vector[keep]
    vops = np.array(vops, dtype=np.complex128).reshape(-1, C, C)
    return (vops, cluster) if return_clusters else vops


def _positive_definite(a):
    """Per matrix of the stack a (n, C, C), Hermitian: all pivots of its
    LDL^H factorisation positive. Overwrites a."""
    ok = np.ones(a.shape[0], dtype=bool)
    for j in range(a.shape[1]):
        pivot = np.real(a[:, j, j])
        ok &= pivot > 0  # NaN (after an overflow) fails too
        # Matrices that failed are eliminated with zeros, so nothing overflows.
        row = np.where(ok[:, None], a[:, j, j + 1:], 0)
        a[:, j + 1:, j + 1:] -= (row.conj() / np.where(ok, pivot, 1.0)[:, None])[:, :, None] * row[:, None, :]
    return ok


# -- the synthetic model ------------------------------------------------------

@dataclass
class SyntheticHead:
    """A SYNTHETIC 7 T head model (not measured): see synthetic_head."""
    positions: np.ndarray          # (K, 3) m, points inside the phantom
    sensitivities: np.ndarray      # (K, C) complex, rad/s per ampere: B1+ times gamma
    b1_plus: np.ndarray            # (K, C) complex, T per ampere
    e_fields: np.ndarray           # (K, C, 3) complex, V/m per ampere
    masses: np.ndarray             # (K,) kg, each point's voxel
    q_local: np.ndarray            # (K, C, C) local SAR matrices (averaged as `averaging_mass_g` says)
    q_global: np.ndarray           # (C, C) head-averaged SAR matrix
    vop_margin: np.ndarray         # (C, C) overestimation matrix Z of the VOPs
    cp_weights: np.ndarray         # (C,) complex drive of the CP mode
    coil_elements: np.ndarray      # (M, 3) element midpoints, m
    coil_dls: np.ndarray           # (M, 3) element vectors, m
    coil_of_element: np.ndarray    # (M,) channel of each element
    grid_index: np.ndarray         # (K, 3) int, indices into a grid of grid_shape
    grid_shape: tuple
    parameters: dict = field(default_factory=dict)
    description: str = "synthetic 7 T head model (closed-form approximation, not measured)"
    affine: Optional[np.ndarray] = None   # (4, 4) voxel index -> m of grid_index's grid
    _vops: Optional[np.ndarray] = field(default=None, repr=False)

    @property
    def vops(self):
        """(V, C, C) VOPs of q_local with overestimation matrix vop_margin,
        compressed on first use (compress_vops; the longest step of the
        default model)."""
        if self._vops is None:
            self._vops = compress_vops(self.q_local, self.vop_margin)
        return self._vops

    def as_head(self, b0_hz=None, source=None):
        """This model as a checked Head (b1 = sensitivities, rad/s per
        ampere; the VOPs; b0_hz (K,) Hz, default 0) for load_head's
        consumers and save_head's files."""
        mask = np.zeros(self.grid_shape, dtype=bool)
        mask[tuple(self.grid_index.T)] = True
        order = np.lexsort(self.grid_index.T[::-1])
        if not np.array_equal(order, np.arange(len(order))):
            raise ValueError("the model's points are not in C order of their voxels")
        # Positions as the affine gives them (as a file's reader will): for
        # today's centred head they differ from `positions` by rounding alone.
        return Head(positions=voxel_positions(self.affine, self.grid_index), b1=self.sensitivities,
                    b0_hz=np.zeros(len(self.positions)) if b0_hz is None else b0_hz, mask=mask,
                    affine=self.affine, vops=ptx.VopSet(self.vops), q_global=self.q_global, drive_unit="A",
                    description=self.description, source=dict(source or {}))

    def to_dict(self):
        out = {name: getattr(self, name) for name in self.__dataclass_fields__ if not name.startswith("_")}
        out["vops"] = self.vops
        return out

    def save(self, path):
        """Writes b1, positions, vops, q_global (and q_local, e_fields, ...)
        in load_maps's formats (.npz, or .mat with VOPs as C x C x V)."""
        save_maps(path, b1=self.sensitivities, positions=self.positions, vops=self.vops,
                  q_global=self.q_global, cp_weights=self.cp_weights, vop_margin=self.vop_margin,
                  description=self.description)


def synthetic_head(grid_mm=5.0, *, channels=8, coil_radius=0.14, coil_length=0.10, coil_span_deg=40.0,
                   semi_axes=(0.09, 0.075, 0.11), permittivity=50.0, conductivity=0.5, density=1000.0,
                   frequency=LARMOR_7T, element_mm=10.0, propagation=True, averaging_mass_g=10.0,
                   vop_margin=0.05, centre=None, rotation_deg=None):
    """A SYNTHETIC 7 T head model for pTx design (not measured, no safety use).

    Phantom: homogeneous ellipsoid with semi-axes `semi_axes` (m; default
    0.18 x 0.15 x 0.22 m overall), relative permittivity 50, conductivity
    0.5 S/m, density 1000 kg/m^3, sampled on a cubic grid of grid_mm (5 mm:
    about 24,900 points; 15 mm: about 900, for tests).
    Coils: `channels` rectangular loops on a cylinder of radius coil_radius
    (m) around z (B0), each spanning coil_span_deg of azimuth and
    coil_length in z; loop c centred at azimuth 2*pi*c/channels, cut into
    elements of about element_mm. Driven with 1 A each, uncoupled.

    Fields: each element is a Hertzian dipole with the path-averaged
    wavenumber of the straight line from it to the point (air outside the
    ellipsoid, tissue inside; no refraction or reflection at its surface),
    see loop_fields. propagation=False gives quasi-static Biot-Savart and
    E = -i omega A without retardation.

    B1+ = (Bx + i By)/2 (time convention e^{+i omega t}): the field
    component rotating counter-clockwise seen from +z.
    sensitivities = GAMMA_1H * B1+ in rad/s per ampere, so that
    sum_c sensitivities[k, c] * b_c (b_c in A) is B1X + i B1Y of spin k.
    cp_weights[c] = exp(-2i pi c / channels): each loop's phase cancels its
    azimuth, so all add at the centre (the circularly polarised mode).

    SAR: point Q = sigma/(2 rho) E^H E (W/kg per A^2, peak drive
    amplitudes); q_local averages it over cubes of about averaging_mass_g
    (10 g: a cube of odd side near 21.5 mm, fewer points at the surface;
    None: point Q); q_global is the mass-weighted mean of the point Qs.
    VOPs (the attribute vops, compressed on first use):
    compress_vops(q_local, Z) with Z = vop_margin * I *
    (largest eigenvalue over q_local), i.e. overestimation at most
    vop_margin times the worst local SAR of any unit-norm drive.

    Placement (None: today's head, centred and aligned, on a grid of
    its own bounding box): centre (3,) m moves the ellipsoid's centre in
    the coil and rotation_deg (3,) turns its axes by rotations about x,
    then y, then z (degrees; R = Rz Ry Rx). Given either, the points are
    those of the scanner's grid (spacing grid_mm, through the origin)
    inside the placed ellipsoid, on the grid of its bounding box, and
    positions = voxel_positions(affine, grid_index) with affine the
    attribute: what a file of the head gives back bit for bit.

    Checks, before any work, each refusal naming its argument: grid_mm a
    real number (not bool or str), 0 < grid_mm <= the smallest semi-axis
    (75 mm); the lengths, permittivity, density, frequency and vop_margin
    positive and finite, conductivity >= 0; channels a whole number 1 to
    64; averaging_mass_g positive and finite or None; and the memory the
    model needs (about 0.45 GiB at 5 mm and 8 channels, growing as
    1/grid_mm^3 and C^2) against what this process can get (physical
    memory, the cgroup's and the rlimits): MemoryError with the estimate.
    """
    grid_mm, semi_axes = _check_head_arguments(locals())
    placed = centre is not None or rotation_deg is not None
    if placed:
        centre, rotation = _placement(centre, rotation_deg)
        positions, grid_index, grid_shape, affine = _placed_grid(grid_mm, semi_axes, centre, rotation)
    else:
        positions, grid_index, grid_shape = phantom_grid(grid_mm, semi_axes)
        affine = None
    h = float(grid_mm) * 1e-3
    element_m = float(element_mm) * 1e-3
    span = math.radians(coil_span_deg)
    arc_pieces = max(1, int(math.ceil(coil_radius * span / element_m - 1e-9)))
    mids, dls, owner = [], [], []
    for c in range(channels):
        verts = rectangular_loop_vertices(2 * math.pi * c / channels, coil_radius, span, coil_length, arc_pieces)
        m, d = loop_elements(verts, element_m)
        mids.append(m)
        dls.append(d)
        owner.append(np.full(len(m), c))
    mids, dls, owner = np.concatenate(mids), np.concatenate(dls), np.concatenate(owner)
    # A placed head: the fields solved in the ellipsoid's own frame
    # (local = R^T (r - centre)), their vectors turned back into the coil's.
    points = _to_local(positions, centre, rotation) if placed else positions
    solver_mids, solver_dls = (_to_local(mids, centre, rotation), _to_local(dls, None, rotation)) if placed \
        else (mids, dls)
    if propagation:
        k_tissue = tissue_wavenumber(frequency, permittivity, conductivity)
        k_air = tissue_wavenumber(frequency, 1.0, 0.0)
        B, E = loop_fields(points, solver_mids, solver_dls, owner, channels, frequency, k_tissue, k_air, semi_axes)
    else:
        B, E = loop_fields(points, solver_mids, solver_dls, owner, channels, frequency)
    if placed:
        B, E = np.einsum("ij,kcj->kci", rotation, B), np.einsum("ij,kcj->kci", rotation, E)
    b1_plus = 0.5 * (B[:, :, 0] + 1j * B[:, :, 1])
    masses = np.full(positions.shape[0], density * h ** 3)
    q_point = point_q(E, conductivity, density)
    q_global = np.einsum("k,kcd->cd", masses, q_point) / masses.sum()
    if averaging_mass_g is None:
        q_local = q_point
        half_width = None
    else:
        side = (averaging_mass_g * 1e-3 / density) ** (1.0 / 3.0)
        half_width = max(0, int(round((side / h - 1) / 2)))
        q_local = cube_average(q_point, grid_index, grid_shape, half_width)
    worst = np.linalg.eigvalsh(q_local)[:, -1].max()
    Z = vop_margin * worst * np.eye(channels)
    cp = np.exp(-2j * math.pi * np.arange(channels) / channels)
    params = dict(grid_mm=grid_mm, channels=channels, coil_radius=coil_radius, coil_length=coil_length,
                  coil_span_deg=coil_span_deg, semi_axes=tuple(semi_axes), permittivity=permittivity,
                  conductivity=conductivity, density=density, frequency=frequency, element_mm=element_mm,
                  propagation=propagation, averaging_mass_g=averaging_mass_g,
                  averaging_cube_voxels=None if half_width is None else 2 * half_width + 1,
                  vop_margin=vop_margin)
    if placed:
        params.update(centre=tuple(float(c) for c in centre), rotation=rotation.tolist())
    return SyntheticHead(positions=positions, sensitivities=GAMMA_1H * b1_plus, b1_plus=b1_plus, e_fields=E,
                         masses=masses, q_local=q_local, q_global=q_global, vop_margin=Z,
                         cp_weights=cp, coil_elements=mids, coil_dls=dls, coil_of_element=owner,
                         grid_index=grid_index, grid_shape=tuple(int(n) for n in grid_shape), parameters=params,
                         affine=affine if affine is not None else _centred_affine(grid_mm, grid_shape))


def _placement(centre, rotation_deg):
    """centre (3,) m and the rotation matrix R = Rz Ry Rx of rotation_deg,
    checked, each refusal naming its argument."""
    values = []
    for name, given in (("centre", centre), ("rotation_deg", rotation_deg)):
        given = (0.0, 0.0, 0.0) if given is None else given
        if isinstance(given, (str, bytes)) or np.ndim(given) != 1 or len(given) != 3:
            raise TypeError("%s must be three numbers (x, y, z), not %r." % (name, given))
        v = [_real("%s[%d]" % (name, i), x, "m" if name == "centre" else "degrees") for i, x in enumerate(given)]
        if not all(math.isfinite(x) for x in v):
            raise ValueError("%s must be finite; it is %r." % (name, v))
        values.append(np.array(v))
    rx, ry, rz = np.radians(values[1])
    turn_x = np.array([[1, 0, 0], [0, math.cos(rx), -math.sin(rx)], [0, math.sin(rx), math.cos(rx)]])
    turn_y = np.array([[math.cos(ry), 0, math.sin(ry)], [0, 1, 0], [-math.sin(ry), 0, math.cos(ry)]])
    turn_z = np.array([[math.cos(rz), -math.sin(rz), 0], [math.sin(rz), math.cos(rz), 0], [0, 0, 1]])
    return values[0], turn_z @ turn_y @ turn_x


def _to_local(points, centre, rotation):
    """R^T (p - centre) per point, term by term (no BLAS)."""
    p = np.asarray(points, dtype=np.float64) - (0.0 if centre is None else centre)
    return np.stack([(p[:, 0] * rotation[0, j] + p[:, 1] * rotation[1, j]) + p[:, 2] * rotation[2, j]
                     for j in range(3)], axis=1)


def _grid_affine(grid_mm, lowest):
    """voxel index -> m of the scanner grid of spacing grid_mm whose voxel 0
    is at lowest * grid_mm (mm), made in mm and divided by 1000 once (as a
    NIfTI file's mm affine is read back)."""
    affine_mm = np.diag([grid_mm, grid_mm, grid_mm, 1.0])
    affine_mm[:3, 3] = np.asarray(lowest, dtype=np.float64) * grid_mm
    affine = affine_mm / 1000.0
    affine[3] = (0.0, 0.0, 0.0, 1.0)
    return affine


def _centred_affine(grid_mm, grid_shape):
    """The affine of phantom_grid's grid (its points are (index - n) * h,
    which this gives to within rounding)."""
    return _grid_affine(float(grid_mm), -(np.asarray(grid_shape) - 1) // 2)


def _placed_grid(grid_mm, semi_axes, centre, rotation):
    """The scanner grid's points inside the placed ellipsoid: (positions,
    grid indices, grid shape, affine) on the grid of its bounding box."""
    h = float(grid_mm) / 1000.0
    a = np.asarray(semi_axes, dtype=np.float64)
    extent = np.sqrt(np.sum((rotation * a[None, :]) ** 2, axis=1))
    lowest = np.ceil((centre - extent) / h - 1e-9).astype(int)
    highest = np.floor((centre + extent) / h + 1e-9).astype(int)
    shape = highest - lowest + 1
    affine = _grid_affine(float(grid_mm), lowest)
    index = np.argwhere(np.ones(tuple(shape), dtype=bool))
    positions = voxel_positions(affine, index)
    inside = np.sum((_to_local(positions, centre, rotation) / a) ** 2, axis=1) <= 1.0
    return positions[inside], index[inside], shape, affine


def _real(name, value, what):
    """VALUE as a float, or a TypeError naming NAME (bool and str are no numbers here)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError("%s must be a real number (%s), not %r." % (name, what, value))
    return float(value)


def _check_head_arguments(arguments):
    """synthetic_head's arguments checked up front, each refusal naming its
    argument, and the memory the model needs against what this machine can
    give. Returns grid_mm and semi_axes as floats."""
    semi = arguments["semi_axes"]
    if isinstance(semi, (str, bytes)) or np.ndim(semi) != 1 or len(semi) != 3:
        raise TypeError("semi_axes must be three positive lengths in m (x, y, z), not %r." % (semi,))
    semi = tuple(_real("semi_axes[%d]" % i, a, "a semi-axis in m") for i, a in enumerate(semi))
    positive = dict(coil_radius="the coils' radius in m", coil_length="the loops' length in m",
                    coil_span_deg="each loop's azimuthal span in degrees", permittivity="relative permittivity",
                    density="kg/m^3", frequency="Hz", element_mm="the coil elements' length in mm",
                    vop_margin="a fraction of the worst local SAR")
    for name, value in [("semi_axes[%d]" % i, a) for i, a in enumerate(semi)] + \
            [(name, _real(name, arguments[name], what)) for name, what in positive.items()]:
        if not (math.isfinite(value) and value > 0):
            raise ValueError("%s must be positive and finite; it is %r." % (name, value))
    conductivity = _real("conductivity", arguments["conductivity"], "S/m")
    if not (math.isfinite(conductivity) and conductivity >= 0):
        raise ValueError("conductivity must be finite and not negative (S/m); it is %r." % conductivity)
    channels = arguments["channels"]
    if isinstance(channels, (bool, np.bool_)) or not isinstance(channels, (int, np.integer)) or not 1 <= channels <= 64:
        raise ValueError("channels must be a whole number from 1 to 64 (sarvik's most transmit channels); it is %r."
                         % (channels,))
    if not isinstance(arguments["propagation"], (bool, np.bool_)):
        raise TypeError("propagation must be True or False, not %r." % (arguments["propagation"],))
    mass = arguments["averaging_mass_g"]
    if mass is not None:
        mass = _real("averaging_mass_g", mass, "the averaging mass in g, or None for point SAR")
        if not (math.isfinite(mass) and mass > 0):
            raise ValueError("averaging_mass_g must be positive and finite (g), or None for point SAR; it is %r."
                             % mass)
    grid_mm = _real("grid_mm", arguments["grid_mm"], "the grid spacing in mm")
    coarsest = 1e3 * min(semi)
    if not (math.isfinite(grid_mm) and 0 < grid_mm <= coarsest):
        raise ValueError("grid_mm must be positive and at most %g mm (the phantom's smallest semi-axis: a coarser "
                         "grid holds its centre alone); it is %r." % (coarsest, grid_mm))
    need, points = _head_bytes(grid_mm, semi, channels)
    have = _machine_bytes()
    if have is not None and need > have:
        size = ("about %.3g GiB of memory for about %.3g points" % (need / 2.0 ** 30, points) if math.isfinite(need)
                else "more memory than a float64 counts")
        raise MemoryError("synthetic_head(grid_mm=%g) would need %s, more than this machine can give (%.3g GiB); "
                          "give a coarser grid_mm (5 mm: about %.3g GiB)."
                          % (grid_mm, size, have / 2.0 ** 30, _head_bytes(5.0, semi, channels)[0] / 2.0 ** 30))
    return grid_mm, semi


def _head_bytes(grid_mm, semi_axes, channels):
    """About the most memory synthetic_head holds at once (bytes) and its
    number of points: per cell of the grid's bounding box, the SAR matrices
    (point, averaged, the averaging's sums: some six C x C complex arrays)
    and the fields (some twelve C-vectors), plus the field solver's chunk.
    Measured: 0.32 GB at 5 mm and 8 channels, which this puts at 0.48 GB."""
    h = grid_mm * 1e-3
    with np.errstate(over="ignore"):
        box = float(np.prod([2.0 * math.floor(a / h + 1e-9) + 1.0 for a in semi_axes]))
        need = box * 16.0 * (6.0 * channels ** 2 + 12.0 * channels) + 2048 * 40 * channels * 16 * 8
    return need, box * math.pi / 6


def _machine_bytes():
    """The memory this process can get: physical memory, lowered by the
    cgroup's limit and the address-space and data rlimits; None if unknown."""
    limits = []
    try:
        limits.append(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE"))
    except (AttributeError, ValueError, OSError):
        pass
    try:
        with open("/sys/fs/cgroup/memory.max") as f:
            limits.append(int(f.read().split()[0]))
    except (OSError, ValueError, IndexError):
        pass
    try:
        import resource
        for which in (resource.RLIMIT_AS, resource.RLIMIT_DATA):
            soft = resource.getrlimit(which)[0]
            if soft != resource.RLIM_INFINITY:
                limits.append(soft)
    except (ImportError, OSError, ValueError):
        pass
    limits = [limit for limit in limits if limit > 0]
    return min(limits) if limits else None


# -- a library of heads -------------------------------------------------------

def b0_field_hz(positions, centre, semi_axes, rotation, harmonics_hz, sinus_hz, sinus_width):
    """A smooth synthetic off-resonance map (Hz) at positions (K, 3) m:
    low-order solid harmonics of the head's own frame plus a sinus-like
    local term.

    In the head's frame u = R^T (r - centre) / 0.1 m (so 0.1 m from the
    centre is |u| = 1): harmonics_hz (8,) are the coefficients (Hz) of
    x, y, z, xy, xz, yz, x^2 - y^2 and 2 z^2 - x^2 - y^2 (the first and
    second order shims' terms); the local term sinus_hz *
    exp(-|r - s|^2 / (2 sinus_width^2)) sits at s = centre + R (0,
    0.8 a_y, -0.2 a_z), behind the forehead above the frontal sinus, where
    air and bone bend B0 most in real heads."""
    a = np.asarray(semi_axes, dtype=np.float64)
    x, y, z = (_to_local(positions, np.asarray(centre, dtype=np.float64), rotation) / 0.1).T
    terms = np.stack([x, y, z, x * y, x * z, y * z, x * x - y * y, 2 * z * z - x * x - y * y], axis=1)
    field_hz = terms @ np.asarray(harmonics_hz, dtype=np.float64)
    s = np.asarray(centre, dtype=np.float64) + rotation @ np.array([0.0, 0.8 * a[1], -0.2 * a[2]])
    d2 = np.sum((np.asarray(positions) - s) ** 2, axis=1)
    return field_hz + sinus_hz * np.exp(-d2 / (2.0 * sinus_width ** 2))


def _library_draw(seed, index):
    """Head `index` of the family `seed`: its own generator, so a head is
    the same whatever the library's count."""
    rng = np.random.default_rng([int(seed), int(index)])
    scale = rng.uniform(0.9, 1.08)
    semi_axes = tuple(float(v) for v in np.array([0.09, 0.075, 0.11]) * scale * rng.uniform(0.95, 1.05, 3))
    centre = tuple(float(v) for v in rng.uniform([-0.01, -0.01, -0.02], [0.01, 0.01, 0.02]))
    rotation_deg = tuple(float(v) for v in rng.uniform([-12.0, -6.0, -8.0], [12.0, 6.0, 8.0]))
    tissue = dict(permittivity=float(rng.uniform(45.0, 55.0)), conductivity=float(rng.uniform(0.4, 0.6)),
                  density=float(rng.uniform(1000.0, 1050.0)))
    harmonics = rng.normal(0.0, [30.0, 30.0, 30.0, 12.0, 12.0, 12.0, 12.0, 12.0])
    b0 = dict(harmonics_hz=[float(v) for v in harmonics], sinus_hz=float(rng.uniform(80.0, 200.0)),
              sinus_width=float(rng.uniform(0.015, 0.025)))
    return dict(semi_axes=semi_axes, centre=centre, rotation_deg=rotation_deg, **tissue), b0


def library_head(seed, index, grid_mm=15.0, *, channels=8):
    """Head `index` (0, 1, ...) of the seeded family of SYNTHETIC 7 T heads,
    a checked Head (ptx_files.Head) with its maps, B0 and VOPs.

    Each head is drawn from numpy's default_rng([seed, index]) alone (the
    same head whatever else is drawn): size (today's semi-axes 0.09,
    0.075, 0.11 m times a common 0.9 to 1.08 and a per-axis 0.95 to
    1.05), position in the coil (x, y within +-10 mm, z within +-20 mm),
    rotation (about x +-12, y +-6, z +-8 degrees), tissue (relative
    permittivity 45 to 55, conductivity 0.4 to 0.6 S/m, density 1000 to
    1050 kg/m^3), and B0 (b0_field_hz: first and second order harmonics of
    about 30 and 12 Hz at 0.1 m, and a sinus-like term of 80 to 200 Hz and
    15 to 25 mm width). The coil is today's 8-loop array (channels
    loops); everything else is synthetic_head's defaults (10 g VOPs,
    margin 0.05). b1 is rad/s per ampere, drive_unit "A".

    head.source = {"library": {"seed", "index", "grid_mm", "channels"}, ...}:
    ptx_files.remake(head.source) makes the same head again, bit for bit
    (on another process too). Keep test heads at 15 mm (about 900 points,
    a second each); 5 mm takes some 15 s a head (the VOPs).

    Examples
    --------
    >>> from sarvik import ptx_maps
    >>> heads = ptx_maps.head_library(seed=7, count=3)   # 15 mm grid
    >>> [h.channels for h in heads]
    [8, 8, 8]
    >>> ptx_maps.save_head(heads[0], "head0_nifti", format="nifti")["b1"]  # doctest: +SKIP
    'head0_nifti/b1.nii.gz'
    """
    for name, value in (("seed", seed), ("index", index)):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or value < 0:
            raise ValueError("%s must be a whole number >= 0, not %r" % (name, value))
    grid_mm = _real("grid_mm", grid_mm, "the grid spacing in mm")
    drawn, b0 = _library_draw(seed, index)
    model = synthetic_head(grid_mm, channels=channels, **drawn)
    centre, rotation = _placement(drawn["centre"], drawn["rotation_deg"])
    b0_hz = b0_field_hz(model.positions, centre, drawn["semi_axes"], rotation, **b0)
    description = ("synthetic 7 T library head %d of seed %d (not measured): semi-axes %s m, centre %s m, "
                   "rotation %s deg, eps_r %.1f, sigma %.2f S/m" % (
                       index, seed, "/".join("%.4f" % a for a in drawn["semi_axes"]),
                       "/".join("%.4f" % c for c in drawn["centre"]),
                       "/".join("%.1f" % r for r in drawn["rotation_deg"]), drawn["permittivity"],
                       drawn["conductivity"]))
    model.description = description
    source = dict(library=dict(seed=int(seed), index=int(index), grid_mm=grid_mm, channels=int(channels)),
                  parameters=dict(drawn, **b0))
    return model.as_head(b0_hz, source)


def head_library(seed, count, grid_mm=15.0, *, channels=8):
    """The first `count` heads of the family `seed`: [library_head(seed, i,
    grid_mm) for i in range(count)] (see library_head). Head i does not
    depend on count, so a training set and a held-out set are e.g.
    head_library(seed, 16)[:8] and [8:]."""
    if isinstance(count, (bool, np.bool_)) or not isinstance(count, (int, np.integer)) or count < 0:
        raise ValueError("count must be a whole number >= 0, not %r" % (count,))
    return [library_head(seed, i, grid_mm, channels=channels) for i in range(count)]


# -- loaders ------------------------------------------------------------------

_NAMES = ("b1", "positions", "vops", "q_global")


def _check_maps(maps, path, vops_order):
    """Shapes of the named arrays, and one channel count C among them."""
    out = {}
    channels = None

    def need(cond, message):
        if not cond:
            raise ValueError("%s: %s" % (path, message))

    def check(what, *args):
        # The checks of ptx.sar, at load, with the file's name.
        try:
            what(*args)
        except ValueError as error:
            raise ValueError("%s: %s" % (path, error)) from None

    if "b1" in maps:
        b1 = np.asarray(maps["b1"])
        if b1.ndim == 1:
            b1 = b1[:, None]
        need(b1.ndim == 2, "b1 must be K x C (points x channels), got shape %s" % (b1.shape,))
        need(np.issubdtype(b1.dtype, np.number), "b1 must be numeric, got %s" % b1.dtype)
        check(ptx._finite, "b1", b1)
        out["b1"] = b1.astype(np.complex128)
        channels = b1.shape[1]
    if "positions" in maps:
        pos = np.asarray(maps["positions"], dtype=np.float64)
        need(pos.ndim == 2 and pos.shape[1] == 3, "positions must be K x 3 (m), got shape %s" % (pos.shape,))
        check(ptx._finite, "positions", pos)
        if "b1" in out:
            need(pos.shape[0] == out["b1"].shape[0], "positions has %d rows but b1 has %d points"
                 % (pos.shape[0], out["b1"].shape[0]))
        out["positions"] = pos
    if "vops" in maps:
        v = np.asarray(maps["vops"])
        if v.ndim == 2:
            v = v[None] if vops_order == "VCC" else v[:, :, None]
        need(v.ndim == 3, "vops must be 3-D, got shape %s" % (v.shape,))
        if vops_order == "CCV":
            need(v.shape[0] == v.shape[1], "vops in a .mat file must be C x C x V (MATLAB's order), got %s%s"
                 % (v.shape, "; permute(vops, [2 3 1]) of a V x C x C array" if v.shape[1] == v.shape[2] else ""))
            v = np.transpose(v, (2, 0, 1))
        else:
            need(v.shape[1] == v.shape[2], "vops must be V x C x C, got shape %s" % (v.shape,))
        if channels is not None:
            need(v.shape[1] == channels, "vops are %d x %d but b1 has %d channels" % (v.shape[1], v.shape[2], channels))
        need(np.issubdtype(v.dtype, np.number) and v.shape[0] >= 1 and v.shape[1] >= 1,
             "vops must hold numbers, one C x C matrix or more, got %s of shape %s" % (v.dtype, v.shape))
        check(ptx._finite, "vops", v)
        out["vops"] = v.astype(np.complex128)
        check(ptx._hermitian_parts, "vops", out["vops"], False)
        channels = v.shape[1]
    if "q_global" in maps:
        q = np.asarray(maps["q_global"])
        need(q.ndim == 2 and q.shape[0] == q.shape[1], "q_global must be C x C, got shape %s" % (q.shape,))
        if channels is not None:
            need(q.shape[0] == channels, "q_global is %d x %d but there are %d channels" % (q.shape + (channels,)))
        need(np.issubdtype(q.dtype, np.number) and q.shape[0] >= 1,
             "q_global must hold numbers, got %s of shape %s" % (q.dtype, q.shape))
        check(ptx._finite, "q_global", q)
        out["q_global"] = q.astype(np.complex128)
        check(ptx._hermitian_parts, "q_global", out["q_global"][None], True)
    need("b1" in out or "vops" in out, "no b1 or vops found (expected names: %s)" % ", ".join(_NAMES))
    return out


def load_maps(path):
    """B1+ maps, positions and SAR matrices of a file, checked.

    .npy: one array, the b1 map (K x C).
    .npz: arrays named b1 (K x C complex, rad/s per unit drive), positions
          (K x 3, m), vops (V x C x C), q_global (C x C); any subset with b1
          or vops.
    .mat (MATLAB v5/v7, read by scipy.io.loadmat): the same names with vops
          C x C x V, MATLAB's order (a C x C x V array vops(:,:,v)); v7.3
          (HDF5) files are not read: save with save(..., '-v7').
    Returns a dict of the arrays found (vops always V x C x C, complex).
    Refuses (ValueError, naming the file and the array) wrong shapes,
    channel counts that disagree, values that are not finite, and SAR
    matrices (vops, q_global) that ptx.sar would refuse: not Hermitian or
    not positive semi-definite within ptx.HERMITIAN_TOLERANCE and
    ptx.PSD_TOLERANCE, or too large for float64.
    b1 given in T per unit drive must be multiplied by GAMMA_1H first.
    For gridded maps (NIfTI, MATLAB v7 and v7.3, NumPy) with their affine,
    B0 and mask, in units stated from a list, see load_head."""
    path = os.fspath(path)
    ext = os.path.splitext(path)[1].lower()
    if ext == ".npy":
        return _check_maps({"b1": np.load(path, allow_pickle=False)}, path, "VCC")
    if ext == ".npz":
        with np.load(path, allow_pickle=False) as data:
            return _check_maps({name: data[name] for name in data.files if name in _NAMES}, path, "VCC")
    if ext == ".mat":
        import scipy.io
        try:
            data = scipy.io.loadmat(path)
        except NotImplementedError:
            raise ValueError("%s: MATLAB v7.3 (HDF5) files are not read; save with save(file, ..., '-v7') "
                             "or convert with h5py" % path) from None
        return _check_maps({name: data[name] for name in _NAMES if name in data}, path, "CCV")
    raise ValueError("%s: unknown format (expected .npy, .npz or .mat)" % path)


def save_maps(path, *, b1=None, positions=None, vops=None, q_global=None, **extra):
    """Writes the arrays given in load_maps's formats: .npz (vops V x C x C)
    or .mat (vops C x C x V). Extra keyword arrays are written as they are."""
    path = os.fspath(path)
    arrays = {name: value for name, value in
              dict(b1=b1, positions=positions, vops=vops, q_global=q_global).items() if value is not None}
    ext = os.path.splitext(path)[1].lower()
    if ext == ".npz":
        np.savez(path, **arrays, **extra)
    elif ext == ".mat":
        import scipy.io
        if "vops" in arrays:
            arrays["vops"] = np.transpose(np.asarray(arrays["vops"]), (1, 2, 0))
        scipy.io.savemat(path, {**arrays, **extra})
    else:
        raise ValueError("%s: save_maps writes .npz or .mat" % path)
