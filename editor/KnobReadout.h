#pragma once

#include <juce_core/juce_core.h>

// What a knob's value readout says: the value in the unit printed on the face, with as many
// digits as a hand can set ("12.5 kHz", "85 %", "+3.5 dB", "10ms").
namespace KnobReadout
{
juce::String text (const juce::String& parameterId, double value);

// The value a typed text stands for, read as the readout writes it and leniently: "12.5k",
// "12.5 kHz" and, on the low-pass, a bare "12.5" are 12500 Hz; "7" on COMPRESS is a drive of
// 0.7; ATTACK and RELEASE take their labels ("10ms", "auto", "50us"). False for anything else.
bool valueFromText (const juce::String& parameterId, const juce::String& text, double& value);

// The labels printed around the ATTACK and RELEASE knobs, step 0 to 5.
const juce::StringArray& attackLabels();
const juce::StringArray& releaseLabels();
} // namespace KnobReadout
