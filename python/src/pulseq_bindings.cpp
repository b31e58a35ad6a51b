// sarvik._core's side of sarvik.pulseq: the C++ library's reader, sampler
// and writers over NumPy arrays and bytes. The Python module checks the
// arguments and documents them; errors of the library come out as
// ValueError with its message.
#include "pulseq_bindings.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "sarvik/pulseq/pulseq.h"

namespace sarvik_python {
namespace {

namespace py = pybind11;
namespace pq = sarvik::pulseq;

using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ComplexArray = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// Turns a library Result into a plain value, or throws py::value_error with the formatted error.
// The exception is an ordinary C++ object, so this can also run while the GIL is released, as
// sample does; pybind11 makes the Python exception later.
template <class T>
T valueOrRaise(pq::Result<T> result, const std::string& source = {}) {
    if (!result.ok) {
        throw py::value_error(pq::formatError(result.error, source));
    }
    // The explicit move is needed because returning a member of a parameter would otherwise copy
    // it, which is costly for a whole sequence or set of waveforms.
    return std::move(result.value);
}

// Flattens an array of any shape into a vector in row-major order. The c_style flag in the array
// types makes the data contiguous, so a strided or Fortran-ordered input has already been
// converted and data() to data() + size() covers it. The shape is lost, so callers pass a channel
// count separately where it matters.
std::vector<double> values(const RealArray& a) { return std::vector<double>(a.data(), a.data() + a.size()); }
std::vector<std::complex<double>> values(const ComplexArray& a) {
    return std::vector<std::complex<double>>(a.data(), a.data() + a.size());
}

// sarvik.pulseq.System as the keyword arguments its fields are.
pq::SystemLimits systemFrom(const py::dict& d) {
    pq::SystemLimits s;
    const std::pair<const char*, double pq::SystemLimits::*> fields[] = {
        {"grad_raster", &pq::SystemLimits::gradientRaster}, {"rf_raster", &pq::SystemLimits::rfRaster},
        {"adc_raster", &pq::SystemLimits::adcRaster},       {"block_raster", &pq::SystemLimits::blockRaster},
        {"max_grad", &pq::SystemLimits::maxGradient},       {"max_slew", &pq::SystemLimits::maxSlew},
        {"rf_dead_time", &pq::SystemLimits::rfDeadTime},    {"rf_ringdown", &pq::SystemLimits::rfRingdown},
        {"max_b1", &pq::SystemLimits::maxB1},               {"gamma", &pq::SystemLimits::gamma},
        {"b0", &pq::SystemLimits::b0}};
    // Only keys present in the dict overwrite a field; the rest keep the SystemLimits defaults,
    // and unknown keys are ignored. For example, {"max_grad": 0.04} changes maxGradient alone.
    for (const auto& [name, field] : fields) {
        if (d.contains(name)) {
            s.*field = d[name].cast<double>();
        }
    }
    return s;
}

// Uses the same keys as systemFrom, so the dict can be passed back unchanged. A new limit has to
// be added in both places.
py::dict systemDefaults() {
    const pq::SystemLimits s;
    py::dict d;
    d["grad_raster"] = s.gradientRaster;
    d["rf_raster"] = s.rfRaster;
    d["adc_raster"] = s.adcRaster;
    d["block_raster"] = s.blockRaster;
    d["max_grad"] = s.maxGradient;
    d["max_slew"] = s.maxSlew;
    d["rf_dead_time"] = s.rfDeadTime;
    d["rf_ringdown"] = s.rfRingdown;
    d["max_b1"] = s.maxB1;
    d["gamma"] = s.gamma;
    d["b0"] = s.b0;
    return d;
}

// Copies a row-major vector into a new two-dimensional array. v must hold exactly rows * columns
// values, since the copy runs for v.size() elements whatever the shape. With 2 rows and 3 columns,
// v[3] lands at [1, 0].
py::array_t<double> matrix(const std::vector<double>& v, std::size_t rows, std::size_t columns) {
    py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

py::dict sample(const pq::Sequence& s, const std::string& selection, std::size_t first, std::size_t count,
                std::size_t excitation, double dt, double gamma, double b0) {
    pq::SampleRequest r;
    // Any string other than "rf" or "excitation" selects a block range, so the caller has to
    // validate the name beforehand.
    r.selection = selection == "rf" ? pq::SampleRequest::Selection::RfBlocks
                  : selection == "excitation" ? pq::SampleRequest::Selection::Excitation
                                              : pq::SampleRequest::Selection::BlockRange;
    r.first = first;
    r.count = count;
    r.excitation = excitation;
    r.dt = dt;
    r.gamma = gamma;
    r.b0 = b0;
    // Declared outside the unlocked scope so the result outlives it: sampling touches no Python
    // objects, but building the arrays below does and needs the GIL back.
    pq::Waveforms w;
    {
        py::gil_scoped_release unlocked;
        // If this throws, unwinding destroys the release guard and takes the GIL again before
        // pybind11 translates the exception.
        w = valueOrRaise(pq::sampleSequence(s, r));
    }
    py::dict out;
    out["b1x"] = matrix(w.b1x, w.samples, w.channels);
    out["b1y"] = matrix(w.b1y, w.samples, w.channels);
    out["gradient"] = matrix(w.gradient, w.samples, 3);
    out["tp"] = w.duration;
    out["dt"] = w.dt;
    out["channels"] = w.channels;
    out["start"] = w.start;
    out["blocks"] = w.blocks;
    out["rf_blocks"] = w.rfBlocks;
    // One row per sampled RF block and one column per channel, in the order of rf_blocks. With 2
    // blocks and 8 channels, w.weights[8] becomes [1, 0].
    py::array_t<std::complex<double>> weights(
        {static_cast<py::ssize_t>(w.rfBlocks.size()), static_cast<py::ssize_t>(w.channels)});
    std::copy(w.weights.begin(), w.weights.end(), weights.mutable_data());
    out["weights"] = weights;
    return out;
}

// Builds a new list in file-structure order on each call, so changing it from Python leaves the
// Sequence untouched.
py::list blocksOf(const pq::Sequence& s) {
    py::list out;
    for (const pq::Block& b : s.blocks) {
        py::dict d;
        d["id"] = b.id;
        d["duration"] = b.duration;
        d["rf"] = b.rf;
        d["gx"] = b.gx;
        d["gy"] = b.gy;
        d["gz"] = b.gz;
        d["adc"] = b.adc;
        d["ext"] = b.ext;
        d["shim"] = b.shim;
        d["line"] = b.line;
        out.append(d);
    }
    return out;
}

py::dict rfOf(const pq::Sequence& s) {
    py::dict out;
    for (const auto& [id, rf] : s.rf) {
        py::dict d;
        d["amplitude"] = rf.amplitude;
        d["mag_id"] = rf.magnitudeShape;
        d["phase_id"] = rf.phaseShape;
        d["time_id"] = rf.timeShape;
        d["center"] = rf.center;
        d["delay"] = rf.delay;
        d["freq_ppm"] = rf.freqPpm;
        d["phase_ppm"] = rf.phasePpm;
        d["freq_offset"] = rf.freqOffset;
        d["phase_offset"] = rf.phaseOffset;
        // The constructor takes the count first and then the character, giving a string of length
        // one.
        d["use"] = std::string(1, rf.use);
        out[py::int_(id)] = d;
    }
    return out;
}

py::dict gradientsOf(const pq::Sequence& s) {
    py::dict out;
    for (const auto& [id, g] : s.gradients) {
        py::dict d;
        // The type decides which further keys exist: "trap" has rise, flat and fall, while "grad"
        // has the shape ids with first and last. Python code must look at it before reading them.
        d["type"] = g.kind == pq::GradientEvent::Kind::Trapezoid ? "trap" : "grad";
        d["amplitude"] = g.amplitude;
        d["delay"] = g.delay;
        if (g.kind == pq::GradientEvent::Kind::Trapezoid) {
            d["rise"] = g.rise;
            d["flat"] = g.flat;
            d["fall"] = g.fall;
        } else {
            d["amp_id"] = g.amplitudeShape;
            d["time_id"] = g.timeShape;
            d["first"] = g.first;
            d["last"] = g.last;
        }
        out[py::int_(id)] = d;
    }
    return out;
}

py::dict shimsOf(const pq::Sequence& s) {
    py::dict out;
    for (const auto& [id, shim] : s.shims) {
        py::array_t<std::complex<double>> weights(static_cast<py::ssize_t>(shim.magnitude.size()));
        for (std::size_t c = 0; c < shim.magnitude.size(); ++c) {
            // Combines magnitude and phase in radians into one complex weight: magnitude 2 with
            // phase pi/2 gives about 0+2i. The phase vector must be at least as long as the
            // magnitude vector, whose size drives the loop.
            weights.mutable_data()[c] = std::polar(shim.magnitude[c], shim.phase[c]);
        }
        out[py::int_(id)] = weights;
    }
    return out;
}

// Accepts a dict with either "arbitrary" samples or "trapezoids". If both are present, "arbitrary"
// wins and the trapezoids are not read.
pq::Blip blipFrom(py::handle h) {
    pq::Blip b;
    // Takes its own reference but does no type check, so the handle must already refer to a dict.
    const py::dict d = py::reinterpret_borrow<py::dict>(h);
    if (d.contains("arbitrary")) {
        b.arbitrary = values(d["arbitrary"].cast<RealArray>());
        return b;
    }
    // Needs at least three entries, one per axis; a shorter list raises IndexError, a missing key
    // raises KeyError, and entries past the third are ignored.
    const py::list axes = d["trapezoids"].cast<py::list>();
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const py::dict t = axes[axis].cast<py::dict>();
        b.trapezoid[axis] = {t["amplitude"].cast<double>(), t["rise"].cast<double>(), t["flat"].cast<double>(),
                             t["fall"].cast<double>()};
    }
    return b;
}

}  // namespace

// Registers the class and functions on the module. The class has no constructor binding, so Python
// gets its instances from pulseq_read. Its properties run their getter on every access, and
// blocks, rf, gradients and shims are rebuilt each time, so a loop should fetch them once. The
// py::arg names of sample must stay in the order of the C++ parameters after the sequence.
void definePulseq(py::module_& m) {
    py::class_<pq::Sequence>(m, "PulseqSequence", "A Pulseq file as read (sarvik.pulseq.read wraps it).")
        .def_property_readonly("version", [](const pq::Sequence& s) {
            return py::make_tuple(s.version.major, s.version.minor, s.version.revision);
        })
        .def_property_readonly("definitions", [](const pq::Sequence& s) { return s.definitions.all; })
        .def_property_readonly("rf_raster", [](const pq::Sequence& s) { return s.definitions.rfRaster; })
        .def_property_readonly("blocks", &blocksOf)
        .def_property_readonly("rf", &rfOf)
        .def_property_readonly("gradients", &gradientsOf)
        .def_property_readonly("shims", &shimsOf)
        .def_property_readonly("skipped", [](const pq::Sequence& s) { return s.skipped; })
        .def_property_readonly("signature", [](const pq::Sequence& s) {
            return py::make_tuple(s.signature.present, s.signature.type, s.signature.hash, s.signature.signedEnd,
                                  s.signature.line);
        })
        .def_property_readonly("duration", &pq::Sequence::totalDuration)
        .def_property_readonly("excitations", [](const pq::Sequence& s) { return pq::countExcitations(s); })
        .def("sample", &sample, py::arg("selection"), py::arg("first"), py::arg("count"), py::arg("excitation"),
             py::arg("dt"), py::arg("gamma"), py::arg("b0"));
    m.def(
        "pulseq_read",
        [](const py::bytes& text, const std::string& source) {
            // Copied while the GIL is still held, so parsing can then run without touching the
            // Python object.
            const std::string bytes = text;
            pq::Result<pq::Sequence> read;
            {
                py::gil_scoped_release unlocked;
                read = pq::readSequence(bytes);
            }
            // The reader is the only caller that passes a source for the error message. Moving
            // avoids copying the parsed sequence.
            return valueOrRaise(std::move(read), source);
        },
        py::arg("text"), py::arg("source"));
    // Unlike reading and sampling, the writers keep the GIL throughout.
    m.def(
        "pulseq_write_pulse",
        [](const RealArray& b1x, const RealArray& b1y, double dt, const RealArray& gradient, const py::dict& system) {
            pq::PulseInput p;
            p.dt = dt;
            p.b1x = values(b1x);
            p.b1y = values(b1y);
            p.gradient = values(gradient);
            // Wrapped in py::bytes because pybind11 would otherwise decode a returned string as
            // UTF-8 into a str.
            return py::bytes(valueOrRaise(pq::writePulse(p, systemFrom(system))));
        },
        py::arg("b1x"), py::arg("b1y"), py::arg("dt"), py::arg("gradient"), py::arg("system"));
    m.def(
        "pulseq_write_shimmed",
        [](std::size_t channels, double dt, const ComplexArray& shape, const ComplexArray& amplitudes,
           const RealArray& gradients, const py::list& blips, const py::dict& system) {
            // The arrays arrive flattened by values(), so channels is what tells the library how
            // to divide them.
            pq::ShimmedPulse p;
            p.channels = channels;
            p.dt = dt;
            p.shape = values(shape);
            p.amplitudes = values(amplitudes);
            p.gradients = values(gradients);
            for (const py::handle b : blips) {
                // List order is kept, so blip i in Python is p.blips[i].
                p.blips.push_back(blipFrom(b));
            }
            return py::bytes(valueOrRaise(pq::writeShimmedPulse(p, systemFrom(system))));
        },
        py::arg("channels"), py::arg("dt"), py::arg("shape"), py::arg("amplitudes"), py::arg("gradients"),
        py::arg("blips"), py::arg("system"));
    // Returns one dict per axis with the keys blipFrom reads, so the list can serve as the
    // "trapezoids" entry of a blip. An area that does not have exactly three numbers is refused
    // with TypeError during argument conversion.
    m.def(
        "pulseq_blip",
        [](const std::array<double, 3>& area, double duration, const py::dict& system) {
            const std::array<pq::Trapezoid, 3> t = valueOrRaise(pq::blipTrapezoids(area, duration, systemFrom(system)));
            py::list out;
            for (const pq::Trapezoid& axis : t) {
                py::dict d;
                d["amplitude"] = axis.amplitude;
                d["rise"] = axis.rise;
                d["flat"] = axis.flat;
                d["fall"] = axis.fall;
                out.append(d);
            }
            return out;
        },
        py::arg("area"), py::arg("duration"), py::arg("system"));
    // Called only for its ValueError; the value is dropped and Python receives None.
    m.def(
        "pulseq_check_system", [](const py::dict& system) { valueOrRaise(pq::checkSystem(systemFrom(system))); },
        py::arg("system"));
    // The delay is returned directly rather than through valueOrRaise, as is the block duration
    // below.
    m.def(
        "pulseq_rf_start_delay", [](const py::dict& system) { return pq::rfStartDelay(systemFrom(system)); },
        py::arg("system"));
    m.def(
        "pulseq_block_duration",
        [](double active, const py::dict& system) { return pq::blockDurationFor(active, systemFrom(system)); },
        py::arg("active"), py::arg("system"));
    m.def(
        "pulseq_signature_section", [](const std::string& md5) { return pq::signatureSection(md5); },
        py::arg("md5"));
    // Evaluated once, when the module is set up. Python code shares this one dict, so a change to
    // it is seen by later readers, though systemFrom still starts from the C++ defaults.
    m.attr("pulseq_system_defaults") = systemDefaults();
}

}  // namespace sarvik_python
