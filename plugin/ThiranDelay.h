#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// juce::dsp::DelayLine<float, Thiran> at a fixed delay, as the oversamplers use it to round their
// latency up to whole samples: the same split of the delay into whole samples and a fraction
// kept at 0.618 or more, the same all-pass, the same floats, without the ring buffer's
// per-sample bookkeeping.
class ThiranDelay
{
public:
    static constexpr int maximumDelay = 6;

    // The delay that rounds a latency up to whole samples, as juce::dsp::Oversampling chooses it:
    // 0 when the latency is whole, otherwise kept at 0.618 or more, where the all-pass is flat.
    static float toWholeSamples (float latency) noexcept;

    // Allocates: call from prepareToPlay only. The delay is limited to 0 ... maximumDelay.
    void prepare (int numChannels, float delayInSamples);
    void reset() noexcept;

    // In place, on the first channels prepared.
    void process (juce::dsp::AudioBlock<float> block) noexcept;

private:
    static constexpr int historySize = 8; // a power of two above maximumDelay + 1

    struct Channel
    {
        float history[historySize] {};
        unsigned newest = 0;
        float previousOutput = 0.0f;
    };

    int whole = 0;
    float fraction = 0.0f, alpha = 0.0f;
    std::vector<Channel> channels;
};
