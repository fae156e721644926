#pragma once

// Parameters reached the way a host reaches them: by ID, with plain values in their own range.
// Shared by the tests, the test programs and the benchmarks.

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

namespace testsupport
{
// Throws for an unknown ID, so a check that names a parameter the plug-in lacks fails instead of
// crashing.
inline juce::RangedAudioParameter& parameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return *ranged;
    throw std::runtime_error ("no parameter " + id.toStdString());
}

inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

// The plain value the render chain reads.
inline float parameterValue (VirivevozAudioProcessor& processor, const juce::String& id)
{
    auto* value = processor.getParameterTree().getRawParameterValue (id);
    if (value == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return value->load();
}
} // namespace testsupport
