// The extension module sarvik._core: bindings and their documentation.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "calls.h"
#include "kept_forward.h"
#include "pulseq_bindings.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/spin_inputs.h"

// The project version from the top CMakeLists.txt, passed by both builds of the module.
#ifndef SARVIK_VERSION
#error "SARVIK_VERSION must be defined (python/CMakeLists.txt and python/setup.py pass it)"
#endif

namespace py = pybind11;

namespace {

// Each docstring opens with the Python signature and a "--" line: Python
// takes that as the function's signature for help() and inspect, where
// pybind11's own would show every argument as a `handle`.
const char* const kPulseDoc = R"doc(pulse(b1x, b1y, tp, offset, t1, t2, m0)
--

Magnetization of one spin at the end of a sampled RF pulse.

Integrates the rotating-frame Bloch equations with relaxation, one fixed
fourth-order Runge-Kutta-Fehlberg step per sample: sample i holds the field
(b1x[i], b1y[i], offset) from i*tp/N to (i+1)*tp/N. The result is bit for
bit what the MEX function sarvik returns for the same numbers.

Units: all times share one unit (seconds, say) and all fields are angular
frequencies in rad per that unit (rad/s): multiply Hz by 2*pi, tesla by the
gyromagnetic ratio in rad/s/T. Nothing is scaled for you.

Parameters
----------
b1x, b1y : array_like, shape (N,)
    x and y components of the RF field per sample, rad/s. N may be 0.
tp : float
    Pulse duration, s.
offset : float
    Off-resonance (the field's z component), rad/s.
t1, t2 : float
    Relaxation times, s (inf: no relaxation).
m0 : array_like, shape (3,)
    Start vector (x, y, z) as a fraction of equilibrium (0, 0, 1).

Returns
-------
numpy.ndarray, shape (3,), float64
    The vector (x, y, z) after the last sample.

Raises
------
TypeError
    An argument that does not hold real numbers convertible to float64
    without loss (complex, strings, objects), or a NumPy masked array
    (its mask would be ignored: fill it or select its unmasked values).
ValueError
    An argument of the wrong shape; the message names it.

Example
-------
>>> import numpy as np, sarvik
>>> n, tp = 400, 1e-3
>>> b1 = np.full(n, (np.pi / 2) / tp)          # a 90-degree hard pulse about x
>>> m = sarvik.pulse(b1, np.zeros(n), tp, 0.0, np.inf, np.inf, [0, 0, 1])
>>> np.round(m, 6) + 0.0
array([0., 1., 0.])
)doc";

// withTableInputs fills in {inputs}, so a new row of the table reaches the signature by itself.
// The controls after it, time_resolved to progress, are written by hand and must keep the names,
// order and defaults of the py::arg list in the binding of spins, since help() and inspect show
// this text and not the real binding.
const char* const kSpinsDoc = R"doc(spins({inputs}, time_resolved=False, threads=None, level=None, substeps=1, progress=False)
--

Magnetization of K independent spins through one sampled RF pulse.

Spin k follows the scheme of pulse() with its own off-resonance, relaxation
times and start vector; optionally the pulse's x and y fields are multiplied
by b1_scale[k], and a gradient waveform adds
((gradient[i,0]*position[k,0] + gradient[i,1]*position[k,1]) + gradient[i,2]*position[k,2])
to its z field during sample i (over the D coordinates given). With no scale
and no gradient, row k is bit for bit pulse(b1x, b1y, tp, offset[k], t1[k],
t2[k], m0[k]); every result is bit for bit what the MEX function sarvik_spins
returns for the same numbers, whatever the thread count.

Units as in pulse(): times in s, fields in rad/s, gradients in rad/s per unit
of length, positions in that unit of length.

Parameters
----------
b1x, b1y : array_like, shape (N,), N >= 1; (N, C) with transmit
    x and y components of the RF field per sample, rad/s; with transmit,
    one column per transmit channel (its real and imaginary waveform).
tp : float
    Pulse duration, s.
offset, t1, t2 : float or array_like of shape (K,)
    Off-resonance (rad/s) and relaxation times (s) per spin.
m0 : array_like, shape (3,) or (K, 3)
    Start vectors (x, y, z) as fractions of equilibrium.
b1_scale : float or array_like of shape (K,), optional
    Factor on the RF field per spin (B1 maps, B1 robustness).
gradient : array_like, shape (N, D), D = 1, 2 or 3, or (N,), optional
    Gradient waveform, rad/s per unit length. Requires position. A 1-D
    gradient (N,) is one coordinate, as (N, 1).
position : array_like, shape (K, D) or (1, D), or (K,), optional
    Spin positions. Requires gradient. A 1-D position (K,) is one
    coordinate per spin, as (K, 1); its gradient keeps the shape given.
transmit : array_like, complex, shape (K, C) or (C,), optional
    Each spin's complex transmit sensitivity per channel (B1 maps of C
    channels). Spin k's field at sample i is, in this order and grouping,
    bx = Re S[k,0]*b1x[i,0] - Im S[k,0]*b1y[i,0],
    by = Im S[k,0]*b1x[i,0] + Re S[k,0]*b1y[i,0], then for c = 1 .. C-1
    bx = bx + (Re S[k,c]*b1x[i,c] - Im S[k,c]*b1y[i,c]),
    by = by + (Im S[k,c]*b1x[i,c] + Re S[k,c]*b1y[i,c]);
    b1_scale and the gradient then apply as above. Up to 64 channels.
