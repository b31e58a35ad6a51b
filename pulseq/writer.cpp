// The writers: sarvik's pulses checked against the scanner and formatted as
// Pulseq 1.5 text (writer.h says what each holds and refuses).
#include "sarvik/pulseq/writer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <utility>

#include "raster.h"
#include "shape_codec.h"
#include "text_numbers.h"
#include "sarvik/pulseq/units.h"

namespace sarvik::pulseq {
namespace {

// Thrown by refuse() from any depth and turned into a Result's error by guarded(). It does not
// derive from std::exception, so guarded() needs a catch of its own for it. The checks between
// them need no status to pass back, but must run inside guarded().
struct WriteError {
    std::string message;
};
[[noreturn]] void refuse(std::string message) { throw WriteError{std::move(message)}; }

constexpr int kScalarDigits = 12;
// Shape samples are scaled to a largest magnitude of 1, so nine digits are finer than the codec's
// rounding. They also hold a run count exactly: a shape has at most 16777216 samples, an
// eight-digit number.
constexpr int kShapeDigits = 9;
constexpr double kLimitSlack = 1e-9;  // a limit is met when within a part in 1e9 of it

const char* const kAxisNames[3] = {"x", "y", "z"};

// Has to run before the limit checks, because NaN compares false with everything and would pass a
// test such as value > limit. The message names the first bad element.
void checkFinite(const std::vector<double>& values, const char* name) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            refuse(std::string(name) + " holds a value that is not finite (element " + std::to_string(i) + ")");
        }
    }
}

// The file's events and shapes as they are gathered, then written in order.
class SequenceText {
public:
    // Keeps a reference to system, not a copy, so the limits must outlive this object.
    explicit SequenceText(const SystemLimits& system) : system_(system) {}

    // Returns the id of a shape, writing it on first use. Shapes are compared by their exact
    // uncompressed samples, so sub-pulses with equal gradients share one entry, and so do a
    // magnitude and a phase that happen to match. Ids run from 1, leaving 0 free to mean "no
    // shape".
    std::int64_t shape(const std::vector<double>& samples) {
        const auto found = shapeIds_.find(samples);
        if (found != shapeIds_.end()) {
            return found->second;
        }
        const std::int64_t id = static_cast<std::int64_t>(shapeIds_.size()) + 1;
        shapeIds_.emplace(samples, id);
        const std::vector<double> stored = detail::compressShape(samples);
        shapes_ += "shape_id ";
        detail::appendInteger(shapes_, id);
        shapes_ += "\nnum_samples ";
        // The uncompressed length is written, not the number of stored values. A reader compares
        // the two: equal means the samples themselves, fewer stored values mean run-length code.
        detail::appendInteger(shapes_, static_cast<std::int64_t>(samples.size()));
        shapes_ += '\n';
        for (const double v : stored) {
            detail::appendReal(shapes_, v, kShapeDigits);
            shapes_ += '\n';
        }
        shapes_ += '\n';
        return id;
    }

    // Takes the amplitude in Hz, ids from shape(), and times in seconds. The delay must be a whole
    // number of microseconds, or it is refused; the centre is printed as a real because it may
    // fall on half of one, as for a single 1 us sample, whose centre is 0.5 us.
    std::int64_t rf(double amplitudeHz, std::int64_t magnitude, std::int64_t phase, double center, double delay) {
        const std::int64_t id = ++rfCount_;
        detail::appendInteger(rf_, id);
        rf_ += ' ';
        detail::appendReal(rf_, amplitudeHz, kScalarDigits);
        // The third id, 0, says there is no time shape: the samples lie one per RF raster. That is
        // why rfShapes() repeats its samples to fill longer sample times.
        for (const std::int64_t shapeId : {magnitude, phase, std::int64_t{0}}) {
            rf_ += ' ';
            detail::appendInteger(rf_, shapeId);
        }
        rf_ += ' ';
        detail::appendReal(rf_, microsecondsFromSeconds(center), kScalarDigits);
        rf_ += ' ';
        detail::appendInteger(rf_, microseconds(delay));
        // No frequency or phase offsets, in ppm or absolute; "e" marks the pulse's use as
        // excitation.
        rf_ += " 0 0 0 0 e\n";
        return id;
    }

    // first and last are absolute values in Hz/m, unlike the shape, which is relative to the
    // amplitude.
    std::int64_t arbitraryGradient(double amplitudeHz, double firstHz, double lastHz, std::int64_t shapeId, double delay) {
        const std::int64_t id = ++gradientCount_;
        detail::appendInteger(gradients_, id);
        for (const double v : {amplitudeHz, firstHz, lastHz}) {
            gradients_ += ' ';
            detail::appendReal(gradients_, v, kScalarDigits);
        }
        gradients_ += ' ';
        detail::appendInteger(gradients_, shapeId);
        gradients_ += " 0 ";
        detail::appendInteger(gradients_, microseconds(delay));
        gradients_ += '\n';
        return id;
    }

