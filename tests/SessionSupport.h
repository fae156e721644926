#pragma once

// Plays sessions through the processor the way a host does: bus layout, preparation, blocks of
// the host's sizes, parameters set through the parameter objects between blocks, transport
// stops as releaseResources and prepareToPlay. Shared by the session tests and the
// obrantcomp-session battery.

#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace session
{
using Channels = std::vector<std::vector<float>>;

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
inline double gainToDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -300.0; }

// The block sizes a host hands over: one fixed size, or sizes drawn at random up to a maximum.
struct Blocks
{
    int size = 512;
    bool random = false;
    unsigned seed = 7;

    int maximum() const { return size; }
    std::string name() const { return random ? "random 1.." + std::to_string (size) : std::to_string (size); }
};

// A programme: sample i of channel c.
using Programme = std::function<float (int channel, long sample)>;

inline Programme silence()
{
    return [] (int, long) { return 0.0f; };
}

// A sine at a peak level in dBFS; the right channel a quarter turn later, so stereo is not mono.
inline Programme tone (double sampleRate, double peakDb = -14.0, double frequency = 1000.0)
{
    const auto amplitude = (float) dbToGain (peakDb);
    return [=] (int channel, long i) {
        const double phase = 2.0 * juce::MathConstants<double>::pi * frequency * (double) i / sampleRate
                             + 0.5 * juce::MathConstants<double>::pi * channel;
        return amplitude * (float) std::sin (phase);
    };
}

// White noise, uniform, at an RMS level in dBFS.
inline Programme noise (double rmsDb, unsigned seed = 3)
{
    const auto peak = (float) (dbToGain (rmsDb) * std::sqrt (3.0));
    return [=] (int channel, long i) {
        auto h = (unsigned) (i * 2 + channel) * 2654435761u ^ seed * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        return peak * ((float) (h & 0xffffff) / (float) 0xffffff * 2.0f - 1.0f);
    };
}

// The programme for `on` seconds, then silence for `off`, over and over.
inline Programme gated (Programme source, double sampleRate, double on, double off)
{
    const auto onSamples = (long) (on * sampleRate);
    const auto period = onSamples + (long) (off * sampleRate);
    return [=] (int channel, long i) { return i % period < onSamples ? source (channel, i) : 0.0f; };
}

class Host
{
public:
    // Real networks unless the caller puts others in the banks before the first play.
    Host (int channelsToUse, double rate, Blocks blocksToUse)
        : channels (channelsToUse), sampleRate (rate), blocks (blocksToUse), rng (blocksToUse.seed),
          processor (std::make_unique<VirivevozAudioProcessor>())
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! processor->setBusesLayout (layout))
            throw std::runtime_error ("layout refused");
        buffer.setSize (channels, blocks.maximum());
    }

    VirivevozAudioProcessor& plugin() { return *processor; }

    void start()
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blocks.maximum());
        processor->prepareToPlay (sampleRate, blocks.maximum());
    }

    void stop() { processor->releaseResources(); }

    void set (const juce::String& id, float plainValue) { testsupport::setParameter (*processor, id, plainValue); }

    // Called before each block with the session time of its first sample, in samples.
    using BeforeBlock = std::function<void (long position, int blockIndex)>;

    // Plays `seconds` of the programme, which is read at the session's running position, and
    // appends what comes out to `out` (when given).
    void play (const Programme& programme, double seconds, Channels* out = nullptr, const BeforeBlock& before = {})
    {
        const auto length = (long) std::llround (seconds * sampleRate);
        if (out != nullptr && out->empty())
            out->resize ((size_t) channels);

        juce::MidiBuffer midi;
        for (long done = 0; done < length;)
        {
            const int n = (int) std::min<long> (nextBlockSize(), length - done);
            if (before)
                before (position, blockIndex);
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
            {
                auto* samples = buffer.getWritePointer (c);
                for (int i = 0; i < n; ++i)
                    samples[i] = programme (c, position + i);
            }
            processor->processBlock (buffer, midi);
            if (out != nullptr)
                for (int c = 0; c < channels; ++c)
                    (*out)[(size_t) c].insert ((*out)[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
            done += n;
            position += n;
            ++blockIndex;
        }
    }

    const int channels;
    const double sampleRate;
    const Blocks blocks;

private:
    int nextBlockSize()
    {
        if (! blocks.random)
            return blocks.size;
        return std::uniform_int_distribution<int> (1, blocks.size) (rng);
    }

    std::mt19937 rng;
    std::unique_ptr<VirivevozAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    long position = 0;
    int blockIndex = 0;
};

// RMS level in dBFS of samples [from, to) over all channels.
inline double rmsDb (const Channels& signal, long from, long to)
{
    double sum = 0.0;
    long count = 0;
    for (const auto& channel : signal)
        for (long i = std::max (0L, from); i < std::min (to, (long) channel.size()); ++i, ++count)
            sum += (double) channel[(size_t) i] * channel[(size_t) i];
    return count == 0 ? -300.0 : gainToDb (std::sqrt (sum / (double) count));
}

// Level of the last `seconds` of the signal.
inline double tailDb (const Channels& signal, double sampleRate, double seconds = 0.2)
{
    const auto end = (long) signal[0].size();
    return rmsDb (signal, end - (long) (seconds * sampleRate), end);
}

// Largest sample-to-sample step on any channel, from sample `from` on.
inline float largestJump (const Channels& signal, long from = 1)
{
    float worst = 0.0f;
    for (const auto& channel : signal)
        for (size_t i = (size_t) std::max (1L, from); i < channel.size(); ++i)
            worst = std::max (worst, std::abs (channel[i] - channel[i - 1]));
    return worst;
}

inline bool allFinite (const Channels& signal)
{
    for (const auto& channel : signal)
        for (auto x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}

// Seconds from the start after which a 5 ms sliding RMS never falls below `fraction` of
// `steadyRms` again (a start that sounds and then fades out has not started).
inline double timeToReach (const Channels& signal, double sampleRate, double steadyRms, double fraction = 0.9)
{
    const auto window = std::max (1L, (long) (0.005 * sampleRate));
    const auto length = (long) signal[0].size();
    const auto target = fraction * steadyRms;
    double sum = 0.0;
    long lastBelow = window - 1;
    for (long i = 0; i < length; ++i)
    {
        for (const auto& channel : signal)
        {
            sum += (double) channel[(size_t) i] * channel[(size_t) i];
            if (i >= window)
                sum -= (double) channel[(size_t) (i - window)] * channel[(size_t) (i - window)];
        }
        if (i + 1 >= window && std::sqrt (std::max (0.0, sum) / (double) (window * (long) signal.size())) < target)
            lastBelow = i;
    }
    return (double) (lastBelow + 1) / sampleRate;
}
} // namespace session
