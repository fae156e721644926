#include "plugin/OnePoleTptFilter.h"

#include "plugin/CutoffLimit.h"

#include <algorithm>
#include <cmath>

void OnePoleTptFilter::prepare (double sampleRate, int numChannels)
{
    T = 1.0f / (float) sampleRate;
    state.assign ((size_t) std::max (0, numChannels), 0.0f);
}

void OnePoleTptFilter::reset() noexcept
{
    std::fill (state.begin(), state.end(), 0.0f);
}

void OnePoleTptFilter::setCutoff (float frequency) noexcept
{
    constexpr auto pi = 3.14159265358979323846f;
    if (T > 0.0f)
        frequency = limitCutoffBelowNyquist (frequency, 1.0f / T);
    g = std::tan (T * frequency * pi);
    G = 1.0f / (1.0f + g);
}

void OnePoleTptFilter::processHighPass (int channel, float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processHighPass (channel, samples[i]);
}

void OnePoleTptFilter::processLowPass (int channel, float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processLowPass (channel, samples[i]);
}
