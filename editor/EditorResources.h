#pragma once

#include "ArtworkCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The embedded artwork and typeface, decoded once and shared by every editor.
namespace EditorResources
{
// An embedded image decoded through the image cache; null when the resource is missing or does
// not decode.
juce::Image getImage (const char* resourceName);
inline juce::Image getImage (const Artwork::Strip& strip) { return getImage (strip.resource); }

// The embedded typeface (the one font resource); null when there is none.
juce::Typeface::Ptr getTypeface();

// Fonts built the same way on JUCE 7 and JUCE 8 (whose Font constructors are deprecated).
juce::Font makeFont (float height);
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

float getStringWidth (const juce::Font& font, const juce::String& text);
} // namespace EditorResources
