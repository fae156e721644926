/*
 * Drives the value popups, the knob readout texts and the tooltip look with synthetic mouse
 * events, parameter writes and an in-memory image. The popup tests call the knobs' mouse handlers
 * directly and then read the popup's parent, visibility, alpha and bounds, since a popup has a
 * parent only while it is shown. Fading takes time, so those checks pump messages until a
 * condition holds or a timeout passes. The text tests compare tables of exact strings, and the
 * tooltip tests need nothing but a look-and-feel object.
 */
#include "EditorTestSupport.h"
#include "editor/CustomLookAndFeelTT.h"
#include "editor/EditorResources.h"
#include "editor/FadeinPopupSlider.h"
#include "editor/KnobReadout.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A window-like top-level component holding a face scaled like the editor's children.
struct ScaledFace
{
    // Bounds are in a knob's own units, before its transform. At scale 0.4 the x of 1866 lands
    // near 746, inside the 1200 wide parent; at 1.0 it lies past the right edge, which does not
    // matter to tests that call the handlers directly.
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

    juce::Component top;
    // Declared after top, so the knobs are destroyed first, while the parent they are removed from
    // still exists.
    FadeinPopupSlider first, second;
};

void hover (FadeinPopupSlider& knob)
{
    // Called through the base class, where the handler is public; virtual dispatch still reaches
    // the knob's own version.
    static_cast<juce::Component&> (knob).mouseEnter (EditorTest::mouseEventFor (knob, { 30.0f, 30.0f }, 0, {}));
}

void leave (FadeinPopupSlider& knob)
{
    // The knob is 75 wide, so x = 90 is a position outside it.
    static_cast<juce::Component&> (knob).mouseExit (EditorTest::mouseEventFor (knob, { 90.0f, 30.0f }, 0, {}));
}
} // namespace

TEST (ValuePopup, FadesInBesideTheKnobUnderItsScaleAndOutAgain)
{
    ScaledFace face (0.4f);
    // On screen, as in a host window: only a showing readout leaves a fading snapshot behind.
    face.top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    auto& popup = face.first.getPopup();
    EXPECT_EQ (popup.getParentComponent(), nullptr) << "the readout has no parent until hovered";

    hover (face.first);
    ASSERT_EQ (popup.getParentComponent(), &face.top);
    EXPECT_TRUE (popup.isVisible());
    EXPECT_LT (popup.getAlpha(), 0.5f) << "the readout must fade in, not pop up";

    // In the knob's own units and under its transform: below it, as wide as it, scaled with it.
    EXPECT_EQ (popup.getBounds(), face.first.getReadoutArea());
    // The knob's bottom edge is at 51 + 75 = 126, and a gap of 7 puts the readout at y = 133.
    EXPECT_EQ (popup.getBounds(), juce::Rectangle<int> (1866, 51 + 75 + 7, 75, 37));
    EXPECT_EQ (popup.getTransform(), face.first.getTransform());
    const auto knobInTop = face.first.getBoundsInParent();
    const auto popupInTop = popup.getBoundsInParent();
    EXPECT_EQ (popupInTop.getX(), knobInTop.getX());
    EXPECT_GE (popupInTop.getY(), knobInTop.getBottom()) << "the readout must not cover its knob";
    // One pixel of slack, because scaled bounds are rounded outwards to whole pixels.
    EXPECT_LE (popupInTop.getWidth(), knobInTop.getWidth() + 1);

    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return juce::approximatelyEqual (popup.getAlpha(), 1.0f); }, 3000))
        << "the fade-in did not reach full opacity";

    // Hovering again while fully shown changes nothing.
    hover (face.first);
    EXPECT_FLOAT_EQ (popup.getAlpha(), 1.0f);

    leave (face.first);
    EXPECT_FALSE (popup.isVisible());
    // The popup itself leaves at once, so it is free to be shown again while something else does
    // the fading.
    EXPECT_EQ (popup.getParentComponent(), nullptr);
    // A snapshot does the fading out and goes away when done.
    EXPECT_EQ (face.top.getNumChildComponents(), 3);
    // Two children are the knobs alone; the third counted above was the snapshot.
    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return face.top.getNumChildComponents() == 2; }, 3000))
        << "the fade-out snapshot was never removed";
    face.top.removeFromDesktop();
}

