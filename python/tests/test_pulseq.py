"""sarvik.pulseq against pypulseq 1.5.0, the independent peer, and against itself.

Run by build/test-python/bin/python3 (the tests' Python, which has pypulseq
pinned): files pypulseq writes read back as pypulseq's own waveforms;
pypulseq reads sarvik's single-channel files, with the same waveforms and a
passing timing check; sarvik's random single-channel and kT-points files
(C = 1 to 32) round-trip to the file's precision, and so does the
magnetisation they give, within the bound that precision implies.
"""

import hashlib
import re
import warnings
from types import SimpleNamespace

import numpy as np
import pypulseq as pp
import pytest

import sarvik
import sarvik.pulseq as pq

GAMMA = pq.DEFAULT_SYSTEM.gamma
TWO_PI = 2 * np.pi


def peer_system(**extra):
    """pypulseq's description of the same scanner as sarvik's default one."""
    s = pq.DEFAULT_SYSTEM
    return pp.Opts(max_grad=s.max_grad * 1e3, grad_unit="mT/m", max_slew=s.max_slew, slew_unit="T/m/s",
                   rf_dead_time=s.rf_dead_time, rf_ringdown_time=s.rf_ringdown, grad_raster_time=s.grad_raster,
                   rf_raster_time=s.rf_raster, block_duration_raster=s.block_raster, adc_dead_time=10e-6,
                   gamma=s.gamma, B0=s.b0, **extra)


def peer_read(path):
    seq = pp.Sequence(system=peer_system())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        seq.read(str(path), remove_duplicates=False)  # its merging of events rounds them
    return seq


def peer_waveforms(seq, dt):
    """pypulseq's own view of a file on sarvik's grid: its gradient breakpoints
    (Sequence.waveforms) interpolated linearly at the grid's centres, and each
    block's RF from get_block on the RF raster (each sample held for its
    raster, the offsets' phase at the sample's time; a block pulse's points
    linear between them), averaged over each grid sample."""
    total = sum(seq.block_durations.values())
    n = int(round(total / dt))
    t = (np.arange(n) + 0.5) * dt
    gradient = np.zeros((n, 3))
    for axis, wave in enumerate(seq.waveforms()):
        if wave.shape[1]:
            gradient[:, axis] = np.interp(t, wave[0], wave[1], left=0.0, right=0.0)
    raster = seq.rf_raster_time
    per = int(round(dt / raster))
    fine = (np.arange(n * per) + 0.5) * raster  # raster centres: never on a raster's edge
    rf = np.zeros(n * per, complex)
    start = 0.0
    for block_id in seq.block_events:
        block = seq.get_block(block_id)
        if block.rf is not None:
            r = block.rf
            local = fine - start - r.delay
            if np.allclose(r.t, (np.arange(r.t.size) + 0.5) * raster, rtol=0, atol=1e-3 * raster):
                index = np.floor(local / raster).astype(int)
                inside = (local > 0) & (index < r.t.size)
                phase = np.exp(1j * (r.phase_offset + TWO_PI * r.freq_offset * r.t))
                rf[inside] = (r.signal * phase)[index[inside]]
            else:
                inside = (local >= r.t[0]) & (local <= r.t[-1])
                value = np.interp(local[inside], r.t, r.signal.real) + 1j * np.interp(local[inside], r.t, r.signal.imag)
                rf[inside] = value * np.exp(1j * (r.phase_offset + TWO_PI * r.freq_offset * local[inside]))
        start += seq.block_durations[block_id]
    return rf.reshape(n, per).mean(axis=1) * TWO_PI, gradient * TWO_PI


def assert_waveforms_match(path, dt, rf_tolerance, gradient_tolerance, peer=None):
    """sarvik's samples of the file against pypulseq's reading of it (or,
    given, the pypulseq sequence that wrote it)."""
    ours = pq.read(path).waveforms(dt=dt)
    rf, gradient = peer_waveforms(peer_read(path) if peer is None else peer, dt)
    assert ours["b1x"].shape == rf.shape
    np.testing.assert_allclose(ours["b1x"] + 1j * ours["b1y"], rf, rtol=0, atol=rf_tolerance)
    np.testing.assert_allclose(ours["gradient"], gradient, rtol=0, atol=gradient_tolerance)
    return ours


# ---- files pypulseq writes, read by sarvik


