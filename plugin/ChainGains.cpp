#include "plugin/ChainGains.h"

#include <cmath>

namespace
{
using Context = juce::dsp::ProcessContextReplacing<float>;

// OUTPUT glides over 300 ms, so a level change under auto-gain settles without a jump.
constexpr double outputRampSeconds = 0.3;

// Auto-gain gives back a little less than the decibels COMPRESS takes away: with less drive the
// networks also compress less, so giving back all of it would overshoot.
constexpr float driveCompensationShare = 0.9f;
// With auto-gain off the wet path only gets this lift on top of OUTPUT.
constexpr float uncompensatedLiftDb = 0.5f;

float decibelsToGain (float dB) noexcept { return juce::Decibels::decibelsToGain (dB, -100.0f); }
float gainToDecibels (float gain) noexcept { return juce::Decibels::gainToDecibels (gain, -100.0f); }
} // namespace

float ChainGains::fixedCompensationDb (float makeupDb, float drive) noexcept
{
    return makeupDb - gainToDecibels (std::pow (drive, driveCompensationShare));
}

void ChainGains::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto* gain : all())
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gain == &outputGain ? outputRampSeconds : gainRampSeconds);
    }
}

void ChainGains::reset() noexcept
{
    for (auto* gain : all())
        gain->reset();
}

void ChainGains::setInputTargets (const ParameterSnapshot& p) noexcept
{
    driveGain.setGainLinear (p.drive);
    inputTrimGain.setGainLinear (decibelsToGain (p.inTrim));
}

void ChainGains::setTargetsAfterModel (const ParameterSnapshot& p, float fixedCompensation, float learnedOffsetDb) noexcept
{
    if (p.autoGain)
    {
        compensationGain.setGainLinear (decibelsToGain (fixedCompensation + learnedOffsetDb));
        outputGain.setGainLinear (decibelsToGain (p.output));
    }
    else
    {
        compensationGain.setGainLinear (decibelsToGain (gainToDecibels (p.drive)));
        outputGain.setGainLinear (decibelsToGain (p.output + uncompensatedLiftDb));
    }
    wetGain.setGainLinear (p.mix / 100.0f);
    outputTrimGain.setGainLinear (decibelsToGain (p.outTrim));
}

void ChainGains::processInput (juce::dsp::AudioBlock<float> block, const ParameterSnapshot& p) noexcept
{
    setInputTargets (p);
    inputTrimGain.process (Context (block));
    driveGain.process (Context (block));
}

void ChainGains::processWet (juce::dsp::AudioBlock<float> block) noexcept
{
    wetGain.process (Context (block));
    outputGain.process (Context (block));
    compensationGain.process (Context (block));
}

void ChainGains::processOutputTrim (juce::dsp::AudioBlock<float> block) noexcept
{
    outputTrimGain.process (Context (block));
}
