"""One checked parallel-transmit head from the files users have: B1+ maps,
a B0 map and a mask on one voxel grid, and the coil's VOPs and global Q.

Head                      the checked head: positions, b1, b0, mask, affine, VOPs, q_global
load_head(b1, ...)        a Head from NIfTI (.nii, .nii.gz), MATLAB (.mat v5/v7 and v7.3) or NumPy (.npz) files
save_head(head, path)     a Head written as those files (what load_head reads back, bit for bit)
B1_UNITS, Q_UNITS         the units load_head converts from, each with the drive it is per

(sarvik.ptx_maps re-exports all of these.)

sarvik's units: b1 in rad/s per unit drive (spin k sees
B1X + i B1Y = sum_c b1[k, c] * drive_c), SAR matrices in W/kg per unit
drive squared (peak amplitudes), off-resonance in rad/s (files hold B0 in
Hz). A file's unit is never guessed from its values: the caller names it
from B1_UNITS and Q_UNITS, and the two must be per the same drive (volts,
square-root watts or amperes): converting between drives needs the coil's
impedances, which no file here holds.

nibabel (NIfTI) and h5py (MATLAB v7.3) are imported only when such a file
is read or written: pip install nibabel / pip install h5py.
"""
import math
import os
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import ptx

__all__ = ["Head", "load_head", "save_head", "remake", "voxel_positions", "GAMMA_1H", "B1_UNITS", "Q_UNITS",
           "PHASE_UNITS", "AFFINE_TOLERANCE_MM"]

GAMMA_1H = 2.6752218744e8              # rad/s/T, the proton's gyromagnetic ratio

# B1+ units: (rad/s per unit of the file's values, the drive they are per).
B1_UNITS = {
    "rad/s": (1.0, None),              # already sarvik's: per unit of whatever drive the Q is per
    "T/V": (GAMMA_1H, "V"),
    "nT/V": (GAMMA_1H * 1e-9, "V"),
    "uT/sqrt(W)": (GAMMA_1H * 1e-6, "sqrt(W)"),
    "T/A": (GAMMA_1H, "A"),
}
# SAR matrix units: W/kg per drive unit squared, so no rescaling: (factor, drive).
Q_UNITS = {
    "W/kg/V^2": (1.0, "V"),
    "W/kg/W": (1.0, "sqrt(W)"),
    "W/kg/A^2": (1.0, "A"),
}
PHASE_UNITS = {"rad": 1.0, "deg": math.pi / 180.0}
# NIfTI's spatial units (xyzt_units) in metres.
_NIFTI_LENGTHS = {"meter": 1.0, "mm": 1e-3, "micron": 1e-6}
# How far two files' affines may differ, in mm (NIfTI holds them in float32).
AFFINE_TOLERANCE_MM = 1e-3


@dataclass(eq=False)
class Head:
    """One checked pTx head: everything a design needs about it, in
    sarvik's units. Made by load_head (files), ptx_maps.library_head /
    head_library (synthetic), or Head(...) with arrays already in these
    units (the constructor checks them the same way).

    Fields
    ------
    positions : (K, 3) float64, m. The mask's voxels, in C order of their
        (i, j, k) indices: affine @ (i, j, k, 1), axes as the file's world
        axes (NIfTI: RAS+, z along B0 for a head-first patient). What
        sarvik.spins takes as position=.
    b1 : (K, C) complex128, rad/s per unit drive: transmit= of sarvik.spins
        (spin k sees B1X + i B1Y = b1[k] @ drive).
    b0_hz : (K,) float64, Hz: the off-resonance as the files hold it;
        off_resonance (rad/s, = 2 pi b0_hz) is sarvik.spins' offset.
    mask : (X, Y, Z) bool, the voxels of the head on its grid.
    affine : (4, 4) float64: 0-based voxel index (i, j, k, 1) -> position
        in m (NIfTI's convention, in metres).
    vops : ptx.VopSet, (V, C, C) W/kg per unit drive^2: ptx.sar's q.
    q_global : (C, C) complex128, W/kg per unit drive^2, the head average.
    drive_unit : "V", "sqrt(W)", "A", or None (a unit drive the files do
        not name).
    description : str.
    source : dict, how the head was made (the files and units given to
        load_head, or the library's seed, index and grid), so that a worker
        can make it again: ptx_files.remake(head.source).

    Examples
    --------
    >>> from sarvik import ptx_maps
    >>> head = ptx_maps.library_head(seed=1, index=0, grid_mm=15.0)
    >>> head.b1.shape[1], head.vops.channels
    (8, 8)
    >>> paths = ptx_maps.save_head(head, "head0.mat")          # MATLAB v7
    >>> again = ptx_maps.load_head(**paths)
    >>> bool((again.b1 == head.b1).all())
    True
    """
    positions: np.ndarray
    b1: np.ndarray
    b0_hz: np.ndarray
    mask: np.ndarray
    affine: np.ndarray
    vops: ptx.VopSet
    q_global: np.ndarray
    drive_unit: Optional[str] = None
    description: str = ""
    source: dict = field(default_factory=dict)

    def __post_init__(self):
        _check_head(self)

    @property
    def off_resonance(self):
        """(K,) rad/s: 2 pi b0_hz, sarvik.spins' offset."""
        return 2.0 * math.pi * self.b0_hz

    @property
    def channels(self):
        return self.b1.shape[1]

    @property
    def indices(self):
        """(K, 3) int: each point's voxel (i, j, k)."""
        return np.argwhere(self.mask)

    def same(self, other):
        """True when every array holds the same bits and the labels agree
        (source aside): what a file's round trip must give."""
        arrays = ("positions", "b1", "b0_hz", "mask", "affine", "q_global")
        return (all(_same_bits(getattr(self, a), getattr(other, a)) for a in arrays)
                and _same_bits(self.vops.matrices, other.vops.matrices)
                and self.drive_unit == other.drive_unit and self.description == other.description)

    def __repr__(self):
        return "Head(%d points, %d channels, %d VOPs, grid %s, %s)" % (
            len(self.positions), self.channels, len(self.vops), "x".join(map(str, self.mask.shape)),
            self.description or "no description")