    std::int64_t trapezoid(double amplitudeHz, double rise, double flat, double fall) {
        // Numbered from the same counter as the arbitrary gradients. A block's GX, GY and GZ
        // columns refer to either kind by id alone, so the same id in both sections would be
        // ambiguous.
        const std::int64_t id = ++gradientCount_;
        detail::appendInteger(traps_, id);
        traps_ += ' ';
        detail::appendReal(traps_, amplitudeHz, kScalarDigits);
        for (const double t : {rise, flat, fall}) {
            traps_ += ' ';
            detail::appendInteger(traps_, microseconds(t));
        }
        traps_ += " 0\n";
        return id;
    }

    // Writes one shim and the one-entry extension list that points to it, both under the same id,
    // and returns that id for a block's EXT column. magnitude and phase must be equally long. Type
    // 1 here has to match the "extension RF_SHIMS 1" line in text().
    std::int64_t shim(const std::vector<double>& magnitude, const std::vector<double>& phase) {
        const std::int64_t id = ++shimCount_;
        detail::appendInteger(extensions_, id);
        extensions_ += " 1 ";
        detail::appendInteger(extensions_, id);
        extensions_ += " 0\n";
        detail::appendInteger(shims_, id);
        shims_ += ' ';
        detail::appendInteger(shims_, static_cast<std::int64_t>(magnitude.size()));
        for (std::size_t c = 0; c < magnitude.size(); ++c) {
            shims_ += ' ';
            detail::appendReal(shims_, magnitude[c], kScalarDigits);
            shims_ += ' ';
            detail::appendReal(shims_, phase[c], kScalarDigits);
        }
        shims_ += '\n';
        return id;
    }

    void block(double duration, std::int64_t rf, const std::int64_t (&g)[3], std::int64_t ext) {
        // A negative count means that the duration is not a whole number of rasters.
        const std::int64_t rasters = detail::rasterCount(duration, system_.blockRaster);
        if (rasters < 0) {
            refuse("a block of " + detail::seconds(duration) + " is not a whole number of the system's block_raster " +
                   detail::seconds(system_.blockRaster));
        }
        // Summed from the whole rasters written, so TotalDuration agrees with the blocks' own
        // durations.
        total_ += static_cast<double>(rasters) * system_.blockRaster;
        // In the column order of the [BLOCKS] header: number, duration in rasters, RF, GX, GY, GZ,
        // ADC (0, none) and extension. An id of 0 means that the block has no such event.
        const std::int64_t values[8] = {++blockCount_, rasters, rf, g[0], g[1], g[2], 0, ext};
        for (int i = 0; i < 8; ++i) {
            detail::appendInteger(blocks_, values[i]);
            blocks_ += i == 7 ? '\n' : ' ';
        }
    }

    // Joins the sections gathered so far without changing them. RF, gradient, trapezoid and
    // extension sections appear only when they have entries, while the shapes always come last.
    // The caller chooses the revision: 0 for a plain pulse, 1 for one with shims.
    std::string text(int revision) const {
        std::string out = "# Pulseq sequence file\n# Created by sarvik\n\n[VERSION]\nmajor 1\nminor 5\nrevision ";
        detail::appendInteger(out, revision);
        out += "\n\n[DEFINITIONS]\n";
        const std::pair<const char*, double> rasters[] = {{"AdcRasterTime", system_.adcRaster},
                                                          {"BlockDurationRaster", system_.blockRaster},
                                                          {"GradientRasterTime", system_.gradientRaster},
                                                          {"RadiofrequencyRasterTime", system_.rfRaster}};
        for (const auto& [name, value] : rasters) {
            out += name;
            out += ' ';
            detail::appendReal(out, value, kScalarDigits);
            out += '\n';
        }
        // Tells a reader that it cannot skip the shims: without them the channels would all play
        // the same RF.
        if (shimCount_ != 0) {
            out += "RequiredExtensions RF_SHIMS\n";
        }
        out += "TotalDuration ";
        detail::appendReal(out, total_, kScalarDigits);
        out += "\n\n# Format of blocks:\n# NUM DUR RF  GX  GY  GZ  ADC  EXT\n[BLOCKS]\n" + blocks_ + "\n";
        if (!rf_.empty()) {
            out += "# Format of RF events:\n"
                   "# id ampl. mag_id phase_id time_shape_id center delay freqPPM phasePPM freq phase use\n"
                   "# ..   Hz      ..       ..            ..     us    us     ppm  rad/MHz   Hz   rad  ..\n[RF]\n" +
                   rf_ + "\n";
        }
        if (!gradients_.empty()) {
            out += "# Format of arbitrary gradients:\n"
                   "# id amplitude first last amp_shape_id time_shape_id delay\n"
                   "# ..      Hz/m  Hz/m Hz/m        ..         ..          us\n[GRADIENTS]\n" +
                   gradients_ + "\n";
        }
        if (!traps_.empty()) {
            out += "# Format of trapezoid gradients:\n# id amplitude rise flat fall delay\n"
                   "# ..      Hz/m   us   us   us    us\n[TRAP]\n" +
                   traps_ + "\n";
        }
        if (shimCount_ != 0) {
            out += "# Format of extension lists:\n# id type ref next_id\n# next_id of 0 terminates the list\n"
                   "[EXTENSIONS]\n" +
                   extensions_ +
                   "\n# Format of RF shims:\n# id num_chan magn_c1 phase_c1 ... (phases in rad)\n"
                   "extension RF_SHIMS 1\n" +
                   shims_ + "\n";
        }
        out += "# Sequence Shapes\n[SHAPES]\n\n" + shapes_;
        return out;
    }

private:
    // Converts seconds to the integer microseconds that the event lines hold, refusing instead of
    // rounding: 105e-6 gives 105, 10.5e-6 is refused.
    static std::int64_t microseconds(double seconds) {
        const std::int64_t us = detail::rasterCount(seconds, 1e-6);
        if (us < 0) {
            refuse("a time of " + detail::seconds(seconds) + " is not a whole number of microseconds");
        }
        return us;
    }

