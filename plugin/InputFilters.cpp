/*
 * Sets both cutoffs once per block, then runs each channel through the high-pass and the low-pass
 * in place. prepare() has to run before the first block.
 */
#include "plugin/InputFilters.h"

#include <algorithm>

void InputFilters::prepare (double sampleRate, int numChannels)
{
    highPass.prepare (sampleRate, numChannels);
    lowPass.prepare (sampleRate, numChannels);
}

void InputFilters::reset() noexcept
{
    lowPass.reset();
    highPass.reset();
}

void InputFilters::process (juce::AudioBuffer<float>& buffer, float highPassHz, float lowPassHz, int numChannels) noexcept
{
    highPass.setCutoff (highPassHz);
    lowPass.setCutoff (lowPassHz);

    // Channels past the second, or past numChannels, go through unfiltered.
    const int filtered = std::min (2, std::min (buffer.getNumChannels(), numChannels));
    for (int channel = 0; channel < filtered; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        highPass.processHighPass (channel, samples, buffer.getNumSamples());
        lowPass.processLowPass (channel, samples, buffer.getNumSamples());
    }
}
