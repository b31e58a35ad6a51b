#!/usr/bin/env python3
"""A universal 90-degree kT-points pulse: designed once over a library of heads, played on heads it never saw.

Eight channels drive SYNTHETIC 7 T heads (computed, not measured): by
default those of sarvik.ptx_maps' seeded library (library_head: size,
position and rotation in the coil, tissue and B0 drawn per head), with the
B0 a scanner's second-order shim leaves (universal.shim_residual); with
--family simple, sarvik.universal's SyntheticSource family (size, shape,
tissue and a shimmed B0 from a seed, centred and upright). One pulse of
kT-points on the rasters of sarvik.pulseq's DEFAULT_SYSTEM (design_ptx.py's
scanner_layout: 5 us samples, each sub-pulse of 0.2 ms in its RF block
with the dead time and ring-down, triangular blips within the scanner's
gradient and slew limits) is designed over the training heads: the mean
over the heads of 300 NRMSE^2, or with --objective worst the largest of
them, NRMSE = sqrt(mean((flip - 90 deg)^2)) / 90 deg over each head's
spins, by SLSQP from the CP mode, subject on every training head to
head-average SAR <= 3.2 W/kg and every 10 g VOP's SAR <= 10 W/kg (TR
300 ms, aimed at --sar-margin below each: room for the heads not designed
on), each channel's peak <= 10 A (1% below), the blips' areas within
+-30 rad/m per axis. Then the pulse is played on the held-out heads, and
each held-out head also gets a tailored design of its own (the same design
over that head alone, started from the universal pulse) for comparison.

The heads' maps are made and kept on Dask workers, each head on one, and
each evaluation sends them only the pulse's parameters (sarvik.universal):
by default a LocalCluster of --workers processes; --workers 0 designs in
this process; --scheduler ADDRESS uses a running cluster (dask-scheduler
and dask-worker processes, see docs/universal.md). The pulse is the same
bits in every case.

Usage: design_universal.py [OUTPUT.png] [--grid-mm G] [--family library|simple]
                           [--train N] [--held-out M] [--subpulses J] [--iterations I]
                           [--objective mean|worst] [--sar-margin F]
                           [--workers W | --scheduler ADDRESS]
  OUTPUT.png       the plot, or a folder to write design_universal.png into (default:
                   design_universal.png in the working folder); its folder must exist
  --grid-mm G      the heads' grid spacing, at most 30 mm; default 10 mm (about 3000
                   spins a head)
  --family         library (default: heads 0 to N - 1 of seed 0 train, N to N + M - 1
                   are held out) or simple (seeds 0, 1, ... train; 1000, 1001, ... held out)
  --train N        training heads, default 8;  --held-out M  held-out heads, default 8
  --sar-margin F   how far below each SAR limit the training heads are held, default 0.1
  --subpulses J    kT-points, default 7
  --iterations I   SLSQP's iteration limit, universal and each tailored design, default 300
  --objective      mean (default) or worst
  --workers W      Dask worker processes on this machine, default 4 (0: no cluster)
  --scheduler A    the address of a running Dask scheduler (tcp://host:8786) instead
Prints each training head's NRMSE, each held-out head's universal and tailored
NRMSE, every limit against the worst head, the time and evaluations, and last
`universal flip NRMSE worst held-out A (tailored mean B)`. Runs headless
(matplotlib's Agg backend). Run with the Python the module is installed in
(e.g. build/test-python/bin/python3 with PYTHONPATH=build/<name>/python).
"""
import argparse
import contextlib
import os
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import design_ptx  # noqa: E402  (the scanner's layout and the command line's number checks)

from sarvik import universal  # noqa: E402

TRAIN_SEED, HELD_OUT_SEED = 0, 1000   # the simple family's seeds
LIBRARY_SEED = 0                      # the library's: training heads 0 to N - 1, held-out N to N + M - 1
# No spin of a library head lies farther from the coil's centre: its largest semi-axis (0.11 m
# times 1.08 and 1.05) plus its shift (10, 10 and 20 mm at most), whatever its rotation.
LIBRARY_REACH = 0.15


