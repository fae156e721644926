/*
 * Fades the wet signal out and back in around a model swap, driven by a countdown that the editor
 * may also set. process() plays whole or partial steps from it, reports when the swap is due and
 * writes back where it ended. restart() and an editor click during a sequence both go through
 * entryFromHere(), which finds the place to go on from without a jump in gain. The sequence keeps
 * its own place in seen, position and stepLength, and comparing seen with the countdown shows a
 * change made elsewhere.
 */
#include "plugin/FadeSequence.h"

#include <cmath>

namespace
{
constexpr int stepsPerPhase = FadeCountdown::stepsPerPhase;
constexpr int firstStep = FadeCountdown::start;
constexpr int swapStep = FadeCountdown::swap;
constexpr float stepGain = 1.0f / (float) stepsPerPhase;
} // namespace

// With 4 steps a phase, 12 fades from 1 to 0.75 and 9 from 0.25 to 0; 8 swaps, 7 to 5 stay silent,
// 4 fades from 0 to 0.25 and 1 from 0.75 to 1. Other values leave the audio alone.
FadeStep FadeStep::forCountdown (int countdown) noexcept
{
    if (countdown > swapStep && countdown <= firstStep)
        return { Action::ramp, stepGain * (float) (countdown - swapStep), -stepGain };
    if (countdown == swapStep)
        return { Action::swapAndSilence, 0.0f, 0.0f };
    if (countdown > stepsPerPhase && countdown < swapStep)
        return { Action::silence, 0.0f, 0.0f };
    if (countdown >= 1 && countdown <= stepsPerPhase)
        return { Action::ramp, stepGain * (float) (stepsPerPhase - countdown), stepGain };
    return {};
}

void applyFadeRamp (juce::dsp::AudioBlock<float> block, float start, float step) noexcept
{
    const auto numSamples = block.getNumSamples();
    if (numSamples == 0)
        return;

    // Dividing by n rather than n - 1 leaves the end gain to the first sample of the next ramp, so
    // no gain is played twice.
    const auto n = (float) numSamples;
    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* samples = block.getChannelPointer (channel);
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] *= start + step * (float) i / n;
    }
}

int advanceCountdown (std::atomic<int>& countdown, int acted, int next) noexcept
{
    // On failure the exchange loads the newer value into acted, which is what gets returned.
    if (countdown.compare_exchange_strong (acted, next))
        return next;
    return acted;
}

void FadeSequence::prepare (double sampleRate) noexcept
{
    minimumStep = std::max (1, (int) std::ceil (minimumStepSeconds * sampleRate));
    stepLength = 0;
    position = 0;
    seen = 0;
}

bool FadeSequence::editorClickDuringSequence (int countdown) const noexcept
{
    // Counting down never leads from 1..11 back to 12, so such a jump means a new request.
    return countdown == firstStep && seen >= 1 && seen < firstStep;
}

void FadeSequence::follow (int countdown) noexcept
{
    // Someone else set the countdown: a new sequence starts at the top of its step.
    if (countdown != seen)
    {
        seen = countdown;
        stepLength = 0;
        position = 0;
    }
}

FadeSequence::Entry FadeSequence::entryFromHere() const noexcept
{
    if (seen > swapStep && seen <= firstStep)
        return { seen, position };
    if (seen == swapStep && position == 0)
        return { swapStep, 0 }; // the swap has not happened yet and will take the newest models
    if (seen > stepsPerPhase && seen <= swapStep)
        return { swapStep, 0 };
    if (seen >= 1 && seen <= stepsPerPhase)
    {
        // Fade-in gain in steps, 0..stepsPerPhase; enter the fade-out step that passes through it.
        const int steps = stepsPerPhase - seen;
        // Fading in, a seen of 3 with 16 of 64 samples played has gain 0.3125; entry 10 at
        // position 48 gives 0.5 - 0.25 * 48 / 64, the same.
        return position == 0 ? Entry { swapStep + steps, 0 } : Entry { swapStep + 1 + steps, stepLength - position };
    }
    return { firstStep, 0 };
}

void FadeSequence::take (Entry entry) noexcept
{
    seen = entry.countdown;
    position = entry.position;
    // A position inside a step only has meaning with the length it was measured against, so that
    // length is kept.
    if (position == 0)
        stepLength = 0;
}

void FadeSequence::restart (std::atomic<int>& countdown) noexcept
{
    // An editor click just before the change runs on from here as well.
    if (! editorClickDuringSequence (countdown.load()))
        follow (countdown.load());
    const auto entry = entryFromHere();
    countdown.store (entry.countdown);
    take (entry);
}

FadeSequence::Outcome FadeSequence::process (juce::dsp::AudioBlock<float> block, std::atomic<int>& countdown) noexcept
{
    int acted = countdown.load();
    if (editorClickDuringSequence (acted))
    {
        // The editor asked for a sequence while one runs: continue from here, as a change does.
        const auto entry = entryFromHere();
        int expected = acted;
        if (countdown.compare_exchange_strong (expected, entry.countdown))
        {
            take (entry);
            acted = entry.countdown;
        }
        else
        {
            acted = expected;
        }
    }
    follow (acted);
    if (acted <= 0)
        return {};

    Outcome outcome { true, false };
    const auto numSamples = (int) block.getNumSamples();
    int current = acted;
    for (int offset = 0; offset < numSamples && current > 0;)
    {
        // The length is fixed when the step starts, so its slope stays the same if later blocks
        // differ in size.
        if (stepLength == 0)
            stepLength = std::max (minimumStep, numSamples);

        const int length = std::min (numSamples - offset, stepLength - position);
        auto part = block.getSubBlock ((size_t) offset, (size_t) length);
        const auto step = FadeStep::forCountdown (current);
        switch (step.action)
        {
            case FadeStep::Action::ramp:
            {
                const auto perSample = step.step / (float) stepLength;
                applyFadeRamp (part, step.start + perSample * (float) position, perSample * (float) length);
                break;
            }
            case FadeStep::Action::swapAndSilence:
                // When short blocks share the swap step, only the one that plays its first sample
                // reports the swap.
                outcome.swapDue = outcome.swapDue || position == 0;
                part.clear();
                break;
            case FadeStep::Action::silence:
                part.clear();
                break;
            case FadeStep::Action::none:
                break;
        }

        offset += length;
        position += length;
        if (position == stepLength)
        {
            --current;
            position = 0;
            stepLength = 0;
        }
    }

    seen = advanceCountdown (countdown, acted, current);
    if (seen != current)
    {
        stepLength = 0;
        position = 0;
    }
    return outcome;
}
