/*
 * Delays each channel by a fixed, possibly fractional number of samples: a short ring buffer
 * supplies the whole part and a first-order all-pass the rest. prepare derives whole, fraction and
 * alpha, which process only reads; until it has run there are no channels and process leaves the
 * block alone.
 */
#include "plugin/ThiranDelay.h"

#include <algorithm>
#include <cmath>

float ThiranDelay::toWholeSamples (float latency) noexcept
{
    auto delay = 1.0f - (latency - std::floor (latency));
    // A latency of 3.25 gives 0.75, total 4; 3.6 gives 0.4, raised to 1.4, total 5.
    if (delay == 1.0f)
        delay = 0.0f;
    else if (delay < 0.618f)
        delay += 1.0f;
    return delay;
}

void ThiranDelay::prepare (int numChannels, float delayInSamples)
{
    channels.assign ((size_t) std::max (0, numChannels), {});
    const auto delay = juce::jlimit (0.0f, (float) maximumDelay, delayInSamples);
    whole = (int) std::floor (delay);
    fraction = delay - (float) whole;
    // The sum stays the same: 1.4 becomes 0 + 1.4, and 2 becomes 1 + 1 with alpha 0. Only a delay
    // of 0 leaves fraction at 0, which process passes straight through.
    if (fraction < 0.618f && whole >= 1)
    {
        ++fraction;
        --whole;
    }
    alpha = (1 - fraction) / (1 + fraction);
}

void ThiranDelay::reset() noexcept
{
    std::fill (channels.begin(), channels.end(), Channel {});
}

void ThiranDelay::process (juce::dsp::AudioBlock<float> block) noexcept
{
    constexpr unsigned mask = historySize - 1;
    const auto count = std::min (block.getNumChannels(), channels.size());
    for (size_t ch = 0; ch < count; ++ch)
    {
        auto& c = channels[ch];
        auto* samples = block.getChannelPointer (ch);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            c.newest = (c.newest + 1) & mask;
            c.history[c.newest] = samples[i];
            // Unsigned wrap-around and the mask keep both indices within 0 to 7.
            const auto value1 = c.history[(c.newest - (unsigned) whole) & mask];
            const auto value2 = c.history[(c.newest - (unsigned) whole - 1) & mask];
            const auto output = fraction == 0 ? value1 : value2 + alpha * (value1 - c.previousOutput);
            c.previousOutput = output;
            samples[i] = output;
        }
    }
}
