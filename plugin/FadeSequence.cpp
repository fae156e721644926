#include "plugin/FadeSequence.h"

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

void advanceCountdown (std::atomic<int>& countdown, int acted) noexcept
{
    countdown.compare_exchange_strong (acted, acted - 1);
}
