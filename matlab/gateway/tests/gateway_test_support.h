#ifndef SARVIK_GATEWAY_TEST_SUPPORT_H
#define SARVIK_GATEWAY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_host.h"

// What one call of mexFunction did.
struct Outcome {
    bool raised = false;
    std::string error;    // mexErrMsgTxt text when raised
    std::string printed;  // everything mexPrintf wrote
    mxArray* output = nullptr;
};

// The eight inputs of a well-formed call with n samples.
std::vector<mxArray*> validInputs(int n = 4);

// Calls the module as the host would. A HostMisuse escapes and fails the test.
Outcome callModule(const std::vector<mxArray*>& inputs, int nlhs = 1);

// A column of n doubles of the given class (and sparsity).
mxArray* column(std::size_t rows, standin::ArrayClass cls = standin::ArrayClass::Double, bool sparse = false);

class GatewayTest : public ::testing::Test {
protected:
    void TearDown() override { standin::reset(); }
};

#endif
