/*
 * Switches between two settings by swapping text held on the state tree with the live parameter
 * values, and draws the button for a slot. select() is the centre: under the state lock it takes
 * out the other slot's text, stores the settings in play in its place and records the new letter,
 * then applies the text it took out.
 */
#include "editor/CompareSlots.h"

#include "editor/EditorResources.h"

#include <cmath>

const juce::Identifier CompareSlots::slotId ("Compare_Slot");
const juce::Identifier CompareSlots::otherId ("Compare_Other");

CompareSlots::CompareSlots (juce::AudioProcessorValueTreeState& t, const juce::CriticalSection& lock)
    : tree (t), stateLock (lock)
{
}

// Anything but "B", a missing property included, reads as 'A'.
juce::juce_wchar CompareSlots::current() const
{
    const juce::ScopedLock locked (stateLock);
    return tree.state.getProperty (slotId).toString() == "B" ? 'B' : 'A';
}

bool CompareSlots::otherIsEmpty() const
{
    const juce::ScopedLock locked (stateLock);
    return tree.state.getProperty (otherId).toString().isEmpty();
}

juce::String CompareSlots::settingsText() const
{
    juce::StringArray items;
    // Values are written in the parameter's own units, not as 0 to 1; parameters that are not
    // ranged have no such conversion and are left out.
    for (auto* p : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            items.add (ranged->getParameterID() + "=" + juce::String (ranged->convertFrom0to1 (ranged->getValue())));
    return items.joinIntoString (";");
}

void CompareSlots::applySettingsText (const juce::String& text)
{
    for (const auto& item : juce::StringArray::fromTokens (text, ";", ""))
    {
        // "ID=0.5" splits into "ID" and "0.5". An item without "=" gives an empty value and is
        // skipped.
        const auto id = item.upToFirstOccurrenceOf ("=", false, false);
        const auto valueText = item.fromFirstOccurrenceOf ("=", false, false).trim();
        auto* parameter = tree.getParameter (id);
        if (parameter == nullptr || valueText.isEmpty() || ! valueText.containsOnly ("+-.0123456789eE"))
            continue;
        // Text such as "1e99" passes the character test but does not fit a float, hence the second
        // test.
        const auto value = valueText.getFloatValue();
        if (! std::isfinite (value))
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

void CompareSlots::select (juce::juce_wchar slot)
{
    if (slot != 'A' && slot != 'B')
        return;
    // Without this the settings in play would be stored as the other slot's and replaced by that
    // slot's text, with the letter unchanged.
    if (slot == current())
        return;

    juce::String other;
    {
        // The old text must be read before it is overwritten, and one lock covers text and letter
        // so that no other holder sees them disagree.
        const juce::ScopedLock locked (stateLock);
        other = tree.state.getProperty (otherId).toString();
        tree.state.setProperty (otherId, settingsText(), nullptr);
        tree.state.setProperty (slotId, juce::String::charToString (slot), nullptr);
    }
    // Applied after the lock is released, since this notifies the host and listeners. Empty text
    // has no items, so a first switch to B changes no parameter.
    applySettingsText (other);
}

CompareButton::CompareButton (const juce::String& letter)
    : juce::Button (letter), typeface (EditorResources::getTypeface())
{
    // A click does not change the light; the toggle state that paintButton reads has to be set
    // from outside.
    setClickingTogglesState (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void CompareButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    const auto corner = area.getHeight() * 0.18f;
    const bool lit = getToggleState();

    g.setColour (juce::Colour (lit ? 0xFF3A3F47 : 0xFF1C1D20).brighter (isDown ? 0.15f : 0.0f));
    g.fillRoundedRectangle (area, corner);
    g.setColour (juce::Colours::white.withAlpha (lit ? 0.55f : (isHighlighted ? 0.35f : 0.2f)));
    // The frame thickens with size but never drops below one unit: a height of 60 gives 2.
    g.drawRoundedRectangle (area, corner, juce::jmax (1.0f, area.getHeight() / 30.0f));

    g.setColour (lit ? juce::Colour (0xFF7FE3FF) : juce::Colour (0xFFB8B8B4));
    g.setFont (EditorResources::makeFont (typeface, area.getHeight() * 0.55f));
    g.drawFittedText (getName(), area.toNearestInt(), juce::Justification::centred, 1);
}
