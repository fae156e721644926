#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Delays every channel by a whole number of samples, as juce::dsp::DelayLine does with a whole
// delay (same output, same bounds), without its per-sample interpolation and modulo.
class DryDelay
{
public:
    // Allocates: call from prepareToPlay only.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void setMaximumDelayInSamples (int maxDelayInSamples);
    int getMaximumDelayInSamples() const noexcept { return ringLength - 1; }

    // Takes effect at once: the next sample out is the one that went in this many samples ago.
    void setDelay (int delayInSamples) noexcept { delay = juce::jlimit (0, getMaximumDelayInSamples(), delayInSamples); }
    void reset() noexcept;

    void process (juce::dsp::AudioBlock<float> block) noexcept;

private:
    void allocate();

    int numChannels = 0;
    int ringLength = 4;
    int delay = 0;
    std::vector<float> ring; // ringLength per channel
    std::vector<int> writePosition;
};
