#pragma once

#include "plugin/HalfBandFirOversampler.h"
#include "plugin/HalfBandIirOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

class RT_LSTM;

// The two channel networks, run 2x (4x in Ultra) oversampled at exactly 44.1 and 48 kHz and at
// the host rate everywhere else. Only the oversamplers delay the signal, so the stage's latency
// is theirs where they run and 0 elsewhere.
class ModelStage
{
public:
    struct Models
    {
        RT_LSTM* left = nullptr;
        RT_LSTM* right = nullptr;
        bool conditioned = false;
        float condition = 0.0f;
    };

    // Recreates both oversamplers; allocates.
    void prepare (double sampleRate, int numChannels, int maximumBlockSize);

    // Delay that the stage adds in the given mode at the prepared rate, in whole samples.
    int latencySamples (bool ultra) const noexcept;

    // Runs the models in place, through the mode's oversampler where one runs. Without models
    // the audio still passes the oversampler, so the delay is the same.
    void process (juce::dsp::AudioBlock<float> block, bool ultra, const Models* models) noexcept;

private:
    // Tests measure the oversamplers themselves.
    friend struct ProcessorProbe;

    std::unique_ptr<HalfBandIirOversampler> oversampler2x;
    std::unique_ptr<HalfBandFirOversampler> oversampler4x;

    bool oversamples() const noexcept { return sampleRate == 44100.0 || sampleRate == 48000.0; }
    bool runs4x (bool ultra) const noexcept { return ultra && sampleRate < 88200.0; }
    template <typename Oversampler>
    void processThrough (Oversampler&, juce::dsp::AudioBlock<float> block, const Models* models) noexcept;
    static void runModels (juce::dsp::AudioBlock<float> block, const Models& models) noexcept;

    double sampleRate = 0.0;
};
