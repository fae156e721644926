#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

class BlockRmsHistory;

// Feeds the finished output block to the two meter histories and publishes both readings.
// A mono processor (numOutputChannels < 2) shows channel 0 on both sides.
void updateOutputMeters (const juce::AudioBuffer<float>& output, int numOutputChannels,
                         BlockRmsHistory& leftHistory, BlockRmsHistory& rightHistory,
                         std::atomic<float>& leftLevel, std::atomic<float>& rightLevel) noexcept;
