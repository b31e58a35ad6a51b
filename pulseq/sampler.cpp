// A selection of blocks on one uniform grid, in sarvik's units (sampler.h
// says what each sample holds).
#include "sarvik/pulseq/sampler.h"

#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "raster.h"
#include "sarvik/pulseq/units.h"

namespace sarvik::pulseq {
namespace {

// Turns a chosen set of sequence blocks into RF and gradient arrays on one time grid, with the
// blocks laid end to end in the order chosen. The work runs in two passes: the first selects
// blocks, counts samples per block and checks sizes, and the second fills zeroed arrays block by
// block at a running offset. Gradients are read at sample centres through a forward-moving curve,
// while RF is either averaged over each sample or interpolated, then turned by its offsets and
// weighted per channel. Failures inside are thrown as a message and become a failed result at the
// public entry point.
struct SampleError {
    std::string message;
};
// Because this never returns, code after a failed check may rely on the condition it tested.
[[noreturn]] void refuse(std::string message) { throw SampleError{std::move(message)}; }

// The most values (b1x, b1y and gradient together) one call returns: 2 GiB,
// refused before anything is allocated, whatever durations a file states.
constexpr std::size_t kMaxSampledValues = std::size_t{1} << 28;

// x (a time in rasters) as the whole number it is within a part in 1e9.
double onRaster(double x) {
    // The tolerance is relative for large values and absolute below 1, so values near zero still
    // snap. For example 4.9999999999 becomes 5, while 2.5 is returned unchanged.
    const double whole = std::round(x);
    return std::fabs(x - whole) <= detail::kRasterTolerance * std::fmax(1.0, std::fabs(whole)) ? whole : x;
}

bool hasGradient(const Block& b) { return b.gx != 0 || b.gy != 0 || b.gz != 0; }

// Finds maximal runs that start at a block with RF and no ADC and go on through blocks that have
// RF or a gradient. An ADC block or a block with neither ends the run. Blocks of RF, gradient,
// ADC, RF give [0, 2) and [3, 4); several RF blocks with only gradients between them count as one
// run.
std::vector<std::pair<std::size_t, std::size_t>> excitationRuns(const Sequence& seq) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, end)
    const std::size_t n = seq.blocks.size();
    for (std::size_t i = 0; i < n;) {
        const Block& b = seq.blocks[i];
        if (b.rf == 0 || b.adc != 0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < n && seq.blocks[end].adc == 0 && (seq.blocks[end].rf != 0 || hasGradient(seq.blocks[end]))) {
            ++end;
        }
        runs.emplace_back(i, end);
        // Resuming at the end keeps runs disjoint, and end is at least i + 1, so the loop always
        // advances.
        i = end;
    }
    return runs;
}

// A gradient event as the points it is linear between, relative to its
// delay; zero before the first and after the last.
class GradientCurve {
public:
    // Keeps references and pointers into the sequence, so the sequence must outlive the curve. A
    // trapezoid has four corners; a shape without times gets two extra points for its edge values.
    GradientCurve(const GradientEvent& g, const Sequence& seq) : g_(g), raster_(seq.definitions.gradientRaster) {
        if (g.kind == GradientEvent::Kind::Trapezoid) {
            count_ = 4;
        } else {
            w_ = &seq.shapes.at(g.amplitudeShape).samples;
            if (g.timeShape != 0) {
                times_ = &seq.shapes.at(g.timeShape).samples;
                count_ = w_->size();
            } else {
                count_ = w_->size() + 2;
            }
        }
    }

    // Without a time shape, samples sit at raster centres and the added points at the outer edges.
    // Three samples therefore give times of 0, 0.5, 1.5, 2.5 and 3 rasters.
    double time(std::size_t j) const {
        if (g_.kind == GradientEvent::Kind::Trapezoid) {
            const double t[4] = {0, g_.rise, g_.rise + g_.flat, g_.rise + g_.flat + g_.fall};
            return t[j];
        }
        if (times_ != nullptr) {
            return (*times_)[j] * raster_;
        }
        if (j == 0) {
            return 0;
        }
        if (j == count_ - 1) {
            return static_cast<double>(w_->size()) * raster_;
        }
        return (static_cast<double>(j - 1) + 0.5) * raster_;
    }
    // Must use the same point numbering as time(). The edge values first and last are returned as
    // they are, not scaled by the amplitude as the samples are; index j - 1 skips the added
    // leading point.
    double value(std::size_t j) const {
        if (g_.kind == GradientEvent::Kind::Trapezoid) {
            return j == 1 || j == 2 ? g_.amplitude : 0.0;
        }
        if (times_ != nullptr) {
            return g_.amplitude * (*w_)[j];
        }
        if (j == 0) {
            return g_.first;
        }
        if (j == count_ - 1) {
            return g_.last;
        }
        return g_.amplitude * (*w_)[j - 1];
    }

