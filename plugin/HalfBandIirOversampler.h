#pragma once

#include "plugin/ThiranDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Oversampling by 2 through the polyphase all-pass half-band IIR filters of
// juce::dsp::Oversampling<float> (filterHalfBandPolyphaseIIR, normal quality, integer latency):
// the same designs, the same recursions in the same order, the same latency and Thiran delay,
// so the output is that of JUCE's. JUCE runs each all-pass chain over a whole channel before the
// next; here the two paths of both channels of a stereo pair advance together, so four
// independent recursions are in flight per sample.
class HalfBandIirOversampler
{
public:
    explicit HalfBandIirOversampler (size_t numChannels);

    // Sizes every buffer for blocks of up to maximumNumberOfSamplesBeforeOversampling; allocates.
    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    float getLatencyInSamples() const noexcept { return uncompensatedLatency + fractionalDelay; }
    size_t getOversamplingFactor() const noexcept { return 2; }

    // The returned block lives in this object until the next call.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

private:
    // The all-pass coefficients of one direction: the direct path's, then the delayed path's
    // after its leading pure delay, as JUCE lists them.
    struct Chains
    {
        explicit Chains (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure&);

        std::vector<float> alpha;
        int directStages = 0;
        juce::AudioBuffer<float> state; // one per stage and channel
    };

    template <int channels>
    void up (const float* const* in, float* const* out, size_t numSamples, int firstChannel) noexcept;
    template <int channels>
    void down (const float* const* in, float* const* out, size_t numSamples, int firstChannel) noexcept;

    size_t numChannels;
    Chains upChains, downChains;
    std::vector<float> downDelay; // the delayed path's previous output, per channel
    juce::AudioBuffer<float> buffer; // the signal at twice the rate
    float uncompensatedLatency = 0.0f, fractionalDelay = 0.0f;
    ThiranDelay delay;
};
