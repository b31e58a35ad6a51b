#!/usr/bin/env python3
"""Slice profile of a 90-degree sinc pulse with its slice-select gradient.

A Hann-windowed sinc (time-bandwidth product 4, 3.2 ms) is played under a
gradient that maps position to off-resonance, followed by a rephasing lobe
of 53% of its area (a 90-degree pulse refocuses a little past the half that
the small-tip picture gives). One sarvik.spins call runs 401 positions across
+-1 cm; the plot shows |Mxy|, Mz and the phase of Mxy (in degrees) over
position.

Usage: slice_profile.py [OUTPUT.png]   (default: slice_profile.png in the
working folder)
Runs headless: the plot is written with matplotlib's Agg backend.
"""
import sys
import time

import numpy as np

import sarvik

GAMMA = 2 * np.pi * 42.577e6  # proton gyromagnetic ratio, rad/s/T


def slice_select(thickness=5e-3, duration=3.2e-3, tbw=4.0, samples=320, t1=1.0, t2=0.1, positions=401):
    """Positions (m) and the final magnetization (K, 3) across the slice."""
    dt = duration / samples
    t = (np.arange(samples) + 0.5) * dt - duration / 2
    shape = np.sinc(tbw * t / duration) * (0.5 + 0.5 * np.cos(2 * np.pi * t / duration))
    b1 = shape * (np.pi / 2) / (shape.sum() * dt)       # area pi/2: a 90-degree flip, rad/s
    g = 2 * np.pi * (tbw / duration) / thickness          # bandwidth over thickness, rad/s/m
    rephase = round(0.53 * samples)                       # same amplitude, 53% of the area
    b1x = np.concatenate([b1, np.zeros(rephase)])
    b1y = np.zeros_like(b1x)
    gradient = np.concatenate([np.full(samples, g), np.full(rephase, -g)])[:, None]
    z = np.linspace(-2 * thickness, 2 * thickness, positions)
    m = sarvik.spins(b1x, b1y, dt * len(b1x), 0.0, t1, t2, [0.0, 0.0, 1.0], gradient=gradient,
                     position=z[:, None])
    return z, m


def plot(z, m, out):
    """|Mxy| and Mz over position, and the phase of Mxy in degrees where
    |Mxy| > 0.5, written to `out`; returns the figure."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    mxy = m[:, 0] + 1j * m[:, 1]
    inside = np.abs(mxy) > 0.5
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(7, 6))
    top.plot(1e3 * z, np.abs(mxy), label="|Mxy|")
    top.plot(1e3 * z, m[:, 2], label="Mz")
    top.set_ylabel("fraction of M0")
    top.set_title("90° sinc, TBW 4, 5 mm slice, after rephasing")
    top.legend()
    bottom.plot(1e3 * z[inside], np.degrees(np.angle(mxy[inside])), ".")
    bottom.set_ylim(-180, 180)
    bottom.set_yticks(range(-180, 181, 90))
    bottom.set_xlabel("position (mm)")
    bottom.set_ylabel("phase of Mxy in the slice (degrees)")
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    return fig


def main(argv):
    out = argv[1] if len(argv) > 1 else "slice_profile.png"
    start = time.perf_counter()
    z, m = slice_select()
    elapsed = time.perf_counter() - start
    mxy = m[:, 0] + 1j * m[:, 1]
    inside = np.abs(mxy) > 0.5
    fwhm = z[inside].max() - z[inside].min()
    print("%d positions in %.1f ms; slice FWHM %.2f mm, peak |Mxy| %.4f"
          % (len(z), 1e3 * elapsed, 1e3 * fwhm, np.abs(mxy).max()))
    plot(z, m, out)
    print("wrote", out)


if __name__ == "__main__":
    main(sys.argv)
