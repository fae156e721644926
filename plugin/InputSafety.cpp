/*
 * Scans each channel in place and rewrites only samples outside the limit.
 */
#include "plugin/InputSafety.h"

#include <cmath>

void makeInputSafe (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        // The negated comparison also catches NaN, for which every ordered comparison is false.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! (std::abs (samples[i]) <= maxInputMagnitude))
                samples[i] = std::isfinite (samples[i]) ? std::copysign (maxInputMagnitude, samples[i]) : 0.0f;
    }
}
