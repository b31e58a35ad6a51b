#include "interruptible_run.h"

#include <Python.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "array_arguments.h"
#include "progress_bar.h"

namespace sarvik_python {

namespace {

// How long Ctrl-C may wait before the call notices it (plus the few
// milliseconds the core's threads need to reach their next look at the
// cancel flag).
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Runs with less work (spinsWork) than this take some 3 ms on one thread
// of the widest kernels of an idle machine, 12 ms on this one's when other
// work runs, a few times that on the portable kernel or an unoptimised
// build: they run on the calling thread, saving the worker thread's start,
// and a signal waits for their end.
constexpr double kShortRunWork = static_cast<double>(std::int64_t{1} << 20);

// What a step of one spin costs against one channel's forward step
// (measured on AVX-512, many spins): each further channel adds a
// 32nd forward; forward and backward take three, and a quarter more per
// channel. A sum over spins of a reverse call, set up, added to by every
// group of spins and rounded once, costs about 32.
constexpr double kChannelForward = 1.0 / 32;
constexpr double kReverseStep = 3.0;
constexpr double kChannelReverse = 1.0 / 4;
constexpr double kSumWork = 32.0;
constexpr std::int64_t kVectorLanes = 8;

void runWatched(const char* label, std::int64_t spinCount, std::int64_t sampleCount, int sweeps, double work,
                const sarvik::SpinRunOptions& options, py::handle progress, const CoreRun& run);

// The core running on a worker thread, and how the waiting thread learns
// that it is over. Cancels and joins the run if the waiting thread leaves
// early (an exception from a signal handler or the progress bar), so the
// run never outlives the arrays it reads and writes.
class BackgroundRun {
public:
    BackgroundRun(const CoreRun& work, const sarvik::SpinRunOptions& options) : work_(work), options_(options) {
        options_.cancel = &cancel_;
        options_.spinsDone = &spinsDone_;
        options_.stepsDone = &stepsDone_;
        options_.cancelled = nullptr;
        py::gil_scoped_release release;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            run();  // no thread to spare: run here, unwatched
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    ~BackgroundRun() {
        cancel_.store(true);
        join();
    }

    // Waits, without the GIL, until the run is over or the interval has
    // passed; true when it is over.
    bool waitFor(std::chrono::milliseconds interval) {
        py::gil_scoped_release release;
        std::unique_lock<std::mutex> lock(mutex_);
        return over_.wait_for(lock, interval, [this] { return finished_; });
    }

    void join() {
        if (thread_.joinable()) {
            py::gil_scoped_release release;
            thread_.join();
        }
    }

    void cancel() { cancel_.store(true); }

    // How many spins' worth of work is done: the spins complete, or the
    // spin-samples swept in units of `stepsPerSpin` (a few spins through a
    // long pulse complete only at the end). Never decreases.
    std::int64_t spinsDone(std::int64_t stepsPerSpin) const {
        const std::int64_t whole = spinsDone_.load(std::memory_order_relaxed);
        const std::int64_t swept = stepsPerSpin > 0 ? stepsDone_.load(std::memory_order_relaxed) / stepsPerSpin : 0;
        return whole > swept ? whole : swept;
    }

private:
    void run() {
        work_(options_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        over_.notify_all();
    }

    const CoreRun& work_;
    sarvik::SpinRunOptions options_;
    std::atomic<bool> cancel_{false};
    std::atomic<std::int64_t> spinsDone_{0};
    std::atomic<std::int64_t> stepsDone_{0};
    std::mutex mutex_;
    std::condition_variable over_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

double spinsWork(const sarvik::SpinPulse& pulse, std::int64_t spins, bool reverse, std::size_t sums) {
    const double steps = static_cast<double>(pulse.samples > 1 ? pulse.steps() : 1);
    const double lanes = static_cast<double>((spins + kVectorLanes - 1) / kVectorLanes * kVectorLanes);
    const double channels = static_cast<double>(pulse.channels > 1 ? pulse.channels : 1);
    const double step = reverse ? kReverseStep + kChannelReverse * channels : 1.0 + kChannelForward * (channels - 1);
    return steps * lanes * step + kSumWork * static_cast<double>(sums);
}

void runSpinsInterruptibly(const sarvik::SpinPulse& pulse, const sarvik::SpinSet& spins,
                           const sarvik::SpinOutput& output, const sarvik::SpinRunOptions& options,
                           py::handle progress) {
    runWatched("sarvik.spins", spins.count, pulse.samples, 1, spinsWork(pulse, spins.count, false, 0), options,
               progress, [&](const sarvik::SpinRunOptions& o) { sarvik::integrateSpins(pulse, spins, output, o); });
}

void runInterruptibly(const char* label, const sarvik::SpinsCall& call, const sarvik::SpinRunOptions& options,
                      py::handle progress, const CoreRun& work) {
    // Without gradients the call runs the forward sweep alone.
    const bool reverse = call.reverse && call.wanted != 0;
    runWatched(label, call.spins.count, call.pulse.samples, reverse ? 2 : 1,
               spinsWork(call.pulse, call.spins.count, reverse, reverse ? sarvik::reverseSumCount(call) : 0),
               options, progress, work);
}

namespace {

void runWatched(const char* label, std::int64_t spinCount, std::int64_t sampleCount, int sweeps, double workload,
                const sarvik::SpinRunOptions& options, py::handle progress, const CoreRun& work) {
    const bool showProgress = boolArgument(progress, "progress");
    if (!showProgress && workload < kShortRunWork) {
        py::gil_scoped_release release;
        work(options);
        return;
    }

    std::unique_ptr<ProgressBar> bar;
    if (showProgress) {
        bar = std::make_unique<ProgressBar>(label, spinCount);
    }
    BackgroundRun run(work, options);
    while (!run.waitFor(kPollInterval)) {
        if (PyErr_CheckSignals() != 0) {
            // Take the exception (KeyboardInterrupt, or whatever the
            // handler raised), stop the run, then raise it.
            py::error_already_set interrupted;
            run.cancel();
            run.join();
            if (bar) {
                try {
                    bar->close();
                } catch (py::error_already_set&) {
                    // The interruption is what the caller must see.
                }
            }
            throw interrupted;
        }
        if (bar) {
            const std::int64_t done = run.spinsDone(sampleCount * sweeps);
            bar->show(done < spinCount ? done : spinCount);
        }
    }
    run.join();
    if (bar) {
        bar->show(spinCount);
        bar->close();
    }
}

}  // namespace

}  // namespace sarvik_python
