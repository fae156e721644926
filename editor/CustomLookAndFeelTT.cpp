/*
 * Sizes and paints tooltips in two separate steps. getTooltipBounds measures the text and returns
 * the box; drawTooltip later paints into whatever width and height it is given. The two use
 * different font heights, 30 for measuring and 40 for drawing, so the painting relies on
 * drawFittedText to squeeze the text into the box.
 */
#include "editor/CustomLookAndFeelTT.h"

#include "editor/EditorResources.h"

#include <cmath>

namespace
{
constexpr float measuringFontHeight = 30.0f;
constexpr float drawingFontHeight = 40.0f;
constexpr int singleLineLimit = 255;
constexpr int margin = 20;
constexpr int maxWrappedTextHeight = 180;
constexpr int offsetFromMouse = 50;
} // namespace

juce::Rectangle<int> CustomLookAndFeelTT::getTooltipBounds (const juce::String& tipText,
                                                            juce::Point<int> screenPos,
                                                            juce::Rectangle<int>)
{
    const auto font = EditorResources::makeFont (measuringFontHeight);
    // Rounded up, so that the conversion to int cannot make the box narrower than the measured
    // text.
    const int textWidth = (int) std::ceil (EditorResources::getStringWidth (font, tipText));

    int w = 0, h = 0;

    // A width of 254 still takes this branch and gives a box 274 wide; 255 goes to the layout
    // below and gives 275.
    if (textWidth < singleLineLimit)
    {
        w = textWidth + margin;
        h = (int) (font.getHeight() + (float) margin);
    }
    else
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::centredLeft);
        s.setWordWrap (juce::AttributedString::byWord);
        s.append (tipText, font, juce::Colours::white);

        juce::TextLayout layout;
        layout.createLayout (s, (float) singleLineLimit);

        w = singleLineLimit + margin;
        // The cap applies before the margin is added, so this branch never returns a box taller
        // than 200.
        h = juce::jmin ((int) layout.getHeight(), maxWrappedTextHeight) + margin;
    }

    // Deliberately not kept inside the parent area: the tip always sits at the same offset.
    return { screenPos.x - offsetFromMouse, screenPos.y + offsetFromMouse, w, h };
}

void CustomLookAndFeelTT::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (juce::Colour (0xE6000000));

    g.setColour (juce::Colour (0x4CFFFFFF));
    g.drawRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 5.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (EditorResources::makeFont (drawingFontHeight));
    g.drawFittedText (text, 5, 2, width - 10, height - 4, juce::Justification::centredLeft, 1);
}
