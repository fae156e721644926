#pragma once

#include <juce_dsp/juce_dsp.h>

// Each Ratio/Decay model comes with its make-up offset and the high shelf that follows it.
struct Voicing
{
    float makeupDb;
    float highShelfGain; // linear, 1 = flat
    float highShelfGainUltra; // linear, used while Ultra is on
    float highShelfQ;
};

namespace VoicingTable
{
inline constexpr int numSteps = 6;

inline constexpr float lowToneFrequency = 62.8151f;
inline constexpr float lowToneQ = 0.488f;
inline constexpr float lowShelfGain = 1.35f; // Ultra off above 48 kHz
inline constexpr float lowPeakGain = 1.2957f; // every other case
inline constexpr float highShelfFrequency = 7986.83f;

inline constexpr int modelSlot (int ratio, int decay) noexcept { return 25 + 6 * ratio + decay; }

// Out-of-range steps are clamped to 0..5 (the parameter ranges never produce them).
const Voicing& lookup (int ratio, int decay) noexcept;

// The per-block voicing step: redesigns both shared tone-filter coefficient sets in place
// (no allocation, filter states kept) and returns the setting's make-up offset in dB.
float apply (int ratio, int decay, bool ultra, double sampleRate,
             juce::dsp::IIR::Coefficients<float>& lowTone,
             juce::dsp::IIR::Coefficients<float>& highTone) noexcept;
} // namespace VoicingTable
