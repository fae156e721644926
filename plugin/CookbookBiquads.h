#pragma once

#include "plugin/BiquadCoefficients.h"

// The standard cookbook peaking and shelving biquads in single precision, normalised to a0 = 1.
// gainFactor is linear (1 = flat); A = sqrt(max(gainFactor, 1e-15)). The frequency is limited
// below Nyquist first, as for every other design.
namespace CookbookBiquads
{
BiquadCoefficients peaking (float gainFactor, float frequency, float q, float sampleRate) noexcept;
BiquadCoefficients lowShelf (float gainFactor, float frequency, float q, float sampleRate) noexcept;
BiquadCoefficients highShelf (float gainFactor, float frequency, float q, float sampleRate) noexcept;
} // namespace CookbookBiquads
