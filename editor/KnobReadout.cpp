/*
 * Converts between a knob's value and the text of its readout, choosing unit and scaling by
 * parameter id. The two directions mirror each other: a scale or label changed in one has to
 * change in the other, or a readout typed back would set a different value. The stepped knobs
 * share their label lists between both directions, with the position in the list as the value.
 */
#include "editor/KnobReadout.h"

#include <cmath>

namespace
{
// One decimal with a sign, and a plain zero rather than "-0.0".
juce::String signedDecibels (double dB)
{
    // Rounded before the sign is chosen: -0.04 becomes zero and gets no sign, 3.46 becomes "+3.5
    // dB".
    const double rounded = std::round (dB * 10.0) / 10.0;
    if (rounded == 0.0)
        return "0.0 dB";
    return (rounded > 0.0 ? "+" : "") + juce::String (rounded, 1) + " dB";
}

juce::String stepLabel (const juce::StringArray& labels, double value)
{
    // Rounds to the nearest step and holds it within the list, so with six labels 4.6 and 7 both
    // give the last one.
    return labels[juce::jlimit (0, labels.size() - 1, (int) std::lround (value))];
}
} // namespace

namespace KnobReadout
{
const juce::StringArray& attackLabels()
{
    // The order is the mapping from knob step to label. The micro sign is spelled as UTF-8 bytes
    // because a plain char literal given to juce::String must be ASCII.
    static const juce::StringArray labels { juce::String (juce::CharPointer_UTF8 ("50\xc2\xb5s")),
                                            juce::String (juce::CharPointer_UTF8 ("500\xc2\xb5s")),
                                            juce::String ("10ms"), juce::String ("50ms"), juce::String ("75ms"),
                                            juce::String ("100ms") };
    return labels;
}

const juce::StringArray& releaseLabels()
{
    static const juce::StringArray labels { "50ms", "100ms", "200ms", "300ms", "400ms", "AUTO" };
    return labels;
}

// The output is written only on success, so a refused text leaves the caller's value alone. The
// knob's range is not checked here.
bool valueFromText (const juce::String& id, const juce::String& typed, double& value)
{
    // Brings spelling variants to one form: "12.5 kHz" becomes "12.5khz", and a typographic minus
    // becomes a hyphen that the number parsing knows.
    auto t = typed.trim().toLowerCase().replace (juce::String (juce::CharPointer_UTF8 ("\xc2\xb5")), "u").replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")), "-").removeCharacters (" ");

    if (id == "RatioKnob" || id == "DecayKnob")
    {
        // The whole label has to match, unit included: "10ms" gives step 2 of the attack list, a
        // bare "10" is refused.
        const auto& labels = id == "RatioKnob" ? attackLabels() : releaseLabels();
        for (int i = 0; i < labels.size(); ++i)
            if (t == labels[i].toLowerCase().replace (juce::String (juce::CharPointer_UTF8 ("\xc2\xb5")), "u"))
            {
                value = i;
                return true;
            }
        return false;
    }

    const auto number = t.initialSectionContainingOnly ("+-.0123456789");
    const auto unit = t.substring (number.length());
    // A lone sign or point passes the character filter but holds no number.
    if (number.isEmpty() || ! number.containsAnyOf ("0123456789"))
        return false;
    const double n = number.getDoubleValue();

    if (id == "driveKnob")
    {
        if (unit.isNotEmpty())
            return false;
        value = n / 10.0;
        return true;
    }
    if (id == "outPKnob" || id == "intrimKnob" || id == "outtrimKnob")
    {
        if (unit.isNotEmpty() && unit != "db")
            return false;
        value = n;
        return true;
    }
    if (id == "drymixKnob")
    {
        if (unit.isNotEmpty() && unit != "%")
            return false;
        value = n;
        return true;
    }
    if (id == "hpKnob" || id == "lpKnob")
    {
        // On the low-pass a bare "20" is 20000 and a bare "21" is 21, while "12hz" stays 12
        // because its unit is given.
        if (unit == "k" || unit == "khz")
            value = n * 1000.0;
        else if (unit.isEmpty() || unit == "hz")
            // The low-pass runs from 8 to 20 kHz: a bare small number is in kHz.
            value = (id == "lpKnob" && unit.isEmpty() && n <= 20.0) ? n * 1000.0 : n;
        else
            return false;
        return true;
    }
    return false;
}

juce::String text (const juce::String& id, double value)
{
    if (id == "driveKnob")
        // The face prints COMPRESS 0 to 10: the drive factor times ten.
        return juce::String (std::round (value * 100.0) / 10.0, 1);
    if (id == "outPKnob" || id == "intrimKnob" || id == "outtrimKnob")
        return signedDecibels (value);
    if (id == "RatioKnob")
        return stepLabel (attackLabels(), value);
    if (id == "DecayKnob")
        return stepLabel (releaseLabels(), value);
    if (id == "drymixKnob")
        return juce::String ((int) std::lround (value)) + " %";
    if (id == "hpKnob" || id == "lpKnob")
    {
        // Tests the rounded value, so 999.6 reads "1.0 kHz" rather than "1000 Hz"; 999.4 still
        // reads "999 Hz".
        if (std::round (value) >= 1000.0)
            return juce::String (std::round (value / 100.0) / 10.0, 1) + " kHz";
        return juce::String ((int) std::lround (value)) + " Hz";
    }
    return juce::String (value);
}
} // namespace KnobReadout
