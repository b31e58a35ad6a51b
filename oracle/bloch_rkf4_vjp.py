"""Reference model of the reverse pass through the pulse integrator.

For a cotangent a on the final vector, the reverse pass walks the samples
backwards through the transposed Jacobian of each step of bloch_rkf4.step,
recomputing the step's stages from the vector it started from. Every
operation is one IEEE double operation in the order written here, which the
C++ reverse pass follows exactly; divisions by the scheme's constants are
multiplications by their rounded reciprocals (the C_ constants below), and
a negation is a subtraction from zero (the lane types have no other).

This is one spin's share; the gradients of inputs shared by several spins
(the pulse, and inputs given once for every spin) are sums of these shares.
"""
from bloch_rkf4 import drifted, ieee_div, sample_time, spin_field, step, z_field

# Coefficients of the step's linear combinations, as the reverse pass uses them.
C_M_K1 = 25.0 / 216.0
C_M_K3 = 1408.0 / 2565.0
C_M_K4 = 2197.0 / 4104.0
C_M_K5 = -0.2
C_S5_K1 = 439.0 / 216.0
C_S5_K2 = -8.0
C_S5_K3 = 3680.0 / 513.0
C_S5_K4 = -845.0 / 4104.0
C_S4_K1 = 1932.0 / 2197.0
C_S4_K2 = -7200.0 / 2197.0
C_S4_K3 = 7296.0 / 2197.0
C_S3_K1 = 0.09375
C_S3_K2 = 0.28125
C_S2_K1 = 0.25


def _inner(s, bx, by, w, r1, r2):
    """The rate before its multiplication by dt (bloch_rkf4.rate's grouping)."""
    sx, sy, sz = s
    return (
        (sy * w - by * sz) - r2 * sx,
        (bx * sz - sx * w) - r2 * sy,
        (by * sx - sy * bx) + (1.0 - sz) * r1,
    )


def _stages(m, bx, by, w, r1, r2, dt):
    """The five stage states and the rates before dt, exactly as the forward step."""
    states, inners, ks = [], [], []

    def push(s):
        u = _inner(s, bx, by, w, r1, r2)
        states.append(s)
        inners.append(u)
        ks.append(tuple(u[c] * dt for c in range(3)))

    push(tuple(m))
    k1 = ks[0]
    push(tuple(k1[c] * 0.25 + m[c] for c in range(3)))
    k2 = ks[1]
    push(tuple((9.0 * k2[c] + 3.0 * k1[c]) * 0.03125 + m[c] for c in range(3)))
    k3 = ks[2]
    push(tuple(((1932.0 * k1[c] - 7200.0 * k2[c]) + 7296.0 * k3[c]) / 2197.0 + m[c] for c in range(3)))
    k4 = ks[3]
    push(tuple(((((439.0 * k1[c]) / 216.0 + m[c]) - 8.0 * k2[c]) + (3680.0 * k3[c]) / 513.0)
               - (845.0 * k4[c]) / 4104.0 for c in range(3)))
    return states, inners


def _rate_vjp(s, u, gk, bx, by, w, r1, r2, dt):
    """Transposed Jacobian of k = dt * f(s): the cotangent of s, and the
    contributions to bx, by, w, r1, r2 and dt, in that order."""
    gdt = (gk[0] * u[0] + gk[1] * u[1]) + gk[2] * u[2]
    gux, guy, guz = gk[0] * dt, gk[1] * dt, gk[2] * dt
    gs = (
        (by * guz - r2 * gux) - w * guy,
        (w * gux - r2 * guy) - bx * guz,
        (bx * guy - by * gux) - r1 * guz,
    )
    sx, sy, sz = s
    tbx = sz * guy - sy * guz
    tby = sx * guz - sz * gux
    tw = sy * gux - sx * guy
    tr1 = (1.0 - sz) * guz
    tr2 = (0.0 - sx * gux) - sy * guy
    return gs, (tbx, tby, tw, tr1, tr2, gdt)


def step_vjp(m, a, bx, by, w, r1, r2, dt):
    """The cotangent of m for a cotangent a of step(m, ...), and the step's
    gradients with respect to (bx, by, w, r1, r2, dt)."""
    states, inners = _stages(m, bx, by, w, r1, r2, dt)
    gm = list(a)
    gk1 = [a[c] * C_M_K1 for c in range(3)]
    gk3 = [a[c] * C_M_K3 for c in range(3)]
    gk4 = [a[c] * C_M_K4 for c in range(3)]
    gk5 = [a[c] * C_M_K5 for c in range(3)]
    field = None

    def through(stage, gk):
        nonlocal field
        gs, t = _rate_vjp(states[stage], inners[stage], gk, bx, by, w, r1, r2, dt)
        field = t if field is None else tuple(field[j] + t[j] for j in range(6))
        return gs

    gs5 = through(4, gk5)
    gk2 = [gs5[c] * C_S5_K2 for c in range(3)]
    for c in range(3):
        gm[c] = gm[c] + gs5[c]
        gk1[c] = gk1[c] + gs5[c] * C_S5_K1
        gk3[c] = gk3[c] + gs5[c] * C_S5_K3
        gk4[c] = gk4[c] + gs5[c] * C_S5_K4
    gs4 = through(3, gk4)
    for c in range(3):
        gm[c] = gm[c] + gs4[c]
        gk1[c] = gk1[c] + gs4[c] * C_S4_K1
        gk2[c] = gk2[c] + gs4[c] * C_S4_K2
        gk3[c] = gk3[c] + gs4[c] * C_S4_K3
    gs3 = through(2, gk3)
    for c in range(3):
        gm[c] = gm[c] + gs3[c]
        gk1[c] = gk1[c] + gs3[c] * C_S3_K1
        gk2[c] = gk2[c] + gs3[c] * C_S3_K2
    gs2 = through(1, gk2)
    for c in range(3):
        gm[c] = gm[c] + gs2[c]
        gk1[c] = gk1[c] + gs2[c] * C_S2_K1
    gs1 = through(0, gk1)
    for c in range(3):
        gm[c] = gm[c] + gs1[c]
    return tuple(gm), field