    const SystemLimits& system_;
    // Keyed by whole sample vectors, so it holds a copy of each distinct shape for as long as the
    // text is being built.
    std::map<std::vector<double>, std::int64_t> shapeIds_;
    // One buffer per section, because a block's events and shapes are created interleaved while
    // the file groups them by kind.
    std::string shapes_, rf_, gradients_, traps_, extensions_, shims_, blocks_;
    std::int64_t rfCount_ = 0, gradientCount_ = 0, shimCount_ = 0, blockCount_ = 0;
    double total_ = 0;
};

struct Limits {
    double gradientHz;   // Hz/m
    double slewHz;       // Hz/m/s
    double b1Hz;         // Hz
};
// Brings the limits from tesla into the file's units through gamma, so checks compare like with
// like: at 42.577478518 MHz/T, 10 mT/m becomes about 425775 Hz/m.
Limits limitsOf(const SystemLimits& s) {
    return {hzFromTesla(s.maxGradient, s.gamma), hzFromTesla(s.maxSlew, s.gamma), hzFromTesla(s.maxB1, s.gamma)};
}

// Comes first in both writers, since the later steps divide by the rasters and by gamma.
void checkSystemOrRefuse(const SystemLimits& system) {
    const Result<bool> checked = checkSystem(system);
    if (!checked.ok) {
        refuse(checked.error.message);
    }
}

// RF rasters per sample of dt; refused before anything is allocated when the
// RF shape of n such samples would pass the largest shape a file may hold.
std::int64_t samplesPerRaster(double dt, std::size_t n, const SystemLimits& system) {
    // Written as a negated condition so that NaN is refused too.
    if (!(std::isfinite(dt) && dt > 0)) {
        refuse("dt must be a positive number of seconds, not " + detail::number(dt));
    }
    const std::int64_t q = detail::rasterCount(dt, system.rfRaster);
    if (q < 1) {
        refuse("sample time dt " + detail::seconds(dt) + " is not a whole number of the RF raster " +
               detail::seconds(system.rfRaster));
    }
    // The product is taken in double because it could overflow an integer for a very long dt. With
    // dt = 3e9 s and a 1 us raster, 1000 samples give 3e18 rasters, reported here before
    // rfShapes() tries to allocate them.
    const double rasters = static_cast<double>(q) * static_cast<double>(n);
    if (rasters > static_cast<double>(detail::kMaxShapeSamples)) {
        refuse("sample time dt " + detail::seconds(dt) + " makes the " + std::to_string(n) + " samples an RF shape of " +
               detail::number(rasters) + " RF rasters, beyond the " + std::to_string(detail::kMaxShapeSamples) +
               " samples a shape may have");
    }
    return q;
}

// One axis of an arbitrary gradient as the file holds it, in Hz/m: values at
// the raster centres and the first and last values.
struct ArbitraryAxis {
    std::vector<double> centres;
    double first = 0, last = 0;
    // True as well when the centres are zero but an end value is not, since the file would still
    // play a gradient near that end.
    bool any() const {
        return first != 0 || last != 0 ||
               std::any_of(centres.begin(), centres.end(), [](double v) { return v != 0; });
    }
};

