#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The tooltip look: a dark translucent box with a faint frame, placed below-left of the mouse.
class CustomLookAndFeelTT : public juce::LookAndFeel_V2
{
public:
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};