@pytest.mark.parametrize("v141", [False, True], ids=["1.5.0", "1.4.1"])
def test_pypulseq_sinc_with_slice_select_trapezoids(tmp_path, v141):
    system = peer_system()
    seq = pp.Sequence(system=system)
    rf, gz, gzr = pp.make_sinc_pulse(flip_angle=np.pi / 2, duration=2e-3, slice_thickness=5e-3, apodization=0.5,
                                     time_bw_product=4, phase_offset=0.3, freq_offset=250.0, system=system,
                                     delay=system.rf_dead_time,
                                     return_gz=True, use="excitation")
    seq.add_block(rf, gz)
    seq.add_block(gzr)
    path = tmp_path / "sinc.seq"
    seq.write(str(path), v141_compat=v141)
    # pypulseq 1.5.0 cannot read its own 1.4.1 files back (a KeyError on a
    # shape id of 0): those are checked against the sequence that wrote them.
    ours = assert_waveforms_match(path, 1e-6, 1e-6 * TWO_PI * np.abs(rf.signal).max(),
                                  1e-6 * TWO_PI * abs(gz.amplitude), peer=seq if v141 else None)
    read = pq.read(path)
    assert read.signed and read.excitations == 1
    assert read.version == ((1, 4, 1) if v141 else (1, 5, 0))
    # The slice-select trapezoid's flat top is its amplitude, and the two
    # lobes' areas add up as pypulseq made them.
    w = ours["gradient"][:, 2]
    np.testing.assert_allclose(w.max(), TWO_PI * gz.amplitude, rtol=1e-9)
    np.testing.assert_allclose(w.sum() * 1e-6, TWO_PI * (gz.area + gzr.area), rtol=1e-6)


def test_pypulseq_arbitrary_rf_and_gradient(tmp_path):
    system = peer_system()
    seq = pp.Sequence(system=system)
    n = 800  # 0.8 ms on the 1 us RF raster
    t = (np.arange(n) + 0.5) * 1e-6
    signal = np.sinc((t - 0.4e-3) / 0.1e-3) * np.exp(1j * 2 * np.pi * 2e3 * t)
    rf = pp.make_arbitrary_rf(signal, flip_angle=np.pi / 3, delay=system.rf_dead_time, system=system)
    m = 100  # 1 ms of gradient raster, rising and falling smoothly
    g = 4e5 * np.sin(np.pi * (np.arange(m) + 0.5) / m) ** 2  # Hz/m
    gx = pp.make_arbitrary_grad("x", g, first=0.0, last=0.0, system=system)
    seq.add_block(rf, gx)
    path = tmp_path / "arbitrary.seq"
    seq.write(str(path))
    assert_waveforms_match(path, 1e-6, 1e-6 * TWO_PI * np.abs(rf.signal).max(), 1e-6 * TWO_PI * g.max())


def test_pypulseq_blocks_with_delays_and_an_adc(tmp_path):
    system = peer_system()
    seq = pp.Sequence(system=system)
    rf = pp.make_block_pulse(flip_angle=np.pi / 4, duration=200e-6, delay=system.rf_dead_time, system=system)
    gx = pp.make_trapezoid("x", area=100.0, duration=400e-6, system=system, delay=50e-6)
    seq.add_block(rf)
    seq.add_block(pp.make_delay(1e-3))
    seq.add_block(gx, pp.make_adc(num_samples=64, dwell=4e-6, delay=10e-6, system=system))
    seq.add_block(rf, pp.make_delay(500e-6))
    # An extended trapezoid: points at its time shape's times, linear between.
    gy = pp.make_extended_trapezoid("y", times=np.array([0, 100e-6, 300e-6, 400e-6]),
                                    amplitudes=np.array([0, 2e4, 1e4, 0]), system=system)
    seq.add_block(gy)
    path = tmp_path / "delays.seq"
    seq.write(str(path))
    ours = assert_waveforms_match(path, 1e-6, 1e-9 * TWO_PI * np.abs(rf.signal).max(), 1e-9 * TWO_PI * 2e4)
    assert np.abs(ours["gradient"][:, 1]).max() > 0.99 * TWO_PI * 2e4
    read = pq.read(path)
    assert "[ADC]" in read.skipped
    assert read.excitations == 2
    assert ours["tp"] == pytest.approx(read.duration)
    assert read.waveforms(excitation=1)["blocks"] == [3, 4]  # the gradient after it belongs to it
    assert read.waveforms(rf_blocks=True)["rf_blocks"] == [0, 3]


