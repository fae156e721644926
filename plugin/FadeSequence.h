#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// What one block of the model-switch sequence does to the wet signal. The countdown runs from
// 12 to 1: four blocks fade out, the block at 8 swaps the models, four blocks are silent while
// the new models settle on live audio, four blocks fade in.
struct FadeStep
{
    enum class Action
    {
        none,
        ramp,
        swapAndSilence,
        silence
    };

    Action action = Action::none;
    float start = 1.0f; // ramp gain at the first sample
    float step = 0.0f; // gain change across the whole block

    static FadeStep forCountdown (int countdown) noexcept;
};

// Gain start + step * i / n on sample i of n, on every channel.
void applyFadeRamp (juce::dsp::AudioBlock<float> block, float start, float step) noexcept;

// Moves the shared countdown on from the value this block acted on. The editor may store 12 at
// any moment; if it did since `acted` was read, its store survives and the next block starts the
// sequence it asked for.
void advanceCountdown (std::atomic<int>& countdown, int acted) noexcept;
