/*
 * Runs a high-pass and then a low-pass over at most two channels in place, with both cut-offs set
 * again at the start of each block. Stereo goes through one joint call; otherwise each channel is
 * filtered on its own.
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

    // Channels past the second, or past numChannels, are left as they came in.
    const int filtered = std::min (2, std::min (buffer.getNumChannels(), numChannels));
    if (filtered == 2 && highPass.getNumChannels() >= 2 && lowPass.getNumChannels() >= 2)
    {
        highPass.processHighPassThenLowPass (lowPass, buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
        return;
    }
    for (int channel = 0; channel < filtered; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        highPass.processHighPass (channel, samples, buffer.getNumSamples());
        lowPass.processLowPass (channel, samples, buffer.getNumSamples());
    }
}