// Slew and amplitude along the points (0, first), centres, (end, last);
// from and to zero outside.
void checkCurve(const ArbitraryAxis& a, double raster, const Limits& limits, const std::string& who) {
    const double gSlack = limits.gradientHz * (1 + kLimitSlack);
    const double sSlack = limits.slewHz * (1 + kLimitSlack);
    std::vector<std::pair<double, double>> points;
    // The first and last intervals are half a raster long, the others a whole one. With two
    // centres on a 10 us raster the points lie at 0, 5, 15 and 20 us, so a step at either end
    // counts for twice the slew of the same step between centres.
    points.emplace_back(0.0, a.first);
    for (std::size_t k = 0; k < a.centres.size(); ++k) {
        points.emplace_back((static_cast<double>(k) + 0.5) * raster, a.centres[k]);
    }
    points.emplace_back(static_cast<double>(a.centres.size()) * raster, a.last);
    // Checking the points is enough for the whole curve, as it is linear between them. Amplitudes
    // go before slews, so a curve that breaks both limits is reported for max_grad.
    for (const auto& [t, v] : points) {
        if (std::fabs(v) > gSlack) {
            refuse(who + " reaches " + detail::number(v) + " Hz/m at " + detail::seconds(t) +
                   ", beyond the system's max_grad (" + detail::number(limits.gradientHz) + " Hz/m)");
        }
    }
    for (std::size_t j = 0; j + 1 < points.size(); ++j) {
        const double slew = std::fabs(points[j + 1].second - points[j].second) / (points[j + 1].first - points[j].first);
        if (slew > sSlack) {
            refuse(who + " changes at " + detail::number(slew) + " Hz/m/s near " + detail::seconds(points[j].first) +
                   ", beyond the system's max_slew (" + detail::number(limits.slewHz) + " Hz/m/s)");
        }
    }
    // Nothing outside the event ramps to its end values, so the jump from zero is bounded
    // separately. With a slew of 200 T/m/s and a 10 us raster, for example, it may be up to 2
    // mT/m.
    const double edge = limits.slewHz * raster * (1 + kLimitSlack);
    if (std::fabs(a.first) > edge || std::fabs(a.last) > edge) {
        refuse(who + " starts at " + detail::number(a.first) + " Hz/m and ends at " + detail::number(a.last) +
               " Hz/m: from and to zero it may step only as far as max_slew reaches in one gradient raster (" +
               detail::number(edge) + " Hz/m); ramp it up and down within the pulse");
    }
}

// Samples (N x 3, rad/s/m, sample i at (i + 0.5) dt) as arbitrary gradients
// on the raster, refused unless the file's linear interpolation gives them
// back.
std::array<ArbitraryAxis, 3> gradientFromSamples(const std::vector<double>& g, std::size_t n, double dt,
                                                 const SystemLimits& system, const std::string& who) {
    const double tp = static_cast<double>(n) * dt;
    const double raster = system.gradientRaster;
    const std::int64_t m = detail::rasterCount(tp, raster);
    if (m < 1) {
        refuse(who + ": its length " + detail::seconds(tp) + " is not a whole number of the gradient raster " +
               detail::seconds(raster));
    }
    // The peak of all three axes together, so that rounding noise on a nearly idle axis is judged
    // against the gradient as a whole.
    double peak = 0;
    for (const double v : g) {
        peak = std::fmax(peak, std::fabs(v));
    }
    std::array<ArbitraryAxis, 3> axes;
    // The knots: 0, the raster centres, tp.
    std::vector<double> knots{0.0};
    for (std::int64_t k = 0; k < m; ++k) {
        knots.push_back((static_cast<double>(k) + 0.5) * raster);
    }
    knots.push_back(tp);
    const auto centre = [dt](std::size_t i) { return (static_cast<double>(i) + 0.5) * dt; };
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto at = [&](std::size_t i) { return g[i * 3 + axis]; };
        // A knot's value from the line through the two samples just after
        // it within its segment, else the two just before it within the one
        // before (so that a corner on a knot is kept), else between the
        // nearest samples.
        const auto line = [&](std::size_t i, std::size_t j, double t) {
            return at(i) + (at(j) - at(i)) * ((t - centre(i)) / (centre(j) - centre(i)));
        };
        const auto knotValue = [&](std::size_t j) {
            const double t = knots[j];
            // One sample defines no slope, so it is taken as constant over the pulse.
            if (n == 1) {
                return at(0);
            }
            const double slack = 1e-9 * dt;
            // Index of the first sample centred at or after the knot; the 1e-9 keeps rounding from
            // skipping a sample that lies on it. For the knot at 105 us and dt = 2 us, 105 / 2 -
            // 0.5 = 52, and sample 52 is centred on 105 us.
            const double ahead = std::ceil(t / dt - 0.5 - 1e-9);
            const std::size_t right = ahead < 0 ? 0 : static_cast<std::size_t>(ahead);
            // Both samples must lie before the next knot, or the line would cut across a corner.
            // The knot at 0 is reached this way too, extrapolated back from the first two samples.
            if (right + 1 < n && j + 1 < knots.size() && centre(right + 1) <= knots[j + 1] + slack) {
                return line(right, right + 1, t);
            }
            // Serves the last knot, which has no samples after it: with 1000 samples of 2 us,
            // those at 1997 and 1999 us are extended to 2000 us.
            if (right >= 2 && j >= 1 && centre(right - 2) >= knots[j - 1] - slack) {
                return line(right - 2, right - 1, t);
            }
            // For samples too coarse to put two in a segment, such as 20 us on a 10 us raster. The
            // index is held to n - 2 so that i + 1 exists; n is at least 2 here. A poor estimate
            // does no harm, as the comparison below refuses what it cannot reproduce.
            const std::size_t i = std::min(right == 0 ? 0 : right - 1, n - 2);
            return line(i, i + 1, t);
        };
        ArbitraryAxis& out = axes[axis];
        out.first = hzFromRadPerSecond(knotValue(0));
        out.last = hzFromRadPerSecond(knotValue(knots.size() - 1));
        for (std::size_t k = 1; k + 1 < knots.size(); ++k) {
            out.centres.push_back(hzFromRadPerSecond(knotValue(k)));
        }
        // What the file gives back at each sample centre.
        std::size_t j = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = (static_cast<double>(i) + 0.5) * dt;
            const auto point = [&](std::size_t p) -> std::pair<double, double> {
                if (p == 0) {
                    return {0.0, out.first};
                }
                if (p == out.centres.size() + 1) {
                    return {tp, out.last};
                }
                return {(static_cast<double>(p - 1) + 0.5) * raster, out.centres[p - 1]};
            };
            // Moves on while the sample lies at or past the segment's end, stopping at the last
            // segment so that point(j + 1) never goes beyond last.
            while (j + 2 < out.centres.size() + 2 && t >= point(j + 1).first) {
                ++j;
            }
            const auto [t0, v0] = point(j);
            const auto [t1, v1] = point(j + 1);
            const double back = radPerSecondFromHz(v0 + (v1 - v0) * ((t - t0) / (t1 - t0)));
            // The bound is relative to the peak, so a gradient that is zero throughout passes: its
            // difference of 0 is not greater than 0.
            if (std::fabs(back - g[i * 3 + axis]) > 1e-9 * peak) {
                refuse(who + " on axis " + kAxisNames[axis] + " is not linear between gradient raster centres at sample " +
                       std::to_string(i) + " (" + detail::number(g[i * 3 + axis]) + " rad/s/m, the file would give " +
                       detail::number(back) + "): a file's arbitrary gradient is sampled on the " +
                       detail::seconds(raster) + " raster and linear between the samples");
            }
        }
    }
    // The limits apply to the curve the file will hold, including its extrapolated ends, not to
    // the input samples.
    const Limits limits = limitsOf(system);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        checkCurve(axes[axis], raster, limits, who + " on axis " + kAxisNames[axis]);
    }
    return axes;
}