def spin_vjp(tp, bx, by, w, t1, t2, m0, a, scale=None, gradient=None, position=None, transmit=None,
             offset_rate=None, substeps=1):
    """One spin of the batch contract (bloch_rkf4.integrate_spin) backwards.

    Returns (m, grads): the final vector, and the gradients of
    L = a . m with respect to this spin's inputs: 'b1x', 'b1y' (lists of N:
    this spin's share of the pulse-wide gradients; N rows of C with
    transmit), 'gradient' (N rows of D), 'tp', 'offset', 't1', 't2', 'm0'
    (3), and 'b1_scale', 'position' (D), 'transmit' (C (re, im) pairs: the
    derivatives by the real and by the imaginary part), 'offset_rate' when
    given. With substeps m > 1 the pulse's shares are per step: lists of
    N * m, step s of sample i at i * m + s.

    The drift rate's transpose: with S the sum over the steps, last first,
    of the offset's adjoint times (i + 1/2), its gradient is S * (tp / N),
    and tp's gains (rate * S) / N.
    """
    n = len(bx)
    steps = n * substeps
    dims = len(position) if gradient is not None else 0
    channels = len(transmit) if transmit is not None else 0
    if n <= 0:
        # No step is taken: only the start vector reaches the result.
        return tuple(m0), {"b1x": [], "b1y": [], "gradient": [], "offset": 0.0, "b1_scale": 0.0,
                           "position": [0.0] * dims, "t1": 0.0, "t2": 0.0, "tp": 0.0, "m0": list(a),
                           "transmit": [[0.0, 0.0] for _ in range(channels)], "offset_rate": 0.0}
    dt = ieee_div(tp, float(steps))
    r1 = ieee_div(1.0, t1)
    r2 = ieee_div(1.0, t2)
    fields = []
    for i in range(n):
        sx, sy = spin_field(bx[i], by[i], scale, transmit)
        wi = w if offset_rate is None else drifted(w, offset_rate, sample_time(tp, n, i))
        wz = wi if gradient is None else z_field(wi, gradient[i], position)
        fields.append((sx, sy, wz))
    history = [tuple(m0)]
    for j in range(steps):
        history.append(step(history[-1], *fields[j // substeps], r1, r2, dt))

    g = {
        "b1x": [0.0] * steps, "b1y": [0.0] * steps, "gradient": [[0.0] * dims for _ in range(steps)],
        "offset": 0.0, "b1_scale": 0.0, "position": [0.0] * dims,
        "transmit": [[0.0, 0.0] for _ in range(channels)],
    }
    gr1 = gr2 = gdt = 0.0
    middles = 0.0
    adj = tuple(a)
    for j in range(steps - 1, -1, -1):
        i = j // substeps
        sx, sy, wz = fields[i]
        adj, (tbx, tby, tw, tr1, tr2, tdt) = step_vjp(history[j], adj, sx, sy, wz, r1, r2, dt)
        # Back through the B1 scale to the field the channels formed...
        fx, fy = spin_field(bx[i], by[i], None, transmit)
        gfx = tbx if scale is None else tbx * scale
        gfy = tby if scale is None else tby * scale
        if scale is not None:
            g["b1_scale"] = g["b1_scale"] + (tbx * fx + tby * fy)
        # ...and through the sensitivities to each channel's samples.
        if transmit is None:
            g["b1x"][j], g["b1y"][j] = gfx, gfy
        else:
            g["b1x"][j] = [re * gfx + im * gfy for re, im in transmit]
            g["b1y"][j] = [re * gfy - im * gfx for re, im in transmit]
            for c in range(channels):
                gs = g["transmit"][c]
                gs[0] = gs[0] + (bx[i][c] * gfx + by[i][c] * gfy)
                gs[1] = gs[1] + (bx[i][c] * gfy - by[i][c] * gfx)
        g["offset"] = g["offset"] + tw
        if offset_rate is not None:
            middles = middles + tw * (i + 0.5)
        for d in range(dims):
            g["gradient"][j][d] = tw * position[d]
            g["position"][d] = g["position"][d] + tw * gradient[i][d]
        gr1 = gr1 + tr1
        gr2 = gr2 + tr2
        gdt = gdt + tdt
    # r = 1 / T: dr/dT = -r * r; dt = tp / (N * m).
    g["t1"] = ((0.0 - gr1) * r1) * r1
    g["t2"] = ((0.0 - gr2) * r2) * r2
    g["tp"] = ieee_div(gdt, float(steps))
    if offset_rate is not None:
        g["offset_rate"] = middles * ieee_div(tp, float(n))
        g["tp"] = g["tp"] + ieee_div(offset_rate * middles, float(n))
    g["m0"] = list(adj)
    return history[-1], g
