/*
 * Turns the ratio of the output level to a power of the input level into a reading from decibels,
 * then blends it with the previous reading.
 */
#include "plugin/ReductionReading.h"

#include "plugin/RunningRms.h"

#include <algorithm>
#include <cmath>

float nextReductionReading (float previous, const RunningRms& input, const RunningRms& output,
                            float driveAmount, float smoothing) noexcept
{
    return nextReductionReading (previous, input.getLevel(), output.getLevel(), driveAmount, smoothing);
}

float nextReductionReading (float previous, float inputLevel, float outputLevel,
                            float driveAmount, float smoothing) noexcept
{
    // Floors keep the ratio defined on silence.
    const auto inLevel = std::max (0.001f, inputLevel);
    const auto outLevel = std::max (0.000001f, outputLevel);

    const auto r = (double) outLevel / std::pow ((double) inLevel, 3.2);
    // Levels of 0.1 in and out give r = 10^2.2, d = 44 and x of about 0.54.
    const auto d = std::max (-100.0, 20.0 * std::log10 (r));
    const auto x = d / 81.0;

    // A negative base with a fractional exponent would give NaN. This exit skips the smoothing, so
    // the reading jumps to 1.
    if (x < 0.0)
        return 1.0f;

    const auto g = (float) std::min (1.0, std::pow (x, (double) driveAmount));
    return std::min (1.0f, smoothing * previous + (1.0f - smoothing) * g);
}
