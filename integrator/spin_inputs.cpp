#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/spin_inputs.h"

namespace sarvik {

// clang-format off
const SpinInputRow kSpinInputs[kSpinInputCount] = {
    // input               MATLAB      Python       shape                     elements             gradient               required
    {SpinInput::B1X,       "B1X",      "b1x",       InputShape::Waveform,     InputElements::Real, GradientKind::Pulse,   true},
    {SpinInput::B1Y,       "B1Y",      "b1y",       InputShape::Waveform,     InputElements::Real, GradientKind::Pulse,   true},
    {SpinInput::Tp,        "Tp",       "tp",        InputShape::Scalar,       InputElements::Real, GradientKind::Pulse,   true},
    {SpinInput::Offset,    "OFFSET",   "offset",    InputShape::PerSpin,      InputElements::Real, GradientKind::PerSpin, true},
    {SpinInput::T1,        "T1",       "t1",        InputShape::PerSpin,      InputElements::Real, GradientKind::PerSpin, true},
    {SpinInput::T2,        "T2",       "t2",        InputShape::PerSpin,      InputElements::Real, GradientKind::PerSpin, true},
    {SpinInput::M0,        "MO",       "m0",        InputShape::StartVectors, InputElements::Real, GradientKind::PerSpin, true},
    {SpinInput::B1Scale,   "B1Scale",  "b1_scale",  InputShape::PerSpin,      InputElements::Real, GradientKind::PerSpin, false},
    {SpinInput::Gradient,  "Gradient", "gradient",  InputShape::PulseMatrix,  InputElements::Real, GradientKind::Pulse,   false},
    {SpinInput::Position,  "Position", "position",  InputShape::PerSpinRows,  InputElements::Real, GradientKind::PerSpin, false},
    {SpinInput::Transmit,  "Transmit", "transmit",  InputShape::PerSpinChannels, InputElements::Complex, GradientKind::PerSpin, false},
    {SpinInput::OffsetRate, "OffsetRate", "offset_rate", InputShape::PerSpin, InputElements::Real, GradientKind::PerSpin, false},
    {SpinInput::Cotangent, "Adjoint",  "cotangent", InputShape::StartVectors, InputElements::Real, GradientKind::None,    false},
};
// clang-format on

}  // namespace sarvik