def sources(args):
    """The training and held-out heads, and how far from the centre their spins may lie (m)."""
    if args.family == "library":
        train = universal.library_sources(args.train, LIBRARY_SEED, args.grid_mm)
        held_out = universal.library_sources(args.held_out, LIBRARY_SEED, args.grid_mm, start=args.train)
        return train, held_out, LIBRARY_REACH
    train = universal.synthetic_sources(args.train, TRAIN_SEED, args.grid_mm)
    held_out = universal.synthetic_sources(args.held_out, HELD_OUT_SEED, args.grid_mm)
    return train, held_out, max(s.extent() for s in train + held_out)


def run(args):
    """The universal design, its evaluation on every head, and the tailored designs."""
    train, held_out, reach = sources(args)
    scanner = design_ptx.Limits()
    layout = design_ptx.scanner_layout(8, np.array([[0.0, 0.0, reach]]), scanner, subpulses=args.subpulses)
    limits = universal.Limits(tr=scanner.tr, global_sar=scanner.global_sar, local_sar=scanner.local_sar,
                              peak=scanner.peak, blip_area=scanner.blip_area, margin=args.sar_margin)
    with contextlib.ExitStack() as stack:
        client, where = None, "this process"
        if args.scheduler or args.workers:
            import distributed

            if args.scheduler:
                client = stack.enter_context(distributed.Client(args.scheduler, timeout=30))
                where = "the cluster at %s (%d workers)" % (args.scheduler, len(client.scheduler_info()["workers"]))
            else:
                cluster = stack.enter_context(distributed.LocalCluster(
                    n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=":0"))
                client = stack.enter_context(distributed.Client(cluster))
                where = "a LocalCluster of %d worker processes" % args.workers
        threads = 1 if client else None
        began = time.perf_counter()
        d = universal.design(train, layout, objective=args.objective, limits=limits, client=client,
                             max_iterations=args.iterations, threads=threads)
        design_seconds = time.perf_counter() - began
        on_train = universal.evaluate(train, layout, d.x, limits=limits, client=client, threads=threads)
        on_held_out = universal.evaluate(held_out, layout, d.x, limits=limits, client=client, threads=threads)
        began = time.perf_counter()
        # Each tailored design starts from the universal pulse (SLSQP from the CP mode may stop in a
        # worse optimum than the universal pulse is on that head).
        options = dict(limits=limits, max_iterations=args.iterations, threads=1, x0=d.x)
        if client:
            tailored = client.gather([client.submit(universal.design, [s], layout, pure=False, **options)
                                      for s in held_out])
        else:
            tailored = [universal.design([s], layout, **options) for s in held_out]
        tailored_seconds = time.perf_counter() - began
    return dict(layout=layout, limits=limits, design=d, train=on_train, held_out=on_held_out,
                tailored=[t.nrmse[0] for t in tailored], where=where, design_seconds=design_seconds,
                tailored_seconds=tailored_seconds, train_sources=train, held_out_sources=held_out)


def within_limits(e, limits):
    """Whether every head of the evaluation e meets every SAR limit, and the peaks theirs."""
    return (max(e.global_sar) <= limits.global_sar and max(s.max() for s in e.local_sar) <= limits.local_sar
            and e.peaks.max() <= limits.peak)


def report(r):
    layout, lim, d = r["layout"], r["limits"], r["design"]
    lines = ["synthetic 7 T heads (not measured), %s: %d training, %d held-out, %g mm grid, %d channels"
             % ("ptx_maps' library of seed %d, B0 after a second-order shim" % LIBRARY_SEED
                if isinstance(r["train_sources"][0], universal.LibrarySource) else "sarvik.universal's simple family",
                len(r["train_sources"]), len(r["held_out_sources"]), r["train_sources"][0].grid_mm, layout.channels),
             "kT-points: %d sub-pulses of %.2f ms, %d blips of %.3f ms, %.2f ms in all; %d parameters; objective: %s "
             "flip NRMSE over the training heads; heads on %s"
             % (layout.subpulses, layout.rf_samples * layout.dt * 1e3, len(layout.blips),
                layout.blip_samples * layout.dt * 1e3, layout.duration * 1e3, layout.size, d.objective, r["where"])]
    for label, e, extra in [("training", r["train"], None), ("held-out", r["held_out"], r["tailored"])]:
        for i, name in enumerate(e.names):
            line = ("%s head %d (%s): %d spins, flip NRMSE %.4f, head SAR %.2f W/kg, worst VOP %.2f W/kg"
                    % (label, i, name, len(e.flips[i]), e.nrmse[i], e.global_sar[i], e.local_sar[i].max()))
            if extra is not None:
                line += "; tailored design %.4f" % extra[i]
            lines.append(line)
    heads = [r["train"], r["held_out"]]
    worst_global = max(max(e.global_sar) for e in heads)
    worst_local = max(max(s.max() for s in e.local_sar) for e in heads)
    _, areas = layout.unpack(d.x)
    met = all(within_limits(e, lim) for e in heads) and np.abs(areas).max() <= lim.blip_area * (1 + 1e-9)
    lines += ["limits on every head (TR %.0f ms): head SAR %.1f W/kg (worst head %.3f), local 10 g SAR %.1f W/kg "
              "(worst VOP of any head %.3f), peak %.1f A per channel (%.3f), blip area %.1f rad/m (%.3f): %s"
              % (1e3 * lim.tr, lim.global_sar, worst_global, lim.local_sar, worst_local, lim.peak,
                 float(r["held_out"].peaks.max()),
                 lim.blip_area, np.abs(areas).max(), "all met" if met else "NOT ALL MET"),
              "SLSQP: %d iterations (%s); %d evaluations over the %d training heads (%d with gradients) in %.1f s, "
              "%.0f ms per evaluation; %d tailored designs in %.1f s"
              % (d.iterations, d.message, d.evaluations, len(r["train_sources"]), d.gradient_evaluations,
                 r["design_seconds"], 1e3 * r["design_seconds"] / max(1, d.evaluations), len(r["tailored"]),
                 r["tailored_seconds"])]
    return lines, met


