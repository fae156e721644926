#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A toggle drawn from a two-frame strip: the upper frame while off, the lower while on.
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    juce::Image image;
};

// A push button drawn from a two-frame strip into the upper half of its bounds: the upper frame
// normally, the lower while pressed. The lower half stays empty but takes clicks.
class VoderErovuveSimpleButton : public juce::Button
{
public:
    explicit VoderErovuveSimpleButton (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    juce::Image image;
};