// The gradient events of one block from arbitrary axes (0: none on that axis).
void addArbitrary(SequenceText& text, const std::array<ArbitraryAxis, 3>& axes, double delay, std::int64_t (&ids)[3]) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        ids[axis] = 0;
        const ArbitraryAxis& a = axes[axis];
        if (!a.any()) {
            continue;
        }
        // Positive, with the sign left in the shape, whose largest magnitude becomes 1.
        double amplitude = 0;
        for (const double v : a.centres) {
            amplitude = std::fmax(amplitude, std::fabs(v));
        }
        // Reached when the centres are zero and only an end value is not; dividing by zero would
        // fill the shape with NaN.
        if (amplitude == 0) {
            amplitude = std::fmax(std::fabs(a.first), std::fabs(a.last));
        }
        std::vector<double> shape(a.centres.size());
        for (std::size_t k = 0; k < shape.size(); ++k) {
            shape[k] = a.centres[k] / amplitude;
        }
        ids[axis] = text.arbitraryGradient(amplitude, a.first, a.last, text.shape(shape), delay);
    }
}

// The magnitude (of the largest, 1) and phase / 2pi (in [0, 1)) shapes of
// complex samples, each repeated q times onto the RF raster; peak is the
// largest magnitude and peakIndex its first sample; the samples within
// pypulseq's 1e-5 of the peak (calc_rf_center's plateau) run from
// plateauFirst to plateauLast.
struct RfShapes {
    std::vector<double> magnitude, phase;
    double peak = 0;
    std::size_t peakIndex = 0;
    std::size_t plateauFirst = 0, plateauLast = 0;
};
RfShapes rfShapes(const std::vector<std::complex<double>>& samples, std::int64_t q) {
    RfShapes out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double a = std::abs(samples[i]);
        // A strict comparison keeps the first of several equal peaks.
        if (a > out.peak) {
            out.peak = a;
            out.peakIndex = i;
        }
    }
    bool first = true;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Needs the final peak, hence a second pass. For a pulse that is zero throughout the
        // threshold is 0 and every sample meets it, so the centre falls in the middle.
        if (std::abs(samples[i]) >= out.peak * 0.99999) {
            if (first) {
                out.plateauFirst = i;
                first = false;
            }
            out.plateauLast = i;
        }
    }
    // With dt = 5 us on a 1 us RF raster each sample is written five times, so a steep pulse
    // becomes a staircase on the raster.
    const std::size_t repeat = static_cast<std::size_t>(q);
    for (const std::complex<double>& s : samples) {
        const double magnitude = out.peak > 0 ? std::abs(s) / out.peak : 0.0;
        // A sample without magnitude has no meaningful phase; 0 is written for it.
        double cycles = magnitude > 0 ? phaseShapeFromRadians(std::arg(s)) : 0.0;
        // std::arg gives phases from -pi to pi, so the negative half is moved up a turn: -pi/2 is
        // -0.25 and becomes 0.75.
        if (cycles < 0) {
            cycles += 1.0;
        }
        // A tiny negative phase such as -1e-17 rounds to exactly 1.0 when the turn is added. It is
        // the same angle as 0 and is written so, to stay within [0, 1).
        if (cycles >= 1.0) {
            cycles = 0.0;
        }
        out.magnitude.insert(out.magnitude.end(), repeat, magnitude);
        out.phase.insert(out.phase.end(), repeat, cycles);
    }
    return out;
}

