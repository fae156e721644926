#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Two settings to compare, A and B: the one in play is the parameters themselves; the other is
// kept as text on the root of the state tree, so a project (or preset) keeps both. A state
// without it (any older one) has B empty: the first switch to B keeps the settings as they are.
class CompareSlots
{
public:
    // stateLock is the one every access to the state tree holds (see ProcessorPresetManager).
    CompareSlots (juce::AudioProcessorValueTreeState& tree, const juce::CriticalSection& stateLock);

    static const juce::Identifier slotId;
    static const juce::Identifier otherId;

    // 'A' or 'B'.
    juce::juce_wchar current() const;
    bool otherIsEmpty() const;

    // Keeps the settings in play as the current slot's and puts the other slot's in play (each
    // parameter changed as one host gesture). Nothing happens for the slot already in play.
    void select (juce::juce_wchar slot);

    // The settings as text, and back: "ID=plain value;..." for every parameter. Unknown IDs and
    // values that are not finite numbers are skipped.
    juce::String settingsText() const;
    void applySettingsText (const juce::String& text);

private:
    juce::AudioProcessorValueTreeState& tree;
    const juce::CriticalSection& stateLock;
};

// A small lit push-button with a letter, for the compare slots.
class CompareButton : public juce::Button
{
public:
    explicit CompareButton (const juce::String& letter);
    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;

private:
    juce::Typeface::Ptr typeface;
};