    // The value at u (s after the delay); calls come with rising u.
    double at(double u) {
        const double local = u - g_.delay;
        // Both end points belong to the curve. This test also keeps the interpolation below from
        // extrapolating.
        if (count_ == 0 || local < time(0) || local > time(count_ - 1)) {
            return 0;
        }
        // The cursor only moves forward, so a whole block costs one walk over the points. Stopping
        // at count_ - 2 keeps j_ + 1 a valid point even when local is exactly the last time.
        while (j_ + 2 < count_ && local >= time(j_ + 1)) {
            ++j_;
        }
        const double t0 = time(j_), t1 = time(j_ + 1);
        const double v0 = value(j_), v1 = value(j_ + 1);
        // Two points at the same time form a step, and dividing by their distance would fail. A
        // trapezoid with no fall time, read exactly at its end, lands here and gives 0.
        if (!(t1 > t0)) {
            return v1;
        }
        return v0 + (v1 - v0) * ((local - t0) / (t1 - t0));
    }

private:
    const GradientEvent& g_;
    double raster_;
    const std::vector<double>* w_ = nullptr;
    const std::vector<double>* times_ = nullptr;
    std::size_t count_ = 0;
    // Start of the segment last used, kept between calls to at(); a second pass over time needs a
    // new curve.
    std::size_t j_ = 0;
};

