#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Looks up the embedded artwork by its resource name, so the editor builds and runs (drawing
// nothing) even in a tree that has no images yet.
namespace EditorResources
{
// An embedded image decoded through the image cache; null when the resource is missing or does
// not decode.
juce::Image getImage (const char* resourceName);

// The embedded typeface (the one font resource); null when there is none.
juce::Typeface::Ptr getTypeface();

// Fonts built the same way on JUCE 7 and JUCE 8 (whose Font constructors are deprecated).
juce::Font makeFont (float height);
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

float getStringWidth (const juce::Font& font, const juce::String& text);
} // namespace EditorResources
