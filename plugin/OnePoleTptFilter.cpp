/*
 * Filters blocks in place with one stored value per channel and coefficients common to all
 * channels. prepare must come before setCutoff, which needs the sample period, and a new sample
 * rate needs setCutoff again because prepare leaves g and G alone. Channel indices are not checked
 * against the prepared count.
 */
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
    // Before prepare T is 0 and 1 / T has no finite value; skipping the limit then gives g = 0 and
    // G = 1.
    if (T > 0.0f)
        frequency = limitCutoffBelowNyquist (frequency, 1.0f / T);
    // For example, 8000 Hz at 48 kHz gives tan(pi / 6), about 0.577, and G of about 0.634.
    g = std::tan (T * frequency * pi);
    G = 1.0f / (1.0f + g);
}

// The state lives in a local for the loop: written through the vector, it would be stored and
// reloaded every sample because the samples may alias it.
void OnePoleTptFilter::processHighPass (int channel, float* samples, int numSamples) noexcept
{
    auto s = state[(size_t) channel];
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i];
        // x - y is the low-pass part, which drives the state. With G = 0.5 and a constant input of
        // 1 from rest, y is 0.5 and s becomes 1; the next y is 0, so the constant is removed.
        const auto y = G * (x - s);
        s = 2.0f * (x - y) - s;
        samples[i] = y;
    }
    state[(size_t) channel] = s;
}

void OnePoleTptFilter::processLowPass (int channel, float* samples, int numSamples) noexcept
{
    auto s = state[(size_t) channel];
    for (int i = 0; i < numSamples; ++i)
    {
        // With g = 1 and G = 0.5, the same constant input gives 0.5, then 1, and stays there.
        const auto y = G * (g * samples[i] + s);
        s = 2.0f * y - s;
        samples[i] = y;
    }
    state[(size_t) channel] = s;
}

void OnePoleTptFilter::processHighPassThenLowPass (OnePoleTptFilter& lowPass, float* left, float* right, int numSamples) noexcept
{
    const auto Gh = G, Gl = lowPass.G, gl = lowPass.g;
    // Both filters must be prepared for at least two channels, as states 0 and 1 are read
    // unconditionally.
    float high[] = { state[0], state[1] }, low[] = { lowPass.state[0], lowPass.state[1] };
    float* const samples[] = { left, right };
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = samples[ch][i];
            const auto yh = Gh * (x - high[ch]);
            high[ch] = 2.0f * (x - yh) - high[ch];
            const auto y = Gl * (gl * yh + low[ch]);
            low[ch] = 2.0f * y - low[ch];
            samples[ch][i] = y;
        }
    // Both filters' states go back, so the next block continues smoothly, whether through this
    // call or the single-channel ones.
    for (int ch = 0; ch < 2; ++ch)
    {
        state[(size_t) ch] = high[ch];
        lowPass.state[(size_t) ch] = low[ch];
    }
}
