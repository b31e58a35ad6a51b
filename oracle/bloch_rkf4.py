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


def z_field(w, g_row, p):
    """Off-resonance plus the gradient's field at position p: w + ((g1*p1 + g2*p2) + g3*p3)."""
    if not g_row:
        return w
    total = g_row[0] * p[0]
    for d in range(1, len(g_row)):
        total = total + g_row[d] * p[d]
    return w + total


def transmit_field(s, bx_row, by_row):
    """The field a spin sees from C transmit channels: s is its C complex
    sensitivities as (re, im) pairs, bx_row and by_row the channels' real and
    imaginary samples; (bx, by) = sum over c of s_c * (bx_c + i by_c), in
    this order and grouping."""
    re, im = s[0]
    fx = re * bx_row[0] - im * by_row[0]
    fy = im * bx_row[0] + re * by_row[0]
    for c in range(1, len(s)):
        re, im = s[c]
        fx = fx + (re * bx_row[c] - im * by_row[c])
        fy = fy + (im * bx_row[c] + re * by_row[c])
    return fx, fy


def spin_field(bx_i, by_i, scale, transmit):
    """Sample i's transverse field for one spin: the channels' samples
    through the spin's sensitivities (when transmit is given, bx_i and by_i
    are rows of C), then times the spin's B1 scale (when given)."""
    fx, fy = (bx_i, by_i) if transmit is None else transmit_field(transmit, bx_i, by_i)
    return (fx, fy) if scale is None else (fx * scale, fy * scale)


def sample_time(tp, n, i):
    """The middle of sample i of n from the pulse's start: (i + 1/2) * (tp / n)."""
    return (i + 0.5) * ieee_div(tp, float(n))


def drifted(w, rate, t):
    """The offset during a sample at time t with the drift rate: w + rate * t."""
    return w if rate is None else w + rate * t


def integrate_spin(tp, bx, by, w, t1, t2, m0, scale=None, gradient=None, position=None,
                   time_resolved=False, transmit=None, offset_rate=None, substeps=1):
    """One spin of the batch contract.

    dt = tp / (n * substeps), r1 = 1 / t1, r2 = 1 / t2; sample i's transverse field is
    spin_field(bx[i], by[i], scale, transmit), and its z field the offset,
    drifted by offset_rate to drifted(w, offset_rate, sample_time(tp, n, i)),
    then z_field of that, gradient[i] and position when a gradient (a list of
    n rows of D values) is given; each sample is `substeps` steps with its
    field held. Returns the final vector, or the list of vectors after every
    sample.
    """
    n = len(bx)
    dt = ieee_div(tp, float(n * substeps))
    r1 = ieee_div(1.0, t1)
    r2 = ieee_div(1.0, t2)
    m = tuple(m0)
    history = []
    for i in range(n):
        sx, sy = spin_field(bx[i], by[i], scale, transmit)
        wi = w if offset_rate is None else drifted(w, offset_rate, sample_time(tp, n, i))
        wz = wi if gradient is None else z_field(wi, gradient[i], position)
        for _ in range(substeps):
            m = step(m, sx, sy, wz, r1, r2, dt)
        history.append(m)
    return history if time_resolved else m
