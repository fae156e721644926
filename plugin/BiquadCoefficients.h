#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// Second-order sections in the framework's order { b0, b1, b2, a0, a1, a2 }, already divided
// by a0 (a0 = 1).
using BiquadCoefficients = std::array<float, 6>;

// Divides a raw set by its a0.
BiquadCoefficients normaliseBiquad (const BiquadCoefficients& raw) noexcept;

// Writes a normalised set into coefficients that filters share, reusing their storage, so the
// audio thread can redesign a filter every block without allocating. The filters keep their
// state.
void assignBiquadInPlace (juce::dsp::IIR::Coefficients<float>& target,
                          const BiquadCoefficients& normalised) noexcept;
