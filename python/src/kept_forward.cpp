// sarvik.spins_forward and its SpinForward: the forward pass kept over
// copies of the inputs, so that reverse passes later read what the forward
// pass read, whatever the caller does with their arrays meanwhile.
#include "kept_forward.h"

#include <Python.h>
#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "interruptible_run.h"
#include "sarvik/spin_call.h"
#include "sarvik/spin_forward.h"
#include "sarvik/window_sum.h"
#include "spins_arguments.h"

namespace sarvik_python {

namespace {

using namespace pybind11::literals;

// Owns everything a reverse pass reads: the input copies, the call assembled over them and the
// forward pass. The constructor fills all of it or throws, vjp() reads it without changing it, and
// close() gives it up, which it refuses to do while users_ is above zero.
class KeptForward {
public:
    // The inputs copied (C-contiguous float64, complex128 for a complex
    // one), the call assembled over the copies, the forward pass run.
    KeptForward(const SpinArguments& given, const SpinInputHandles& handles, py::handle threads, py::handle level,
                py::handle substeps, py::handle progress)
        : threads_(py::reinterpret_borrow<py::object>(threads)),
          substeps_(py::reinterpret_borrow<py::object>(substeps)) {
        const py::object array = py::module_::import("numpy").attr("array");
        const int cotangent = sarvik::indexOf(sarvik::SpinInput::Cotangent);
        for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
            if (i == cotangent || !given.in.views[i].given) {
                // The cotangent belongs to one reverse pass, so each vjp() brings its own. Rows
                // skipped here keep an empty owned_ entry and the None that SpinInputHandles
                // starts with, which reads as not given.
                continue;
            }
            const bool complex = sarvik::kSpinInputs[i].elements == sarvik::InputElements::Complex;
            // Taking the array the first reading already has, where there is one, spares
            // converting the caller's object a second time.
            const py::handle source = given.arrays[i].array ? py::handle(given.arrays[i].array) : handles.handle[i];
            // copy=True makes NumPy copy even an array that already has this dtype and order, so a
            // later write to the caller's array cannot reach it. owned_ holds the reference; the
            // entry in copies_ only borrows it.
            copies_.handle[i] = owned_[i] = array(source, "dtype"_a = complex ? "complex128" : "float64",
                                                  "order"_a = "C", "copy"_a = true);
            inputBytes_ += static_cast<std::size_t>(py::array(owned_[i]).nbytes());
        }
        // The copies hold the values checked already: this assembly only
        // points the call at them.
        args_ = std::make_unique<SpinArguments>();
        readSpinArguments(*args_, copies_, py::bool_(false), threads, level, substeps, py::none(), true);
        const sarvik::SpinsCall& call = args_->call;
        sarvik::SpinRunOptions options;
        options.threads = call.threads;
        options.level = call.level;
        // The lambda may run on a worker thread without the GIL, but runInterruptibly returns or
        // throws only once the run has ended, so the captured references outlive it. On Ctrl-C the
        // exception leaves this constructor and no SpinForward comes into being.
        runInterruptibly("sarvik.spins_forward", call, options, progress, [&](const sarvik::SpinRunOptions& o) {
            forward_ = sarvik::integrateSpinsForward(call.pulse, call.spins, o);
        });
        // A shortage of memory is read from the result after the run rather than thrown inside it:
        // an exception leaving a std::thread's function would end the process.
        if (!forward_.complete()) {
            const std::size_t bytes = sarvik::spinsForwardBytes(call.pulse, call.spins.count, forward_.level());
            PyErr_Format(PyExc_MemoryError,
                         "sarvik.spins_forward could not have the %.1f MB its kept forward pass of %lld spins over "
                         "%lld steps needs (checkpoints and final vectors).",
                         static_cast<double>(bytes) / 1e6, static_cast<long long>(call.spins.count),
                         static_cast<long long>(call.pulse.steps()));
            throw py::error_already_set();
        }
        keptBytes_ = sarvik::spinsForwardBytes(call.pulse, call.spins.count, forward_.level());
        // vjp() passes this name back through readSpinArguments, so each reverse pass asks for the
        // level of the kept pass even when the caller left the level open.
        levelName_ = sarvik::simdLevelName(forward_.level());
        const auto count = static_cast<py::ssize_t>(call.spins.count);
        py::array_t<double> m({count, py::ssize_t{3}});
        // With no spins there is nothing to copy, and memcpy must not be handed a null pointer
        // even for zero bytes. Five spins copy 5 * 3 * 8 = 120 bytes.
        if (count > 0) {
            std::memcpy(m.mutable_data(), forward_.finalVectors(),
                        static_cast<std::size_t>(count) * 3 * sizeof(double));
        }
        // m() hands out this same array every time, so a write by one holder would change what the
        // others see. Being a copy of the final vectors, it also outlives close().
        m.attr("flags").attr("writeable") = false;
        m_ = m;
    }

