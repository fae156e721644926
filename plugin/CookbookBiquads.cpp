/*
 * Designs peaking and shelving second-order sections from a linear gain factor, a frequency and a
 * Q. Each design takes its shared terms from one helper, builds a raw set and has it divided by
 * its a0. The arithmetic is in float throughout, and q must not be zero.
 */
#include "plugin/CookbookBiquads.h"

#include "plugin/CutoffLimit.h"

#include <algorithm>
#include <cmath>

namespace
{
// A is the square root of the linear gain factor; c and s are the cosine and sine of the limited
// frequency's angle per sample.
struct Terms
{
    float A, c, s;
};

Terms termsFor (float gainFactor, float frequency, float sampleRate) noexcept
{
    constexpr auto pi = 3.14159265358979323846f;
    // Past Nyquist sin(omega) turns negative and the poles leave the unit circle: the 8 kHz high
    // shelf would blow up at every rate below 16 kHz.
    const auto omega = 2.0f * pi * limitCutoffBelowNyquist (frequency, sampleRate) / sampleRate;
    // The floor keeps A above zero, since peaking divides by it: a factor of 0 gives A of about
    // 3.2e-8.
    return { std::sqrt (std::max (gainFactor, 1.0e-15f)), std::cos (omega), std::sin (omega) };
}
} // namespace

namespace CookbookBiquads
{
BiquadCoefficients peaking (float gainFactor, float frequency, float q, float sampleRate) noexcept
{
    const auto [A, c, s] = termsFor (gainFactor, frequency, sampleRate);
    const auto alpha = s / (2.0f * q);
    // At the centre the gain is alpha * A over alpha / A, so a factor of 4 (A = 2) gives 4. With a
    // factor of 1 both halves match and the signal passes unchanged.
    return normaliseBiquad ({ 1.0f + alpha * A, -2.0f * c, 1.0f - alpha * A,
                              1.0f + alpha / A, -2.0f * c, 1.0f - alpha / A });
}

BiquadCoefficients lowShelf (float gainFactor, float frequency, float q, float sampleRate) noexcept
{
    const auto [A, c, s] = termsFor (gainFactor, frequency, sampleRate);
    const auto beta = s * std::sqrt (A) / q;
    // The gain is A * A at DC and 1 at Nyquist.
    return normaliseBiquad ({ A * ((A + 1.0f) - (A - 1.0f) * c + beta),
                              2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
                              A * ((A + 1.0f) - (A - 1.0f) * c - beta),
                              (A + 1.0f) + (A - 1.0f) * c + beta,
                              -2.0f * ((A - 1.0f) + (A + 1.0f) * c),
                              (A + 1.0f) + (A - 1.0f) * c - beta });
}

BiquadCoefficients highShelf (float gainFactor, float frequency, float q, float sampleRate) noexcept
{
    const auto [A, c, s] = termsFor (gainFactor, frequency, sampleRate);
    const auto beta = s * std::sqrt (A) / q;
    // The low shelf with the sign of c turned over, which swaps the ends: 1 at DC, A * A at
    // Nyquist.
    return normaliseBiquad ({ A * ((A + 1.0f) + (A - 1.0f) * c + beta),
                              -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
                              A * ((A + 1.0f) + (A - 1.0f) * c - beta),
                              (A + 1.0f) - (A - 1.0f) * c + beta,
                              2.0f * ((A - 1.0f) - (A + 1.0f) * c),
                              (A + 1.0f) - (A - 1.0f) * c - beta });
}
} // namespace CookbookBiquads
