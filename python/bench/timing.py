"""Timing shared by the benchmarks beside it."""
import time


def best_times(functions, rounds=7, target=0.1):
    """Best seconds per call of each function, rounds interleaved so that
    load from elsewhere falls on all alike; each round calls a function as
    often as fills about `target` seconds."""
    counts = []
    for f in functions:
        start = time.perf_counter()
        f()
        counts.append(max(1, int(target / max(time.perf_counter() - start, 1e-6))))
    best = [float("inf")] * len(functions)
    for _ in range(rounds):
        for j, f in enumerate(functions):
            start = time.perf_counter()
            for _ in range(counts[j]):
                f()
            best[j] = min(best[j], (time.perf_counter() - start) / counts[j])
    return best
