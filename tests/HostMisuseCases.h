#pragma once

// What a host may do that no well-behaved host does: prepare at rates the chain cannot run at,
// and send buffers that do not match the preparation. Shared by the tests of what the chain plays
// then and the tests that it never allocates doing so.
#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>
#include <string>

namespace hostmisuse
{
// Rates, sorted by what the chain does with them: from 8 kHz to 768 kHz it runs; anything else
// (including what is not a rate at all) passes the audio through untouched, as POWER off would
// with nothing to delay.
struct RateCase
{
    double sampleRate;
    bool runs;
};

inline const RateCase rateCases[] = {
    { 0.0, false },
    { -48000.0, false },
    { std::numeric_limits<double>::quiet_NaN(), false },
    { std::numeric_limits<double>::infinity(), false },
    { -std::numeric_limits<double>::infinity(), false },
    { 1.0, false },
    { 1000.0, false },
    { 4000.0, false },
    { 7999.0, false },
    { 8000.0, true },
    { 11025.0, true },
    { 44100.0, true },
    { 48000.0, true },
    { 384000.0, true },
    { 768000.0, true },
    { 768001.0, false },
    { 1.0e7, false },
};

inline std::string describeRate (double fs)
{
    return std::to_string (fs) + " Hz";
}

// A buffer that does not match the preparation: another channel count (with or without a layout
// change in between), or more samples than prepared.
struct BufferCase
{
    const char* what;
    int preparedChannels;
    int layoutChannels; // the layout when the buffer arrives, changed without a new preparation
    int bufferChannels;
    int numSamples;
};

inline const BufferCase bufferCases[] = {
    { "mono preparation, then a stereo layout", 1, 2, 2, 256 },
    { "a stereo buffer on a mono preparation", 1, 1, 2, 256 },
    { "a stereo buffer on a mono preparation, longer than prepared", 1, 1, 2, 700 },
    { "stereo preparation, then a mono layout", 2, 1, 1, 256 },
    { "a mono buffer on a stereo preparation", 2, 2, 1, 256 },
    { "three channels on a stereo preparation", 2, 2, 3, 256 },
    { "the prepared layout, longer than prepared", 2, 2, 2, 1000 },
};

inline bool setLayout (juce::AudioProcessor& p, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return p.setBusesLayout (layout);
}
} // namespace hostmisuse
