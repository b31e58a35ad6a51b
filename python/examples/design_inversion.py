#!/usr/bin/env python3
"""An inversion pulse robust to B1 and off-resonance, designed by gradient descent.

The start is a short hyperbolic-secant pulse (3 ms, peak 800 Hz, sweeping
+-950 Hz): it inverts only where it stays adiabatic, from the nominal field
up and within about +-500 Hz of resonance. The amplitude and phase of its 300
samples are then optimised with scipy's L-BFGS-B (the amplitude kept within
1 kHz, the peak B1 of the hardware) to minimise

    loss = mean over the grid of (Mz + 1)^2

over a grid of B1 scale 0.6 to 1.4 x off-resonance -1 to 1 kHz (357 spins),
with T1 = 1 s and T2 = 100 ms. Each evaluation runs the grid once forward
(sarvik.spins) and once through sarvik.spins_vjp, whose cotangent is
dloss/dM = [0, 0, 2 (Mz + 1) / K] per spin: the loss and its exact gradient
with respect to every pulse sample, which the chain rule takes on to the
amplitudes and phases.

Usage: design_inversion.py [OUTPUT.png]   (default: design_inversion.png in the
working folder)
Runs headless (matplotlib's Agg backend) and prints `cost START -> FINAL` last.
"""
import sys
import time
from dataclasses import dataclass

import numpy as np
from scipy.optimize import minimize

import sarvik

KHZ = 2 * np.pi * 1e3  # the optimiser's unit of B1: 1 kHz in rad/s


def hyperbolic_secant(samples, duration, peak_hz=800.0, beta_half_duration=3.0, mu=3.0):
    """Amplitude (kHz) and phase (rad) of an HS pulse: amplitude sech(beta t), frequency -mu beta tanh(beta t)."""
    t = (np.arange(samples) + 0.5) * (duration / samples) - duration / 2
    beta = beta_half_duration / (duration / 2)
    amplitude = peak_hz / 1e3 / np.cosh(beta * t)
    phase = -mu * np.log(np.cosh(beta * t))  # the integral of the frequency sweep
    return amplitude, phase


def pulse(x):
    """B1x, B1y (rad/s) of the optimiser's vector x = concatenate([amplitude in kHz, phase in rad])."""
    amplitude, phase = np.split(np.asarray(x, dtype=np.float64), 2)
    return KHZ * amplitude * np.cos(phase), KHZ * amplitude * np.sin(phase)


class InversionLoss:
    """Mean (Mz + 1)^2 over a grid of B1 scale x off-resonance, and its gradient.

    Called with the optimiser's vector x (see pulse()), it returns (loss, dloss/dx).
    """

    def __init__(self, scales, offsets_hz, duration, t1, t2, threads=None):
        self.scales = np.asarray(scales, dtype=np.float64)
        self.offsets_hz = np.asarray(offsets_hz, dtype=np.float64)
        self.duration, self.t1, self.t2, self.threads = duration, t1, t2, threads
        scale, offset = np.meshgrid(self.scales, self.offsets_hz, indexing="ij")
        self._scale = scale.ravel()                 # spin k = (i, j): scale i, offset j
        self._offset = 2 * np.pi * offset.ravel()   # rad/s
        self.evaluations = 0

    def final_vectors(self, b1x, b1y):
        """Every spin's final magnetization, (K, 3)."""
        return sarvik.spins(b1x, b1y, self.duration, self._offset, self.t1, self.t2, [0.0, 0.0, 1.0],
                            b1_scale=self._scale, threads=self.threads)

    def mz(self, b1x, b1y):
        """Final Mz over the grid: (len(scales), len(offsets_hz))."""
        return self.final_vectors(b1x, b1y)[:, 2].reshape(len(self.scales), len(self.offsets_hz))

    def cost(self, b1x, b1y):
        return float(np.mean((self.final_vectors(b1x, b1y)[:, 2] + 1.0) ** 2))

    def __call__(self, x):
        self.evaluations += 1
        b1x, b1y = pulse(x)
        residual = self.final_vectors(b1x, b1y)[:, 2] + 1.0
        # dloss/dM spin by spin; x and y of the final vectors do not enter the loss.
        cotangent = np.zeros((len(residual), 3))
        cotangent[:, 2] = 2.0 * residual / len(residual)
        _, grads = sarvik.spins_vjp(b1x, b1y, self.duration, self._offset, self.t1, self.t2, [0.0, 0.0, 1.0],
                                    cotangent, b1_scale=self._scale, threads=self.threads)
        # b1x + i b1y = KHZ a exp(i phi): the chain rule onto amplitude a and phase phi.
        amplitude, phase = np.split(np.asarray(x, dtype=np.float64), 2)
        gx, gy = grads["b1x"], grads["b1y"]
        d_amplitude = KHZ * (gx * np.cos(phase) + gy * np.sin(phase))
        d_phase = KHZ * amplitude * (gy * np.cos(phase) - gx * np.sin(phase))
        return float(np.mean(residual ** 2)), np.concatenate([d_amplitude, d_phase])


