#include "plugin/RunningRms.h"

#include <algorithm>
#include <cmath>

RunningRms::RunningRms()
{
    prepare (44100.0);
}

void RunningRms::prepare (double newSampleRate, float windowMilliseconds)
{
    sampleRate = (float) newSampleRate;
    windowMs = windowMilliseconds;
    // sampleRate * windowMs is exact in single precision for every common rate, so whole
    // windows come out exactly (13230 at 44.1 kHz).
    length = std::max (1, (int) (sampleRate * windowMs / 1000.0f));
    window.assign ((size_t) length, 0.0f);
    sum = 0.0f;
    writePosition = 0;
}

void RunningRms::reset() noexcept
{
    std::fill (window.begin(), window.end(), 0.0f);
    sum = 0.0f;
    writePosition = 0;
}

void RunningRms::push (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        push (samples[i]);
}

void RunningRms::resum() noexcept
{
    sum = 0.0f;
    for (const auto v : window)
        sum += v * v;
}

float RunningRms::getLevel() const noexcept
{
    return length > 0 ? std::sqrt (sum / (float) length) : 0.0f;
}