def _same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def voxel_positions(affine, indices):
    """Positions (K, 3) of voxels (K, 3) under a 4 x 4 affine, one multiply
    and add at a time (no matrix product: its rounding would depend on the
    BLAS), so that every loader and writer gets the same bits."""
    a = np.asarray(affine, dtype=np.float64)
    ijk = np.asarray(indices, dtype=np.float64)
    return np.stack([((a[r, 0] * ijk[:, 0] + a[r, 1] * ijk[:, 1]) + a[r, 2] * ijk[:, 2]) + a[r, 3]
                     for r in range(3)], axis=1)


def _check_head(head):
    """A Head's fields, each refusal naming the field."""
    mask = np.asarray(head.mask)
    if mask.dtype != np.bool_ or mask.ndim != 3:
        raise ValueError("Head.mask must be a 3-D bool array, not %s of shape %s" % (mask.dtype, mask.shape))
    if not mask.any():
        raise ValueError("Head.mask selects no voxel")
    affine = np.asarray(head.affine, dtype=np.float64)
    if affine.shape != (4, 4) or not np.isfinite(affine).all() or not np.array_equal(affine[3], [0, 0, 0, 1]):
        raise ValueError("Head.affine must be a finite 4 x 4 matrix with last row (0, 0, 0, 1), got %r" % (affine,))
    if abs(np.linalg.det(affine[:3, :3])) == 0:
        raise ValueError("Head.affine is singular: its voxels have no volume")
    K = int(mask.sum())
    head.mask, head.affine = mask, affine
    positions = np.asarray(head.positions, dtype=np.float64)
    if positions.shape != (K, 3):
        raise ValueError("Head.positions must be (%d, 3) (the mask's voxels), got %s" % (K, positions.shape))
    expected = voxel_positions(affine, np.argwhere(mask))
    if np.abs(positions - expected).max() > 1e-9:
        k = int(np.argmax(np.abs(positions - expected).max(axis=1)))
        raise ValueError("Head.positions[%d] is %s m but the affine puts the mask's voxel %s at %s m: positions must "
                         "be the mask's voxels in C order" % (k, positions[k].tolist(), np.argwhere(mask)[k].tolist(),
                                                              expected[k].tolist()))
    b1 = np.asarray(head.b1)
    if b1.ndim != 2 or b1.shape[0] != K or not 1 <= b1.shape[1] <= 64 or b1.dtype.kind not in "fc":
        raise ValueError("Head.b1 must be (%d, C) complex with 1 <= C <= 64, got %s of shape %s"
                         % (K, b1.dtype, b1.shape))
    b0 = np.asarray(head.b0_hz, dtype=np.float64)
    if b0.shape != (K,):
        raise ValueError("Head.b0_hz must be (%d,) Hz, got shape %s" % (K, b0.shape))
    for name, value in (("positions", positions), ("b1", b1), ("b0_hz", b0)):
        ptx._finite("Head." + name, value)
    C = b1.shape[1]
    vops = head.vops if isinstance(head.vops, ptx.VopSet) else ptx.VopSet(head.vops)
    if vops.channels != C:
        raise ValueError("Head.vops are %d x %d but b1 has %d channels" % (vops.channels, vops.channels, C))
    q = np.asarray(head.q_global, dtype=np.complex128)
    if q.shape != (C, C):
        raise ValueError("Head.q_global must be (%d, %d), got shape %s" % (C, C, q.shape))
    ptx._finite("Head.q_global", q)
    ptx._hermitian_parts("Head.q_global", q[None], True)
    if head.drive_unit not in (None, "V", "sqrt(W)", "A"):
        raise ValueError("Head.drive_unit must be 'V', 'sqrt(W)', 'A' or None, not %r" % (head.drive_unit,))
    head.positions, head.b1, head.b0_hz, head.vops, head.q_global = (
        positions, b1.astype(np.complex128), b0, vops, q)