    const py::object& m() const { return m_; }
    bool closed() const { return args_ == nullptr; }
    std::size_t nbytes() const {
        return closed() ? 0 : keptBytes_ + inputBytes_ + static_cast<std::size_t>(py::array(m_).nbytes());
    }
    const char* level() const { return levelName_; }

    // One reverse pass: the gradients of sum(cotangent * m) that wrt asks
    // for, the arguments checked as spins_vjp checks them.
    py::dict vjp(py::handle cotangent, py::handle wrt, py::handle threads, py::handle progress) {
        // Counted from the start: reading the arguments runs Python code,
        // where another thread may take the GIL and call close().
        const Use use(users_);
        // Must follow the count above: from there on close() refuses, so a pass found open here
        // stays open until vjp() returns or throws.
        if (closed()) {
            throw py::value_error("this SpinForward is closed (close() freed its kept forward pass): run "
                                  "sarvik.spins_forward again for more vjp() calls.");
        }
        const int row = sarvik::indexOf(sarvik::SpinInput::Cotangent);
        // In the handles None stands for an input left out, so it is refused here by name before
        // it can take the cotangent's row.
        if (cotangent.is_none()) {
            throwTypeError("%s must be an array of shape (3,) or (K, 3), not None.",
                           sarvik::kSpinInputs[row].pythonName);
        }
        // Copies handles, not arrays: owned_ still holds the data. Setting the cotangent in this
        // local leaves copies_ untouched for other vjp() calls running at the same time.
        SpinInputHandles inputs = copies_;
        inputs.handle[row] = cotangent;
        SpinArguments a;
        // Level and substeps are those of the kept pass, whose checkpoints were made with them.
        // Only the thread count may differ, None falling back to the value given to spins_forward.
        readSpinArguments(a, inputs, py::bool_(false), threads.is_none() ? py::handle(threads_) : threads,
                          py::str(levelName_), substeps_, wrt, false);
        const sarvik::SpinsCall& call = a.call;
        sarvik::SpinGradientArrays arrays;
        py::dict grads = gradientArrays(a, arrays);
        // Reserved here, where a failure is a MemoryError.
        std::vector<sarvik::WindowSum> sums;
        sums.reserve(sarvik::reverseSumCount(call));
        sarvik::SpinRunOptions options;
        options.threads = call.threads;
        bool ran = true;
        // Reverse passes only read the kept pass: several may run at once,
        // on other threads too; close() waits for none and refuses instead.
        runInterruptibly("SpinForward.vjp", call, options, progress, [&](const sarvik::SpinRunOptions& o) {
            ran = sarvik::runKeptReverseCall(a.in, call, forward_, arrays, o, sums);
        });
        // The flag carries a failure out of the lambda, which may have run on the worker thread.
        // Thrown here, with the GIL held again, pybind11 turns bad_alloc into MemoryError.
        if (!ran) {
            throw std::bad_alloc();
        }
        return grads;
    }

    void close() {
        if (users_ > 0) {
            throw py::value_error("close() was called while vjp() runs over this SpinForward (on another thread, "
                                  "or reading its arguments): close it once that call has returned.");
        }
        // forward_ reads the call in args_, so it goes first, and each handle is reset before the
        // array it borrows is released. A second close() only repeats these resets on empty
        // members.
        forward_ = sarvik::SpinForward();
        args_.reset();
        for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
            copies_.handle[i] = py::handle(Py_None);
            owned_[i] = py::object();
        }
    }

private:
    // A vjp() running (counted with the GIL held, as close() reads it).
    struct Use {
        // A plain int is enough because both the increment and the decrement happen with the GIL
        // held. The destructor also lowers the count when vjp() throws.
        explicit Use(int& count) : count_(count) { ++count_; }
        ~Use() { --count_; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int& count_;
    };