offset_rate : float or array_like of shape (K,), optional
    Drift of each spin's off-resonance, rad/s^2 (B0 drift): during sample
    i spin k's off-resonance is offset[k] + offset_rate[k] * t_i, t_i the
    time of the sample's middle from the pulse's start ((i + 1/2) tp / N),
    held over the sample (and its substeps) like the other fields; the
    gradient's term is added to it as above. grads["offset_rate"] is its
    gradient, and tp's includes the rate's term (t_i grows with tp).
time_resolved : bool, keyword only
    Return the vector after every sample instead of only the last.
threads : int, optional
    Upper bound on the threads used, 1 to 1024; default: the hardware's.
level : str, optional
    The SIMD level to run: "auto" or a name simd_levels() gives; default:
    the widest this machine runs (simd_levels()[0]). Every level gives the
    same bits; ValueError for one this machine cannot run.
substeps : int, keyword only
    Equal RKF4 steps per sample, 1 to 1000, each sample's field held over
    them (default 1: one step per sample). The result is bit for bit the
    call with every sample of b1x, b1y and gradient repeated substeps times
    (np.repeat(b1x, substeps, axis=0), ...) and the same tp; with
    time_resolved, the vector after each whole sample (the repeated call's
    at every substeps-th). For pulses that turn a spin by more than about
    0.1 rad per sample (strong gradient blips): see docs/accuracy.md.
progress : bool, keyword only
    Show a progress bar over the spins while they run: tqdm's when tqdm
    is installed, otherwise a text bar on sys.stderr. Default False.

Any argument given for one spin is broadcast to all K. Every input takes
any dtype whose values convert to float64 without loss (float32, integers,
bool; for transmit, complex128, so complex64 too). Shapes and counts are
checked on the arrays as given, before anything is copied; aligned float64
(complex128) arrays are read in place through their strides (b1x and b1y
when they share them), others converted once. The GIL is released while
the spins run.

Ctrl-C interrupts a call within about 0.1 s: KeyboardInterrupt is raised
and no result is returned. (Only a call of a few milliseconds' work, its
steps (samples times substeps) and spins weighed by its channels, its
reverse sweep and its sums, runs to its end first.) (The threads first finish the block of
up to 128 spins they are on, which takes longer than that only on pulses
of some 10^5 samples and more.) Other exceptions raised by signal handlers
of the main thread stop the call the same way.

Returns
-------
numpy.ndarray, float64
    Shape (K, 3): row k is the final vector of spin k; with time_resolved,
    shape (K, N, 3): [k, i] is spin k's vector after sample i.

Raises
------
TypeError
    Arguments that do not convert to float64 without loss, NumPy masked
    arrays (their mask would be ignored), a time_resolved or progress that
    is not a bool, a threads or substeps that is not an integer (a bool
    included), a level that is not a str.
ValueError
    Wrong shapes, spin counts that disagree, gradient without position,
    threads or substeps out of range, a level this machine does not run;
    the message names the argument.