# -- reading ------------------------------------------------------------------

def _need_module(name, what):
    try:
        return __import__(name)
    except ImportError:
        raise ImportError("reading or writing %s needs %s: pip install %s" % (what, name, name)) from None


def _kind(path):
    lower = path.lower()
    for ext, kind in ((".nii.gz", "nifti"), (".nii", "nifti"), (".mat", "mat"), (".npz", "npz"), (".npy", "npy")):
        if lower.endswith(ext):
            return kind
    raise ValueError("%s: unknown format (expected .nii, .nii.gz, .mat, .npz or .npy)" % path)


class _File:
    """The variables of one file (MATLAB's index order for .mat files:
    v7.3's HDF5 storage is transposed back), read once."""

    def __init__(self, path):
        self.path = os.fspath(path)
        if not os.path.exists(self.path):
            raise FileNotFoundError("%s: no such file" % self.path)
        self.kind = _kind(self.path)
        self.affine_m = None
        if self.kind == "nifti":
            self._read_nifti()
        elif self.kind == "mat":
            self._read_mat()
        elif self.kind == "npz":
            with np.load(self.path, allow_pickle=False) as data:
                self.variables = {name: data[name] for name in data.files}
        else:
            self.variables = {"b1": np.load(self.path, allow_pickle=False)}

    def _read_nifti(self):
        nib = _need_module("nibabel", "NIfTI files")
        try:
            image = nib.load(self.path)
        except Exception as error:  # nibabel's own errors say what is wrong with the file
            raise ValueError("%s: not a NIfTI file nibabel reads: %s" % (self.path, error)) from None
        header = image.header
        if int(header["sform_code"]) == 0 and int(header["qform_code"]) == 0:
            raise ValueError("%s: neither sform nor qform is set (codes 0), so its voxels' positions are unknown; "
                             "write the file with its affine (nibabel: Nifti1Image(data, affine))" % self.path)
        unit = header.get_xyzt_units()[0]
        if unit not in _NIFTI_LENGTHS:
            raise ValueError("%s: its spatial unit (xyzt_units) is %r: the affine's scale is unknown; set it, e.g. "
                             "img.header.set_xyzt_units('mm') in nibabel" % (self.path, unit))
        # Divided by the unit's count per metre (1000 for mm), as the writer multiplies.
        self.affine_m = np.asarray(image.affine, dtype=np.float64) / (1.0 / _NIFTI_LENGTHS[unit])
        self.affine_m[3] = (0.0, 0.0, 0.0, 1.0)
        self.variables = {"volume": np.asanyarray(image.dataobj)}

    def _read_mat(self):
        import scipy.io
        try:
            self.variables = {name: value for name, value in scipy.io.loadmat(self.path).items()
                              if not name.startswith("__")}
            return
        except NotImplementedError:
            pass
        except ValueError as error:
            raise ValueError("%s: not a MATLAB file scipy.io reads: %s" % (self.path, error)) from None
        h5py = _need_module("h5py", "MATLAB v7.3 files")
        try:
            handle = h5py.File(self.path, "r")
        except OSError as error:
            raise ValueError("%s: a MATLAB v7.3 (HDF5) file that h5py cannot open (%s); save it with "
                             "save(file, ..., '-v7') or repair it" % (self.path, error)) from None
        with handle:
            self.variables = {}
            for name, node in handle.items():
                if isinstance(node, h5py.Dataset) and not name.startswith("#"):
                    self.variables[name] = _matlab_v73_array(self.path, name, node)

    def get(self, name):
        return self.variables.get(name)


def _matlab_v73_array(path, name, dataset):
    """A v7.3 variable as MATLAB indexes it: HDF5 holds MATLAB's column-major
    array with its dimensions reversed, and complex values as a compound of
    (real, imag)."""
    cls = dataset.attrs.get("MATLAB_class", b"")
    cls = cls.decode() if isinstance(cls, bytes) else str(cls)
    data = dataset[()]
    if data.dtype.names is not None:
        if set(data.dtype.names) != {"real", "imag"}:
            raise ValueError("%s: variable %s is a compound of %s, not MATLAB's complex {real, imag}"
                             % (path, name, data.dtype.names))
        data = data["real"] + 1j * data["imag"]
    if cls == "char":
        return np.array("".join(chr(c) for c in np.asarray(data).T.ravel()))
    if cls == "logical":
        data = np.asarray(data).astype(bool)
    return np.asarray(data).T


