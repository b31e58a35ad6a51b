#ifndef SARVIK_PYTHON_PROGRESS_BAR_H
#define SARVIK_PYTHON_PROGRESS_BAR_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

// The bar that sarvik.spins(..., progress=True) and sarvik.spins_vjp show
// over their spins, labelled with the call's name:
// tqdm's when tqdm can be imported, otherwise a plain text bar written to
// sys.stderr. Every member is called with the GIL held.

namespace sarvik_python {

namespace py = pybind11;

class ProgressBar {
public:
    ProgressBar(const char* label, std::int64_t total);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Shows that `done` of the total spins are finished.
    void show(std::int64_t done);
    // Ends the bar (tqdm's close()); it stays on screen where it stopped.
    void close();

private:
    void writeText(std::int64_t done, const char* end);

    std::string label_;
    std::int64_t total_;
    std::int64_t shown_ = 0;
    int shownPercent_ = -1;
    bool closed_ = false;
    py::object tqdm_;    // the tqdm bar, or None for the text bar
    py::object stream_;  // sys.stderr, for the text bar
};

}  // namespace sarvik_python

#endif
