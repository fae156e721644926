#pragma once

#include "plugin/BlockRmsHistory.h"
#include "plugin/RunningRms.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// What the editor's meters read: the reduction needle, from the level drop through the networks,
// and the two output meters, from the finished blocks. The readings themselves are the
// processor's, so the editor reaches them by name.
//
// The reduction is the drop in level from the networks' input (after I, COMPRESS and H/L) to
// their output, before the voicing and fixed filters, the fades and every compensation: a window
// of the last 10 ms on each side of the networks, per channel, energies summed over the channels.
// The reading is that drop as a gain, 10^(-dB / 20), so 1 is no reduction; it is what the needle's
// face prints in dB. The needle follows a rise at once (the window is its 10 ms integration) and
// falls back with a 300 ms time constant of its travel; it is worked out every 1 ms of audio, so
// block size and rate do not change what it shows. Below -60 dBFS RMS at the networks' input it
// falls back to rest.
class Metering
{
public:
    static constexpr float windowMs = 10.0f;
    static constexpr double fallSeconds = 0.3;
    static constexpr double stepSeconds = 0.001;
    static constexpr double restBelowDb = -60.0;

    // Allocates: call from prepareToPlay only.
    void prepare (double sampleRate, int maximumBlockSize);

    // The networks' input: every input channel, before the networks.
    void pushInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    // The networks' output, the same block; then the next reduction reading.
    void updateReduction (const juce::AudioBuffer<float>& networkOutput, int numOutputChannels,
                          std::atomic<float>& reading) noexcept;
    // The finished output block; a mono processor shows channel 0 on both sides.
    void updateOutput (const juce::AudioBuffer<float>& output, int numOutputChannels, std::atomic<float>& left,
                       std::atomic<float>& right) noexcept;

    // In samples, before (0) and after (1) the networks.
    int getWindowLength (int window) const noexcept { return (window == 0 ? inputRms : outputRms)[0].getLength(); }
    // In blocks, left (0) and right (1).
    int getHistoryLength (int side) const noexcept { return (side == 0 ? historyLeft : historyRight).size(); }

private:
    // The networks run on the first two channels only.
    static constexpr int channels = 2;
    std::array<RunningRms, channels> inputRms, outputRms;
    juce::AudioBuffer<float> networkInput;
    int inputChannels = 0, inputSamples = 0;
    int stepSamples = 48;
    double sampleRate = 48000.0;
    BlockRmsHistory historyLeft, historyRight;
};
