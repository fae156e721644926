#pragma once

#include <juce_core/juce_core.h>

// What a knob's value readout says: the value in the unit printed on the face, with as many
// digits as a hand can set ("12.5 kHz", "85 %", "+3.5 dB", "10ms").
namespace KnobReadout
{
juce::String text (const juce::String& parameterId, double value);

// The labels printed around the ATTACK and RELEASE knobs, step 0 to 5.
const juce::StringArray& attackLabels();
const juce::StringArray& releaseLabels();
} // namespace KnobReadout