// The RF centre as pypulseq's calc_rf_center puts it: midway between the
// centres of the first and last RF raster samples of the plateau, that is
// (first + last + 1) * dt / 2 from the shape's start.
double centreOf(const RfShapes& shapes, double dt) {
    // With a raster r, the plateau's first raster centre is first * dt + r/2 and its last is (last
    // + 1) * dt - r/2. r cancels in their mean, which is why it is not a parameter.
    return static_cast<double>(shapes.plateauFirst + shapes.plateauLast + 1) * dt / 2;
}

// Builds a file of one block. Sizes, finiteness and the length of the RF shape are checked before
// anything large is allocated, and nothing is returned unless each check passes.
std::string pulseText(const PulseInput& pulse, const SystemLimits& system) {
    checkSystemOrRefuse(system);
    const std::size_t n = pulse.b1x.size();
    if (n == 0) {
        refuse("the pulse has no samples (b1x is empty)");
    }
    if (pulse.b1y.size() != n) {
        refuse("b1y has " + std::to_string(pulse.b1y.size()) + " samples, b1x " + std::to_string(n));
    }
    // An empty gradient means none; otherwise it holds x, y, z for each sample.
    if (!pulse.gradient.empty() && pulse.gradient.size() != 3 * n) {
        refuse("gradient has " + std::to_string(pulse.gradient.size()) + " values; it needs 3 per sample (" +
               std::to_string(3 * n) + ")");
    }
    checkFinite(pulse.b1x, "b1x");
    checkFinite(pulse.b1y, "b1y");
    checkFinite(pulse.gradient, "gradient");
    const std::int64_t q = samplesPerRaster(pulse.dt, n, system);
    std::vector<std::complex<double>> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = {pulse.b1x[i], pulse.b1y[i]};
    }
    const RfShapes shapes = rfShapes(samples, q);
    const Limits limits = limitsOf(system);
    const double peakHz = hzFromRadPerSecond(shapes.peak);
    if (peakHz > limits.b1Hz * (1 + kLimitSlack)) {
        // Hz over gamma in Hz/T gives tesla, and 1e6 turns that into the message's microtesla.
        refuse("the RF peaks at " + detail::number(peakHz / system.gamma * 1e6) + " uT (sample " +
               std::to_string(shapes.peakIndex) + "), beyond the system's max_b1 " +
               detail::number(system.maxB1 * 1e6) + " uT");
    }
    SequenceText text(system);
    const double delay = rfStartDelay(system);
    std::int64_t g[3] = {0, 0, 0};
    if (!pulse.gradient.empty()) {
        addArbitrary(text, gradientFromSamples(pulse.gradient, n, pulse.dt, system, "the gradient"), delay, g);
    }
    // C++ leaves open which of the two shape() calls runs first, so either shape may get the lower
    // id. The event takes the returned ids, so it is right both ways.
    const std::int64_t rf =
        text.rf(peakHz, text.shape(shapes.magnitude), text.shape(shapes.phase), centreOf(shapes, pulse.dt), delay);
    // For 100 us of delay, 2 ms of RF and 30 us of ring-down this is 2130 us, or 213 block rasters
    // of 10 us.
    text.block(blockDurationFor(delay + static_cast<double>(n) * pulse.dt, system), rf, g, 0);
    return text.text(0);
}

void checkTrapezoid(const Trapezoid& t, const SystemLimits& system, const std::string& who) {
    if (!(std::isfinite(t.amplitude) && std::isfinite(t.rise) && std::isfinite(t.flat) && std::isfinite(t.fall))) {
        refuse(who + " holds a value that is not finite");
    }
    const double raster = system.gradientRaster;
    const std::pair<const char*, double> times[] = {{"rise", t.rise}, {"flat", t.flat}, {"fall", t.fall}};
    for (const auto& [name, value] : times) {
        if (detail::rasterCount(value, raster) < 0) {
            refuse(who + " " + name + " " + detail::seconds(value) + " is not a whole number of the gradient raster " +
                   detail::seconds(raster));
        }
    }
    // An axis without gradient needs no limit check, but its times were checked above because
    // addBlip() may use them as the length of a pause.
    if (t.amplitude == 0) {
        return;
    }
    const Limits limits = limitsOf(system);
    const double amplitude = std::fabs(hzFromRadPerSecond(t.amplitude));
    if (amplitude > limits.gradientHz * (1 + kLimitSlack)) {
        refuse(who + " amplitude " + detail::number(amplitude) + " Hz/m is beyond the system's max_grad (" +
               detail::number(limits.gradientHz) + " Hz/m)");
    }
    // The zero test comes first so that a ramp of no length is refused before it is divided by.
    // The shorter of the two ramps decides: 30 mT/m in 10 us is 3000 T/m/s.
    if (!(t.rise > 0 && t.fall > 0) || std::fmax(amplitude / t.rise, amplitude / t.fall) > limits.slewHz * (1 + kLimitSlack)) {
        refuse(who + " ramps at " + detail::number(amplitude / std::fmin(t.rise, t.fall)) +
               " Hz/m/s, beyond the system's max_slew (" + detail::number(limits.slewHz) + " Hz/m/s)");
    }
}