def _array(source, name, what):
    """Variable NAME of the file, or a ValueError naming both."""
    value = source.get(name)
    if value is None:
        raise ValueError("%s: no variable %s (%s); it holds %s"
                         % (source.path, name, what, ", ".join(sorted(source.variables)) or "nothing"))
    value = np.asarray(value)
    if value.dtype.kind not in "biufc":
        raise ValueError("%s: %s must hold numbers (%s), not %s" % (source.path, name, what, value.dtype))
    return value


def _grid_of(source, name, shape=None):
    """The affine (m) of a gridded file: NIfTI's own, or a .mat/.npz file's
    4 x 4 `affine` variable (metres, 0-based voxel indices)."""
    if source.affine_m is not None:
        return source.affine_m
    a = source.get("affine")
    if a is None:
        raise ValueError("%s: %s is a voxel grid but the file has no 4 x 4 affine variable (voxel index, 0-based, "
                         "to position in m)" % (source.path, name))
    a = np.asarray(a, dtype=np.float64)
    if a.shape != (4, 4) or not np.isfinite(a).all() or not np.array_equal(a[3], [0, 0, 0, 1]):
        raise ValueError("%s: affine must be a finite 4 x 4 matrix with last row 0 0 0 1, got shape %s"
                         % (source.path, a.shape))
    return a


def _same_grid(what, path, affine, shape, ref_path, ref_affine, ref_shape):
    """Refuses a volume whose grid is not b1's: shape, then orientation and
    voxel sizes, then origin (reported in voxels)."""
    if tuple(shape) != tuple(ref_shape):
        raise ValueError("%s: %s is %s voxels but b1 (%s) is %s: the grids must be the same"
                         % (path, what, "x".join(map(str, shape)), ref_path, "x".join(map(str, ref_shape))))
    if np.abs(affine[:3, :3] - ref_affine[:3, :3]).max() * 1e3 > AFFINE_TOLERANCE_MM:
        raise ValueError("%s: %s's voxel axes (affine columns, m) %s differ from b1's (%s) %s: another orientation "
                         "or voxel size" % (path, what, np.round(affine[:3, :3], 6).tolist(), ref_path,
                                            np.round(ref_affine[:3, :3], 6).tolist()))
    shift = np.linalg.solve(ref_affine[:3, :3], affine[:3, 3] - ref_affine[:3, 3])
    if np.abs(affine[:3, 3] - ref_affine[:3, 3]).max() * 1e3 > AFFINE_TOLERANCE_MM:
        raise ValueError("%s: %s's grid is shifted from b1's (%s) by (%s) voxels (origin %s m vs %s m)"
                         % (path, what, ref_path, ", ".join("%.3g" % s for s in shift),
                            np.round(affine[:3, 3], 6).tolist(), np.round(ref_affine[:3, 3], 6).tolist()))


def _unit(name, unit, table):
    if not isinstance(unit, str) or unit not in table:
        raise ValueError("%s must be one of %s, not %r (sarvik never guesses a unit from the values)"
                         % (name, ", ".join(repr(u) for u in table), unit))
    return table[unit]


def _b1_volume(source, phase_source, phase_unit):
    """The 4-D complex b1 volume (X, Y, Z, C) of a file, from complex values
    or magnitude and phase."""
    if source.kind == "nifti":
        volume, phase, phase_path = source.get("volume"), None, None
        if phase_source is not None:
            phase, phase_path = phase_source.get("volume"), phase_source.path
        name = "the 4-D volume"
    else:
        name = "b1" if source.get("b1") is not None or source.get("b1_magnitude") is None else "b1_magnitude"
        volume = _array(source, name, "X x Y x Z x C complex B1+ maps")
        phase = source.get("b1_phase")
        phase_path = source.path
        if phase_source is not None:
            raise ValueError("%s: phase= is for NIfTI magnitude volumes; a .mat or .npz file holds b1_phase "
                             "beside b1_magnitude" % phase_source.path)
    volume = np.asarray(volume)
    if volume.ndim == 3:
        volume = volume[..., None]
    if volume.ndim != 4:
        raise ValueError("%s: %s must be X x Y x Z x C (channels last), got shape %s" % (source.path, name, volume.shape))
    if volume.dtype.kind not in "iufc":
        raise ValueError("%s: %s must hold numbers, not %s" % (source.path, name, volume.dtype))
    if phase is None:
        if volume.dtype.kind != "c":
            raise ValueError("%s: %s holds real values, a magnitude without phase: a pTx B1+ map needs each "
                             "channel's phase (store complex values, or give the phase%s)"
                             % (source.path, name, " volume as phase=" if source.kind == "nifti"
                                else " as b1_phase beside b1_magnitude"))
        return volume.astype(np.complex128)
    phase = np.asarray(phase)
    if volume.dtype.kind == "c" or phase.dtype.kind not in "iuf":
        raise ValueError("%s: a magnitude and phase pair must both be real (the magnitude is %s, the phase %s)"
                         % (source.path, volume.dtype, phase.dtype))
    if phase.ndim == 3:
        phase = phase[..., None]
    if phase.shape != volume.shape:
        raise ValueError("%s: the phase is %s but the magnitude (%s) is %s" % (phase_path, phase.shape, source.path,
                                                                             volume.shape))
    limit = math.pi * 2 / PHASE_UNITS[phase_unit] * (1 + 1e-6)
    finite = phase[np.isfinite(phase)]
    if finite.size and np.abs(finite).max() > limit:
        raise ValueError("%s: the phase reaches %.6g, beyond 2 pi in %s: give its unit as phase_unit= (%s) or "
                         "rescale a scanner's integer phase to radians first"
                         % (phase_path, np.abs(finite).max(), phase_unit, ", ".join(PHASE_UNITS)))
    return volume.astype(np.float64) * np.exp(1j * (phase.astype(np.float64) * PHASE_UNITS[phase_unit]))


