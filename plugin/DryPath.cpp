/*
 * Holds a copy of the input, delays it, and adds it to the wet signal or plays it alone. For a
 * processed block the order is capture, mixInto, then crossfadeWithBypass while POWER fades; once
 * the fade to the bypass is over, bypass() takes their place. Both routes run the same delay line,
 * so its history goes on without a gap when POWER switches.
 */
#include "plugin/DryPath.h"

#include "plugin/ChainGains.h"

namespace
{
// Room for the longest oversampler latency at any rate (38 samples at 48 kHz), with margin.
constexpr double maximumDelaySeconds = 0.1;
} // namespace

void DryPath::prepare (const juce::dsp::ProcessSpec& spec, bool powerOn)
{
    delay.prepare (spec);
    delay.reset();
    // At 48 kHz this allows 4800 samples.
    delay.setMaximumDelayInSamples ((int) (maximumDelaySeconds * spec.sampleRate));

    gain.prepare (spec);
    // The same glide as the wet share, so a turned MIX keeps the two summing to one.
    gain.setRampDurationSeconds (ChainGains::gainRampSeconds);

    dry.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);
    bypassed.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);
    powerFade.reset (spec.sampleRate, powerFadeSeconds);
    powerFade.setCurrentAndTargetValue (powerOn ? 1.0f : 0.0f);
}

void DryPath::setLatency (int samples) noexcept
{
    latency = samples;
    delay.setDelay (samples);
}

void DryPath::bypass (juce::AudioBuffer<float>& buffer) noexcept
{
    delay.process (juce::dsp::AudioBlock<float> (buffer));
}

void DryPath::mixInto (juce::AudioBuffer<float>& wet, bool keepBypass) noexcept
{
    juce::dsp::AudioBlock<float> block (dry);
    // The copy for the bypass is taken after the delay but before the gain, as bypassed audio must
    // play at full level whatever MIX says.
    delay.process (block);
    // The delayed input is what the bypass plays.
    if (keepBypass)
        for (int channel = 0; channel < std::min (dry.getNumChannels(), bypassed.getNumChannels()); ++channel)
            bypassed.copyFrom (channel, 0, dry, channel, 0, std::min (dry.getNumSamples(), bypassed.getNumSamples()));
    gain.process (juce::dsp::ProcessContextReplacing<float> (block));

    const int numSamples = std::min (wet.getNumSamples(), dry.getNumSamples());
    for (int channel = 0; channel < wet.getNumChannels(); ++channel)
        wet.addFrom (channel, 0, dry, channel, 0, numSamples);
}

void DryPath::crossfadeWithBypass (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), bypassed.getNumChannels());
    const int numSamples = std::min (buffer.getNumSamples(), bypassed.getNumSamples());
    for (int i = 0; i < numSamples; ++i)
    {
        // One value per sample frame keeps the channels at the same gain: at 0.25 the output is a
        // quarter processed and three quarters bypassed.
        const auto processed = powerFade.getNextValue();
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            out[i] = processed * out[i] + (1.0f - processed) * bypassed.getSample (channel, i);
        }
    }
}
