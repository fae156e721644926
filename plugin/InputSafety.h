#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// +60 dBFS: far above any programme, and low enough that no gain, filter or network after the
// entry can carry a sample (or a sum of its squares) out of float range.
inline constexpr float maxInputMagnitude = 1000.0f;

// A NaN, an infinity or a huge finite sample from upstream would stay in every recursive state
// for good: non-finite samples become silence, finite ones are limited to +-maxInputMagnitude.
void makeInputSafe (juce::AudioBuffer<float>& buffer) noexcept;