def _mask_volume(source, shape):
    """The mask (bool) of a file: 0/1 or logical values, no NaN."""
    m = np.asarray(source.get("volume") if source.kind == "nifti" else _array(source, "mask", "X x Y x Z, 0/1"))
    if m.dtype.kind == "c":
        raise ValueError("%s: mask must be real 0/1 or logical, not complex" % source.path)
    if m.dtype.kind == "f":
        bad = ~np.isfinite(m)
        if bad.any():
            where = tuple(int(i) for i in np.argwhere(bad)[0])
            raise ValueError("%s: mask must be 0/1 or logical; mask%s is %s" % (source.path, list(where), m[where]))
    values = np.unique(m)
    if not np.isin(values, [0, 1]).all():
        raise ValueError("%s: mask must be 0/1 or logical, got values %s" % (source.path, values[:5].tolist()))
    return m.astype(bool)


def _vops_of(source, channels):
    """VOPs (V, C, C) and q_global of a .mat (C x C x V) or .npz (V x C x C) file."""
    if source.kind in ("nifti", "npy"):
        raise ValueError("%s: VOPs are read with their q_global from .mat or .npz files, not %s"
                         % (source.path, "NIfTI" if source.kind == "nifti" else "a .npy file of one array"))
    v = _array(source, "vops", "the VOPs, C x C x V in .mat files, V x C x C in .npz")
    if v.ndim == 2:
        v = v[None] if source.kind != "mat" else v[:, :, None]
    if v.ndim != 3:
        raise ValueError("%s: vops must be 3-D, got shape %s" % (source.path, v.shape))
    if source.kind == "mat":
        if v.shape[0] != v.shape[1]:
            raise ValueError("%s: vops in a .mat file must be C x C x V (MATLAB's order), got %s%s"
                             % (source.path, v.shape, "; permute(vops, [2 3 1]) of a V x C x C array"
                                if v.shape[1] == v.shape[2] else ""))
        v = np.transpose(v, (2, 0, 1))
    elif v.shape[1] != v.shape[2]:
        raise ValueError("%s: vops must be V x C x C in a NumPy file, got %s%s"
                         % (source.path, v.shape, "; np.moveaxis(vops, 2, 0) of a C x C x V array"
                            if v.shape[0] == v.shape[1] else ""))
    if v.shape[1] != channels:
        raise ValueError("%s: vops are %d x %d but b1 has %d channels" % (source.path, v.shape[1], v.shape[2],
                                                                         channels))
    if v.dtype.kind not in "iufc":
        raise ValueError("%s: vops must hold numbers, not %s" % (source.path, v.dtype))
    v = v.astype(np.complex128)
    try:
        ptx._finite("vops", v)
        ptx._hermitian_parts("vops", v, False)
    except ValueError as error:
        raise ValueError("%s: %s" % (source.path, error)) from None
    q = source.get("q_global")
    if q is None:
        raise ValueError("%s: no variable q_global (the C x C head-average SAR matrix) beside vops" % source.path)
    q = np.asarray(q)
    if q.shape != (channels, channels) or q.dtype.kind not in "iufc":
        raise ValueError("%s: q_global must be %d x %d numbers, got %s of shape %s"
                         % (source.path, channels, channels, q.dtype, q.shape))
    q = q.astype(np.complex128)
    try:
        ptx._finite("q_global", q)
        ptx._hermitian_parts("q_global", q[None], True)
    except ValueError as error:
        raise ValueError("%s: %s" % (source.path, error)) from None
    return v, q