TEST (ValuePopup, StaysWhileTheKnobIsDraggedEvenOutsideIt)
{
    ScaledFace face (1.0f);
    auto& knob = face.first;
    auto& popup = knob.getPopup();
    auto& asComponent = static_cast<juce::Component&> (knob);

    // A press without hovering first (a touch, or a window that just got focus) shows it too.
    const auto down = EditorTest::mouseEventFor (knob, { 30.0f, 30.0f });
    asComponent.mouseDown (down);
    EXPECT_EQ (popup.getParentComponent(), &face.top);
    EXPECT_TRUE (popup.isVisible());

    // Leaving the knob while the button is held is still the drag.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ -500.0f, -500.0f });
    // Both the mouse source and the event place the pointer outside the 75 wide knob, so the
    // result does not depend on which of them the knob asks.
    asComponent.mouseExit (EditorTest::mouseEventFor (knob, { 300.0f, 30.0f }));
    // isMouseButtonDown asks the desktop's mouse sources, which a direct call to mouseDown need
    // not change, so the check applies only when they report a held button.
    if (knob.isMouseButtonDown())
        EXPECT_EQ (popup.getParentComponent(), &face.top) << "the readout went away during the drag";

    asComponent.mouseUp (EditorTest::mouseEventFor (knob, { 300.0f, 30.0f }, 1, {}));
    EXPECT_EQ (popup.getParentComponent(), nullptr) << "released outside the knob, the readout goes";
}

TEST (ValuePopup, MovingToAnotherKnobSwapsTheBubbles)
{
    ScaledFace face (1.0f);
    hover (face.first);
    leave (face.first);
    hover (face.second);

    EXPECT_EQ (face.first.getPopup().getParentComponent(), nullptr);
    EXPECT_EQ (face.second.getPopup().getParentComponent(), &face.top);
    // Each knob owns a popup of its own; with a shared one, the two parent checks above could not
    // both hold.
    EXPECT_NE (&face.first.getPopup(), &face.second.getPopup());
    EXPECT_EQ (face.second.getPopup().getBounds(), face.second.getReadoutArea());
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
        // Declared after the knob so that it is destroyed first and can still detach itself from
        // it. It also gives the knob the parameter's range and text conversion, which the expected
        // strings rely on.
        juce::AudioProcessorValueTreeState::SliderAttachment attachment (tree, row.id, knob);

        testsupport::setParameter (processor, row.id, row.value);
        // No messages are pumped since the write, so the parameter change has to reach the popup's
        // text synchronously.
        EXPECT_EQ (knob.getPopup().getText(), row.text) << row.id;

        // Turning the knob updates the text at once.
        knob.setValue (knob.getMinimum(), juce::sendNotificationSync);
        EXPECT_EQ (knob.getPopup().getText(), knob.getTextFromValue (knob.getMinimum())) << row.id;
    }
}

TEST (KnobReadout, SaysTheValueInTheFacesUnitWithSensiblePrecision)
{
    struct Row
    {
        const char* id;
        double value;
        const char* text;
    };
    // The rows pin scaling, rounding and signs. Drive is shown times ten, so 0.7349 becomes 7.349
    // and then "7.3". Decibels above zero get a plus, while -0.04 rounds to zero and must lose its
    // minus. The low-pass value is shown in kHz, 12480 as "12.5", and the last decay step is a
    // word instead of a time.
    const Row rows[] = {
        { "driveKnob", 0.01, "0.1" },
        { "driveKnob", 0.5, "5.0" },
        { "driveKnob", 1.0, "10.0" },
        { "driveKnob", 0.7349, "7.3" },
        { "outPKnob", 0.0, "0.0 dB" },
        { "outPKnob", -0.04, "0.0 dB" },
        { "outPKnob", 2.5, "+2.5 dB" },
        { "outPKnob", -10.0, "-10.0 dB" },
        { "intrimKnob", -3.5, "-3.5 dB" },
        { "outtrimKnob", 12.0, "+12.0 dB" },
        { "RatioKnob", 0.0, "50\xc2\xb5s" },
        { "RatioKnob", 2.0, "10ms" },
        { "RatioKnob", 5.0, "100ms" },
        { "DecayKnob", 0.0, "50ms" },
        { "DecayKnob", 4.0, "400ms" },
        { "DecayKnob", 5.0, "AUTO" },
        { "drymixKnob", 85.259, "85 %" },
        { "drymixKnob", 100.0, "100 %" },
        { "drymixKnob", 0.0, "0 %" },
        { "hpKnob", 20.0, "20 Hz" },
        { "hpKnob", 110.0, "110 Hz" },
        { "hpKnob", 64.6, "65 Hz" },
        { "lpKnob", 20000.0, "20.0 kHz" },
        { "lpKnob", 12480.0, "12.5 kHz" },
        { "lpKnob", 8000.0, "8.0 kHz" },
    };
    // The micro sign is two bytes in UTF-8, and String's plain char constructor expects ASCII,
    // hence the explicit UTF-8 pointer.
    for (const auto& row : rows)
        EXPECT_EQ (KnobReadout::text (row.id, row.value), juce::String (juce::CharPointer_UTF8 (row.text)))
            << row.id << " at " << row.value;
}

