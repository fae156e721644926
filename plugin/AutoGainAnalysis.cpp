#include "plugin/AutoGainAnalysis.h"

#include "plugin/BlockRms.h"

#include <algorithm>
#include <cmath>

void AutoGainAnalysis::prepare (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

void AutoGainAnalysis::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& wet,
                                float fixedGainDb) noexcept
{
    measureLevels (averageBlockRms (input), averageBlockRms (wet), fixedGainDb, input.getNumSamples(),
                   input.getMagnitude (0, input.getNumSamples()));
}

void AutoGainAnalysis::measureLevels (double inputRms, double wetRms, float fixedGainDb, int numSamples,
                                      float inputPeak) noexcept
{
    if (inputPeak > largestPeak)
        holdOff = (long) std::ceil (holdOffSeconds * sampleRate);
    if (holdOff > 0)
    {
        // The level goes on gliding towards what was learned before.
        holdOff -= numSamples;
        glide (numSamples);
        return;
    }
    if (numSamples <= 0 || inputRms < juce::Decibels::decibelsToGain (signalThresholdDb) || wetRms < wetFloor)
        return;
    const auto wetShare = juce::square (wetRms / inputRms) * std::pow (10.0, (double) fixedGainDb / 10.0);
    if (wetShare < largestGap)
        return;

    // Each block weighs as long as it lasts, so the host's block size changes nothing, and as
    // loud as it is, up to loudestShare times the mean so far.
    const auto seconds = (double) numSamples / sampleRate;
    // The memory grows with the programme heard, half of it up to memorySeconds: what a setting
    // sounded like while the networks were still settling into it fades out within seconds.
    age = std::min (age + seconds, 2.0 * memorySeconds);
    const auto kept = std::exp (-seconds / (0.5 * age));
    const auto power = inputRms * inputRms;
    const auto limit = time > 0.0 ? loudestShare * inputEnergy / time : power;
    const auto counted = std::min (power, limit);
    inputEnergy = kept * inputEnergy + seconds * counted;
    wetEnergy = kept * wetEnergy + seconds * counted * wetShare;
    time = kept * time + seconds;

    glide (numSamples);
}

void AutoGainAnalysis::glide (int numSamples) noexcept
{
    const auto step = glideDbPerSecond * (double) numSamples / sampleRate;
    offset += (float) std::clamp (getGap() - (double) offset, -step, step);
}

void AutoGainAnalysis::settingChanged() noexcept
{
    age = std::min (age, secondsKeptOnChange);
    if (time <= secondsKeptOnChange)
        return;
    const auto scale = secondsKeptOnChange / time;
    inputEnergy *= scale;
    wetEnergy *= scale;
    time = secondsKeptOnChange;
}

double AutoGainAnalysis::getGap() const noexcept
{
    return wetEnergy > 0.0 ? 10.0 * std::log10 (inputEnergy / wetEnergy) : 0.0;
}