MemoryError
    An output larger than one array may hold, or larger than the memory
    this machine can give (its physical memory, or a lower limit of the
    process); the message names both sizes.

Example
-------
An off-resonance profile: a 90-degree hard pulse over 5 offsets.

>>> import numpy as np, sarvik
>>> n, tp = 400, 1e-3
>>> b1 = np.full(n, (np.pi / 2) / tp)
>>> offsets = 2 * np.pi * np.array([-2000.0, -1000.0, 0.0, 1000.0, 2000.0])
>>> m = sarvik.spins(b1, np.zeros(n), tp, offsets, np.inf, np.inf, [0, 0, 1])
>>> m.shape
(5, 3)
>>> float(np.round(m[2, 1], 6))
1.0
)doc";

// Uses four placeholders besides plain text: {reverse_inputs} in the signature, and {last_option},
// {required_keys} and {option_keys} in the sections below it. The controls from wrt to keep_sums
// are typed by hand and have to match the py::arg list of the spins_vjp binding. The sections on
// options and keys follow the table's order, as the placeholders are filled row by row.
const char* const kSpinsVjpDoc = R"doc(spins_vjp({reverse_inputs}, wrt=None, threads=None, level=None, substeps=1, progress=False, keep_sums=False)
--

Final vectors of spins() and the exact gradients of L = sum(cotangent * m)
with respect to every input: the reverse (adjoint) pass through exactly the
scheme spins() runs, in float64, with relaxation.

