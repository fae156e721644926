/*
 * Checks the look of the preset combo box and its popup menu without putting a window on screen.
 * The first test reads colours and the font, the second the popup options for a box at several
 * scales, the third the pixels of menu items drawn into an image. Each test makes its own
 * PresetLookAndFeel and calls it directly, so they share no state and need no order.
 */
#include "editor/EditorResources.h"
#include "editor/PresetLookAndFeel.h"

#include <gtest/gtest.h>

TEST (PresetLook, BoxIsSeeThroughAndUsesTheEmbeddedTypeface)
{
    PresetLookAndFeel look;
    EXPECT_EQ (look.findColour (juce::ComboBox::outlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xFF3E4042));
    EXPECT_FLOAT_EQ (look.menuCornerSize, 0.0f);

    auto typeface = EditorResources::getTypeface();
    ASSERT_NE (typeface, nullptr) << "no typeface embedded";
    juce::ComboBox box;
    const auto font = look.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (font.getHeight(), 46.0f);
    EXPECT_EQ (font.getTypefaceName(), typeface->getName());
    EXPECT_NE (typeface->getName(), EditorResources::makeFont (10.0f).getTypefacePtr()->getName())
        << "the box must not fall back to the default face";
}

TEST (PresetLook, MenuOpensUnderTheBoxAtItsWidthInAFontScaledAsTheBox)
{
    // On screen the font is 36 high at scale 1, 18 at 0.5 and 14.4 at 0.4. At 0.2 it would be 7.2,
    // so that is the one scale here where the floor of 12 takes over.
    for (float scale : { 1.0f, 0.5f, 0.4f, 0.2f })
    {
        PresetLookAndFeel look;
        juce::Component parent;
        // The parent's non-zero origin makes the box's screen bounds differ from its bounds in the
        // parent, so a mix-up of the two shows.
        parent.setBounds (100, 200, 2646, 850);
        juce::ComboBox box;
        parent.addAndMakeVisible (box);
        box.setBounds (907, 28, 510, 120);
        box.setTransform (juce::AffineTransform::scale (scale));
        juce::Label label;

        // The framework scales the menu as its target: sizes are in the box's own units.
        const auto options = look.getOptionsForComboBoxPopupMenu (box, label);
        EXPECT_EQ (options.getTargetComponent(), &box);
        EXPECT_EQ (options.getTargetScreenArea(), box.getScreenBounds()) << scale;
        EXPECT_EQ (options.getMinimumWidth(), 510) << scale;
        EXPECT_EQ (options.getPreferredPopupDirection(), juce::PopupMenu::Options::PopupDirection::downwards);
        EXPECT_NEAR (look.getPopupMenuFont().getHeight() * scale, juce::jmax (12.0f, 36.0f * scale), 0.1f) << scale;
        // One and a half font heights in the box's units: 1.5 * 36 = 54 at scale 1, 1.5 * 12 / 0.2
        // = 90 at scale 0.2.
        EXPECT_NEAR ((float) options.getStandardItemHeight(), 1.5f * juce::jmax (36.0f, 12.0f / scale), 1.0f) << scale;
    }
}

TEST (PresetLook, MenuItemsAreWhiteOnTheDarkMenuWithAHighlightBar)
{
    PresetLookAndFeel look;
    constexpr int w = 300, h = 30;
    // Three rows of 30 pixels: an enabled, a disabled and a highlighted item.
    juce::Image image (juce::Image::ARGB, w, 3 * h, true);
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, w, 3 * h);
        const juce::Colour red (0xFFFF0000);
        look.drawPopupMenuItem (g, { 0, 0, w, h }, false, true, false, false, false, "WWWWWWWW", {}, nullptr, &red);
        look.drawPopupMenuItem (g, { 0, h, w, h }, false, false, false, false, false, "WWWWWWWW", {}, nullptr, &red);
        look.drawPopupMenuItem (g, { 0, 2 * h, w, h }, false, true, true, false, false, "Preset", {}, nullptr, nullptr);
    }

    EXPECT_EQ (image.getPixelAt (w - 2, h / 2), juce::Colour (0xFF454049)) << "menu background";
    EXPECT_EQ (image.getPixelAt (w - 2, 2 * h + h / 2), juce::Colour (0xFF312E33)) << "highlight bar";
    // The highlighted row starts at y = 60, and that line must still show the background.
    EXPECT_EQ (image.getPixelAt (w / 2, 2 * h), juce::Colour (0xFF454049)) << "the highlight is inset by 1";

    // Enabled and disabled items alike are drawn in white, never in the item's own colour.
    for (int row = 0; row < 2; ++row)
    {
        int white = 0, reddish = 0;
        for (int x = 0; x < w; ++x)
            for (int y = row * h; y < (row + 1) * h; ++y)
            {
                const auto c = image.getPixelAt (x, y);
                white += c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240;
                // The background's red is just 5 above its green (0x45 against 0x40), so only
                // reddish text can pass the margin of 60.
                reddish += c.getRed() > c.getGreen() + 60;
            }
        EXPECT_GT (white, 20) << "item " << row;
        EXPECT_EQ (reddish, 0) << "item " << row;
    }
}