# ---- files sarvik writes, read by pypulseq


def slice_pulse(rng, n=1000, dt=2e-6, ramp=105e-6):
    """A random smooth RF under a slice-select gradient whose corners lie on raster centres."""
    t = (np.arange(n) + 0.5) * dt
    on = (t > ramp) & (t < n * dt - ramp)
    coefficients = rng.normal(size=(2, 6))
    base = np.sinc((t - n * dt / 2) / (n * dt / 6))
    b1x = np.where(on, base * (1 + 0.2 * np.polynomial.polynomial.polyval(t / (n * dt), coefficients[0])), 0.0)
    b1y = np.where(on, base * 0.3 * np.polynomial.polynomial.polyval(t / (n * dt), coefficients[1]), 0.0)
    scale = TWO_PI * GAMMA * 8e-6 * rng.uniform(0.3, 1.0) / np.abs(b1x + 1j * b1y).max()
    g = TWO_PI * GAMMA * rng.uniform(2e-3, 15e-3) * np.clip(np.minimum(t, n * dt - t) / ramp, 0, 1)
    gradient = np.zeros((n, 3))
    gradient[:, rng.integers(3)] = g
    return b1x * scale, b1y * scale, gradient


def test_pypulseq_reads_sarviks_single_channel_files(tmp_path):
    rng = np.random.default_rng(5)
    b1x, b1y, gradient = slice_pulse(rng)
    path = tmp_path / "slice.seq"
    md5 = pq.write_pulse(path, b1x, b1y, 2e-6, gradient)
    data = path.read_bytes()
    # pypulseq's convention: the MD5 of the bytes before the newline that precedes [SIGNATURE].
    assert hashlib.md5(data[:data.index(b"\n[SIGNATURE]")]).hexdigest() == md5
    seq = peer_read(path)
    ok, errors = seq.check_timing()
    assert ok, errors
    rf, peer_gradient = peer_waveforms(seq, 2e-6)
    lead = int(round(pq.rf_start_delay() / 2e-6))
    n = b1x.size
    peak = np.abs(b1x + 1j * b1y).max()
    np.testing.assert_allclose(rf[lead:lead + n], b1x + 1j * b1y, rtol=0, atol=6e-8 * peak + 3.2e-7 * peak)
    assert np.all(rf[:lead] == 0) and np.all(rf[lead + n:] == 0)
    np.testing.assert_allclose(peer_gradient[lead:lead + n], gradient, rtol=0, atol=6e-8 * np.abs(gradient).max())
    # And pypulseq's block is what it should be: arbitrary RF at the dead time.
    block = seq.get_block(1)
    assert block.rf.delay == pytest.approx(pq.rf_start_delay())


# ---- round trips


def test_single_channel_round_trips_waveforms_and_magnetisation(tmp_path):
    rng = np.random.default_rng(11)
    for trial in range(4):
        dt = [1e-6, 2e-6, 5e-6, 10e-6][trial]
        n = int(round(2e-3 / dt))
        b1x, b1y, gradient = slice_pulse(rng, n=n, dt=dt, ramp=105e-6 if dt < 10e-6 else 150e-6)
        if trial == 3:
            gradient = None
        path = tmp_path / ("p%d.seq" % trial)
        pq.write_pulse(path, b1x, b1y, dt, gradient)
        w = pq.read(path).waveforms(dt=dt)
        lead = int(round(pq.rf_start_delay() / dt))
        total = w["b1x"].size
        original = np.zeros(total, complex)
        original[lead:lead + n] = b1x + 1j * b1y
        original_gradient = np.zeros((total, 3))
        if gradient is not None:
            original_gradient[lead:lead + n] = gradient
        # The file's precision: shapes compressed to 5e-8 of their peak (or 9
        # significant digits), phase to pi * 1e-7 rad.
        peak = np.abs(original).max()
        g_peak = np.abs(original_gradient).max()
        rf_error = 6e-8 * peak + 3.2e-7 * np.abs(original)
        g_error = 6e-8 * g_peak
        assert np.all(np.abs(w["b1x"] + 1j * w["b1y"] - original) <= rf_error)
        assert np.all(np.abs(w["gradient"] - original_gradient) <= g_error + 1e-12)
        # The magnetisation: each step turns M by the field times dt, so two
        # pulses whose fields differ by dB per sample end at most
        # sum(|dB|) * dt apart (plus the integrator's own 1e-12 or so).
        position = np.zeros((21, 3))
        position[:, :] = np.linspace(-8e-3, 8e-3, 21)[:, None]
        offsets = np.linspace(-300.0, 300.0, 21) * TWO_PI
        args = dict(gradient=w["gradient"], position=position)
        m_file = sarvik.spins(w["b1x"], w["b1y"], w["tp"], offsets, np.inf, np.inf, [0, 0, 1], **args)
        args["gradient"] = original_gradient
        m_orig = sarvik.spins(original.real, original.imag, w["tp"], offsets, np.inf, np.inf, [0, 0, 1], **args)
        bound = (rf_error.sum() + g_error * np.abs(position).sum(axis=1).max() * total) * dt + 1e-10
        assert np.linalg.norm(m_file - m_orig, axis=1).max() <= bound
        assert bound < 1e-4  # the bound says something