For a loss f(m) of the final vectors, pass cotangent = df/dm (shape (K, 3),
or (3,) for the same weights on every spin); grads then holds df/d(input).
m is bit for bit what spins() returns. Every gradient is the same bits at
every SIMD level and thread count, and for any split of the spins into
calls at multiples of 8 spins (sarvik.dask.spins_vjp): the sums over spins
(of the pulse's samples, tp, and any input given once for every spin) are
order-independent, each rounded once.

Cost: about 3 to 4 times the forward call spins() on the same spins (2.8
times measured on an AVX-512 machine whose divider takes 512 bits in two
slots, 3.7 to 3.9 where it takes them at full rate; see
docs/performance.md), once more a forward call on pulses longer than about 7000 samples, which keep
checkpoints instead of every step.

Parameters
----------
b1x ... {last_option}, threads, level, substeps, progress
    As for spins() (there is no time_resolved: gradients are of the final
    vectors). With substeps, m and every per-spin gradient (and tp's) are
    bit for bit the repeated call's, and a sample's gradient is the sum of
    the gradients of its substeps copies, rounded once.
cotangent : array_like, shape (3,) or (K, 3)
    Weights of x, y and z of each spin's final vector in L.
wrt : sequence of str, or str, optional
    The inputs whose gradients to compute, by the names of grads' keys
    ({required_keys},
    {option_keys}), in any order, or one name. grads then holds
    those alone; each is the same bits as without wrt, and the others are
    not computed (a gradient of the pulse's samples is most of the
    reverse pass's sums, a per-spin one little). An empty sequence
    computes no gradient: m alone, by the forward pass. Default None:
    every gradient.
keep_sums : bool, keyword only
    Also return the sums over spins unrounded, for merging with those of
    other calls over other spins (sarvik._core.merge_window_sums and
    sarvik._core.window_sum_values); sarvik.dask.spins_vjp uses this.
    Default False.

Returns
-------
(m, grads)
    m: float64 array (K, 3). grads: dict of arrays (float64; complex128 for
    transmit), each of its
    input's shape, keyed {required_keys}, and
    {option_keys} when given (with wrt,
    those it names alone, in this order). With transmit, grads["b1x"] and
    grads["b1y"] are (N, C), and grads["transmit"] is complex: dL/d(Re S)
    + 1j dL/d(Im S) (torch's convention for a real loss). An input given once for every spin gets
    the sum over spins of their gradients. With keep_sums, a third item: a
    dict of int64 arrays (four words per sum, a last axis of 4) of the
    unrounded sums, keyed like grads: b1x, b1y, tp, gradient, and each
    input given once for every spin (of those in grads); transmit's, of
    shape (C, 2, 4), hold each channel's real and imaginary part.

Raises
------
TypeError, ValueError
    As spins() does, with the cotangent checked like m0. wrt: TypeError
    when it is no str or iterable of str; ValueError, naming wrt, for a
    name of no input with a gradient (the message lists them), a name
    given twice, or an input the call does not give.
MemoryError
    An output larger than one array may hold; outputs, sums and working
    memory (a few MB per thread) together larger than the memory this
    machine can give (the message names both sizes); working memory that
    cannot be had.

Example
-------
The gradient of the mean of My (the y component of the final vectors)
over 3 offsets with respect to the pulse samples:

>>> import numpy as np, sarvik
>>> n, tp = 200, 1e-3
>>> b1 = np.full(n, (np.pi / 2) / tp)
>>> w = np.array([-500.0, 0.0, 500.0])
>>> m, g = sarvik.spins_vjp(b1, np.zeros(n), tp, w, np.inf, np.inf, [0, 0, 1], [0, 1 / 3, 0])
>>> g["b1x"].shape, g["offset"].shape
((200,), (3,))
)doc";

// The signature has neither time_resolved nor a cotangent: the binding takes SpinsPositional, and
// the cotangent comes later through f.vjp. The 24 bytes per spin and segment are one vector of
// three float64 values, so 1000 spins with a single segment keep 24000 bytes of checkpoints.
const char* const kSpinsForwardDoc = R"doc(spins_forward({inputs}, threads=None, level=None, substeps=1, progress=False)
--

The forward pass of spins_vjp, kept for any number of reverse passes: a
SpinForward f holding the final vectors f.m and, per spin, the vector at
the start of every segment of the pulse (checkpoints, not trajectories:
the start vector alone for pulses of up to some 7000 steps, about sqrt(N)
of them beyond), with copies of the inputs. f.vjp(cotangent, wrt=...)
then gives, bit for bit, the grads of spins_vjp(..., cotangent, wrt=...)
for the same inputs, without running the forward pass again.

When to use which: spins() for values alone; spins_vjp() for one gradient
per forward pass (it needs no memory kept between calls); spins_forward()
when one forward pass meets several cotangents (a loss and its parts, the
gradients of several losses, the value now and the gradient later, as
sarvik.torch does between forward and backward).

Parameters
----------
b1x ... {last_option}, threads, level, substeps, progress
    As for spins() (no time_resolved: reverse passes are of the final
    vectors). The inputs are copied (float64, complex128 for transmit):
    arrays changed after the call change no gradient of f.

Returns
-------
SpinForward
    f.m: float64 (K, 3), read-only, bit for bit spins()'s. f.vjp(cotangent,
    wrt=None, *, threads=None, progress=False): a dict of gradients as
    spins_vjp's grads. f.nbytes: the memory it holds (24 bytes per spin
    and segment, the final vectors and the inputs' copies). f.close() (or
    leaving a `with` block) frees it; so does dropping the last reference.

Raises
------
TypeError, ValueError
    As spins() does.
MemoryError
    When the kept pass and one reverse pass over it (its gradients, sums
    and working memory) need more memory than this machine can give (the
    message names both sizes), or the kept pass's memory cannot be had.

Example
-------
Two losses' gradients over one forward pass:

>>> import numpy as np, sarvik
>>> n, tp = 200, 1e-3
>>> b1 = np.full(n, (np.pi / 2) / tp)
>>> w = np.array([-500.0, 0.0, 500.0])
>>> f = sarvik.spins_forward(b1, np.zeros(n), tp, w, np.inf, np.inf, [0, 0, 1])
>>> gy = f.vjp([0, 1 / 3, 0], wrt="b1x")["b1x"]
>>> gz = f.vjp([0, 0, 1 / 3], wrt="b1x")["b1x"]
>>> m, g = sarvik.spins_vjp(b1, np.zeros(n), tp, w, np.inf, np.inf, [0, 0, 1], [0, 1 / 3, 0], wrt="b1x")
>>> bool(np.array_equal(gy, g["b1x"])) and bool(np.array_equal(f.m, m))
True
>>> f.close()
)doc";

