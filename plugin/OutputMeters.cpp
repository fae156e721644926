/*
 * Reduces a block to one RMS value per side, pushes it into that side's history and publishes what
 * the push returns.
 */
#include "plugin/OutputMeters.h"

#include "plugin/BlockRms.h"
#include "plugin/BlockRmsHistory.h"

void updateOutputMeters (const juce::AudioBuffer<float>& output, int numOutputChannels,
                         BlockRmsHistory& leftHistory, BlockRmsHistory& rightHistory,
                         std::atomic<float>& leftLevel, std::atomic<float>& rightLevel) noexcept
{
    const auto left = (float) blockRms (output, 0);
    // Channel 1 is not read in mono, where the buffer may lack it.
    const auto right = numOutputChannels >= 2 ? (float) blockRms (output, 1) : left;

    leftLevel.store (leftHistory.push (left));
    rightLevel.store (rightHistory.push (right));
}
