/*
 * Each channel owns ringLength floats in one flat vector; a block is written there and read back
 * in place, delay samples behind. The write position carries over between blocks and the read
 * position is derived from it each time, so a new delay needs no other update. Both sizing calls
 * reallocate and silence the ring, so they come before processing.
 */
#include "plugin/DryDelay.h"

void DryDelay::prepare (const juce::dsp::ProcessSpec& spec)
{
    numChannels = (int) spec.numChannels;
    allocate();
}

void DryDelay::setMaximumDelayInSamples (int maxDelayInSamples)
{
    jassert (maxDelayInSamples >= 0);
    ringLength = std::max (4, maxDelayInSamples + 1);
    delay = std::min (delay, getMaximumDelayInSamples());
    allocate();
}

void DryDelay::allocate()
{
    ring.assign ((size_t) (numChannels * ringLength), 0.0f);
    writePosition.assign ((size_t) numChannels, 0);
}

void DryDelay::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (writePosition.begin(), writePosition.end(), 0);
}

void DryDelay::process (juce::dsp::AudioBlock<float> block) noexcept
{
    // Channels beyond the prepared count pass through undelayed.
    const auto channels = std::min ((int) block.getNumChannels(), numChannels);
    const auto numSamples = block.getNumSamples();
    for (int channel = 0; channel < channels; ++channel)
    {
        auto* samples = block.getChannelPointer ((size_t) channel);
        auto* line = ring.data() + (size_t) (channel * ringLength);
        auto write = writePosition[(size_t) channel];
        auto read = write - delay;
        if (read < 0)
            read += ringLength;

        // Writing comes before reading so that a delay of 0 returns the sample just stored.
        for (size_t i = 0; i < numSamples; ++i)
        {
            line[write] = samples[i];
            samples[i] = line[read];
            if (++write == ringLength)
                write = 0;
            if (++read == ringLength)
                read = 0;
        }
        writePosition[(size_t) channel] = write;
    }
}
