/*
 * Exercises the value bubble of the knobs and the look of the tooltips. Synthetic mouse events
 * make a knob put its bubble into the top-level component, and pumping the message loop lets the
 * fades run, so the state right after an event and the state after pumping are checked separately.
 * Bubble text is followed from a parameter through a slider attachment. The tooltip tests need no
 * window: they ask the look for bounds, or draw into an image and read the pixels.
 */
#include "EditorTestSupport.h"
#include "editor/CustomLookAndFeelTT.h"
#include "editor/EditorResources.h"
#include "editor/FadeinPopupSlider.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A window-like top-level component holding a face scaled like the editor's children.
struct ScaledFace
{
    // The knobs' bounds are in unscaled units and the transform shrinks them afterwards. At 0.4 a
    // knob of 75 units covers 30 units of the parent.
    explicit ScaledFace (float scale)
    {
        top.setBounds (0, 0, 1200, 400);
        top.setVisible (true);
        for (auto* knob : { &first, &second })
        {
            top.addAndMakeVisible (*knob);
            knob->setTransform (juce::AffineTransform::scale (scale));
        }
        first.setBounds (1866, 51, 75, 75);
        second.setBounds (1979, 51, 75, 75);
    }

    // Declared first and so destroyed last: the knobs go while their parent still exists.
    juce::Component top;
    FadeinPopupSlider first, second;
};

// Calls through the base class, where the handler is public; virtual dispatch still reaches the
// slider's own version.
void hover (FadeinPopupSlider& knob)
{
    static_cast<juce::Component&> (knob).mouseEnter (EditorTest::mouseEventFor (knob, { 30.0f, 30.0f }, 0, {}));
}

// An x of 90 lies beyond the knob's width of 75, as it would when the mouse has left.
void leave (FadeinPopupSlider& knob)
{
    static_cast<juce::Component&> (knob).mouseExit (EditorTest::mouseEventFor (knob, { 90.0f, 30.0f }, 0, {}));
}
} // namespace

TEST (ValuePopup, FadesInToTheLeftOfTheScaledKnobAndOutAgain)
{
    ScaledFace face (0.4f);
    // On screen, as in a host window: only a showing bubble leaves a fading snapshot behind.
    face.top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    auto& popup = face.first.getPopup();
    EXPECT_EQ (popup.getParentComponent(), nullptr) << "the bubble has no parent until hovered";

    hover (face.first);
    ASSERT_EQ (popup.getParentComponent(), &face.top);
    EXPECT_TRUE (popup.isVisible());
    // Read before the message loop has run again, so the fade has hardly begun.
    EXPECT_LT (popup.getAlpha(), 0.5f) << "the bubble must fade in, not pop up";

    // The bubble is not scaled: 69 x 25 content plus the 15-unit margin around it.
    EXPECT_EQ (popup.getWidth(), 69 + 2 * 15);
    EXPECT_EQ (popup.getHeight(), 25 + 2 * 15);

    // Its arrow tip (10 beyond the content) meets the scaled knob's left edge at its centre.
    const auto knobInTop = face.top.getLocalArea (&face.first, face.first.getLocalBounds());
    // 1866 * 0.4 is 746.4 and 51 * 0.4 is 20.4, and the enclosing whole-number rectangle starts at
    // 746, 20.
    EXPECT_EQ (knobInTop.getPosition(), juce::Point<int> (746, 20));
    // Margin, content and arrow add up to 94, which puts the bubble's left edge at 652.
    EXPECT_EQ (popup.getX() + 15 + 69 + 10, knobInTop.getX());
    EXPECT_EQ (popup.getY() + popup.getHeight() / 2, knobInTop.getCentreY());
    EXPECT_LT (popup.getX() + 15 + 69, knobInTop.getX()) << "the content must sit left of the knob";

    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return juce::approximatelyEqual (popup.getAlpha(), 1.0f); }, 3000))
        << "the fade-in did not reach full opacity";

    // Hovering again while fully shown changes nothing.
    hover (face.first);
    // Nothing is pumped in between, so a fade that started over would still show a low opacity
    // here.
    EXPECT_FLOAT_EQ (popup.getAlpha(), 1.0f);

    leave (face.first);
    // The bubble itself goes at once, without waiting for the fade.
    EXPECT_FALSE (popup.isVisible());
    EXPECT_EQ (popup.getParentComponent(), nullptr);
    // A snapshot does the fading out and goes away when done.
    EXPECT_EQ (face.top.getNumChildComponents(), 3);
    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return face.top.getNumChildComponents() == 2; }, 3000))
        << "the fade-out snapshot was never removed";
    face.top.removeFromDesktop();
}

TEST (ValuePopup, MovingToAnotherKnobSwapsTheBubbles)
{
    ScaledFace face (1.0f);
    hover (face.first);
    leave (face.first);
    hover (face.second);

    EXPECT_EQ (face.first.getPopup().getParentComponent(), nullptr);
    EXPECT_EQ (face.second.getPopup().getParentComponent(), &face.top);
    EXPECT_NE (&face.first.getPopup(), &face.second.getPopup());
    // 94 is again the 15 margin, 69 of content and 10 of arrow.
    EXPECT_EQ (face.second.getPopup().getX() + 94, face.second.getX());
    leave (face.second);
}