def trapezoid_samples(t, amplitude, rise, flat, fall):
    return np.interp(t, [0, rise, rise + flat, rise + flat + fall], [0, amplitude, amplitude, 0], left=0, right=0)


@pytest.mark.parametrize("channels", [1, 2, 5, 8, 16, 32])
def test_kt_points_round_trip_for_every_channel_count(tmp_path, channels):
    rng = np.random.default_rng(channels)
    count, length, dt = int(rng.integers(2, 6)), 20, 5e-6
    limit = TWO_PI * GAMMA * pq.DEFAULT_SYSTEM.max_b1 * 0.9
    amplitudes = (rng.normal(size=(count, channels)) + 1j * rng.normal(size=(count, channels))) * limit / 4
    amplitudes *= np.minimum(1.0, limit / np.abs(amplitudes)).min()
    shape = np.hanning(length + 2)[1:-1] * np.exp(0.3j * np.arange(length))
    areas = rng.uniform(-40, 40, size=(count - 1, 3))
    path = tmp_path / "kt.seq"
    pq.write_kt_points(path, amplitudes, shape, dt, areas)
    seq = pq.read(path)
    assert seq.definitions["RequiredExtensions"] == "RF_SHIMS"
    assert seq.version == (1, 5, 1)
    w = seq.waveforms(dt=dt)
    b1 = w["b1x"] + 1j * w["b1y"]
    b1 = b1.reshape(b1.shape[0], -1)
    assert b1.shape[1] == channels and w["channels"] == channels
    # The timeline built here from the scanner's rules: RF blocks with their
    # dead time and ring-down, then each blip's trapezoids.
    lead = pq.rf_start_delay()
    rf_block = pq.block_duration(lead + length * dt)
    original = np.zeros_like(b1)
    gradient = np.zeros((b1.shape[0], 3))
    t = (np.arange(b1.shape[0]) + 0.5) * dt
    start = 0.0
    for p in range(count):
        row = int(round((start + lead) / dt))
        original[row:row + length] = shape[:, None] * amplitudes[p]
        start += rf_block
        if p < count - 1:
            blip = pq.blip(areas[p])
            for axis, trap in enumerate(blip):
                gradient[:, axis] += trapezoid_samples(t - start, trap["amplitude"], trap["rise"], trap["flat"], trap["fall"])
            start += blip[0]["rise"] + blip[0]["flat"] + blip[0]["fall"]
    assert w["tp"] == pytest.approx(start)
    largest = np.abs(amplitudes).max(axis=1).max() * np.abs(shape).max()
    rf_error = 6e-8 * largest + 3.2e-7 * np.abs(original) + 1e-11 * largest
    assert np.all(np.abs(b1 - original) <= rf_error)
    np.testing.assert_allclose(w["gradient"], gradient, rtol=0, atol=1e-9 * np.abs(gradient).max())
    # The magnetisation under random transmit maps (|S| <= 1): the field
    # differs by at most sum over channels of |dB_c| per sample.
    spins = 16
    transmit = rng.uniform(0.2, 1.0, (spins, channels)) * np.exp(1j * rng.uniform(0, TWO_PI, (spins, channels)))
    position = rng.uniform(-0.05, 0.05, (spins, 3))
    run = dict(gradient=w["gradient"], position=position, transmit=transmit)
    m_file = sarvik.spins(w["b1x"].reshape(-1, channels), w["b1y"].reshape(-1, channels), w["tp"], 0.0, np.inf,
                          np.inf, [0, 0, 1], **run)
    run["gradient"] = gradient
    m_orig = sarvik.spins(np.ascontiguousarray(original.real), np.ascontiguousarray(original.imag), w["tp"], 0.0,
                          np.inf, np.inf, [0, 0, 1], **run)
    g_error = 1e-9 * np.abs(gradient).max() * np.abs(position).sum(axis=1).max()
    bound = (rf_error.sum(axis=1).sum() + g_error * b1.shape[0]) * dt + 1e-10
    assert np.linalg.norm(m_file - m_orig, axis=1).max() <= bound
    assert bound < 1e-4