// Goes to m.def directly and not through withTableInputs, so a placeholder written here would show
// up unreplaced in help(). The promise of "widest first" rests on the order of
// sarvik::allSimdLevels(), because the binding filters that list and does not sort it.
const char* const kSimdLevelsDoc = R"doc(simd_levels()
--

Names of the SIMD levels this machine runs, widest first, for the level
argument of spins() and spins_vjp().
)doc";

// Also passed on as it stands. It promises the same name as simd_levels()[0], although the two
// bindings get there differently: this one through bestSimdLevel(), the other by filtering
// allSimdLevels(). A change to either function has to keep them in agreement.
const char* const kSimdLevelDoc = R"doc(simd_level()
--

Name of the widest instruction set the batch core can use on this machine
(the first of simd_levels()); every level computes the same bits.
)doc";

// The table of the batch call's inputs, for the Python front ends that list
// them (sarvik, sarvik.dask, sarvik.torch): a tuple of dicts in its order,
// each with the argument's name, its shape ("waveform" N, "pulse_matrix"
// N x D, "scalar", "per_spin" K, "per_spin_rows" K x D, "start_vectors"
// K x 3, "per_spin_channels" K x C), its elements ("real" or "complex"), where its gradient goes
// ("pulse": summed over spins; "per_spin": per spin, summed when given once
// for every spin; "none") and whether every call gives it.
// A batch call's help text with the table's inputs written in: {inputs}
// (the signature's: the required ones, then `*` and the options, None when
// left out), {reverse_inputs} (the same with the cotangent after the
// required ones), {required_keys} and {option_keys} (quoted, as grads'
// keys), {last_option}. Kept for the module's life (the text signature and
// help() read it).
const char* withTableInputs(const char* text) {
    // One pass over the table builds every replacement text. With two required rows b1x and b1y,
    // `required` ends as b1x, b1y and `requiredKeys` as the same names in double quotes, the
    // separator being left out before the first name.
    std::string required, options, requiredKeys, optionKeys, cotangent, last;
    for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        const std::string name = row.pythonName;
        // Tested before `required`, so the row without a gradient goes to `cotangent` whatever its
        // required flag says. It thereby stays out of both key lists, as grads has no entry for
        // it. Only one such row can be held here; a second would overwrite the first.
        if (row.gradient == sarvik::GradientKind::None) {
            cotangent = name;
        } else if (row.required) {
            required += (required.empty() ? "" : ", ") + name;
            requiredKeys += (requiredKeys.empty() ? "\"" : ", \"") + name + "\"";
        } else {
            // Unlike the required names, each option brings its leading comma, also the first. The
            // fields below put "*" straight in front, so a single option b1_scale gives "*,
            // b1_scale=None", and a table without options would still leave no stray comma between
            // names.
            options += ", " + name + "=None";
            optionKeys += (optionKeys.empty() ? "\"" : ", \"") + name + "\"";
            // Overwritten by each option in turn, so it ends as the last one in table order, which
            // the help texts use to close the range "b1x ... {last_option}".
            last = name;
        }
    }
    // The field names include their braces. That keeps {inputs} from matching inside
    // {reverse_inputs}, where the text before "inputs}" is an underscore and not a brace, so the
    // order of these entries does not matter for the two.
    const std::pair<std::string, std::string> fields[] = {
        {"{inputs}", required + ", *" + options},
        {"{reverse_inputs}", required + ", " + cotangent + ", *" + options},
        {"{required_keys}", requiredKeys},
        {"{option_keys}", optionKeys},
        {"{last_option}", last},
    };
    std::string doc = text;
    for (const auto& [field, value] : fields) {
        // The search goes on behind the inserted value, not at its start, so a value that
        // contained its own field name could not make the loop run forever. A field may occur
        // several times, as {required_keys} does in the text of spins_vjp, or not at all, in which
        // case the first find ends the loop.
        for (std::size_t at = doc.find(field); at != std::string::npos; at = doc.find(field, at + value.size())) {
            doc.replace(at, field.size(), value);
        }
    }
    // A deque leaves its existing elements in place when one is added at the end, so pointers
    // returned by earlier calls stay valid. A vector would move its strings when it grows, and a
    // short string's characters move with the string object.
    static std::deque<std::string> kept;
    kept.push_back(std::move(doc));
    // The pointer has to come from the stored string: `doc` is a local that was moved from and
    // ends with this call.
    return kept.back().c_str();
}

