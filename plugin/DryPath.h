#pragma once

#include "plugin/DryDelay.h"

#include <juce_dsp/juce_dsp.h>

// The dry signal for MIX and for the bypass: a copy of the block before the wet path touches it,
// delayed by the wet path's latency so that the two line up, and scaled by the dry share. POWER
// crossfades the processed output with that delayed copy, so switching it never clicks.
class DryPath
{
public:
    // Short enough to feel immediate, long enough not to click.
    static constexpr double powerFadeSeconds = 0.01;

    // Allocates: call from prepareToPlay only.
    void prepare (const juce::dsp::ProcessSpec& spec, bool powerOn);
    void release() noexcept { delay.reset(); }

    // Takes effect at once; limited to what the delay was prepared for.
    void setLatency (int samples) noexcept;
    int getLatency() const noexcept { return latency; }
    int getMaximumDelay() const noexcept { return delay.getMaximumDelayInSamples(); }

    void setPower (bool on) noexcept { powerFade.setTargetValue (on ? 1.0f : 0.0f); }
    // The fade to the bypass has finished: only bypass() runs.
    bool isBypassed() const noexcept { return powerFade.getTargetValue() == 0.0f && ! powerFade.isSmoothing(); }
    bool isCrossfading() const noexcept { return powerFade.isSmoothing(); }

    // Passes the block through the delay alone, so the track keeps the latency the host
    // compensates for.
    void bypass (juce::AudioBuffer<float>& buffer) noexcept;

    // Keeps a copy of the block as it enters the chain.
    void capture (const juce::AudioBuffer<float>& buffer) noexcept { dry.makeCopyOf (buffer, true); }
    // That copy, until mixInto delays it.
    const juce::AudioBuffer<float>& captured() const noexcept { return dry; }

    void setMix (float wetPercent) noexcept { gain.setGainLinear (1.0f - wetPercent / 100.0f); }
    void resetGain() noexcept { gain.reset(); }

    // Delays and scales the copy and adds it to the wet block. While POWER crossfades, the delayed
    // copy is also kept for crossfadeWithBypass.
    void mixInto (juce::AudioBuffer<float>& wet, bool keepBypass) noexcept;
    void crossfadeWithBypass (juce::AudioBuffer<float>& buffer) noexcept;

private:
    DryDelay delay;
    int latency = 0;
    juce::dsp::Gain<float> gain;
    juce::AudioBuffer<float> dry, bypassed;
    juce::SmoothedValue<float> powerFade { 1.0f }; // 1 processed, 0 bypassed
};
