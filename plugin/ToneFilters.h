#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// The four biquads after the networks: a fixed 20 Hz high-pass and 20 kHz low-pass that keep DC
// and what lies above hearing out of the wet path, then the low tone filter and high shelf of
// the voicing.
class ToneFilters
{
public:
    using Design = juce::dsp::IIR::Coefficients<float>;

    // Allocates: call from prepareToPlay only.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    // Redesigns the two tone filters for the setting, keeping their states; returns its make-up
    // offset in dB.
    float applyVoicing (int ratio, int decay, bool ultra) noexcept;

    void process (juce::dsp::AudioBlock<float> block) noexcept;

    // A new network has taken over: the high-pass forgets the old one's output.
    void forgetModelOutput() noexcept { subsonic.reset(); }

    // High-pass, low-pass, low tone, high shelf, as they stand.
    std::array<const Design*, 4> designs() const noexcept;

private:
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, Design>;

    Filter subsonic, ultrasonic, lowTone, highTone;
    double sampleRate = 44100.0;
};