def load_head(b1, *, b1_unit, q_unit, vops=None, phase=None, phase_unit="rad", b0=None, mask=None,
              description=None):
    """One checked Head from files: B1+ maps, B0 and mask on one grid, VOPs.

    b1: the B1+ maps, X x Y x Z x C (channels last), in the unit b1_unit:
        - .nii / .nii.gz: one 4-D volume, complex (NIfTI complex64/128), or
          real magnitudes with their phases in the 4-D volume phase=
          (phase_unit "rad" or "deg"). Positions come from the file's
          affine (sform, else qform; neither set: refused) in its own
          spatial unit (xyzt_units mm, m or micron; unknown: refused).
        - .mat (MATLAB v5/v7 via scipy.io, v7.3 via h5py) or .npz: variables
          b1 (complex) or b1_magnitude and b1_phase, affine (4 x 4, 0-based
          voxel index -> m), and optionally b0 (X x Y x Z, Hz), mask
          (X x Y x Z, 0/1 or logical), vops and q_global.
    b1_unit: one of B1_UNITS: "rad/s" (per unit drive), "T/V", "nT/V",
        "uT/sqrt(W)", "T/A".
    q_unit: one of Q_UNITS: "W/kg/V^2", "W/kg/W" (per watt: the drive in
        sqrt(W)), "W/kg/A^2". It must be per the drive b1_unit is per
        ("rad/s" goes with any).
    vops: a .mat (vops C x C x V, MATLAB's order), .npz (vops V x C x C) file
        holding vops and q_global (C x C); default: the b1 file.
    b0: a NIfTI volume (Hz) on b1's grid; default: the b1 file's b0 if any,
        else 0 Hz.
    mask: a NIfTI volume (0/1) on b1's grid; default: the b1 file's mask if
        any, else every voxel.

    Every value is converted once into sarvik's units (b1 times the unit's
    factor, e.g. GAMMA_1H * 1e-6 for uT/sqrt(W)), nothing else: no
    transposition, conjugation or rescaling beyond it. Refused, with a
    ValueError naming the file, the variable and the expected shape: a b1
    that is not 4-D, real b1 without phase, a phase beyond 2 pi in its
    unit, grids (shape, orientation/voxel size, origin) that differ from
    b1's (e.g. a mask one voxel off), a mask that is not 0/1 (NaN), values
    that are not finite inside the mask, VOPs of another channel count or
    not Hermitian / positive semi-definite (ptx.sar's checks), units not in
    the lists or of different drives.

    Examples
    --------
    >>> from sarvik import ptx_maps
    >>> head = ptx_maps.load_head("b1.nii.gz", b1_unit="uT/sqrt(W)", mask="brain.nii.gz",
    ...                           b0="b0_hz.nii.gz", vops="vops.mat", q_unit="W/kg/W")  # doctest: +SKIP
    >>> m = sarvik.spins(b1x, b1y, tp, head.off_resonance, t1, t2, [0, 0, 1], transmit=head.b1,
    ...                  position=head.positions, gradient=g)                           # doctest: +SKIP
    """
    b1_factor, b1_drive = _unit("b1_unit", b1_unit, B1_UNITS)
    q_factor, q_drive = _unit("q_unit", q_unit, Q_UNITS)
    _unit("phase_unit", phase_unit, PHASE_UNITS)
    if b1_drive is not None and b1_drive != q_drive:
        raise ValueError("b1_unit %r is per %s but q_unit %r is per %s^2: give both per the same drive (converting "
                         "needs the coil's impedances)" % (b1_unit, b1_drive, q_unit, q_drive))
    given = dict(b1=b1, vops=vops, phase=phase, b0=b0, mask=mask)
    paths = {name: None if value is None else os.fspath(value) for name, value in given.items()}
    main = _File(paths["b1"])
    if main.kind == "npy":
        raise ValueError("%s: a .npy file holds one array without its grid: give b1 as .nii, .mat or .npz"
                         % main.path)
    phase_file = _File(paths["phase"]) if paths["phase"] else None
    if phase_file is not None and phase_file.kind != "nifti":
        raise ValueError("%s: phase= must be a NIfTI volume" % phase_file.path)
    volume = _b1_volume(main, phase_file, phase_unit)
    affine = _grid_of(main, "b1")
    grid = volume.shape[:3]
    if phase_file is not None:
        _same_grid("the phase", phase_file.path, phase_file.affine_m, np.shape(phase_file.get("volume"))[:3],
                   main.path, affine, grid)

    def on_grid(name, what):
        """A NIfTI volume given as NAME=, or the b1 file's variable NAME."""
        if paths[name] is not None:
            f = _File(paths[name])
            if f.kind != "nifti":
                raise ValueError("%s: %s= must be a NIfTI volume (or a variable %s of the b1 file)"
                                 % (f.path, name, name))
            shape = np.shape(f.get("volume"))
            if len(shape) == 4 and shape[3] == 1:
                shape = shape[:3]
            if len(shape) != 3:
                raise ValueError("%s: %s must be a 3-D volume (%s), got shape %s" % (f.path, name, what, shape))
            _same_grid(name, f.path, f.affine_m, shape, main.path, affine, grid)
            return f
        if main.kind != "nifti" and main.get(name) is not None:
            shape = np.shape(main.get(name))
            if tuple(shape) != tuple(grid):
                raise ValueError("%s: %s is %s voxels but b1 is %s: the grids must be the same"
                                 % (main.path, name, "x".join(map(str, shape)), "x".join(map(str, grid))))
            return main
        return None

    mask_file = on_grid("mask", "0/1")
    mask_volume = np.ones(grid, dtype=bool) if mask_file is None else \
        _mask_volume(mask_file, grid).reshape(grid)
    if not mask_volume.any():
        raise ValueError("%s: the mask selects no voxel" % (mask_file.path if mask_file else main.path))
    b0_file = on_grid("b0", "Hz")
    if b0_file is None:
        b0_hz = np.zeros(int(mask_volume.sum()))
    else:
        b0_volume = np.asarray(b0_file.get("volume") if b0_file.kind == "nifti" else b0_file.get("b0"))
        if b0_volume.dtype.kind not in "iuf":
            raise ValueError("%s: b0 must be real (Hz), not %s" % (b0_file.path, b0_volume.dtype))
        b0_hz = b0_volume.reshape(grid)[mask_volume].astype(np.float64)
        _finite_in_mask(b0_file.path, "b0", b0_hz, mask_volume)
    values = volume[mask_volume]
    _finite_in_mask(main.path, "b1", values, mask_volume)
    vops_file = _File(paths["vops"]) if paths["vops"] else main
    vop_matrices, q_global = _vops_of(vops_file, volume.shape[3])
    source = dict(files={name: path for name, path in paths.items() if path is not None}, b1_unit=b1_unit,
                  q_unit=q_unit, phase_unit=phase_unit)
    if description is None:
        text = main.get("description") if main.get("description") is not None else vops_file.get("description")
        description = str(np.asarray(text).ravel()[0]) if text is not None and np.size(text) else \
            "measured maps from %s" % os.path.basename(main.path)
    return Head(positions=voxel_positions(affine, np.argwhere(mask_volume)), b1=values * b1_factor,
                b0_hz=b0_hz, mask=mask_volume, affine=affine, vops=ptx.VopSet(vop_matrices * q_factor),
                q_global=q_global * q_factor, drive_unit=b1_drive or q_drive, description=str(description),
                source=source)