@dataclass
class Design:
    loss: InversionLoss
    start: tuple         # (b1x, b1y) of the start pulse, rad/s
    final: tuple         # (b1x, b1y) of the designed pulse, rad/s
    start_cost: float
    final_cost: float
    mz_start: np.ndarray  # (scales, offsets) final Mz of the start pulse
    mz_final: np.ndarray  # the same for the designed pulse
    peak_hz: float        # the bound on |B1| the design kept to
    iterations: int
    seconds: float


def start_point(samples=300, duration=3e-3):
    """The start pulse as the optimiser's vector x."""
    return np.concatenate(hyperbolic_secant(samples, duration))


def make_loss(duration=3e-3, t1=1.0, t2=0.1, threads=None):
    """The loss over the design grid: B1 scale 0.6 to 1.4 by 0.05, offsets -1 to 1 kHz by 100 Hz."""
    return InversionLoss(np.linspace(0.6, 1.4, 17), np.linspace(-1000.0, 1000.0, 21), duration, t1, t2,
                         threads)


def design(samples=300, duration=3e-3, peak_hz=1000.0, max_iterations=1500, threads=None):
    """Optimise the HS start pulse over the grid; returns a Design."""
    loss = make_loss(duration, threads=threads)
    x0 = start_point(samples, duration)
    # Amplitudes from 0 to the peak, phases free.
    bounds = [(0.0, peak_hz / 1e3)] * samples + [(None, None)] * samples
    began = time.perf_counter()
    result = minimize(loss, x0, jac=True, method="L-BFGS-B", bounds=bounds,
                      options={"maxiter": max_iterations, "ftol": 1e-12, "gtol": 1e-10})
    seconds = time.perf_counter() - began
    start, final = pulse(x0), pulse(result.x)
    return Design(loss=loss, start=start, final=final, start_cost=loss.cost(*start), final_cost=loss.cost(*final),
                  mz_start=loss.mz(*start), mz_final=loss.mz(*final), peak_hz=peak_hz, iterations=result.nit,
                  seconds=seconds)


def plot(d, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(10, 7))
    grid = fig.add_gridspec(2, 2, height_ratios=[3, 2], hspace=0.45)
    extent = [d.loss.offsets_hz[0], d.loss.offsets_hz[-1], d.loss.scales[0], d.loss.scales[-1]]
    for column, (mz, title, cost) in enumerate([(d.mz_start, "start: HS pulse", d.start_cost),
                                                (d.mz_final, "designed", d.final_cost)]):
        ax = fig.add_subplot(grid[0, column])
        image = ax.imshow(mz, origin="lower", aspect="auto", extent=extent, vmin=-1, vmax=1, cmap="RdBu_r")
        ax.contour(d.loss.offsets_hz, d.loss.scales, mz, levels=[-0.9], colors="k", linewidths=1)
        ax.set_title("%s, cost %.4g" % (title, cost))
        ax.set_xlabel("off-resonance (Hz)")
        ax.set_ylabel("B1 scale")
    fig.colorbar(image, ax=fig.axes, label="final Mz (contour at -0.9)")
    ax = fig.add_subplot(grid[1, :])
    n = len(d.final[0])
    t = (np.arange(n) + 0.5) * (d.loss.duration / n) * 1e3
    for (b1x, b1y), style, name in [(d.start, ":", "start"), (d.final, "-", "designed")]:
        ax.plot(t, b1x / (2 * np.pi), "C0" + style, label="%s B1x" % name)
        ax.plot(t, b1y / (2 * np.pi), "C1" + style, label="%s B1y" % name)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("B1 (Hz)")
    # Above the axes, where it hides no part of the waveforms.
    ax.legend(ncol=4, fontsize="small", loc="lower center", bbox_to_anchor=(0.5, 1.0), frameon=False)
    fig.savefig(out, dpi=100)


def main(argv):
    out = argv[1] if len(argv) > 1 else "design_inversion.png"
    d = design()
    print("grid: %d B1 scales (%.2f to %.2f) x %d offsets (%+.0f to %+.0f Hz), T1 %.3g s, T2 %.3g s"
          % (len(d.loss.scales), d.loss.scales[0], d.loss.scales[-1], len(d.loss.offsets_hz),
             d.loss.offsets_hz[0], d.loss.offsets_hz[-1], d.loss.t1, d.loss.t2))
    for name, mz in [("start", d.mz_start), ("designed", d.mz_final)]:
        print("%-9s Mz < -0.9 on %5.1f%% of the grid, worst Mz %+.3f" % (name, 100 * np.mean(mz < -0.9), mz.max()))
    print("%d iterations, %d evaluations in %.1f s; peak |B1| %.0f Hz (bound %.0f Hz)"
          % (d.iterations, d.loss.evaluations, d.seconds, np.hypot(*d.final).max() / (2 * np.pi), d.peak_hz))
    plot(d, out)
    print("wrote", out)
    print("cost %.4g -> %.4g" % (d.start_cost, d.final_cost))
    return d


if __name__ == "__main__":
    main(sys.argv)
