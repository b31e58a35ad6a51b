// The table of a batch call's inputs, as the assembly and the front ends
// rely on it: rows in the order of their enum, required inputs first and the
// cotangent last; each input's sums over spins in slots of their own; and a
// complex array's view read in both of its layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sarvik/array_view.h"
#include "sarvik/spin_call.h"
#include "sarvik/spin_inputs.h"

namespace {

TEST(SpinInputs, RowsFollowTheirEnumWithTheRequiredFirstAndTheCotangentLast) {
    std::set<std::string> matlab, python;
    for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        EXPECT_EQ(sarvik::indexOf(row.input), i) << row.matlabName;
        EXPECT_EQ(row.required, i < sarvik::kRequiredInputCount) << row.matlabName;
        EXPECT_EQ(row.gradient == sarvik::GradientKind::None, i >= sarvik::kDifferentiableInputCount)
            << row.matlabName;
        EXPECT_TRUE(matlab.insert(row.matlabName).second) << row.matlabName;
        EXPECT_TRUE(python.insert(row.pythonName).second) << row.pythonName;
    }
    EXPECT_STREQ(sarvik::kMatlabSpinCallNames[sarvik::SpinInput::Cotangent], "Adjoint");
    EXPECT_STREQ(sarvik::kPythonSpinCallNames[sarvik::SpinInput::B1Scale], "b1_scale");
}

// shapeRule reads the rules by their shape: each in its place, named once
// for _core.inputs, per-spin ones with a view and a spin count.
TEST(SpinInputs, EachShapeHasItsRuleInItsPlace) {
    std::set<std::string> names;
    for (int i = 0; i < sarvik::kInputShapeCount; ++i) {
        const sarvik::InputShapeRule& rule = sarvik::kInputShapeRules[i];
        EXPECT_EQ(static_cast<int>(rule.shape), i) << rule.name;
        EXPECT_TRUE(names.insert(rule.name).second) << rule.name;
        EXPECT_EQ(rule.perSpin, rule.spinTable != nullptr && rule.spinCount != nullptr) << rule.name;
        EXPECT_EQ(rule.variant == sarvik::ShapeVariant::None, rule.expected[0][1] == nullptr) << rule.name;
    }
    for (const sarvik::SpinInputRow& row : sarvik::kSpinInputs) {
        EXPECT_EQ(sarvik::shapeRule(row.shape).perSpin, row.gradient != sarvik::GradientKind::Pulse) << row.matlabName;
    }
}

// Every input's sums (a waveform's per sample, a per-spin input's per
// column) lie in slots no other input's overlap, all within the count.
TEST(SpinInputs, EachInputsSumsHaveSlotsOfTheirOwn) {
    for (const auto& [dims, channels] : {std::pair{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 5}, {3, 8}}) {
        sarvik::SpinsCall call;
        call.pulse.samples = 7;
        call.pulse.gradientDims = dims;
        call.pulse.channels = channels;
        const sarvik::ReverseSumLayout layout = sarvik::reverseSumLayout(call);
        ASSERT_EQ(layout.count, sarvik::reverseSumCount(call));
        std::vector<int> owner(layout.count, -1);
        for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
            const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
            const int parts = row.elements == sarvik::InputElements::Complex ? 2 : 1;
            const int columns = sarvik::columnsOf(row.shape, dims, channels) * parts;
            const bool waveform = row.shape == sarvik::InputShape::Waveform ||
                                  row.shape == sarvik::InputShape::PulseMatrix;
            const std::size_t used = static_cast<std::size_t>(waveform ? call.pulse.samples * columns : columns);
            for (std::size_t j = layout.at[i]; j < layout.at[i] + used; ++j) {
                ASSERT_LT(j, layout.count) << row.matlabName << " D=" << dims;
                EXPECT_EQ(owner[j], -1) << row.matlabName << " shares sum " << j << " D=" << dims;
                owner[j] = i;
            }
        }
    }
}

TEST(SpinInputs, ComplexViewsReadBothLayouts) {
    // MATLAB's separate parts, 2 x 2 column by column.
    const double re[] = {1, 2, 3, 4};
    const double im[] = {-1, -2, -3, -4};
    const sarvik::ArrayView separate = sarvik::complexColumnMajorView(re, im, 2, 2);
    // NumPy's interleaved complex128, the same 2 x 2 row by row.
    const double interleaved[] = {1, -1, 3, -3, 2, -2, 4, -4};
    sarvik::ArrayView numpy = sarvik::complexColumnMajorView(interleaved, interleaved + 1, 2, 2);
    numpy.strides[0] = 4;
    numpy.strides[1] = 2;
    EXPECT_TRUE(sarvik::isComplexDouble(separate));
    EXPECT_FALSE(separate.realDouble);  // every real input's check refuses it
    EXPECT_FALSE(sarvik::isComplexDouble(sarvik::columnMajorView(re, 2, 2)));
    for (std::int64_t i = 0; i < 2; ++i) {
        for (std::int64_t j = 0; j < 2; ++j) {
            double a = 0, b = 0, c = 0, d = 0;
            sarvik::complexElement(separate, i, j, a, b);
            sarvik::complexElement(numpy, i, j, c, d);
            EXPECT_EQ(a, re[i + 2 * j]);
            EXPECT_EQ(b, im[i + 2 * j]);
            EXPECT_EQ(c, a);
            EXPECT_EQ(d, b);
        }
    }
}

}  // namespace
