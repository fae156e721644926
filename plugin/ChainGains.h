#pragma once

#include "plugin/ParameterSnapshot.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// The chain's smoothed gains apart from the dry share: input trim and COMPRESS in front of the
// networks, the wet share, OUTPUT and the auto-gain compensation after them, and the output trim
// on the mix.
class ChainGains
{
public:
    // Every gain but OUTPUT glides over 100 ms, long enough not to zip on a turned knob.
    static constexpr double gainRampSeconds = 0.1;

    // The part of the auto-gain compensation that does not depend on the learned offset.
    static float fixedCompensationDb (float makeupDb, float drive) noexcept;

    void prepare (const juce::dsp::ProcessSpec& spec);
    // Jumps every gain to its target.
    void reset() noexcept;

    void setInputTargets (const ParameterSnapshot&) noexcept;
    void setTargetsAfterModel (const ParameterSnapshot&, float fixedCompensation, float learnedOffsetDb) noexcept;

    // Sets the input targets and applies input trim, then COMPRESS.
    void processInput (juce::dsp::AudioBlock<float> block, const ParameterSnapshot&) noexcept;
    // Wet share, OUTPUT, compensation.
    void processWet (juce::dsp::AudioBlock<float> block) noexcept;
    void processOutputTrim (juce::dsp::AudioBlock<float> block) noexcept;

private:
    juce::dsp::Gain<float> driveGain, inputTrimGain, outputTrimGain, compensationGain, outputGain, wetGain;

    std::array<juce::dsp::Gain<float>*, 6> all() noexcept
    {
        return { &inputTrimGain, &driveGain, &outputTrimGain, &outputGain, &compensationGain, &wetGain };
    }
};
