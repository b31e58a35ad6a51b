"""The example script runs headless, writes its PNG, and shows the physics it claims."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))

import slice_profile  # noqa: E402


def test_script_writes_a_png_without_a_display(tmp_path):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("MPLBACKEND", None)  # the script selects Agg itself
    png = tmp_path / "profile.png"
    run = subprocess.run([sys.executable, str(EXAMPLES / "slice_profile.py"), str(png)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "slice FWHM" in run.stdout
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 10_000


def test_the_slice_is_excited_rephased_and_sharp():
    z, m = slice_profile.slice_select(thickness=5e-3)
    mxy = m[:, 0] + 1j * m[:, 1]
    centre = np.abs(z) < 1.5e-3
    outside = np.abs(z) > 6e-3
    assert np.abs(mxy[centre]).min() > 0.9            # a 90-degree flip in the slice
    assert np.abs(m[centre, 2]).max() < 0.4
    assert np.angle(mxy[centre]).std() < 0.05          # rephased: flat phase across it
    assert np.abs(mxy[outside]).max() < 0.03           # nothing excited beyond it
    assert np.allclose(m[outside, 2], 1.0, atol=0.01)
    half = z[np.abs(mxy) > 0.5]
    assert 4.5e-3 < half.max() - half.min() < 6e-3     # FWHM near the 5 mm asked for


def test_the_phase_is_plotted_in_degrees(tmp_path):
    z, m = slice_profile.slice_select(thickness=5e-3, positions=101)
    fig = slice_profile.plot(z, m, tmp_path / "profile.png")
    phase_axis = fig.axes[1]
    assert phase_axis.get_ylim() == (-180, 180) and "degrees" in phase_axis.get_ylabel()
    mxy = m[:, 0] + 1j * m[:, 1]
    [line] = phase_axis.get_lines()
    np.testing.assert_array_equal(line.get_ydata(), np.degrees(np.angle(mxy[np.abs(mxy) > 0.5])))


def test_without_an_argument_the_png_goes_to_the_working_folder(tmp_path):
    env = dict(os.environ)
    env.pop("MPLBACKEND", None)
    run = subprocess.run([sys.executable, str(EXAMPLES / "slice_profile.py")], env=env, cwd=tmp_path,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "slice_profile.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
