#!/usr/bin/env bash
# Builds an optimised tree and prints one table of sarvik's performance:
# the core per sample (Google Benchmark), sarvik in Octave against the same
# scheme as an Octave loop and against ode45, a whole profile from one
# sarvik_spins call against a loop of sarvik calls and on 1 and 2 threads,
# the per-call overhead against an empty MEX function, the allocations of a
# 10-million-sample call, and the error against the exact solution as the
# samples grow. Figures only: nothing here passes or fails on time.
# SARVIK_BENCH_BUILD names another build tree (default build/bench).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install_deps.sh" test > /dev/null
build="${SARVIK_BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" > /dev/null
cmake --build "$build" -j "$(nproc)" --target sarvik_integrator_bench sarvik_spins_bench sarvik_spins_vjp_bench sarvik_allocation_count sarvik_octave sarvik_spins_octave sarvik_empty_octave > /dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
echo "Running the core benchmark..." >&2
"$build/integrator/bench/sarvik_integrator_bench" --benchmark_format=json --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true > "$out/core.json"
echo "Running the batch core benchmark..." >&2
"$build/integrator/bench/sarvik_spins_bench" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true > "$out/spins.json"
echo "Running the reverse pass..." >&2
"$build/integrator/bench/sarvik_spins_vjp_bench" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true > "$out/vjp.json"
echo "Running the Python module..." >&2
cmake --build "$build" -j "$(nproc)" --target sarvik_python > /dev/null
PYTHONPATH="$build/python" /usr/bin/python3 "$root/python/bench/bench_spins.py" --keys > "$out/python.txt"
PYTHONPATH="$build/python" /usr/bin/python3 "$root/python/bench/bench_vjp.py" --keys >> "$out/python.txt"
PYTHONPATH="$build/python" /usr/bin/python3 "$root/python/bench/bench_kept_forward.py" --keys >> "$out/python.txt"
echo "Counting allocations..." >&2
"$build/matlab/gateway/tests/sarvik_allocation_count" > "$out/alloc.txt"
echo "Running the Octave comparisons (ode45 takes a minute)..." >&2
octave-cli --no-gui --norc --quiet --no-window-system --eval \
  "addpath('$build/octave'); addpath('$build/bench/octave'); addpath('$root/bench/octave'); bench_octave(); bench_spins()" \
  > "$out/octave.txt" 2> /dev/null

python3 - "$out" <<'PY'
import json, platform, subprocess, sys
out = sys.argv[1]
core = {b["run_name"]: b for b in json.load(open(out + "/core.json"))["benchmarks"]
        if b.get("aggregate_name") == "median"}
spins = {b["run_name"]: b for b in json.load(open(out + "/spins.json"))["benchmarks"]
         if b.get("aggregate_name") == "median"}
python = dict(line.split() for line in open(out + "/python.txt") if len(line.split()) == 2)
vjp = {b["run_name"]: b for b in json.load(open(out + "/vjp.json"))["benchmarks"]
       if b.get("aggregate_name") == "median"}
octave = dict(line.split() for line in open(out + "/octave.txt") if len(line.split()) == 2)
f = lambda k: float(octave[k])
alloc = open(out + "/alloc.txt").read().splitlines()
# The model name alone may not tell a host class apart (a virtual machine
# may say only "AMD EPYC"): the family and model numbers follow it.
def cpuinfo(key):
    return next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.split(":", 1)[0].strip() == key), None)
cpu = cpuinfo("model name") or platform.machine()
if cpuinfo("cpu family") is not None:
    cpu += " (family %s, model %s)" % (cpuinfo("cpu family"), cpuinfo("model"))
rows = []
for n in ("1000", "1000000"):
    b = core["BM_IntegratePulse/" + n]
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    ns = b["real_time"] * scale / int(n)
    rows.append(("core, n = %s" % n, "%.1f ns/sample, %.1f M samples/s" % (ns, 1e3 / ns)))
