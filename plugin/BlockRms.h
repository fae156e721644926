#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Root mean square of one block, summed in double precision; 0 for an empty block.
inline double blockRms (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return 0.0;

    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * (double) samples[i];
    return std::sqrt (sum / numSamples);
}

// 0 when the channel does not exist.
inline double blockRms (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel < 0 || channel >= buffer.getNumChannels())
        return 0.0;
    return blockRms (buffer.getReadPointer (channel), buffer.getNumSamples());
}

// Mean over the buffer's channels of each channel's block RMS; 0 without channels.
inline double averageBlockRms (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    if (numChannels <= 0)
        return 0.0;

    double sum = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
        sum += blockRms (buffer, ch);
    return sum / numChannels;
}
