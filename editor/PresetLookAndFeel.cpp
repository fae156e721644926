/*
 * Draws the preset box's popup menu and supplies the fonts and options for the box. Opening the
 * menu goes through getOptionsForComboBoxPopupMenu, which stores the box's scale in menuScale. The
 * menu's font height and row height both derive from that value, so it must be set before they are
 * asked for. Painting then uses the same font and shrinks it only where a row is too low for it.
 */
#include "editor/PresetLookAndFeel.h"

#include "editor/EditorResources.h"

PresetLookAndFeel::PresetLookAndFeel() : typeface (EditorResources::getTypeface())
{
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    // drawPopupMenuBackground fills with its own colour, so changing this one does not change the
    // fill painted there.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF3E4042));
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xFF454049));
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), menuCornerSize);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted,
                                           bool isTicked, bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour*)
{
    // The one-unit line lands in the middle of the row: with a height of 11, 5 units are cut off
    // the top and the line takes the sixth.
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4C));
        g.fillRoundedRectangle (r.removeFromTop (1).toFloat(), menuCornerSize);
        return;
    }

    auto r = area.reduced (1);

    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (0xFF312E33));
        g.fillRoundedRectangle (r.toFloat(), menuCornerSize);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        // Disabled items stay white too: the menu only ever lists presets and folders.
        g.setColour (juce::Colours::white);
    }

    // The side inset is 5, or a twentieth of the width for rows narrower than 100, so a row 60
    // wide loses 3 on each side.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    // This column is removed whether or not anything is drawn in it, so ticked and unticked names
    // line up. An icon takes precedence over a tick and pushes the text up to 9 further right.
    auto iconArea = r.removeFromLeft (juce::jmin (23, r.getWidth())).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::jmin (9, r.getWidth()));
    }
    else if (isTicked)
    {
        auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The arrow is sized from the full menu font, not the copy that may have been shrunk
        // above. Its strip is cut from r first, so the text stops short of it.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto f2 = font;
        f2.setHeight (f2.getHeight() * 0.75f);
        f2.setHorizontalScale (0.95f);
        g.setFont (f2);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return EditorResources::makeFont (typeface, 46.0f);
}

juce::Font PresetLookAndFeel::getPopupMenuFont()
{
    return EditorResources::makeFont (typeface, menuFontHeightInFace());
}

// The result is in face units, so the 12 pixel minimum is divided by the scale: at 0.4 it gives 30
// and 36 wins, at 0.25 it gives 48. The 0.01 floor keeps a zero scale from dividing by zero.
float PresetLookAndFeel::menuFontHeightInFace() const
{
    // Never smaller on screen than a readable menu, however small the face.
    return juce::jmax (menuFontHeight, 12.0f / juce::jmax (0.01f, menuScale));
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // The menu takes the scale of the box it belongs to (the framework scales a menu as its
    // target component), so its sizes are in the face's units, as the box's are.
    menuScale = juce::Component::getApproximateScaleFactorForComponent (&box);

    // Under the box, as wide as it.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withItemThatMustBeVisible (box.getSelectedId())
        .withInitiallySelectedItem (box.getSelectedId())
        .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::downwards)
        .withStandardItemHeight (juce::roundToInt (menuFontHeightInFace() * 1.5f));
}