def without_shims(text):
    """A kT-points file's text as a single-channel one: no RF_SHIMS, no
    extension lists, no signature (for pypulseq 1.5.0, which knows no shims)."""
    lines, out, skipping = text.split("\n"), [], False
    for line in lines:
        if line.startswith("[SIGNATURE]"):
            break
        if line.startswith("[EXTENSIONS]") or line.startswith("extension RF_SHIMS"):
            skipping = True
            continue
        if skipping and (line.startswith("[") or line.startswith("# Sequence Shapes")):
            skipping = False
        if skipping or line.startswith("RequiredExtensions") or line.startswith("revision"):
            if line.startswith("revision"):
                out.append("revision 0")
            continue
        out.append(line)
    body = "\n".join(out)
    start = body.index("[BLOCKS]\n") + len("[BLOCKS]\n")
    end = body.index("\n\n", start)
    blocks = [" ".join(row.split()[:7] + ["0"]) for row in body[start:end].split("\n")]
    return body[:start] + "\n".join(blocks) + body[end:]


def test_pypulseq_times_the_kt_points_blocks(tmp_path):
    # The RF blocks' dead time and ring-down and the blips' slew, checked by
    # pypulseq's own check_timing on the file without its shims; and its
    # gradient waveforms are sarvik's.
    rng = np.random.default_rng(9)
    amplitudes = TWO_PI * 300 * (rng.normal(size=(4, 8)) + 1j * rng.normal(size=(4, 8))) / 4
    path = tmp_path / "kt.seq"
    pq.write_kt_points(path, amplitudes, np.hanning(22)[1:-1], 5e-6, rng.uniform(-60, 60, size=(3, 3)))
    plain = tmp_path / "kt_plain.seq"
    plain.write_text(without_shims(path.read_text()))
    seq = peer_read(plain)
    ok, errors = seq.check_timing()
    assert ok, errors
    _, gradient = peer_waveforms(seq, 5e-6)
    ours = pq.read(path).waveforms(dt=5e-6)
    np.testing.assert_allclose(ours["gradient"], gradient, rtol=0, atol=1e-9 * np.abs(gradient).max())


@pytest.mark.parametrize("shape, dt", [(np.ones(40), 1e-6), (np.ones(10), 5e-6), (np.hanning(22)[1:-1], 5e-6),
                                       (np.r_[0.2, np.ones(6), 0.999995, 0.4], 2e-6)])
def test_rf_centre_is_where_pypulseq_puts_it(tmp_path, shape, dt):
    # pypulseq's calc_rf_center on the shape pypulseq reads from the file (its
    # peak; a plateau's middle) is the centre the file states, for both writers.
    single = tmp_path / "pulse.seq"
    pq.write_pulse(single, TWO_PI * 100 * shape, 0 * shape, dt)
    kt = tmp_path / "kt.seq"
    pq.write_kt_points(kt, TWO_PI * 100 * np.array([[1, 0.5j], [-0.5, 1]]), shape, dt, [[20.0, 0, 0]])
    plain = tmp_path / "kt_plain.seq"
    plain.write_text(without_shims(kt.read_text()))
    for path, blocks in ((single, [1]), (plain, [1, 3])):
        seq = peer_read(path)
        for b in blocks:
            rf = seq.get_block(b).rf
            centre, _ = pp.calc_rf_center(SimpleNamespace(signal=rf.signal, t=rf.t))
            assert rf.center == pytest.approx(centre, abs=1e-12), (path.name, b)


