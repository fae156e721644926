#pragma once

#include "tests/support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace EditorTest
{
using MessagePump::pumpMessages;
using MessagePump::pumpUntil;

// A strip whose frame k is one flat colour that encodes k, so a drawn frame can be read back.
inline juce::Image makeCodedStrip (int frameWidth, int frameHeight, int numFrames)
{
    juce::Image strip (juce::Image::ARGB, frameWidth, frameHeight * numFrames, true);
    juce::Graphics g (strip);

    for (int k = 0; k < numFrames; ++k)
    {
        g.setColour (juce::Colour ((juce::uint8) k, (juce::uint8) 0x40, (juce::uint8) (255 - k), (juce::uint8) 255));
        g.fillRect (0, k * frameHeight, frameWidth, frameHeight);
    }

    return strip;
}

// The frame a coded strip shows at a pixel, or -1 where nothing (or something else) was drawn.
inline int codedFrameAt (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);

    if (c.getAlpha() != 255 || c.getGreen() != 0x40 || c.getRed() + c.getBlue() != 255)
        return -1;

    return c.getRed();
}

// Paints a component (and its children) into an image of its own size.
inline juce::Image paintToImage (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

inline juce::MouseEvent mouseEventFor (juce::Component& c, juce::Point<float> pos, int clicks = 1,
                                       juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, clicks, false);
}
} // namespace EditorTest