void addBlip(SequenceText& text, const Blip& blip, const SystemLimits& system, const std::string& who) {
    std::int64_t g[3] = {0, 0, 0};
    double duration = 0;
    // An arbitrary gradient takes precedence; the blip's trapezoids are then not looked at.
    if (!blip.arbitrary.empty()) {
        if (blip.arbitrary.size() % 3 != 0) {
            refuse(who + "'s arbitrary gradient has " + std::to_string(blip.arbitrary.size()) +
                   " values, not 3 per raster sample");
        }
        checkFinite(blip.arbitrary, (who + "'s arbitrary gradient").c_str());
        const std::size_t m = blip.arbitrary.size() / 3;
        // first and last stay 0, so checkCurve() holds the first and last samples to what the slew
        // reaches in half a raster.
        std::array<ArbitraryAxis, 3> axes;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            for (std::size_t k = 0; k < m; ++k) {
                axes[axis].centres.push_back(hzFromRadPerSecond(blip.arbitrary[k * 3 + axis]));
            }
            checkCurve(axes[axis], system.gradientRaster, limitsOf(system), who + " on axis " + kAxisNames[axis]);
        }
        addArbitrary(text, axes, 0.0, g);
        duration = static_cast<double>(m) * system.gradientRaster;
    } else {
        double longest = 0;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const Trapezoid& t = blip.trapezoid[axis];
            checkTrapezoid(t, system, who + " on axis " + kAxisNames[axis]);
            const double length = t.rise + t.flat + t.fall;
            longest = std::fmax(longest, length);
            // An axis of zero amplitude gets no event and does not lengthen the block, even if its
            // times are longer than the others'.
            if (t.amplitude != 0) {
                duration = std::fmax(duration, length);
                g[axis] = text.trapezoid(hzFromRadPerSecond(t.amplitude), t.rise, t.flat, t.fall);
            }
        }
        if (duration == 0) {
            duration = longest;  // no gradient at all: a pause of that length
        }
    }
    if (duration == 0) {
        return;  // a blip of no length adds no block
    }
    // block() would refuse this as well, but could not say which blip it was.
    if (detail::rasterCount(duration, system.blockRaster) < 0) {
        refuse(who + " lasts " + detail::seconds(duration) + ", not a whole number of the system's block_raster " +
               detail::seconds(system.blockRaster));
    }
    text.block(duration, 0, g, 0);
}

// Writes each sub-pulse as an RF block with its own shim, followed by the block of its blip if it
// has one. Amplitudes are ordered by sub-pulse and then channel, gradients by sub-pulse, sample
// and axis.
std::string shimmedText(const ShimmedPulse& pulse, const SystemLimits& system) {
    checkSystemOrRefuse(system);
    const std::size_t c = pulse.channels;
    if (c < 1 || c > 64) {
        refuse("channels must be 1 to 64, not " + std::to_string(c));
    }
    const std::size_t length = pulse.shape.size();
    if (length == 0) {
        refuse("the sub-pulse shape has no samples");
    }
    if (pulse.amplitudes.empty() || pulse.amplitudes.size() % c != 0) {
        refuse("amplitudes has " + std::to_string(pulse.amplitudes.size()) + " values, not a positive multiple of the " +
               std::to_string(c) + " channels");
    }
    // At least 1 after the check above. A single sub-pulse takes no blip, or one after it.
    const std::size_t p = pulse.amplitudes.size() / c;
    if (!pulse.gradients.empty() && pulse.gradients.size() != p * length * 3) {
        refuse("gradients has " + std::to_string(pulse.gradients.size()) + " values; with " + std::to_string(p) +
               " sub-pulses of " + std::to_string(length) + " samples it needs " + std::to_string(p * length * 3));
    }
    if (pulse.blips.size() + 1 != p && pulse.blips.size() != p) {
        refuse("blips has " + std::to_string(pulse.blips.size()) + " entries; " + std::to_string(p) +
               " sub-pulses take " + std::to_string(p - 1) + " (between them) or " + std::to_string(p) +
               " (one after the last)");
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!(std::isfinite(pulse.shape[i].real()) && std::isfinite(pulse.shape[i].imag()))) {
            refuse("the sub-pulse shape holds a value that is not finite (sample " + std::to_string(i) + ")");
        }
    }
    for (std::size_t i = 0; i < pulse.amplitudes.size(); ++i) {
        if (!(std::isfinite(pulse.amplitudes[i].real()) && std::isfinite(pulse.amplitudes[i].imag()))) {
            refuse("amplitudes holds a value that is not finite (sub-pulse " + std::to_string(i / c) + ", channel " +
                   std::to_string(i % c) + ")");
        }
    }
    checkFinite(pulse.gradients, "gradients");
    const std::int64_t q = samplesPerRaster(pulse.dt, length, system);
    const RfShapes shapes = rfShapes(pulse.shape, q);
    const Limits limits = limitsOf(system);
    SequenceText text(system);
    // Written once before the loop: the sub-pulses share their RF shapes and differ in amplitude
    // and shim.
    const std::int64_t magnitude = text.shape(shapes.magnitude);
    const std::int64_t phase = text.shape(shapes.phase);
    const double delay = rfStartDelay(system);
    const double duration = blockDurationFor(delay + static_cast<double>(length) * pulse.dt, system);
    for (std::size_t s = 0; s < p; ++s) {
        // The RF event carries the strongest channel's amplitude and the shim the others relative
        // to it. Channels of 200 and 100 rad/s give an event scaled by 200 and shim magnitudes of
        // 1 and 0.5, so checking this one peak against max_b1 covers the other channels.
        double largest = 0;
        std::size_t largestChannel = 0;
        for (std::size_t ch = 0; ch < c; ++ch) {
            const double a = std::abs(pulse.amplitudes[s * c + ch]);
            if (a > largest) {
                largest = a;
                largestChannel = ch;
            }
        }
        const double peakHz = hzFromRadPerSecond(shapes.peak * largest);
        if (peakHz > limits.b1Hz * (1 + kLimitSlack)) {
            refuse("sub-pulse " + std::to_string(s) + " peaks at " + detail::number(peakHz / system.gamma * 1e6) +
                   " uT on channel " + std::to_string(largestChannel) + ", beyond the system's max_b1 " +
                   detail::number(system.maxB1 * 1e6) + " uT");
        }
        std::vector<double> magn(c), phases(c);
        for (std::size_t ch = 0; ch < c; ++ch) {
            const std::complex<double> a = pulse.amplitudes[s * c + ch];
            // A sub-pulse whose amplitudes are all zero still gets its block, with magnitudes and
            // phases of 0, which keeps the timing.
            magn[ch] = largest > 0 ? std::abs(a) / largest : 0.0;
            phases[ch] = magn[ch] > 0 ? std::arg(a) : 0.0;
        }
        std::int64_t g[3] = {0, 0, 0};
        if (!pulse.gradients.empty()) {
            // Copies this sub-pulse's samples so that they are fitted and checked on their own,
            // each starting from and returning to zero.
            const std::vector<double> own(pulse.gradients.begin() + static_cast<std::ptrdiff_t>(s * length * 3),
                                          pulse.gradients.begin() + static_cast<std::ptrdiff_t>((s + 1) * length * 3));
            addArbitrary(text, gradientFromSamples(own, length, pulse.dt, system, "sub-pulse " + std::to_string(s) + "'s gradient"),
                         delay, g);
        }
        const std::int64_t rf = text.rf(peakHz, magnitude, phase, centreOf(shapes, pulse.dt), delay);
        text.block(duration, rf, g, text.shim(magn, phases));
        // With one blip fewer than sub-pulses, the last sub-pulse ends the sequence.
        if (s < pulse.blips.size()) {
            addBlip(text, pulse.blips[s], system, "blip " + std::to_string(s));
        }
    }
    return text.text(1);
}

