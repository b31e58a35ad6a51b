#ifndef SARVIK_SPINS_TEST_SUPPORT_H
#define SARVIK_SPINS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "standin_host.h"
#include "standin_machine_memory.h"

// What one call of sarvik_spins did.
struct SpinsOutcome {
    bool raised = false;
    std::string identifier;  // mexErrMsgIdAndTxt's identifier when raised
    std::string error;       // its message
    mxArray* output = nullptr;     // M
    mxArray* gradients = nullptr;  // D, the second output
};

// Calls sarvik_spins's mexFunction as the host would, with room for nlhs
// outputs (at least one, as MATLAB gives). A HostMisuse escapes and fails
// the test.
SpinsOutcome callSpins(const std::vector<mxArray*>& inputs, int nlhs = 1);

// A real double array of the given dimensions (values 1, 2, 3...).
mxArray* doubles(std::vector<std::size_t> dims);
// An array of any class, shape and complexity, every value 1.
mxArray* arrayOf(standin::ArrayClass cls, std::vector<std::size_t> dims, bool complex = false, bool sparse = false);
// A 1 x n char row, like 'Threads' in MATLAB.
mxArray* text(const std::string& chars);
mxArray* logicalScalar(bool value);

// The inputs of a well-formed call with n samples and k spins (OFFSET a
// k x 1 column, the others broadcast).
std::vector<mxArray*> validSpinsInputs(std::size_t n = 4, std::size_t k = 3);

// Dimensions of an output as the host reports them.
std::vector<long long> dimsOf(const mxArray* a);

class SpinsGatewayTest : public ::testing::Test {
protected:
    void TearDown() override {
        standin::reset();
        standin::setMachineMemory(0);
    }
};

#endif
