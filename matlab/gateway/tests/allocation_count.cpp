// Counts heap allocations made while the module handles one accepted call of
// N = 10 million samples, and compares them with what creating the 1x3
// output alone costs in the host. The inputs are built before counting.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "standin_host.h"

namespace {
std::atomic<long> allocations{0};
std::atomic<long> bytes{0};
}  // namespace

// Replacement allocation functions pair malloc with free by design; GCC
// cannot see that once they are inlined into the standard containers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    ++allocations;
    bytes += static_cast<long>(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
    const int n = 10000000;
    std::vector<double> bx(static_cast<std::size_t>(n), 100.0), by(static_cast<std::size_t>(n), -50.0);
    std::vector<mxArray*> inputs = {
        standin::makeScalar(n),    standin::makeDouble(bx.size(), 1, bx), standin::makeDouble(by.size(), 1, by),
        standin::makeScalar(1.0),  standin::makeScalar(10.0),            standin::makeScalar(1.0),
        standin::makeScalar(0.1),  standin::makeDouble(1, 3, {0.0, 0.0, 1.0})};
    bx.clear();
    bx.shrink_to_fit();
    by.clear();
    by.shrink_to_fit();

    // What the host allocates to create one 1x3 output.
    long before = allocations;
    long bytesBefore = bytes;
    mxCreateDoubleMatrix_700(1, 3, mxREAL);
    const long outputAllocations = allocations - before;
    const long outputBytes = bytes - bytesBefore;

    before = allocations;
    bytesBefore = bytes;
    mxArray* outputs[1] = {nullptr};
    mexFunction(1, outputs, 8, const_cast<const mxArray**>(inputs.data()));
    const long callAllocations = allocations - before;
    const long callBytes = bytes - bytesBefore;

    const double* m = mxGetPr(outputs[0]);
    std::printf("call with N = %d: %ld allocations, %ld bytes; creating the 1x3 output alone: %ld allocations, %ld bytes\n",
                n, callAllocations, callBytes, outputAllocations, outputBytes);
    std::printf("result [%.6f %.6f %.6f]\n", m[0], m[1], m[2]);
    std::printf("%s\n", callAllocations == outputAllocations && callBytes == outputBytes
                            ? "the module allocates nothing beyond its output"
                            : "THE MODULE ALLOCATES BEYOND ITS OUTPUT");
    standin::reset();
    return callAllocations == outputAllocations && callBytes == outputBytes ? 0 : 1;
}
