"""Reference model of the pulse integrator, written independently of the C++.

Python floats are IEEE-754 doubles and every operator rounds on its own (no
fused multiply-add, no reassociation), so evaluating the scheme in the fixed
grouping below gives the exact bits the C++ core must reproduce.
"""


def rate(s, bx, by, w, r1, r2, dt):
    """Stage increment k = dt * f(S) for state s = (x, y, z)."""
    sx, sy, sz = s
    return (
        ((sy * w - by * sz) - r2 * sx) * dt,
        ((bx * sz - sx * w) - r2 * sy) * dt,
        ((by * sx - sy * bx) + (1.0 - sz) * r1) * dt,
    )


def step(m, bx, by, w, r1, r2, dt):
    """One fourth-order Runge-Kutta-Fehlberg step with the field held constant."""
    k1 = rate(m, bx, by, w, r1, r2, dt)
    s2 = tuple(k1[c] * 0.25 + m[c] for c in range(3))
    k2 = rate(s2, bx, by, w, r1, r2, dt)
    s3 = tuple((9.0 * k2[c] + 3.0 * k1[c]) * 0.03125 + m[c] for c in range(3))
    k3 = rate(s3, bx, by, w, r1, r2, dt)
    s4 = tuple(((1932.0 * k1[c] - 7200.0 * k2[c]) + 7296.0 * k3[c]) / 2197.0 + m[c]
               for c in range(3))
    k4 = rate(s4, bx, by, w, r1, r2, dt)
    s5 = tuple(((((439.0 * k1[c]) / 216.0 + m[c]) - 8.0 * k2[c]) + (3680.0 * k3[c]) / 513.0)
               - (845.0 * k4[c]) / 4104.0 for c in range(3))
    k5 = rate(s5, bx, by, w, r1, r2, dt)
    return tuple(
        ((((1408.0 * k3[c]) / 2565.0 + (25.0 * k1[c]) / 216.0) + (2197.0 * k4[c]) / 4104.0)
         - k5[c] / 5.0) + m[c]
        for c in range(3))


def integrate(n, dt, bx, by, w, r1, r2, m0):
    """Final magnetization after n samples; n <= 0 returns m0 unchanged."""
    m = tuple(m0)
    for i in range(max(n, 0)):
        m = step(m, bx[i], by[i], w, r1, r2, dt)
    return m


def ieee_div(a, b):
    """a / b with IEEE semantics for a zero divisor (Python raises instead)."""
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return float("nan")
    sign = (a < 0.0) != (str(b).startswith("-"))
    return float("-inf") if sign else float("inf")
