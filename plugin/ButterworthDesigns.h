#pragma once

#include "plugin/BiquadCoefficients.h"

// Second-order Butterworth sections (Q = 1/sqrt 2) by the prewarped bilinear transform,
// designed in double precision and stored as floats, normalised to a0 = 1. The cut-off is
// limited below Nyquist first, so the fixed 20 kHz low-pass stays stable below 40 kHz.
namespace ButterworthDesigns
{
BiquadCoefficients highPass (float frequency, float sampleRate) noexcept;
BiquadCoefficients lowPass (float frequency, float sampleRate) noexcept;
} // namespace ButterworthDesigns