// A batch call's binding: the table's rows `Positional` as positional
// arguments, then keyword-only the rows `Keywords` (None when left out) and
// the call's own `controls`; `run` gets the inputs in the table's order.
template <std::size_t>
using InputHandle = py::handle;
// Maps each type in the Controls pack, which are the py::arg objects with their defaults, to a
// plain handle parameter. The type itself is unused; it only lets the pack expand into one lambda
// parameter per control.
template <class>
using ControlHandle = py::handle;

// The two index_sequence arguments carry no data; they are there so that the compiler can deduce
// the packs Positional and Keywords from them. pybind11 needs a callable with a fixed parameter
// list, and expanding the packs produces one from the table at compile time.
template <std::size_t... Positional, std::size_t... Keywords, class Run, class... Controls>
void defineBatchCall(py::module_& m, const char* name, const char* doc, std::index_sequence<Positional...>,
                     std::index_sequence<Keywords...>, Run run, Controls... controls) {
    // The py::arg entries below describe the lambda's parameters in the same order: positional
    // rows, keyword rows, controls. kw_only stands between the first two groups, so everything
    // after it, controls included, has to be named by the caller.
    m.def(
        name,
        [run](InputHandle<Positional>... positional, InputHandle<Keywords>... keywords,
              ControlHandle<Controls>... rest) {
            // Starts with None in every row, and only the rows named by the two packs are
            // overwritten. In a call bound without the cotangent, its row therefore stays None and
            // reads as not given.
            sarvik_python::SpinInputHandles in;
            const py::handle given[] = {positional..., keywords...};
            // Entry k is the table row of given[k], which differs from k once the cotangent comes
            // before the options. If the table had 7 required rows and 5 options, spins_vjp would
            // have rows 0 to 6, 12, then 7 to 11: its eighth argument, k = 7, goes to row 12.
            const std::size_t rows[] = {Positional..., Keywords...};
            for (std::size_t k = 0; k < sizeof...(Positional) + sizeof...(Keywords); ++k) {
                in.handle[rows[k]] = given[k];
            }
            // The handles borrow the arguments of the running Python call and own nothing. They
            // hold for the length of `run`; code that keeps an input longer has to take its own
            // reference, as KeptForward does.
            return run(in, rest...);
        },
        withTableInputs(doc), py::arg(sarvik::kSpinInputs[Positional].pythonName)..., py::kw_only(),
        (py::arg(sarvik::kSpinInputs[Keywords].pythonName) = py::none())..., controls...);
}

// The table's order: the required inputs, the options, the cotangent last.
template <std::size_t Offset, std::size_t... I>
constexpr std::index_sequence<(Offset + I)...> shifted(std::index_sequence<I...>) {
    // Only the return type matters, and it is read through decltype. Shifting the sequence 0 to 4
    // by 7 gives 7 to 11, the rows of five options that follow seven required inputs.
    return {};
}
// Puts one sequence behind the other without sorting: 0 to 6 joined with 12 gives 0 to 6, 12. This
// is what places the cotangent right after the required inputs in the signature of spins_vjp,
// although its row comes last in the table.
template <std::size_t... A, std::size_t... B>
constexpr std::index_sequence<A..., B...> joined(std::index_sequence<A...>, std::index_sequence<B...>) {
    return {};
}
constexpr std::size_t kRequired = static_cast<std::size_t>(sarvik::kRequiredInputCount);
// Serves as a count and as an index. Less kRequired it is the number of options, and as a row
// number it is the first one past the inputs with a gradient, which VjpPositional takes to be the
// cotangent.
constexpr std::size_t kWithGradient = static_cast<std::size_t>(sarvik::kDifferentiableInputCount);
using SpinsPositional = std::make_index_sequence<kRequired>;
using Options = decltype(shifted<kRequired>(std::make_index_sequence<kWithGradient - kRequired>()));
using VjpPositional = decltype(joined(SpinsPositional(), std::index_sequence<kWithGradient>()));
// VjpPositional names the cotangent by the index kWithGradient, so exactly one row may follow the
// inputs with a gradient. With a further row behind it, no binding here would take that input from
// Python, and it would stay None without any error.
static_assert(sarvik::kSpinInputCount == sarvik::kDifferentiableInputCount + 1, "the cotangent is the last row");

