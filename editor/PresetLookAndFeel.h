#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the preset box and its menu: no frame or fill of its own (the background shows
// through), the embedded typeface, and a dark menu.
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    juce::Font getPopupMenuFont() override;

    float menuCornerSize = 0.0f;

    // The menu's text height in the face's units; on screen it is scaled as the box is.
    static constexpr float menuFontHeight = 36.0f;
    // Screen pixels per face unit of the box whose menu opened last.
    float menuScale = 1.0f;
    float menuFontHeightInFace() const;

private:
    juce::Typeface::Ptr typeface;
};