def test_spokes_with_slice_gradients_and_arbitrary_blips_round_trip(tmp_path):
    rng = np.random.default_rng(2)
    count, channels, length, dt = 3, 4, 110, 10e-6  # 1.1 ms sub-pulses
    t = (np.arange(length) + 0.5) * dt
    shape = np.sinc((t - length * dt / 2) / 0.25e-3) * ((t > 150e-6) & (t < length * dt - 150e-6))
    g = TWO_PI * GAMMA * 5e-3 * np.clip(np.minimum(t, length * dt - t) / 150e-6, 0, 1)
    gradients = np.zeros((count, length, 3))
    gradients[:, :, 2] = g * np.array([1, -1, 1])[:, None]  # alternating slice selection
    amplitudes = TWO_PI * 150 * (rng.normal(size=(count, channels)) + 1j * rng.normal(size=(count, channels))) / 3
    blip = np.zeros((6, 3))  # 60 us on the raster: a triangle on x, from and to zero
    blip[:, 0] = TWO_PI * GAMMA * 2e-3 * np.array([1, 3, 5, 5, 3, 1]) / 6
    path = tmp_path / "spokes.seq"
    pq.write_kt_points(path, amplitudes, shape, dt, [blip, blip], gradients=gradients)
    w = pq.read(path).waveforms(dt=dt)
    lead = int(round(pq.rf_start_delay() / dt))
    rf_rows = int(round(pq.block_duration(pq.rf_start_delay() + length * dt) / dt))
    period = rf_rows + 6
    for p in range(count):
        rows = slice(p * period + lead, p * period + lead + length)
        np.testing.assert_allclose(w["gradient"][rows, 2], gradients[p, :, 2], rtol=0, atol=6e-8 * g.max())
        b1 = w["b1x"][rows] + 1j * w["b1y"][rows]
        largest = np.abs(amplitudes[p]).max()
        assert np.all(np.abs(b1 - shape[:, None] * amplitudes[p]) <= 6e-8 * largest + 3.2e-7 * np.abs(b1) + 1e-12)
        if p < count - 1:
            blip_rows = slice(p * period + rf_rows, p * period + rf_rows + 6)
            # The file's blip: linear from 0 through the raster centres back to 0, sampled at the centres.
            np.testing.assert_allclose(w["gradient"][blip_rows, 0], blip[:, 0], rtol=1e-9)


def test_hand_written_shim_fixture_reads_as_its_layout_says():
    import pathlib
    path = pathlib.Path(__file__).resolve().parents[2] / "pulseq" / "tests" / "fixtures" / "shims_two_channels.seq"
    seq = pq.read(path)
    np.testing.assert_allclose(seq.shims[1], [1, 0.5j], atol=1e-15)
    w = seq.waveforms(blocks=range(0, 1))
    np.testing.assert_allclose(w["b1x"][:10] + 1j * w["b1y"][:10],
                               np.tile(TWO_PI * 250j * np.array([1, 0.5j]), (10, 1)), atol=1e-9)
    # pypulseq 1.5.0 knows no RF_SHIMS and refuses the file; sarvik's own
    # round trips and this layout check stand in for it.
    with pytest.raises(Exception):
        peer_read(path)


# ---- errors


def signed_pulse(tmp_path):
    path = tmp_path / "good.seq"
    pq.write_kt_points(path, np.array([[100.0, 50j], [80.0, -20.0]]), np.ones(10), 1e-5, np.array([[10.0, 0, 0]]))
    return path, path.read_text()


