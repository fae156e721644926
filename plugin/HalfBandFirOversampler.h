#pragma once

#include "plugin/ThiranDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Oversampling by 2 per stage through half-band equiripple FIR filters: the designs, stages,
// latency and fractional delay of juce::dsp::Oversampling<float> with
// filterHalfBandFIREquiripple (normal quality, integer latency), with the same sums in the same
// order per output sample, so the output is that of JUCE's. JUCE shifts each filter's whole
// state every sample and sums one output at a time; here each filter reads a linear history
// that moves once per block, and sixteen outputs are summed side by side.
class HalfBandFirOversampler
{
public:
    HalfBandFirOversampler (size_t numChannels, size_t numStages);

    // Sizes every buffer for blocks of up to maximumNumberOfSamplesBeforeOversampling; allocates.
    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    float getLatencyInSamples() const noexcept { return uncompensatedLatency + fractionalDelay; }
    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << stages.size(); }

    // The returned block lives in this object until the next call.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

private:
    // One symmetric half-band filter: output = sum over t of (h[t] + h[last - t]) * taps[t],
    // plus a centre tap that reads the other phase.
    struct Filter
    {
        explicit Filter (const juce::dsp::FIR::Coefficients<float>& design);

        std::vector<float> taps; // the non-zero outer coefficients, from the ends inwards
        float centre = 0.0f;
        size_t historyLength = 0; // past samples of the even phase the filter reads
        size_t order = 0;
    };

    struct Stage
    {
        Stage (size_t numChannels, float transitionUp, float stopbandUp, float transitionDown, float stopbandDown);

        Filter up, down;
        size_t numChannels;
        juce::AudioBuffer<float> buffer; // this stage's output on the way up, at twice its input rate
        juce::AudioBuffer<float> upHistory, downHistory, downOddHistory;
        size_t downOddDelay;
    };

    static void processUp (Stage&, const juce::dsp::AudioBlock<const float>& input) noexcept;
    static void processDown (Stage&, const juce::dsp::AudioBlock<float>& twiceRate, juce::dsp::AudioBlock<float>& output) noexcept;
    static void convolve (const Filter&, const float* history, float* out, size_t outStride, size_t numSamples) noexcept;

    std::vector<std::unique_ptr<Stage>> stages;
    size_t numChannels;
    float uncompensatedLatency = 0.0f, fractionalDelay = 0.0f;
    ThiranDelay delay;
};
