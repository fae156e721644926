#include "plugin/ButterworthDesigns.h"

#include "plugin/CutoffLimit.h"

#include <cmath>

namespace
{
constexpr auto pi = 3.14159265358979323846;
constexpr auto sqrt2 = 1.41421356237309504880;
} // namespace

namespace ButterworthDesigns
{
BiquadCoefficients highPass (float frequency, float sampleRate) noexcept
{
    const auto n = std::tan (pi * (double) limitCutoffBelowNyquist (frequency, sampleRate) / (double) sampleRate);
    const auto c = 1.0 / (1.0 + sqrt2 * n + n * n);

    // The response near DC hangs on 1 + a1 + a2 = 4 n^2 c, about 1e-7 for 20 Hz at 384 kHz: less
    // than rounding a1 and a2 each on its own keeps, and a float design put a pole on the unit
    // circle there. So a1 is rounded first and a2 chosen to keep that sum, which never drops
    // below the smallest step of a2.
    const auto a1 = (float) (2.0 * c * (n * n - 1.0));
    auto a2 = (float) (4.0 * n * n * c - 1.0 - (double) a1);
    if (1.0 + (double) a1 + (double) a2 <= 0.0)
        a2 = std::nextafter (a2, 1.0f);
    return { (float) c, (float) (-2.0 * c), (float) c, 1.0f, a1, a2 };
}

BiquadCoefficients lowPass (float frequency, float sampleRate) noexcept
{
    const auto n = 1.0 / std::tan (pi * (double) limitCutoffBelowNyquist (frequency, sampleRate) / (double) sampleRate);
    const auto c = 1.0 / (1.0 + sqrt2 * n + n * n);
    return { (float) c, (float) (2.0 * c), (float) c, 1.0f, (float) (2.0 * c * (1.0 - n * n)),
             (float) (c * (1.0 - sqrt2 * n + n * n)) };
}
} // namespace ButterworthDesigns
