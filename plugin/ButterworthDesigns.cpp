#include "plugin/ButterworthDesigns.h"

#include "plugin/CutoffLimit.h"

#include <cmath>

namespace
{
constexpr auto pi = 3.14159265358979323846f;
constexpr auto sqrt2 = 1.41421356237309504880f;
} // namespace

namespace ButterworthDesigns
{
BiquadCoefficients highPass (float frequency, float sampleRate) noexcept
{
    const auto n = std::tan (pi * limitCutoffBelowNyquist (frequency, sampleRate) / sampleRate);
    const auto c = 1.0f / (1.0f + sqrt2 * n + n * n);
    return { c, -2.0f * c, c, 1.0f, 2.0f * c * (n * n - 1.0f), c * (1.0f - sqrt2 * n + n * n) };
}

BiquadCoefficients lowPass (float frequency, float sampleRate) noexcept
{
    const auto n = 1.0f / std::tan (pi * limitCutoffBelowNyquist (frequency, sampleRate) / sampleRate);
    const auto c = 1.0f / (1.0f + sqrt2 * n + n * n);
    return { c, 2.0f * c, c, 1.0f, 2.0f * c * (1.0f - n * n), c * (1.0f - sqrt2 * n + n * n) };
}
} // namespace ButterworthDesigns
