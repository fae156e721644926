#include "plugin/AutoGainAnalysis.h"

#include "plugin/BlockRms.h"

void AutoGainAnalysis::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& wet,
                                float fixedGainDb) noexcept
{
    measureLevels (averageBlockRms (input), averageBlockRms (wet), fixedGainDb);
}

void AutoGainAnalysis::measureLevels (double inputRms, double wetRms, float fixedGainDb) noexcept
{
    if (inputRms < juce::Decibels::decibelsToGain (signalThresholdDb))
        return;

    inputSum += (float) juce::Decibels::gainToDecibels (inputRms, -100.0);
    outputSum += (float) juce::Decibels::gainToDecibels (wetRms, -100.0) + fixedGainDb;

    if (++blockCount < blocksPerUpdate)
        return;

    const auto difference = inputSum / (float) blocksPerUpdate - outputSum / (float) blocksPerUpdate;
    offset += smoothing * (difference - offset);
    inputSum = 0.0f;
    outputSum = 0.0f;
    blockCount = 0;
}