TEST (ValuePopup, ShowsTheParameterTextWithTheKnobsUnit)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    auto& tree = processor.getParameterTree();

    struct Row
    {
        const char* id;
        const char* suffix;
        float value;
        const char* text;
    };
    const Row rows[] = {
        { "intrimKnob", " dB", 0.0f, "0.0 dB" },
        { "outtrimKnob", " dB", -3.5f, "-3.5 dB" },
        { "drymixKnob", " %", 100.0f, "100.000 %" },
        { "drymixKnob", " %", 37.5f, "37.500 %" },
        { "lpKnob", " Hz", 20000.0f, "20000.0 Hz" },
        { "hpKnob", " Hz", 20.0f, "20.0 Hz" },
    };

    for (const auto& row : rows)
    {
        FadeinPopupSlider knob;
        knob.setTextValueSuffix (row.suffix);
        // Declared after the knob so that it is destroyed first, since it detaches from the slider
        // on its way out.
        juce::AudioProcessorValueTreeState::SliderAttachment attachment (tree, row.id, knob);

        testsupport::setParameter (processor, row.id, row.value);
        EXPECT_EQ (knob.getPopup().getText(), row.text) << row.id;

        // Turning the knob updates the text at once.
        knob.setValue (knob.getMinimum(), juce::sendNotificationSync);
        // The expected text is taken from the slider itself, so this holds for any range and also
        // covers the suffix.
        EXPECT_EQ (knob.getPopup().getText(), knob.getTextFromValue (knob.getMinimum())) << row.id;
    }
}

TEST (ValuePopup, IsAlwaysARotaryKnobWithoutTextBox)
{
    // Asks for a linear slider with a text box, to show that the arguments do not win.
    FadeinPopupSlider knob (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST (TooltipLook, ShortTipsFitTheirTextAndSitBelowLeftOfTheMouse)
{
    CustomLookAndFeelTT look;
    const juce::String text ("Drive");
    // Rounded up, because a box narrower than its text would wrap it.
    const int textWidth = (int) std::ceil (EditorResources::getStringWidth (EditorResources::makeFont (30.0f), text));
    ASSERT_LT (textWidth, 255);

    // The parent area is ignored even when the tip would leave it.
    const auto tip = look.getTooltipBounds (text, { 400, 300 }, { 0, 0, 420, 320 });
    // The offset is 50 to the left and 50 down, so 400, 300 becomes 350, 350. The bottom edge at
    // 400 lies well outside the parent area, which ends at 320.
    EXPECT_EQ (tip, juce::Rectangle<int> (350, 350, textWidth + 20, 50));
}

TEST (TooltipLook, LongTipsWrapAt255AndAreAtMost200High)
{
    CustomLookAndFeelTT look;
    const juce::String medium ("Sets how hard the compressor works on the incoming signal level");
    const auto huge = juce::String::repeatedString ("a long explanation of everything ", 40);
    // Makes sure that the text is wide enough to wrap with the font in use; otherwise the checks
    // below would prove nothing.
    ASSERT_GE (EditorResources::getStringWidth (EditorResources::makeFont (30.0f), medium), 255.0f);

    const auto wrapped = look.getTooltipBounds (medium, { 100, 100 }, {});
    EXPECT_EQ (wrapped.getPosition(), juce::Point<int> (50, 150));
    // The wrapping width of 255 plus the same 20 of padding that short tips get.
    EXPECT_EQ (wrapped.getWidth(), 275);
    EXPECT_GT (wrapped.getHeight(), 50) << "two or more lines";
    EXPECT_LT (wrapped.getHeight(), 200);

    EXPECT_EQ (look.getTooltipBounds (huge, { 100, 100 }, {}).getHeight(), 200);
}

TEST (TooltipLook, DrawsADarkBoxWithAFaintFrame)
{
    CustomLookAndFeelTT look;
    juce::Image image (juce::Image::ARGB, 120, 50, true);
    {
        // The inner scope ends the drawing before any pixel is read.
        juce::Graphics g (image);
        look.drawTooltip (g, "Tip", 120, 50);
    }
    const auto inside = image.getPixelAt (110, 25);
    // The image started out transparent, so the alpha read back is that of the box: 0xE6 is 230 of
    // 255, about 90 per cent. The point lies to the right of the short text.
    EXPECT_EQ (inside.getAlpha(), 0xE6);
    EXPECT_EQ (inside.getRed() + inside.getGreen() + inside.getBlue(), 0);

    const auto frame = image.getPixelAt (60, 0);
    EXPECT_GT (frame.getRed(), 0) << "the top edge carries the white frame";
    EXPECT_EQ (frame.getRed(), frame.getBlue());

    // Some of the text is drawn, in white, at the left.
    bool anyText = false;
    // Starts a little inside the edges so that the frame cannot be taken for text.
    for (int x = 5; x < 60; ++x)
        for (int y = 2; y < 48; ++y)
            anyText = anyText || image.getPixelAt (x, y).getRed() > 200;
    EXPECT_TRUE (anyText);
}