Waveforms sample(const Sequence& seq, const SampleRequest& req) {
    const std::size_t total = seq.blocks.size();
    std::vector<std::size_t> chosen;
    switch (req.selection) {
        case SampleRequest::Selection::BlockRange: {
            // The zero case avoids wrapping total - 1 in the message for an empty sequence.
            const std::string positions =
                std::to_string(total) + " blocks (positions 0 to " + std::to_string(total == 0 ? 0 : total - 1) + ")";
            if (req.first >= total) {
                refuse("the block range starts at block position " + std::to_string(req.first) + ", but the sequence has " +
                       positions);
            }
            if (req.count == 0) {
                refuse("the block range is empty (count 0)");
            }
            const std::size_t toTheEnd = static_cast<std::size_t>(-1);
            // Comparing with total - first, which cannot wrap after the check above, avoids
            // overflow in first + count. With 5 blocks, first 3 and count 3, the test is 3 > 2 and
            // the range is refused.
            if (req.count != toTheEnd && req.count > total - req.first) {
                refuse("the block range of " + std::to_string(req.count) + " blocks from position " +
                       std::to_string(req.first) + " goes past the sequence's " + positions);
            }
            const std::size_t end = req.count == toTheEnd ? total : req.first + req.count;
            for (std::size_t i = req.first; i < end; ++i) {
                chosen.push_back(i);
            }
            break;
        }
        // These blocks need not be neighbours; the gaps between them do not appear in the output.
        case SampleRequest::Selection::RfBlocks:
            for (std::size_t i = 0; i < total; ++i) {
                if (seq.blocks[i].rf != 0) {
                    chosen.push_back(i);
                }
            }
            if (chosen.empty()) {
                refuse("the sequence has no block with RF");
            }
            break;
        case SampleRequest::Selection::Excitation: {
            const auto runs = excitationRuns(seq);
            // Also covers a sequence without excitations, where even index 0 is refused.
            if (req.excitation >= runs.size()) {
                refuse("excitation " + std::to_string(req.excitation) + " was asked for, but the sequence has " +
                       std::to_string(runs.size()) + " (numbered from 0)");
            }
            for (std::size_t i = runs[req.excitation].first; i < runs[req.excitation].second; ++i) {
                chosen.push_back(i);
            }
            break;
        }
    }
    // A dt of 0 asks for the sequence's own RF raster.
    const double dt = req.dt == 0 ? seq.definitions.rfRaster : req.dt;
    if (!(std::isfinite(dt) && dt > 0)) {
        refuse("dt must be a positive number of seconds, not " + detail::number(req.dt));
    }
    if (!(std::isfinite(req.gamma) && std::isfinite(req.b0))) {
        refuse("gamma and b0 must be finite");
    }
    // Samples per block, and the channels of the shims.
    std::vector<std::size_t> counts;
    std::size_t n = 0;
    std::size_t channels = 0;
    bool unshimmedRf = false;
    std::int64_t unshimmedId = 0;
    for (const std::size_t p : chosen) {
        const Block& b = seq.blocks[p];
        // A negative count means the duration is no whole multiple of dt. Refusing it keeps every
        // block starting on a grid edge, so a 1 ms block at 10 us gives exactly 100 samples.
        const std::int64_t k = detail::rasterCount(b.duration, dt);
        if (k < 0) {
            refuse("block " + std::to_string(b.id) + " lasts " + detail::seconds(b.duration) +
                   ", not a whole number of samples of dt " + detail::seconds(dt));
        }
        counts.push_back(static_cast<std::size_t>(k));
        n += static_cast<std::size_t>(k);
        // Checked after each block so that the running sum stays bounded, which also limits the
        // product formed for the full size check below.
        if (n > kMaxSampledValues) {
            refuse("the selection holds more than " + std::to_string(kMaxSampledValues) + " samples of dt " +
                   detail::seconds(dt) + ", beyond the " + std::to_string(kMaxSampledValues) +
                   " values the sampler returns: select fewer blocks or a longer dt");
        }
        if (b.rf != 0) {
            if (b.shim != 0) {
                channels = seq.shims.at(b.shim).magnitude.size();
            } else if (!unshimmedRf) {
                // Only the first such block is remembered, to name it in the refusal below.
                unshimmedRf = true;
                unshimmedId = b.id;
            }
        }
    }
    if (channels != 0 && unshimmedRf) {
        refuse("block " + std::to_string(unshimmedId) + " has RF but no RF_SHIMS entry, while other blocks selected have " +
               std::to_string(channels) + "-channel shims: its channels' weights are unknown");
    }
    // With no shims there is one channel of weight 1. Each sample takes two RF values per channel
    // plus three gradient values, so 8 channels need 19 values and allow at most 14128181 samples.
    const std::size_t c_ = channels == 0 ? 1 : channels;
    if (n * (2 * c_ + 3) > kMaxSampledValues) {
        refuse("the selection's " + std::to_string(n) + " samples of dt " + detail::seconds(dt) + " on " +
               std::to_string(c_) + " channels hold " + std::to_string(n * (2 * c_ + 3)) + " values, beyond the " +
               std::to_string(kMaxSampledValues) + " values the sampler returns: select fewer blocks or a longer dt");
    }

    Waveforms w;
    w.samples = n;
    w.channels = c_;
    w.dt = dt;
    w.duration = static_cast<double>(n) * dt;
    w.blocks = chosen;
    // The start is the summed duration of all blocks before the first one chosen. Every selection
    // above refuses to be empty, which front() depends on.
    for (std::size_t i = 0; i < chosen.front(); ++i) {
        w.start += seq.blocks[i].duration;
    }
    // The zeros matter: samples outside an event are skipped below, not written. Values are
    // grouped by sample, with channels or axes next to each other.
    w.b1x.assign(n * c_, 0.0);
    w.b1y.assign(n * c_, 0.0);
    w.gradient.assign(n * 3, 0.0);

    const double rfRaster = seq.definitions.rfRaster;
    // Scales the ppm offsets: 3.4 ppm at 100 MHz adds 340 Hz to the frequency offset.
    const double larmor = req.gamma * req.b0;
    std::size_t offset = 0;
    std::vector<double> weightRe(c_), weightIm(c_);
    for (std::size_t q = 0; q < chosen.size(); ++q) {
        const Block& b = seq.blocks[chosen[q]];
        const std::size_t m = counts[q];
        if (b.rf != 0) {
            w.rfBlocks.push_back(chosen[q]);
            for (std::size_t ch = 0; ch < c_; ++ch) {
                weightRe[ch] = 1.0;
                weightIm[ch] = 0.0;
                if (b.shim != 0) {
                    const RfShim& shim = seq.shims.at(b.shim);
                    weightRe[ch] = shim.magnitude[ch] * std::cos(shim.phase[ch]);
                    weightIm[ch] = shim.magnitude[ch] * std::sin(shim.phase[ch]);
                }
                // One weight per channel is appended for each RF block, so the weights of
                // rfBlocks[i] start at i times the channel count.
                w.weights.emplace_back(weightRe[ch], weightIm[ch]);
            }
            const RfEvent& rf = seq.rf.at(b.rf);
            const std::vector<double>& mag = seq.shapes.at(rf.magnitudeShape).samples;
            const std::vector<double>* phase = rf.phaseShape != 0 ? &seq.shapes.at(rf.phaseShape).samples : nullptr;
            const std::vector<double>* times = rf.timeShape != 0 ? &seq.shapes.at(rf.timeShape).samples : nullptr;
            const double freq = rf.freqOffset + rf.freqPpm * 1e-6 * larmor;
            const double phaseOffset = rf.phaseOffset + rf.phasePpm * 1e-6 * larmor;
            const std::size_t length = mag.size();
            // Without a time shape, sample s (at (s + 0.5) r) holds for its
            // raster [s r, (s + 1) r); with one, the samples are points at
            // their times, linear between them (a block pulse's two).
            const auto valueAt = [&](std::size_t s, double& re, double& im) {
                const double angle = phase != nullptr ? radiansFromPhaseShape((*phase)[s]) : 0.0;
                const double amplitude = radPerSecondFromHz(rf.amplitude * mag[s]);
                re = amplitude * std::cos(angle);
                im = amplitude * std::sin(angle);
            };
            // Lives outside the sample loop because u rises with k, so the search for a segment
            // can go on from where it stopped.
            std::size_t s = 0;
            for (std::size_t k = 0; k < m; ++k) {
                const double u = (static_cast<double>(k) + 0.5) * dt - rf.delay;
                double re = 0, im = 0, t = u;
                if (times == nullptr) {
                    // The mean over [lo, hi) of the samples it overlaps,
                    // each turned by the offsets at its own time: with dt the
                    // raster, the one sample; with a multiple, no sample
                    // centre falls on a raster's edge to be split arbitrarily.
                    // The edges are in RF rasters from the event's start,
                    // whole ones where the time is (to a part in 1e9, as
                    // rasterCount has it), so that the overlaps of a grid on
                    // the raster are exact: a grid sample that ends where
                    // the RF starts gets none of it.
                    const double lo = onRaster((static_cast<double>(k) * dt - rf.delay) / rfRaster);
                    const double hi = onRaster((static_cast<double>(k + 1) * dt - rf.delay) / rfRaster);
                    if (hi <= 0 || lo >= static_cast<double>(length)) {
                        continue;
                    }
                    double sumRe = 0, sumIm = 0;
                    // Starting at 0 for a negative lo avoids converting a negative value to an
                    // unsigned index. With dt of 2.5 rasters and no delay, k = 1 covers [2.5, 5):
                    // samples 2, 3 and 4 weigh 0.5, 1 and 1.
                    for (std::size_t r = lo <= 0 ? 0 : static_cast<std::size_t>(lo);
                         r < length && static_cast<double>(r) < hi; ++r) {
                        const double overlap =
                            std::fmin(hi, static_cast<double>(r + 1)) - std::fmax(lo, static_cast<double>(r));
                        if (overlap <= 0) {
                            continue;
                        }
                        double sre = 0, sim = 0;
                        valueAt(r, sre, sim);
                        const double turn = phaseOffset + kTwoPi * freq * ((static_cast<double>(r) + 0.5) * rfRaster);
                        const double ct = std::cos(turn), st = std::sin(turn);
                        sumRe += (sre * ct - sim * st) * overlap;
                        sumIm += (sre * st + sim * ct) * overlap;
                    }
                    // Dividing by the full width, not the covered part, preserves the pulse's
                    // area. A pulse of 3 rasters on a grid of 2 fills half of its second sample,
                    // which gets half the value.
                    const double rre = sumRe / (hi - lo), rim = sumIm / (hi - lo);
                    for (std::size_t ch = 0; ch < c_; ++ch) {
                        // Complex product of the RF value and the channel weight, written out in
                        // real and imaginary parts.
                        w.b1x[(offset + k) * c_ + ch] = rre * weightRe[ch] - rim * weightIm[ch];
                        w.b1y[(offset + k) * c_ + ch] = rre * weightIm[ch] + rim * weightRe[ch];
                    }
                    continue;
                } else {
                    const double t0 = (*times)[0] * rfRaster, tLast = (*times)[length - 1] * rfRaster;
                    if (u < t0 || u > tLast) {
                        continue;
                    }
                    // Stops at the last segment so that s + 1 stays a valid index when u equals
                    // the last time.
                    while (s + 2 < length && u >= (*times)[s + 1] * rfRaster) {
                        ++s;
                    }
                    valueAt(s, re, im);
                    if (length > 1) {
                        double re1 = 0, im1 = 0;
                        valueAt(s + 1, re1, im1);
                        const double ta = (*times)[s] * rfRaster, tb = (*times)[s + 1] * rfRaster;
                        const double f = (u - ta) / (tb - ta);
                        // Real and imaginary parts are interpolated, not magnitude and phase.
                        // Between equal amplitudes at phases 0 and pi the midpoint is therefore 0.
                        re += (re1 - re) * f;
                        im += (im1 - im) * f;
                    }
                }
                // The offsets are applied after interpolation at the sample's own time, so their
                // rotation is not flattened into straight lines between widely spaced points.
                const double turn = phaseOffset + kTwoPi * freq * t;
                const double c = std::cos(turn), sn = std::sin(turn);
                const double rre = re * c - im * sn, rim = re * sn + im * c;
                for (std::size_t ch = 0; ch < c_; ++ch) {
                    w.b1x[(offset + k) * c_ + ch] = rre * weightRe[ch] - rim * weightIm[ch];
                    w.b1y[(offset + k) * c_ + ch] = rre * weightIm[ch] + rim * weightRe[ch];
                }
            }
        }
        const std::int64_t axes[3] = {b.gx, b.gy, b.gz};
        for (int axis = 0; axis < 3; ++axis) {
            if (axes[axis] == 0) {
                continue;
            }
            // A fresh curve for each axis and block starts the cursor at the first segment again.
            GradientCurve curve(seq.gradients.at(axes[axis]), seq);
            for (std::size_t k = 0; k < m; ++k) {
                // Measured from the start of the block, since at() subtracts the delay itself.
                // Gradients are read at the centre of the sample, not averaged over it as untimed
                // RF is.
                const double u = (static_cast<double>(k) + 0.5) * dt;
                w.gradient[(offset + k) * 3 + static_cast<std::size_t>(axis)] = radPerSecondFromHz(curve.at(u));
            }
        }
        // Amplitudes near the largest double overflow once in rad/s.
        for (std::size_t k = offset * c_; k < (offset + m) * c_; ++k) {
            // Testing the written result catches overflow from any step, including the weights. An
            // amplitude of 3e307 Hz is finite, but times 2 pi it is not.
            if (!(std::isfinite(w.b1x[k]) && std::isfinite(w.b1y[k]))) {
                refuse("block " + std::to_string(b.id) + "'s RF is too large to sample (not finite in rad/s)");
            }
        }
        for (std::size_t k = offset * 3; k < (offset + m) * 3; ++k) {
            if (!std::isfinite(w.gradient[k])) {
                refuse("block " + std::to_string(b.id) + "'s gradient is too large to sample (not finite in rad/s/m)");
            }
        }
        // Advances even for blocks without events, which leaves their samples zero and keeps later
        // blocks in place.
        offset += m;
    }
    return w;
}

}  // namespace

// Uses the same runs as the excitation selection, so valid excitation numbers go from 0 to this
// count minus 1.
std::size_t countExcitations(const Sequence& sequence) { return excitationRuns(sequence).size(); }

Result<Waveforms> sampleSequence(const Sequence& sequence, const SampleRequest& request) {
    Result<Waveforms> result;
    try {
        result.value = sample(sequence, request);
        // Set only once the waveforms are stored, so any exception before this leaves the result
        // marked as failed.
        result.ok = true;
    } catch (const SampleError& e) {
        result.error.message = e.message;
    } catch (const std::bad_alloc&) {
        result.error.message = "not enough memory for the sampled waveforms";
    } catch (const std::exception& e) {
        result.error.message = std::string("the sequence could not be sampled: ") + e.what();
    }
    // A failed result carries empty waveforms next to its message.
    if (!result.ok) {
        result.value = Waveforms();
    }
    return result;
}

}  // namespace sarvik::pulseq
