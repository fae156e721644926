#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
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
    void forgetModelOutput() noexcept;

    // High-pass, low-pass, low tone, high shelf, as they stand.
    std::array<const Design*, 4> designs() const noexcept;

private:
    static constexpr int maxChannels = 2;

    // juce::dsp::IIR::Filter's second-order recursion, with its state snapped to zero at the end
    // of each block as it does; the four run in one pass over the block, so their eight
    // recursions (two on mono) overlap instead of following each other.
    struct Biquad
    {
        Design::Ptr design { new Design (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };
        float state[maxChannels][2] {};

        // On the audio thread too: the design stays as it is.
        void clearState() noexcept { std::fill (&state[0][0], &state[0][0] + maxChannels * 2, 0.0f); }
    };

    Biquad& subsonic() noexcept { return biquads[0]; }
    Biquad& lowTone() noexcept { return biquads[2]; }
    Biquad& highTone() noexcept { return biquads[3]; }

    std::array<Biquad, 4> biquads; // in the order they run
    int numChannels = 0;
    double sampleRate = 44100.0;
};
