/*
 * Shows how far a run has come, through tqdm where it can be imported and otherwise as a line of
 * text rewritten in place on sys.stderr. The constructor chooses once: tqdm_ is None when the text
 * bar is used, and show and close branch on that. Callers pass totals, not increments, and must
 * hold the GIL, since every step calls into Python.
 */
#include "progress_bar.h"

#include <cstdio>
#include <string>

namespace sarvik_python {

namespace {

constexpr int kTextBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(const char* label, std::int64_t total) : label_(label), total_(total) {
    try {
        tqdm_ = py::module_::import("tqdm").attr("tqdm")(py::arg("total") = total, py::arg("unit") = "spin",
                                                           py::arg("desc") = label_);
        return;
    } catch (py::error_already_set& e) {
        // Only a failed import selects the text bar; another exception, such as KeyboardInterrupt,
        // goes on to the caller.
        if (!e.matches(PyExc_ImportError)) {
            throw;
        }
    }
    tqdm_ = py::none();
    stream_ = py::module_::import("sys").attr("stderr");
    writeText(0, "");
}

void ProgressBar::show(std::int64_t done) {
    if (closed_ || done <= shown_) {
        return;
    }
    if (!tqdm_.is_none()) {
        // tqdm counts increments: going from 1000 to 1800 passes 800.
        tqdm_.attr("update")(done - shown_);
    } else {
        writeText(done, "");
    }
    shown_ = done;
}

void ProgressBar::close() {
    if (closed_) {
        return;
    }
    // Set before the calls into Python, so a close that raises is not repeated.
    closed_ = true;
    if (!tqdm_.is_none()) {
        tqdm_.attr("close")();
    } else {
        shownPercent_ = -1;  // the last line is written whatever it shows
        writeText(shown_, "\n");
    }
}

// "\rsarvik.spins: [#########---------------------]  30% 1800/6000 spins",
// written when the percentage changes. Without a stream (sys.stderr is None
// under pythonw) nothing is shown.
void ProgressBar::writeText(std::int64_t done, const char* end) {
    // Truncated, so 5999 of 6000 shows 99 and 100 appears only when all are done.
    const int percent =
        total_ > 0 ? static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total_)) : 100;
    if (percent == shownPercent_ || stream_.is_none()) {
        return;
    }
    shownPercent_ = percent;
    const int filled = percent * kTextBarWidth / 100;
    char line[192];
    std::snprintf(line, sizeof line, "\r%s: [%s%s] %3d%% %lld/%lld spins%s", label_.c_str(),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kTextBarWidth - filled), '-').c_str(), percent,
                  static_cast<long long>(done), static_cast<long long>(total_), end);
    stream_.attr("write")(line);
    stream_.attr("flush")();
}

}  // namespace sarvik_python
