#pragma once

#include "plugin/OnePoleTptFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The H and L knobs: first-order high- and low-pass in front of the networks, so they change
// what the compressor hears. Only the two channels the networks run on are filtered.
class InputFilters
{
public:
    // Allocates: call from prepareToPlay only.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    void process (juce::AudioBuffer<float>& buffer, float highPassHz, float lowPassHz, int numChannels) noexcept;

private:
    OnePoleTptFilter highPass, lowPass;
};