def axial_image(positions, values, grid_mm):
    """The z = 0 plane of values at positions on a grid of grid_mm through the origin."""
    index = np.round(positions / (grid_mm * 1e-3)).astype(int)
    plane = index[:, 2] == 0
    low, high = index[:, :2].min(axis=0), index[:, :2].max(axis=0)
    image = np.full(tuple(high - low + 1), np.nan)
    image[tuple((index[plane, :2] - low).T)] = values[plane]
    extent = [(low[0] - 0.5) * grid_mm, (high[0] + 0.5) * grid_mm, (low[1] - 0.5) * grid_mm,
              (high[1] + 0.5) * grid_mm]
    return image.T, extent


def plot(r, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    e, lim, sources = r["held_out"], r["limits"], r["held_out_sources"]
    count = len(e.names)
    columns = min(count, 4)
    rows = (count + columns - 1) // columns
    fig = plt.figure(figsize=(4 * columns + 1, 3.6 * rows + 4.2))
    grid = fig.add_gridspec(rows + 1, columns + 1, width_ratios=[1] * columns + [0.05],
                            height_ratios=[1] * rows + [1.1], hspace=0.45, wspace=0.3)
    for i in range(count):
        ax = fig.add_subplot(grid[i // columns, i % columns])
        image, extent = axial_image(e.positions[i], np.degrees(e.flips[i]), sources[i].grid_mm)
        shown = ax.imshow(image, origin="lower", extent=extent, vmin=30, vmax=150, cmap="RdBu_r")
        ax.set_title("held-out %s\nuniversal %.3f, tailored %.3f" % (e.names[i], e.nrmse[i], r["tailored"][i]),
                     fontsize=9)
        ax.set_xlabel("x (mm)", fontsize=8)
        ax.set_ylabel("y (mm)", fontsize=8)
    fig.colorbar(shown, cax=fig.add_subplot(grid[0, columns]), label="flip angle (deg), axial z = 0")
    half = max(1, columns // 2)
    ax = fig.add_subplot(grid[rows, :half])
    at = np.arange(count)
    ax.bar(at - 0.2, e.nrmse, 0.4, label="universal")
    ax.bar(at + 0.2, r["tailored"], 0.4, label="tailored")
    ax.set_xticks(at)
    ax.set_xticklabels([str(getattr(s, "index", s.seed)) for s in sources], fontsize=8)
    ax.set_xlabel("held-out head")
    ax.set_ylabel("flip NRMSE")
    ax.set_title("flip NRMSE on the held-out heads", fontsize=10)
    ax.legend(fontsize=8)
    ax = fig.add_subplot(grid[rows, half:columns])
    for k, (name, h) in enumerate([("training", r["train"]), ("held-out", e)]):
        shift = 0.15 * (k - 0.5)
        ax.scatter(np.full(len(h.names), shift), 100 * np.array(h.global_sar) / lim.global_sar, s=14,
                   color="C%d" % k, label=name + " heads")
        ax.scatter(np.full(len(h.names), 1 + shift), [100 * s.max() / lim.local_sar for s in h.local_sar], s=14,
                   color="C%d" % k)
    ax.bar([2], [100 * e.peaks.max() / lim.peak], 0.4, color="C2")
    ax.axhline(100, color="k", linestyle="--", linewidth=1)
    ax.set_xticks([0, 1, 2])
    ax.set_xticklabels(["head SAR\n(%.1f W/kg)" % lim.global_sar, "local 10 g SAR\n(%.0f W/kg)" % lim.local_sar,
                        "peak\n(%.0f A)" % lim.peak])
    ax.set_ylim(0, 120)
    ax.set_ylabel("% of the limit, each head")
    ax.set_title("SAR (TR %.0f ms) and peak against their limits" % (1e3 * lim.tr), fontsize=10)
    ax.legend(fontsize=8, loc="lower center")
    fig.suptitle("universal 90° kT-points pulse, 8 channels, synthetic 7 T heads\nworst held-out flip NRMSE %.3f, "
                 "tailored mean %.3f" % (max(e.nrmse), np.mean(r["tailored"])), fontsize=12)
    fig.savefig(out, dpi=90)
    plt.close(fig)


def output_path(parser, given):
    """Where the plot goes: GIVEN, or design_universal.png inside GIVEN when it is a folder. Its
    folder must exist and be writable now, not after the design."""
    path = Path(given)
    if path.is_dir():
        path = path / "design_universal.png"
    folder = path.parent
    if not folder.is_dir():
        parser.error("argument output: the folder %s does not exist (make it first)" % folder)
    if not os.access(folder, os.W_OK):
        parser.error("argument output: the folder %s is not writable" % folder)
    return str(path)


def grid_mm(text):
    value = design_ptx.positive_mm(text)
    if value > 30:
        # Coarser, a head keeps fewer spins than a tailored design has parameters (see design_ptx.py).
        raise argparse.ArgumentTypeError("must be at most 30 mm, not %r" % text)
    return value


def fraction(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("must be a number in [0, 1), not %r" % text) from None
    if not 0 <= value < 1:
        raise argparse.ArgumentTypeError("must be a number in [0, 1), not %r" % text)
    return value


def whole(least):
    def check(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("must be a whole number >= %d, not %r" % (least, text)) from None
        if value < least:
            raise argparse.ArgumentTypeError("must be a whole number >= %d, not %r" % (least, text))
        return value
    return check


def parse(argv):
    parser = argparse.ArgumentParser(prog=argv[0] if argv else "design_universal.py",
                                     description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="design_universal.png",
                        help="the plot, or a folder to write design_universal.png into")
    parser.add_argument("--grid-mm", type=grid_mm, default=10.0,
                        help="the heads' grid spacing, at most 30 mm (default 10 mm)")
    parser.add_argument("--family", choices=("library", "simple"), default="library",
                        help="the heads: ptx_maps' library (default) or sarvik.universal's simple family")
    parser.add_argument("--train", type=whole(1), default=8, help="training heads (default 8)")
    parser.add_argument("--held-out", type=whole(1), default=8, help="held-out heads (default 8)")
    parser.add_argument("--subpulses", type=whole(1), default=7, help="kT-points (default 7)")
    parser.add_argument("--iterations", type=whole(1), default=300, help="SLSQP's iteration limit (default 300)")
    parser.add_argument("--objective", choices=universal.OBJECTIVES, default="mean",
                        help="minimise the mean (default) or the worst of the training heads' losses")
    parser.add_argument("--sar-margin", type=fraction, default=0.1,
                        help="how far below each SAR limit the training heads are held (default 0.1)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=whole(0), default=4,
                       help="Dask worker processes on this machine (default 4; 0: this process alone)")
    where.add_argument("--scheduler", default=None, help="a running Dask scheduler's address instead")
    args = parser.parse_args(argv[1:])
    args.output = output_path(parser, args.output)
    return parser, args


def main(argv):
    parser, args = parse(argv)
    r = run(args)
    lines, met = report(r)
    for line in lines:
        print(line)
    plot(r, args.output)
    print("wrote", args.output)
    print("universal flip NRMSE worst held-out %.4f (tailored mean %.4f)"
          % (max(r["held_out"].nrmse), float(np.mean(r["tailored"]))))
    r["met"] = met
    return r


if __name__ == "__main__":
    main(sys.argv)
