/*
 * Sums input and wet levels in dB until enough samples have been counted, then moves the offset by
 * a share of their mean difference and starts new sums.
 */
#include "plugin/AutoGainAnalysis.h"

#include "plugin/BlockRms.h"

#include <cmath>

void AutoGainAnalysis::prepare (double sampleRate) noexcept
{
    // 44.1 kHz gives 94080 samples.
    samplesPerUpdate = std::max (1L, std::lround (secondsPerUpdate * sampleRate));
}

void AutoGainAnalysis::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& wet,
                                float fixedGainDb) noexcept
{
    measureLevels (averageBlockRms (input), averageBlockRms (wet), fixedGainDb, input.getNumSamples());
}

void AutoGainAnalysis::measureLevels (double inputRms, double wetRms, float fixedGainDb, int numSamples) noexcept
{
    // A skipped block leaves the sums as they are, so a stretch continues across a pause.
    if (numSamples <= 0 || inputRms < juce::Decibels::decibelsToGain (signalThresholdDb) || wetRms < wetFloor)
        return;

    inputSum += juce::Decibels::gainToDecibels (inputRms, -100.0) * numSamples;
    outputSum += (juce::Decibels::gainToDecibels (wetRms, -100.0) + fixedGainDb) * numSamples;
    samplesCounted += numSamples;
    ++blockCount;
    if (samplesCounted < samplesPerUpdate)
        return;

    // Means of -20 dB in and -26 dB wet differ by 6, which takes an offset of 0 to 0.3.
    const auto difference = (float) ((inputSum - outputSum) / (double) samplesCounted);
    offset += smoothing * (difference - offset);
    inputSum = 0.0;
    outputSum = 0.0;
    samplesCounted = 0;
    blockCount = 0;
}
