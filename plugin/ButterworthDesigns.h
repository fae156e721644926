#pragma once

#include "plugin/BiquadCoefficients.h"

// Second-order Butterworth sections (Q = 1/sqrt 2) by the prewarped bilinear transform, in
// single precision, normalised to a0 = 1. The cut-off is limited below Nyquist first, so the
// fixed 20 kHz low-pass stays stable at 22.05 and 32 kHz.
namespace ButterworthDesigns
{
BiquadCoefficients highPass (float frequency, float sampleRate) noexcept;
BiquadCoefficients lowPass (float frequency, float sampleRate) noexcept;
} // namespace ButterworthDesigns