def _finite_in_mask(path, name, values, mask):
    bad = ~np.isfinite(values)
    if bad.any():
        k = int(np.flatnonzero(bad.reshape(len(values), -1).any(axis=1))[0])
        voxel = np.argwhere(mask)[k].tolist()
        raise ValueError("%s: %s must be finite inside the mask; at voxel %s it is %s"
                         % (path, name, voxel, values.reshape(len(values), -1)[k].tolist()))


def remake(source):
    """The Head a source dict (Head.source) describes, made again: from its
    files, or from the synthetic library's seed, index and grid."""
    if "library" in source:
        from . import ptx_maps
        return ptx_maps.library_head(**source["library"])
    if "files" in source:
        return load_head(**source["files"], b1_unit=source["b1_unit"], q_unit=source["q_unit"],
                         phase_unit=source.get("phase_unit", "rad"))
    raise ValueError("source must hold 'library' or 'files', got %s" % sorted(source))


# -- writing ------------------------------------------------------------------

_FORMATS = ("nifti", "mat", "mat73", "npz")


def save_head(head, path, *, format=None, b1_unit="rad/s", magnitude_phase=False):
    """Writes a Head as files load_head reads back into the same Head.

    path: a file (.mat, .npz) or, for format="nifti", a folder (made if
    missing) that receives b1.nii.gz (4-D complex, or b1_magnitude.nii.gz
    and b1_phase.nii.gz with magnitude_phase=True), b0.nii.gz (Hz),
    mask.nii.gz (uint8) and vops.npz (vops V x C x C, q_global).
    format: "nifti" (nibabel), "mat" (MATLAB v7, scipy.io), "mat73"
    (MATLAB v7.3: HDF5 via h5py, MATLAB's transposed storage and complex
    {real, imag} compound), "npz"; default from path's extension (.mat:
    v7).
    b1_unit: the unit to write b1 in (B1_UNITS; it must be per the head's
    drive): b1 / factor. Written in "rad/s" (the default) everything reads
    back bit for bit; in another unit b1 comes back within two roundings
    (relative 2^-52).
    Returns the keyword arguments of load_head for the files written
    (b1, vops, b0, mask, b1_unit, q_unit, phase): load_head(**returned).
    """
    factor, drive = _unit("b1_unit", b1_unit, B1_UNITS)
    if drive is not None and head.drive_unit is not None and drive != head.drive_unit:
        raise ValueError("b1_unit %r is per %s but the head's drive is %s" % (b1_unit, drive, head.drive_unit))
    q_unit = {"V": "W/kg/V^2", "sqrt(W)": "W/kg/W", "A": "W/kg/A^2", None: "W/kg/V^2"}[head.drive_unit or drive]
    path = os.fspath(path)
    if format is None:
        format = "nifti" if not os.path.splitext(path)[1] or _kind_or_none(path) == "nifti" else \
            {".mat": "mat", ".npz": "npz"}.get(os.path.splitext(path)[1].lower())
    if format not in _FORMATS:
        raise ValueError("format must be one of %s, not %r" % (", ".join(_FORMATS), format))
    grid = head.mask.shape
    volume = np.zeros(grid + (head.channels,), dtype=np.complex128)
    volume[head.mask] = head.b1 / factor if factor != 1.0 else head.b1
    b0 = np.zeros(grid)
    b0[head.mask] = head.b0_hz
    vops = head.vops.matrices.astype(np.complex128)
    arrays = dict(affine=head.affine, b0=b0, mask=head.mask, q_global=head.q_global)
    out = dict(b1_unit=b1_unit, q_unit=q_unit)
    if format == "nifti":
        nib = _need_module("nibabel", "NIfTI files")
        os.makedirs(path, exist_ok=True)
        affine_mm = head.affine * 1000.0
        affine_mm[3] = (0, 0, 0, 1)
        if not np.array_equal(affine_mm[:3].astype(np.float32).astype(np.float64) / 1000.0, head.affine[:3]):
            raise ValueError("the head's affine in mm is not exact in NIfTI's float32: its file would place the "
                             "voxels elsewhere; write it as .mat or .npz")

        def write(name, data):
            image = nib.Nifti1Image(data, affine_mm)
            image.header.set_xyzt_units("mm")
            target = os.path.join(path, name + ".nii.gz")
            nib.save(image, target)
            return target

        if magnitude_phase:
            out["b1"] = write("b1_magnitude", np.abs(volume))
            out["phase"] = write("b1_phase", np.angle(volume))
        else:
            out["b1"] = write("b1", volume)
        out["b0"] = write("b0", b0)
        out["mask"] = write("mask", head.mask.astype(np.uint8))
        out["vops"] = os.path.join(path, "vops.npz")
        np.savez(out["vops"], vops=vops, q_global=head.q_global, description=np.array(head.description))
        return out
    if magnitude_phase:
        arrays.update(b1_magnitude=np.abs(volume), b1_phase=np.angle(volume))
    else:
        arrays["b1"] = volume
    out["b1"] = path
    if format == "npz":
        np.savez(path, vops=vops, description=np.array(head.description), **arrays)
    elif format == "mat":
        import scipy.io
        scipy.io.savemat(path, dict(arrays, vops=np.transpose(vops, (1, 2, 0)), description=head.description))
    else:
        _save_v73(path, dict(arrays, vops=np.transpose(vops, (1, 2, 0))), head.description)
    return out


