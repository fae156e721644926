#pragma once

#include "plugin/BlockRmsHistory.h"
#include "plugin/RunningRms.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// What the editor's meters read: the reduction needle, from windows before and after the
// networks, and the two output meters, from the finished blocks. The readings themselves are
// the processor's, so the editor reaches them by name.
class Metering
{
public:
    // Allocates: call from prepareToPlay only.
    void prepare (double sampleRate, int maximumBlockSize);

    // Every input channel, channel after channel, before the networks.
    void pushInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    // Every output channel after the fixed and tone filters, then the next reduction reading.
    void updateReduction (const juce::AudioBuffer<float>& wet, int numOutputChannels, std::atomic<float>& reading,
                          float drive, float inTrimDb) noexcept;
    // The finished output block; a mono processor shows channel 0 on both sides.
    void updateOutput (const juce::AudioBuffer<float>& output, int numOutputChannels, std::atomic<float>& left,
                       std::atomic<float>& right) noexcept;

    // In samples, before (0) and after (1) the networks.
    int getWindowLength (int window) const noexcept { return (window == 0 ? inputRms : outputRms).getLength(); }
    // In blocks, left (0) and right (1).
    int getHistoryLength (int side) const noexcept { return (side == 0 ? historyLeft : historyRight).size(); }

private:
    RunningRms inputRms, outputRms;
    BlockRmsHistory historyLeft, historyRight;
};
