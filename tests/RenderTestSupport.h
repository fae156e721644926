/*
 * Builds a processor, feeds it repeatable signals in blocks and measures how far two results
 * differ. A test takes an instance from makeProcessor, swaps models or sets parameters if it needs
 * to, calls prepare, then hands the channels from Signal::make to render. render does not prepare
 * the processor itself, so prepare must come first, with a block size no smaller than the largest
 * block render will send.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace rendertest
{
// Puts the reference fixture network (trained-model size, known weights) in every selectable
// slot of both banks, so the chain runs a real, stateful, nonlinear model whatever the bank holds.
inline void loadFixtureModels (VirivevozAudioProcessor& processor)
{
    // Parsed on the first call only; later calls copy the same model into the slots.
    static const RT_LSTM fixture = [] {
        juce::MemoryBlock text;
        juce::File (OBRANT_SOURCE_DIR "/tests/fixtures/lstm1_model.json").loadFileAsData (text);
        RT_LSTM model;
        model.load_json (text);
        return model;
    }();
    for (size_t slot = 25; slot <= 60; ++slot)
    {
        processor.modelsLeft[slot] = fixture;
        processor.modelsRight[slot] = fixture;
    }
}

// All-zero networks pass their input through, which makes the whole chain linear.
inline void usePassThroughModels (VirivevozAudioProcessor& processor)
{
    for (size_t slot = 25; slot <= 60; ++slot)
    {
        processor.modelsLeft[slot] = RT_LSTM();
        processor.modelsRight[slot] = RT_LSTM();
    }
}

// The instance comes back unprepared. A channel count other than 1 gives a stereo layout.
inline std::unique_ptr<VirivevozAudioProcessor> makeProcessor (int channels = 2, bool fixtureModels = true)
{
    auto processor = std::make_unique<VirivevozAudioProcessor>();
    if (fixtureModels)
        loadFixtureModels (*processor);
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
    return processor;
}

using testsupport::setParameter;

inline void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    // prepareToPlay does not store these values in the JUCE base class, so a processor asking for
    // its own rate or block size needs this call first.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

// Deterministic test material: channel c of sample i.
struct Signal
{
    enum Kind
    {
        noise,
        sine
    };

    // amplitude is the peak for both kinds; frequency and sampleRate matter only for sine, seed
    // only for noise.
    Kind kind = noise;
    float amplitude = 0.25f;
    double frequency = 1000.0;
    double sampleRate = 48000.0;
    unsigned seed = 1;

    std::vector<std::vector<float>> make (int channels, int length) const
    {
        std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) length));
        // A new generator for each call makes equal settings give equal noise. Channels take turns
        // drawing, so in stereo sample i of channel c gets value 2 * i + c, and channel 0 differs
        // from a mono signal with the same seed.
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < channels; ++c)
                data[(size_t) c][(size_t) i] = kind == noise
                                                   ? dist (rng)
                                                   : amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate + c);
        return data;
    }
};

// Feeds the processor blocks of the given sizes, in turn, and returns what it wrote back.
inline std::vector<std::vector<float>> render (juce::AudioProcessor& processor,
                                               const std::vector<std::vector<float>>& input,
                                               const std::vector<int>& blockSizes)
{
    auto output = input;
    const int channels = (int) input.size();
    const int length = (int) input[0].size();
    // Sized for the largest block, so the setSize calls in the loop can reuse this memory.
    juce::AudioBuffer<float> buffer (channels, *std::max_element (blockSizes.begin(), blockSizes.end()));
    juce::MidiBuffer midi;
    size_t turn = 0;
    for (int start = 0, n = 0; start < length; start += n)
    {
        // Sizes repeat in turn and the last block is cut to fit: 1000 samples with sizes 256 and
        // 100 give 256, 100, 256, 100, 256, 32. Sizes must be positive for start to advance.
        n = std::min (blockSizes[turn++ % blockSizes.size()], length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].data() + start);
    }
    return output;
}

inline std::vector<std::vector<float>> render (juce::AudioProcessor& processor,
                                               const std::vector<std::vector<float>>& input, int blockSize)
{
    return render (processor, input, std::vector<int> { blockSize });
}

// Compares only the length both vectors share, starting at from; with no overlap the result is 0.
inline float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    float worst = 0.0f;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}
} // namespace rendertest