@pytest.mark.parametrize("what, edit, message", [
    ("corrupt signature", lambda s: s.replace("Hash ", "Hash 0", 1)[:-2] + "\n",
     r"line \d+: the signature 0\w+ does not match the file's text"),
    ("changed after signing", lambda s: s.replace("TotalDuration", "TotalDuration 1 #", 1),
     r"does not match the file's text \(MD5"),
    ("truncated shape", lambda s: s[:s.index("num_samples")] + "num_samples 99\n1\n",
     r"line \d+: shape \d+: the stored values decompress to 1 samples, not num_samples 99"),
    ("missing section", lambda s: s.replace("[BLOCKS]", "[BLOCKZ]"), r"line \d+: unknown section \[BLOCKZ\]"),
    ("no blocks", lambda s: s[:s.index("[BLOCKS]")], r": the file has no \[BLOCKS\] section"),
    ("unknown required extension", lambda s: s.replace("RequiredExtensions RF_SHIMS", "RequiredExtensions RF_SHIMS X"),
     r"line \d+: the file requires extension X, which this reader does not know"),
    ("ids out of range", lambda s: re.sub(r"\[BLOCKS\]\n1 (\d+) 1 ", r"[BLOCKS]\n1 \1 7 ", s),
     r"line \d+: block 1 refers to RF event 7, which \[RF\] does not define"),
])
def test_damaged_files_name_the_file_and_the_line(tmp_path, what, edit, message):
    path, text = signed_pulse(tmp_path)
    changed = edit(text)
    assert changed != text, what
    bad = tmp_path / "bad.seq"
    bad.write_text(changed)
    with pytest.raises(ValueError, match=str(bad).replace(".", r"\.") + ".*" + message):
        pq.read(bad)


def test_writers_and_selections_refuse_bad_arguments_naming_them(tmp_path):
    path = tmp_path / "x.seq"
    ok = np.ones(100) * 100.0
    cases = [
        (lambda: pq.write_pulse(path, ok, ok[:-1], 1e-6), ValueError, "b1y must have the shape of b1x"),
        (lambda: pq.write_pulse(path, ok + 0j, ok, 1e-6), TypeError, "b1x must be real"),
        (lambda: pq.write_pulse(path, ok, ok, "1e-6"), TypeError, "dt must be a real number"),
        (lambda: pq.write_pulse(path, ok, ok, 1.5e-6), ValueError, "not a whole number of the RF raster"),
        (lambda: pq.write_pulse(path, ok, ok, 1e-6, np.zeros((100, 2))), ValueError, r"gradient must have shape \(N, 3\)"),
        (lambda: pq.write_pulse(path, ok * 1e4, ok, 1e-6), ValueError, "beyond the system's max_b1 20 uT"),
        (lambda: pq.write_pulse(path, ok, ok, 1e-6, system="3T"), TypeError, "system must be a sarvik.pulseq.System"),
        (lambda: pq.System(max_slew=-1.0), ValueError, "System max_slew must be a positive"),
        (lambda: pq.write_kt_points(path, np.ones((2, 65)), np.ones(4), 1e-5, np.zeros((1, 3))), ValueError,
         "C = 1 to 64"),
        (lambda: pq.write_kt_points(path, np.ones((3, 2)), np.ones(4), 1e-5, np.zeros((1, 3))), ValueError,
         r"blips must have shape \(2, 3\) or \(3, 3\)"),
        (lambda: pq.blip([1e6, 0, 0], duration=20e-6), ValueError, "no trapezoid of 2e-05 s"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind, match=message):
            call()
    assert not path.exists()  # nothing half written
    pq.write_pulse(path, ok, ok, 1e-6)
    seq = pq.read(path)
    for call, kind, message in [
        (lambda: seq.waveforms(blocks=range(1, 3)), ValueError, "reaches past the sequence's 1 blocks"),
        (lambda: seq.waveforms(excitation=1), ValueError, "excitation 1 was asked for, but the sequence has 1"),
        (lambda: seq.waveforms(dt=3e-6), ValueError, "not a whole number of samples of dt"),
        (lambda: seq.waveforms(rf_blocks=True, excitation=0), ValueError, "at most one of"),
        (lambda: seq.waveforms(blocks="all"), TypeError, "blocks must be a range, slice or int"),
    ]:
        with pytest.raises(kind, match=message):
            call()


def test_help_examples_run_as_shown():
    import doctest
    result = doctest.testmod(pq, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= 30 and result.failed == 0


def test_signatures_with_and_without_the_newline_before_them_are_accepted(tmp_path):
    path, text = signed_pulse(tmp_path)
    data = path.read_bytes()
    end = data.index(b"\n[SIGNATURE]")
    for signed in (data[:end], data[:end + 1]):  # pypulseq's (which sarvik writes), and with the newline
        other = tmp_path / "other.seq"
        stated = data[:data.index(b"Hash ") + 5] + hashlib.md5(signed).hexdigest().upper().encode() + b"\n"
        other.write_bytes(stated)
        assert pq.read(other).signed
    unsigned = tmp_path / "unsigned.seq"
    unsigned.write_bytes(data[:end + 1])
    assert not pq.read(unsigned).signed
