#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// The countdown of a model switch, from `start` down to 1: a phase of steps fades the wet signal
// out, the first step of the silent phase swaps the models, which settle on live audio while it
// lasts, and a phase fades back in. Four steps a phase keep each ramp to a quarter of the level,
// and the whole switch (about 130 ms at 48 kHz with 512-sample blocks) still follows a knob.
namespace FadeCountdown
{
inline constexpr int stepsPerPhase = 4;
inline constexpr int start = 3 * stepsPerPhase; // what a change, or a click in the editor, stores
inline constexpr int swap = 2 * stepsPerPhase;
} // namespace FadeCountdown

// What one step of the model-switch sequence does to the wet signal.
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
    float step = 0.0f; // gain change across the whole step

    static FadeStep forCountdown (int countdown) noexcept;
};

// Gain start + step * i / n on sample i of n, on every channel.
void applyFadeRamp (juce::dsp::AudioBlock<float> block, float start, float step) noexcept;

// Moves the shared countdown from the value this block acted on to the one it ends at. The editor
// may store FadeCountdown::start at any moment; if it did since `acted` was read, its store
// survives and the next block starts the sequence it asked for. Returns the value left in the
// countdown.
int advanceCountdown (std::atomic<int>& countdown, int acted, int next) noexcept;

// Runs the sequence over the blocks the host sends. A step lasts one block, as long as that
// block is at least `minimumStepSeconds` long; shorter blocks share a step, so with 1-sample
// blocks a fade still takes 5 ms instead of 4 samples.
class FadeSequence
{
public:
    static constexpr double minimumStepSeconds = 0.00125;

    void prepare (double sampleRate) noexcept;

    // The countdown a new change should start from. From idle that is the start; during a
    // fade-out the fade goes on (the swap takes the newest models); in the silence after a swap
    // another swap follows; during a fade-in the fade-out starts from the gain reached, so
    // nothing jumps.
    void restart (std::atomic<int>& countdown) noexcept;

    struct Outcome
    {
        bool faded = false; // some of the block was scaled or silenced
        bool swapDue = false; // the swap step began in this block
    };

    // Applies this block's share of the sequence to the wet block and moves the countdown on.
    Outcome process (juce::dsp::AudioBlock<float> block, std::atomic<int>& countdown) noexcept;

private:
    struct Entry
    {
        int countdown, position;
    };

    void follow (int countdown) noexcept;
    bool editorClickDuringSequence (int countdown) const noexcept;
    Entry entryFromHere() const noexcept;
    void take (Entry) noexcept;

    int minimumStep = 1;
    int stepLength = 0; // samples in the current step, 0 until it starts
    int position = 0; // samples of the current step already played
    int seen = 0; // the countdown this sequence last left or took over
};