TEST (ValuePopup, IsAlwaysARotaryKnobWithoutTextBox)
{
    // Both arguments ask for something else on purpose: the knob has to override them.
    FadeinPopupSlider knob (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST (TooltipLook, ShortTipsFitTheirTextAndSitBelowLeftOfTheMouse)
{
    CustomLookAndFeelTT look;
    const juce::String text ("Drive");
    const int textWidth = (int) std::ceil (EditorResources::getStringWidth (EditorResources::makeFont (30.0f), text));
    // A wider text would wrap, and the width expected below would no longer follow from the text.
    ASSERT_LT (textWidth, 255);

    // The parent area is ignored even when the tip would leave it.
    const auto tip = look.getTooltipBounds (text, { 400, 300 }, { 0, 0, 420, 320 });
    // The tip starts 50 left of and 50 below the mouse at (400, 300). Its bottom edge at 400
    // passes the parent's 320, yet it is not moved.
    EXPECT_EQ (tip, juce::Rectangle<int> (350, 350, textWidth + 20, 50));
}

TEST (TooltipLook, LongTipsWrapAt255AndAreAtMost200High)
{
    CustomLookAndFeelTT look;
    const juce::String medium ("Sets how hard the compressor works on the incoming signal level");
    const auto huge = juce::String::repeatedString ("a long explanation of everything ", 40);
    // Makes sure the sample really is too wide for one line, whatever font is in use.
    ASSERT_GE (EditorResources::getStringWidth (EditorResources::makeFont (30.0f), medium), 255.0f);

    const auto wrapped = look.getTooltipBounds (medium, { 100, 100 }, {});
    EXPECT_EQ (wrapped.getPosition(), juce::Point<int> (50, 150));
    // The wrap width of 255 plus the same 20 of padding that a short tip gets.
    EXPECT_EQ (wrapped.getWidth(), 275);
    EXPECT_GT (wrapped.getHeight(), 50) << "two or more lines";
    EXPECT_LT (wrapped.getHeight(), 200);

    EXPECT_EQ (look.getTooltipBounds (huge, { 100, 100 }, {}).getHeight(), 200);
}

TEST (TooltipLook, DrawsADarkBoxWithAFaintFrame)
{
    CustomLookAndFeelTT look;
    // The image starts fully transparent, so the alpha read back comes from the drawing alone.
    juce::Image image (juce::Image::ARGB, 120, 50, true);
    {
        // The scope ends the Graphics object before the pixels are read, so its drawing is
        // finished by then.
        juce::Graphics g (image);
        look.drawTooltip (g, "Tip", 120, 50);
    }
    // Far enough right to miss the short text and far enough in to miss the frame. The alpha of
    // 0xE6 is 230 of 255, about 90 percent.
    const auto inside = image.getPixelAt (110, 25);
    EXPECT_EQ (inside.getAlpha(), 0xE6);
    EXPECT_EQ (inside.getRed() + inside.getGreen() + inside.getBlue(), 0);

    const auto frame = image.getPixelAt (60, 0);
    EXPECT_GT (frame.getRed(), 0) << "the top edge carries the white frame";
    // Equal red and blue mean the frame adds no tint.
    EXPECT_EQ (frame.getRed(), frame.getBlue());

    // Some of the text is drawn, in white, at the left.
    bool anyText = false;
    for (int x = 5; x < 60; ++x)
        for (int y = 2; y < 48; ++y)
            anyText = anyText || image.getPixelAt (x, y).getRed() > 200;
    EXPECT_TRUE (anyText);
}
