#pragma once

#include <cstddef>
#include <vector>

// First-order (6 dB/octave) topology-preserving filter with one integrator state per channel.
// One type serves the user high-pass and low-pass stages; which response a stage gives depends
// on the process call the chain makes. Cut-offs are limited below Nyquist so the prewarped
// coefficient stays finite and positive at low sample rates.
class OnePoleTptFilter
{
public:
    // Allocates: call from prepareToPlay only.
    void prepare (double sampleRate, int numChannels);
    void reset() noexcept;

    // g = tan(T * f * pi), G = 1 / (1 + g), in single precision.
    void setCutoff (float frequency) noexcept;

    float processHighPass (int channel, float x) noexcept
    {
        auto& s = state[(size_t) channel];
        const auto y = G * (x - s);
        s = 2.0f * (x - y) - s;
        return y;
    }

    float processLowPass (int channel, float x) noexcept
    {
        auto& s = state[(size_t) channel];
        const auto y = G * (g * x + s);
        s = 2.0f * y - s;
        return y;
    }

    void processHighPass (int channel, float* samples, int numSamples) noexcept;
    void processLowPass (int channel, float* samples, int numSamples) noexcept;

    // This filter's high-pass, then lowPass's low-pass, on two channels in one pass: four
    // recursions in flight per sample instead of one, each giving the floats it gives alone.
    void processHighPassThenLowPass (OnePoleTptFilter& lowPass, float* left, float* right, int numSamples) noexcept;

    float getPeriod() const noexcept { return T; }
    float getWarpedCoefficient() const noexcept { return g; }
    int getNumChannels() const noexcept { return (int) state.size(); }
    float getState (int channel) const noexcept { return state[(size_t) channel]; }

private:
    float T = 0.0f;
    float g = 0.0f;
    float G = 1.0f;
    std::vector<float> state;
};
