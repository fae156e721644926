#include "plugin/FadeSequence.h"

#include <cmath>

FadeStep FadeStep::forCountdown (int countdown) noexcept
{
    if (countdown >= 9 && countdown <= 12)
        return { Action::ramp, 0.25f * (float) (countdown - 8), -0.25f };
    if (countdown == 8)
        return { Action::swapAndSilence, 0.0f, 0.0f };
    if (countdown >= 5 && countdown <= 7)
        return { Action::silence, 0.0f, 0.0f };
    if (countdown >= 1 && countdown <= 4)
        return { Action::ramp, 0.25f * (float) (4 - countdown), 0.25f };
    return {};
}

void applyFadeRamp (juce::dsp::AudioBlock<float> block, float start, float step) noexcept
{
    const auto numSamples = block.getNumSamples();
    if (numSamples == 0)
        return;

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
    return countdown == 12 && seen >= 1 && seen <= 11;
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
    if (seen >= 9 && seen <= 12)
        return { seen, position };
    if (seen == 8 && position == 0)
        return { 8, 0 }; // the swap has not happened yet and will take the newest models
    if (seen >= 5 && seen <= 8)
        return { 8, 0 };
    if (seen >= 1 && seen <= 4)
    {
        // Fade-in gain in quarters, 0..4; enter the fade-out step that passes through that gain.
        const int quarters = 4 - seen;
        return position == 0 ? Entry { 8 + quarters, 0 } : Entry { 9 + quarters, stepLength - position };
    }
    return { 12, 0 };
}

void FadeSequence::take (Entry entry) noexcept
{
    seen = entry.countdown;
    position = entry.position;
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