def _kind_or_none(path):
    try:
        return _kind(path)
    except ValueError:
        return None


def _save_v73(path, arrays, description):
    """A MATLAB v7.3 file: HDF5 behind MATLAB's 512-byte header, each array
    stored as MATLAB does (dimensions reversed, complex as {real, imag})."""
    h5py = _need_module("h5py", "MATLAB v7.3 files")
    with h5py.File(path, "w", userblock_size=512) as f:
        for name, value in arrays.items():
            value = np.asarray(value)
            if value.dtype == np.bool_:
                f.create_dataset(name, data=value.astype(np.uint8).T).attrs["MATLAB_class"] = np.bytes_("logical")
            elif value.dtype.kind == "c":
                compound = np.empty(value.T.shape, dtype=[("real", "<f8"), ("imag", "<f8")])
                compound["real"], compound["imag"] = value.T.real, value.T.imag
                f.create_dataset(name, data=compound).attrs["MATLAB_class"] = np.bytes_("double")
            else:
                f.create_dataset(name, data=value.astype(np.float64).T).attrs["MATLAB_class"] = np.bytes_("double")
        text = np.array([[ord(c) for c in description]], dtype=np.uint16).T if description else \
            np.zeros((0, 0), dtype=np.uint16)
        d = f.create_dataset("description", data=text)
        d.attrs["MATLAB_class"] = np.bytes_("char")
        d.attrs["MATLAB_int_decode"] = np.int32(2)
    header = ("MATLAB 7.3 MAT-file, Platform: GLNXA64, Created by: sarvik.ptx_files HDF5 schema 1.00 .")
    with open(path, "r+b") as f:
        f.write(header.encode().ljust(116) + b"\0" * 8 + b"\x00\x02" + b"IM")
