/*
 * Turns blocks of audio into meter readings. For the needle, pushInput keeps a copy of what the
 * networks are about to hear, and updateReduction compares that copy with their output, so the two
 * must run in that order on the same block. They share the copied samples and the channel and
 * sample counts stored with them. The output meters use separate block histories and depend on
 * neither call.
 */
#include "plugin/Metering.h"

#include "plugin/OutputMeters.h"

#include <algorithm>
#include <cmath>

void Metering::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    historyLeft.prepare (sampleRate, maximumBlockSize);
    historyRight.prepare (sampleRate, maximumBlockSize);
    for (auto* windows : { &inputRms, &outputRms })
        for (auto& window : *windows)
            window.prepare (sampleRate, windowMs);
    networkInput.setSize (channels, std::max (1, maximumBlockSize));
    networkInput.clear();
    inputChannels = inputSamples = 0;
    // At 44.1 kHz this rounds 44.1 to 44 samples. The lower bound of 1 keeps the loop in
    // updateReduction advancing.
    stepSamples = std::max (1, (int) std::lround (stepSeconds * sampleRate));
}

void Metering::pushInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    // ModelStage overwrites its block in place, so the input has to be copied beforehand. Both
    // counts are limited to the buffer allocated in prepare: a longer block is measured on its
    // first samples only, and nothing allocates here.
    inputChannels = std::min ({ numInputChannels, buffer.getNumChannels(), channels });
    inputSamples = std::min (buffer.getNumSamples(), networkInput.getNumSamples());
    for (int channel = 0; channel < inputChannels; ++channel)
        networkInput.copyFrom (channel, 0, buffer, channel, 0, inputSamples);
}

void Metering::updateReduction (const juce::AudioBuffer<float>& networkOutput, int numOutputChannels,
                                std::atomic<float>& reading) noexcept
{
    const int used = std::min ({ inputChannels, numOutputChannels, networkOutput.getNumChannels() });
    const int n = std::min (inputSamples, networkOutput.getNumSamples());
    // The threshold as a sum of squares, to match the windows: 480 samples on two channels give
    // 0.000001 * 480 * 2 = 0.00096. With no channel in use it is 0, and the used > 0 test below
    // avoids the division.
    const auto restBelow = std::pow (10.0, restBelowDb / 10.0) * (double) inputRms[0].getLength() * used;
    // The published reading is also the needle's only memory between blocks.
    auto position = (double) reading.load();

    // The last step may be short: 100 samples in steps of 48 run as 48, 48 and 4, and the fall
    // below scales with count.
    for (int start = 0; start < n; start += stepSamples)
    {
        const int count = std::min (stepSamples, n - start);
        double in = 0.0, out = 0.0;
        for (int channel = 0; channel < used; ++channel)
        {
            inputRms[(size_t) channel].push (networkInput.getReadPointer (channel, start), count);
            outputRms[(size_t) channel].push (networkOutput.getReadPointer (channel, start), count);
            in += inputRms[(size_t) channel].getSumOfSquares();
            out += outputRms[(size_t) channel].getSumOfSquares();
        }

        // A louder output than input is no reduction, and a quiet input is none to show.
        const auto target = used > 0 && in > restBelow ? std::min (1.0, std::sqrt (out / in)) : 1.0;
        // A smaller gain means more reduction, so the needle jumps to it. The negated test also
        // catches a NaN, which fails every comparison. Otherwise the remaining distance shrinks
        // exponentially: from 0.5 towards 1, 48 samples at 48 kHz leave 0.5 * exp(-1/300), so the
        // position becomes about 0.5017.
        if (target < position || ! (position <= 1.0))
            position = target;
        else
            position = target - (target - position) * std::exp (-(double) count / (fallSeconds * sampleRate));
    }
    reading = (float) std::clamp (position, 0.0, 1.0);
}

void Metering::updateOutput (const juce::AudioBuffer<float>& output, int numOutputChannels,
                             std::atomic<float>& left, std::atomic<float>& right) noexcept
{
    updateOutputMeters (output, numOutputChannels, historyLeft, historyRight, left, right);
}