// Python's view of the same table the bindings are generated from. The keys set here and the words
// used as values are what the front ends read, so renaming one breaks them without a compile
// error.
py::tuple inputsTable() {
    py::list rows;
    for (const sarvik::SpinInputRow& row : sarvik::kSpinInputs) {
        // Indexed by the integer value of GradientKind, so these words must stand in the order of
        // its enumerators, and a new enumerator needs a new word here. kColumns below depends in
        // the same way on the type of rule.columns.
        static const char* const kGradients[] = {"pulse", "per_spin", "none"};
        py::dict r;
        r["name"] = row.pythonName;
        r["matlab_name"] = row.matlabName;
        // Its shape's rule, as the Python side reads it: the shape's name,
        // what its columns count, the rank of a value with one entry per
        // spin (0: the pulse's) and how help texts write it, whether a 1-D
        // array is one column.
        static const char* const kColumns[] = {"one", "vector", "coordinates", "channels"};
        const sarvik::InputShapeRule& rule = sarvik::shapeRule(row.shape);
        r["shape"] = rule.name;
        r["columns"] = kColumns[static_cast<int>(rule.columns)];
        r["spin_rank"] = rule.spinRank;
        // Both branches are wrapped in py::object because the conditional operator needs one
        // common type for a str and a None. The null test must come first, as py::str reads the
        // text as a C string.
        r["spin_shape"] = rule.spinShapeText != nullptr ? py::object(py::str(rule.spinShapeText)) : py::object(py::none());
        r["one_column"] = rule.oneColumnVector;
        r["elements"] = row.elements == sarvik::InputElements::Complex ? "complex" : "real";
        r["gradient"] = kGradients[static_cast<int>(row.gradient)];
        r["required"] = row.required;
        rows.append(r);
    }
    // The tuple fixes the number and order of the rows, but the dicts inside remain ordinary,
    // changeable Python dicts shared by everyone who reads the attribute.
    return py::tuple(rows);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    // Settings of py::options last as long as this object, which here is the whole module
    // initialisation. It therefore has to come before the first m.def, and it also covers what
    // defineKeptForward and definePulseq register, so the functions bound there show only the
    // signatures written in their own docstrings.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Bit-exact Bloch simulation of RF pulses (the compiled core of sarvik).";
    m.attr("__version__") = SARVIK_VERSION;
    // Bound by hand, since pulse() takes one spin and is not generated from the input table. Its
    // seven arguments can be given by position or by name, and none has a default.
    m.def("pulse", &sarvik_python::pulse, kPulseDoc, py::arg("b1x"), py::arg("b1y"), py::arg("tp"),
          py::arg("offset"), py::arg("t1"), py::arg("t2"), py::arg("m0"));
    using sarvik_python::SpinInputHandles;
    namespace py = pybind11;
    // The lambda's parameters after `in` are matched to the py::arg list by position alone. All of
    // them are py::handle, so two swapped names would compile and only show as wrong arguments at
    // run time. This holds for each defineBatchCall below.
    defineBatchCall(m, "spins", kSpinsDoc, SpinsPositional(), Options(),
                    [](const SpinInputHandles& in, py::handle timeResolved, py::handle threads, py::handle level,
                       py::handle substeps, py::handle progress) {
                        return sarvik_python::spins(in, timeResolved, threads, level, substeps, progress);
                    },
                    py::arg("time_resolved") = false, py::arg("threads") = py::none(), py::arg("level") = py::none(),
                    py::arg("substeps") = 1, py::arg("progress") = false);
    // VjpPositional adds the cotangent as the last positional argument; the options are the same
    // as for spins. wrt and keep_sums are controls and not rows of the table, so they reach
    // spinsVjp as separate handles.
    defineBatchCall(m, "spins_vjp", kSpinsVjpDoc, VjpPositional(), Options(),
                    [](const SpinInputHandles& in, py::handle wrt, py::handle threads, py::handle level,
                       py::handle substeps, py::handle progress, py::handle keepSums) {
                        return sarvik_python::spinsVjp(in, wrt, threads, level, substeps, progress, keepSums);
                    },
                    py::arg("wrt") = py::none(), py::arg("threads") = py::none(), py::arg("level") = py::none(),
                    py::arg("substeps") = 1, py::arg("progress") = false, py::arg("keep_sums") = false);
    // Comes before spins_forward is bound because that function returns a SpinForward, and
    // py::cast can only convert a type that has been registered.
    sarvik_python::defineKeptForward(m);
    defineBatchCall(m, "spins_forward", kSpinsForwardDoc, SpinsPositional(), Options(),
                    [](const SpinInputHandles& in, py::handle threads, py::handle level, py::handle substeps,
                       py::handle progress) {
                        return sarvik_python::spinsForward(in, threads, level, substeps, progress);
                    },
                    py::arg("threads") = py::none(), py::arg("level") = py::none(), py::arg("substeps") = 1,
                    py::arg("progress") = false);
    // Takes the inputs and controls of spins except progress, as nothing runs that a bar could
    // follow. The text goes through withTableInputs too, so its opening signature line follows the
    // table like that of spins.
    defineBatchCall(m, "check_spins",
                    "check_spins({inputs}, time_resolved=False, threads=None, level=None, substeps=1)\n--\n\nEvery check of spins() and nothing run: "
                    "the number of spins of the call, or the exception spins() raises.",
                    SpinsPositional(), Options(),
                    [](const SpinInputHandles& in, py::handle timeResolved, py::handle threads, py::handle level,
                       py::handle substeps) { return sarvik_python::checkSpins(in, timeResolved, threads, level, substeps); },
                    py::arg("time_resolved") = false, py::arg("threads") = py::none(), py::arg("level") = py::none(),
                    py::arg("substeps") = 1);
    // Leaves out progress and keep_sums, which concern the run and the form of its result. The
    // cotangent stays a positional argument, so a caller can pass the same inputs in the same
    // places as to spins_vjp.
    defineBatchCall(m, "check_spins_vjp",
                    "check_spins_vjp({reverse_inputs}, wrt=None, threads=None, level=None, substeps=1)\n--\n\nEvery check of spins_vjp() and nothing "
                    "run: the number of spins of the call, or the exception spins_vjp() raises.",
                    VjpPositional(), Options(),
                    [](const SpinInputHandles& in, py::handle wrt, py::handle threads, py::handle level,
                       py::handle substeps) { return sarvik_python::checkSpinsVjp(in, wrt, threads, level, substeps); },
                    py::arg("wrt") = py::none(), py::arg("threads") = py::none(), py::arg("level") = py::none(),
                    py::arg("substeps") = 1);
    // Arguments are taken as C-contiguous int64 arrays, and the forcecast in the function's
    // parameter types lets NumPy convert others, also with loss. Handing over float sums would
    // therefore not raise for their dtype: pass what keep_sums returned.
    m.def("merge_window_sums", &sarvik_python::mergeWindowSums, py::arg("a"), py::arg("b"),
          "merge_window_sums(a, b)\n--\n\nTwo arrays of unrounded sums over spins (as spins_vjp(..., keep_sums=True)\n"
          "gives them) merged element by element; the order of merging changes no bit.");
    m.def("window_sum_values", &sarvik_python::windowSumValues, py::arg("sums"),
          "window_sum_values(sums)\n--\n\nUnrounded sums over spins, each rounded once to float64.");
    // Built once at import and kept as a module attribute, so reading it later costs no new
    // traversal of the table.
    m.attr("inputs") = inputsTable();
    m.def("simd_levels", [] {
        py::list names;
        // Keeps the order of allSimdLevels() and only drops what this machine cannot run. The
        // first name left is the one the documentation gives as the default level.
        for (const sarvik::SimdLevel level : sarvik::allSimdLevels()) {
            if (sarvik::simdLevelAvailable(level)) {
                names.append(sarvik::simdLevelName(level));
            }
        }
        return names;
    }, kSimdLevelsDoc);
    // The lambda returns a C string, which pybind11 converts to a new Python str at each call.
    m.def("simd_level", [] { return sarvik::simdLevelName(sarvik::bestSimdLevel()); }, kSimdLevelDoc);
    sarvik_python::definePulseq(m);
}
