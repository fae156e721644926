#include "plugin/Metering.h"

#include "plugin/OutputMeters.h"
#include "plugin/ReductionReading.h"

namespace
{
// The needle's exponent grows with how hard COMPRESS and the input trim drive the networks (0.21
// at the defaults, 0.86 at full COMPRESS and unity trim), so it shows more reduction as the
// compression deepens.
constexpr double driveWeight = 3.3;
constexpr double exponentScale = 0.2;
} // namespace

void Metering::prepare (double sampleRate, int maximumBlockSize)
{
    historyLeft.prepare (sampleRate, maximumBlockSize);
    historyRight.prepare (sampleRate, maximumBlockSize);
    inputRms.prepare (sampleRate);
    outputRms.prepare (sampleRate);
}

void Metering::pushInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    for (int channel = 0; channel < numInputChannels; ++channel)
        inputRms.push (buffer.getReadPointer (channel), buffer.getNumSamples());
}

void Metering::updateReduction (const juce::AudioBuffer<float>& wet, int numOutputChannels,
                                std::atomic<float>& reading, float drive, float inTrimDb) noexcept
{
    for (int channel = 0; channel < numOutputChannels; ++channel)
        outputRms.push (wet.getReadPointer (channel), wet.getNumSamples());

    const auto inTrimGain = juce::Decibels::decibelsToGain (inTrimDb, -100.0f);
    const auto exponent = (float) (((double) drive * driveWeight + (double) inTrimGain) * exponentScale);
    reading = nextReductionReading (reading.load(), inputRms, outputRms, exponent, reductionSmoothing);
}

void Metering::updateOutput (const juce::AudioBuffer<float>& output, int numOutputChannels,
                             std::atomic<float>& left, std::atomic<float>& right) noexcept
{
    updateOutputMeters (output, numOutputChannels, historyLeft, historyRight, left, right);
}