    // Members are destroyed in reverse order of declaration: forward_ before the call it reads,
    // and that call before these arrays. Keep the order when adding members.
    py::object owned_[sarvik::kSpinInputCount];
    SpinInputHandles copies_;  // owned_'s, None where not given
    std::unique_ptr<SpinArguments> args_;  // the call over the copies, which forward_ reads
    sarvik::SpinForward forward_;
    py::object m_;
    py::object threads_;
    py::object substeps_;
    const char* levelName_ = "auto";
    std::size_t keptBytes_ = 0;
    std::size_t inputBytes_ = 0;
    int users_ = 0;
};

const char* const kSpinForwardDoc = R"doc(A forward pass of sarvik.spins_forward, kept for reverse passes.

m
    The final vectors, float64 (K, 3), read-only: bit for bit those of
    sarvik.spins (and of sarvik.spins_vjp) for the same inputs.
vjp(cotangent, wrt=None, *, threads=None, progress=False)
    The gradients of L = sum(cotangent * m), a dict as spins_vjp's grads.
close()
    Frees the kept pass now (m stays); later vjp() calls raise ValueError.
nbytes
    The bytes it holds: checkpoints, final vectors, copies of the inputs.

Usable as a context manager (`with sarvik.spins_forward(...) as f:`),
which closes it on leaving.
)doc";

// Python takes the first line and the "--" as the method's signature. The defaults written there
// have to agree by hand with the py::arg defaults in defineKeptForward.
const char* const kVjpDoc = R"doc(vjp(cotangent, wrt=None, *, threads=None, progress=False)
--

The exact gradients of L = sum(cotangent * m) with respect to the inputs
of the kept forward pass: bit for bit grads of sarvik.spins_vjp(...,
cotangent, wrt=wrt) over the same inputs, with no forward pass run (each
reverse pass recomputes the kept segments from their checkpoints).
Callable any number of times, each with its own cotangent and wrt.

cotangent : array_like, shape (3,) or (K, 3)
    Weights of x, y and z of each spin's final vector in L.
wrt : sequence of str, or str, optional
    The gradients to compute, as for spins_vjp; default: every one.
threads : int, optional
    Most threads to use, 1 to 1024; default: the forward pass's threads.
    The bits do not depend on it.
progress : bool, keyword only
    A progress bar, as for spins().

Returns a dict of gradient arrays, keyed and shaped as spins_vjp's grads.
Raises TypeError and ValueError as spins_vjp does (naming cotangent or
wrt), ValueError after close(), MemoryError when the gradients, sums and
working memory cannot be had. Several vjp() calls may run at once from
different threads over one kept pass (the GIL is released while each
runs); close() during one raises ValueError instead of freeing it.
)doc";

}  // namespace

void defineKeptForward(py::module_& m) {
    // No constructor is bound, so Python code gets its instances from spins_forward.
    py::class_<KeptForward>(m, "SpinForward", kSpinForwardDoc)
        .def_property_readonly("m", &KeptForward::m, "The final vectors, float64 (K, 3), read-only.")
        .def_property_readonly("closed", &KeptForward::closed, "Whether close() freed the kept pass.")
        .def_property_readonly("nbytes", &KeptForward::nbytes,
                               "Bytes held: checkpoints, final vectors and copies of the inputs (0 once closed).")
        .def_property_readonly("level", &KeptForward::level, "The SIMD level the passes run at.")
        .def("vjp", &KeptForward::vjp, kVjpDoc, py::arg("cotangent"), py::arg("wrt") = py::none(), py::kw_only(),
             py::arg("threads") = py::none(), py::arg("progress") = false)
        .def("close", &KeptForward::close, "close()\n--\n\nFrees the kept forward pass (m stays).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](KeptForward& self, py::args) {
            // Raises ValueError when a vjp() is still running on another thread. The false
            // returned below lets an exception from the with block carry on.
            self.close();
            return false;
        });
}

py::object spinsForward(const SpinInputHandles& inputs, py::handle threads, py::handle level, py::handle substeps,
                        py::handle progress) {
    SpinArguments given;
    // Checks the caller's arguments before KeptForward copies any input, so a wrong shape costs no
    // copies. `given` only has to live through the constructor, which assembles its own call over
    // the copies.
    readSpinArguments(given, inputs, py::bool_(false), threads, level, substeps, py::none(), true);
    return py::cast(std::make_unique<KeptForward>(given, inputs, threads, level, substeps, progress));
}

}  // namespace sarvik_python