# The single-spin step at each level this machine runs, side by side: the
# scalar step (portable) against x, y and z side by side (the others). The
# rows come narrowest first, each labelled with its level's name.
at = [(b["label"], b["ns_per_sample"] * 1e9) for k, b in core.items() if k.startswith("BM_IntegratePulseAtLevel/") and "ns_per_sample" in b]
scalar = dict(at)["portable"]
for label, ns in at:
    rows.append(("core, n = 100000, %s step" % ("scalar" if label == "portable" else label),
                 "%.1f ns/sample%s" % (ns, "" if label == "portable" else ", %.2fx the scalar step" % (ns / scalar))))
# Batch core: each level's division limit is 24 divisions per step over its
# lanes, at the division throughput measured on this machine for that
# level's vector width (some dividers take the widest vectors in two slots).
division = {int(k.split("/")[1]): b["ns_per_division"] * 1e9  # counters are in seconds
            for k, b in spins.items() if k.startswith("BM_DivisionThroughput/") and "ns_per_division" in b}
for bits in sorted(division):
    rows.append(("division throughput, %d-bit (measured)" % bits, "%.2f ns per division instruction" % division[bits]))
loop = spins["BM_SingleSpinLoop/401/real_time"]["ns_per_spin_sample"] * 1e9
rows.append(("single-spin calls, 401 x 500", "%.1f ns/spin-sample" % loop))
# Each row names its level and its lanes (doubles of 64 bits each).
for name in sorted(k for k in spins if k.startswith("BM_Spins/")):
    threads, count = name.split("/")[2:4]
    label, width = spins[name]["label"], int(spins[name]["lanes"])
    bits = 64 * width
    ns = spins[name]["ns_per_spin_sample"] * 1e9
    limit = 24 * division[bits] / width
    rows.append(("batch %s, %s thread%s, K = %s" % (label, threads, "" if threads == "1" else "s", count),
                 "%.2f ns/spin-sample, %.1fx the single-spin loop, %.0f%% of the division limit %.2f ns (per thread)"
                 % (ns, loop / ns, 100 * limit / (ns * int(threads)), limit)))
rows += [
    ("Python: sarvik.spins, 401 x 500, %s" % python["python_spins_level"],
     "%.2f ns/spin-sample on 1 thread, %.2f on 2" % (float(python["python_spins_t1_ns"]), float(python["python_spins_t2_ns"]))),
    ("Python: same scheme in NumPy", "%.0f ns/spin-sample, %.0fx slower, bits identical: %s"
     % (float(python["python_numpy_ns"]), float(python["python_numpy_ratio"]),
        "yes" if python["python_identical"] in ("1", "True", "yes") else "NO")),
]
# The reverse pass against the forward call it differentiates, side by side
# in one run: value and every gradient, and value and the pulse's gradients
# only (B1X, B1Y, Gradient), as a pulse design asks.
def per(name, threads, samples, spins):
    return vjp["%s/threads:%d/samples:%d/spins:%d/real_time" % (name, threads, samples, spins)]["ns_per_spin_sample"] * 1e9
fwd1, fwd2 = per("BM_Forward", 1, 1000, 4096), per("BM_Forward", 2, 1000, 4096)
rows.append(("gradient: forward, 4096 x 1000, 1-D gradient", "%.2f ns/spin-sample on 1 thread, %.2f on 2" % (fwd1, fwd2)))
for name, label in (("BM_ValueAndGradient", "value and every gradient"),
                    ("BM_ValueAndPulseGradient", "value and the pulse's gradients")):
    one, two = per(name, 1, 1000, 4096), per(name, 2, 1000, 4096)
    rows.append(("gradient: %s, same" % label, "%.2f ns/spin-sample on 1 thread = %.2fx the forward; 2 threads %.2f = %.2fx faster"
                 % (one, one / fwd1, two, one / two)))
long_fwd = per("BM_Forward", 1, 100000, 256)
for name, label in (("BM_ValueAndGradient", "every gradient"), ("BM_ValueAndPulseGradient", "pulse's gradients")):
    long_rev = per(name, 1, 100000, 256)
    rows.append(("gradient: long pulse 256 x 10^5, %s" % label, "%.2f ns/spin-sample (forward %.2f) = %.2fx the forward, 1 thread"
                 % (long_rev, long_fwd, long_rev / long_fwd)))