template <class Make>
Result<std::string> guarded(Make make) {
    // Runs make and turns what it throws into an error message, so that a failed write ends in a
    // Result instead of an exception.
    Result<std::string> result;
    try {
        result.value = make();
        result.ok = true;
    } catch (const WriteError& e) {
        result.error.message = e.message;
    } catch (const std::bad_alloc&) {
        result.error.message = "not enough memory to write the file";
    } catch (const std::exception& e) {
        result.error.message = std::string("the file could not be written: ") + e.what();
    }
    if (!result.ok) {
        result.value.clear();
    }
    return result;
}

}  // namespace

// Rounded up to the gradient raster, not the finer RF raster, because the gradients that accompany
// the RF start with the same delay. A dead time of 95 us on a 10 us raster gives 100 us.
double rfStartDelay(const SystemLimits& system) {
    return static_cast<double>(detail::rastersCovering(system.rfDeadTime, system.gradientRaster)) * system.gradientRaster;
}

// active runs from the block's start, so it includes the start delay as well as the RF. Rounding
// up can lengthen the ring-down but not cut it short: 100 + 100 + 30 us is 230 us, while 231 us
// would take 240.
double blockDurationFor(double active, const SystemLimits& system) {
    return static_cast<double>(detail::rastersCovering(active + system.rfRingdown, system.blockRaster)) *
           system.blockRaster;
}

Result<std::string> writePulse(const PulseInput& pulse, const SystemLimits& system) {
    return guarded([&] { return pulseText(pulse, system); });
}

Result<std::string> writeShimmedPulse(const ShimmedPulse& pulse, const SystemLimits& system) {
    return guarded([&] { return shimmedText(pulse, system); });
}

// Formats a hash that the caller has already computed over the file's text; nothing is hashed
// here. The result goes at the end of that same text, unchanged, and its leading newline is not
// part of what was hashed.
std::string signatureSection(std::string_view md5Hex) {
    std::string out =
        "\n[SIGNATURE]\n"
        "# This is the hash of the Pulseq file, calculated right before the [SIGNATURE] section was added\n"
        "# It can be reproduced/verified with md5sum if the file trimmed to the position right above [SIGNATURE]\n"
        "# The new line character preceding [SIGNATURE] BELONGS to the signature (and needs to be stripped away for "
        "recalculating/verification)\n"
        "Type md5\nHash ";
    out += md5Hex;
    out += '\n';
    return out;
}

}  // namespace sarvik::pulseq
