/*
 * Paints two kinds of button from images that hold two frames stacked vertically, choosing the
 * frame by toggle state or by mouse press; without an image nothing is drawn.
 */
#include "editor/ImageButtons.h"

Retrotogglebutton::Retrotogglebutton (const juce::String& name) : juce::ToggleButton (name) {}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (image.isNull())
        return;

    // An image 200 pixels high gives frames starting at rows 0 and 100.
    const int h = image.getHeight() / 2;
    g.drawImage (image, 0, 0, getWidth(), getHeight(),
                 0, getToggleState() ? h : 0, image.getWidth(), h);
}

VoderErovuveSimpleButton::VoderErovuveSimpleButton (const juce::String& name) : juce::Button (name) {}

void VoderErovuveSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (image.isNull())
        return;

    const int h = image.getHeight() / 2;
    g.drawImage (image, 0, 0, getWidth(), getHeight() / 2,
                 0, shouldDrawButtonAsDown ? h : 0, image.getWidth(), h);
}