for n in ("10000", "1000000"):
    b = vjp["BM_ReverseMemory/%s/iterations:1" % n]
    rows.append(("gradient: memory, N = %s" % n, "%.1f MB working per thread, %.1f MB of sums (all threads), peak grew %.1f MB"
                 % (b["working_MB_per_thread"], b["sums_MB"], b["peak_growth_MB"])))
if "torch_ratio" in python:
    rows.append(("Python: spins_vjp vs torch autograd (float64), %s x %s" % (python["torch_spins"], python["torch_samples"]),
                 "%.1f vs %.0f ns/spin-sample (1 thread) = %.0fx faster; gradients differ by %.0e"
                 % (float(python["torch_sarvik_ns"]), float(python["torch_ns"]), float(python["torch_ratio"]),
                    float(python["torch_max_relative_difference"]))))
rows.append(("Python: kept forward, 4096 x 1000, %s" % python["kept_level"],
             "f.vjp %.2fx the forward (spins_vjp %.2fx); keeping %.2fx; 512 x %s: f.vjp %.2fx, spins_vjp %.2fx"
             % (float(python["kept_vjp_ratio"]), float(python["kept_fused_ratio"]), float(python["kept_keep_ratio"]),
                python["kept_long_samples"], float(python["kept_long_vjp_ratio"]),
                float(python["kept_long_fused_ratio"]))))
if "kept_torch_speedup" in python:
    rows.append(("Python: torch gradient through the kept pass", "%.2fx today's (forward, then the fused pass)"
                 % float(python["kept_torch_speedup"])))
rows.append(("Python: kept value, N = 1000 / 20000", "%.0f / %.0f kB; peak with one vjp %s / %s kB, spins_vjp %s / %s kB"
             % (float(python["kept_n1000_value_bytes"]) / 1e3, float(python["kept_n20000_value_bytes"]) / 1e3,
                python["kept_n1000_peak_kb"], python["kept_n20000_peak_kb"], python["kept_n1000_fused_peak_kb"],
                python["kept_n20000_fused_peak_kb"])))
rows += [
    ("Octave: sarvik, 500-sample sinc", "%.1f us/call" % f("sarvik_us")),
    ("Octave: same scheme as a loop", "%.0f us/call, %.0fx slower, bits identical: %s"
     % (f("loop_us"), f("loop_ratio"), "yes" if f("loop_identical") == 1 else "NO")),
    ("Octave: ode45, tol %.0e" % f("ode45_tolerance"), "%.0f us/call, %.0fx slower" % (f("ode45_us"), f("ode45_ratio"))),
    ("  error vs exact: sarvik / ode45", "%.2e / %.2e" % (f("sarvik_error"), f("ode45_error"))),
    ("Octave: sarvik_spins, %.0f offsets x %.0f, 1 thread" % (f("spins_count"), f("spins_samples")),
     "%.0f us/call; loop of sarvik calls %.0f us = %.1fx slower, bits identical: %s"
     % (f("spins_t1_us"), f("spins_loop_us"), f("spins_ratio"), "yes" if f("spins_identical") == 1 else "NO")),
    ("Octave: sarvik_spins, 1 / 2 threads", "%.0f / %.0f us = %.2fx"
     % (f("spins_t1_us"), f("spins_t2_us"), f("spins_thread_speedup"))),
    ("call overhead: sarvik N=1 / empty MEX", "%.2f / %.2f us = %.2fx (module's share %.2f us)"
     % (f("call_n1_us"), f("call_empty_us"), f("call_ratio"), f("call_n1_us") - f("call_empty_us"))),
    ("allocations, N = 1e7 call", alloc[0].split(": ", 1)[1]),
]
acc = sorted((int(k.split("_")[1]), float(v)) for k, v in octave.items() if k.startswith("accuracy_"))
prev = None
for n, e in acc:
    rows.append(("error vs exact, N = %d" % n, "%.3e%s" % (e, "" if prev is None else "  (%.1fx smaller)" % (prev / e))))
    prev = e
width = max(len(r[0]) for r in rows)
print("sarvik benchmarks on %s, %d cores" % (cpu, __import__("os").cpu_count()))
print("-" * (width + 50))
for name, value in rows:
    print(name.ljust(width), " ", value)
PY
