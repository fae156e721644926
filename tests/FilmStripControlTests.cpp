/*
 * Paints film strip components, knob looks, image buttons and a meter into images, then reads
 * pixels back to learn which frame was drawn. Most strips are coded ones, whose colour carries the
 * frame number, so a wrong, missing or unstretched frame comes back as a different number. Tables
 * pair each input with its expected frame, and their rows are checked twice: once through the
 * function that picks the frame, once through the painted pixels. One test opens a real window and
 * pumps messages, because timer ticks and partial repaints happen only there.
 */
#include "EditorTestSupport.h"
#include "editor/FilmStripComponent.h"
#include "editor/ImageButtons.h"
#include "editor/KnobLookAndFeels.h"
#include "editor/MeterComponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using EditorTest::codedFrameAt;
using EditorTest::makeCodedStrip;
using EditorTest::paintToImage;

namespace
{
// The expected frames equal reading times frames, rounded down and held between 0 and frames - 1.
// With 38 frames, 0.894 gives 33.97 and so 33, while 0.895 gives 34.01 and so 34. Infinity ends on
// the last frame and NaN on frame 0.
struct ReadingRow
{
    size_t frames;
    float reading;
    int frame;
};

// Needle meter (60 frames) and bar meter (38 frames) readings and the frames they must show.
const ReadingRow readingTable[] = {
    { 60, 0.99f, 59 },
    { 60, 1.0f, 59 },
    { 60, 7.5f, 59 },
    { 60, 0.0f, 0 },
    { 60, -1.0f, 0 },
    { 60, 0.016f, 0 },
    { 60, 0.5f, 30 },
    { 38, 0.0f, 0 },
    { 38, 1.0f, 37 },
    { 38, 7.0f, 37 },
    { 38, 0.5f, 19 },
    { 38, 0.894f, 33 },
    { 38, 0.895f, 34 },
    { 38, -0.3f, 0 },
    { 38, 0.026f, 0 },
    { 38, 0.0264f, 1 },
    { 38, 0.974f, 37 },
    { 38, 1.0e30f, 37 },
    { 38, std::numeric_limits<float>::infinity(), 37 },
    { 38, std::numeric_limits<float>::quiet_NaN(), 0 },
};
} // namespace

TEST (FilmStripComponent, EachReadingShowsItsFrameWhenPainted)
{
    for (const auto& row : readingTable)
    {
        // Declared before the strip, which keeps following this atomic, so it is destroyed after
        // it.
        std::atomic<float> value { row.reading };
        FilmStripComponent strip (value, 1.0f);
        strip.filmStrip = makeCodedStrip (8, 4, (int) row.frames);
        strip.numFrames = row.frames;
        strip.setBounds (0, 0, 40, 30);

        // Checking the calculation apart from the pixels tells a wrong frame choice from a wrong
        // drawing.
        EXPECT_EQ (FilmStripComponent::frameForReading (row.reading, row.frames), row.frame)
            << row.frames << " frames, reading " << row.reading;
        const auto image = paintToImage (strip);
        // Corners too: the frame must fill the whole component, stretched.
        for (auto [x, y] : { std::pair { 20, 15 }, std::pair { 1, 1 }, std::pair { 38, 28 } })
            EXPECT_EQ (codedFrameAt (image, x, y), row.frame)
                << row.frames << " frames, reading " << row.reading << " at " << x << "," << y;
    }
}

TEST (FilmStripComponent, DrawsNothingWithoutAStripAndHonoursItsOpacity)
{
    std::atomic<float> value { 0.5f };
    FilmStripComponent empty (value, 1.0f);
    empty.setBounds (0, 0, 10, 10);
    // The image starts fully transparent, so zero alpha means paint left it untouched.
    EXPECT_EQ (paintToImage (empty).getPixelAt (5, 5).getAlpha(), 0);

    FilmStripComponent faded (value, 0.5f);
    faded.filmStrip = makeCodedStrip (8, 4, 60);
    faded.numFrames = 60;
    faded.setBounds (0, 0, 10, 10);
    // Half opacity over a transparent image gives 0.5 x 255 = 127.5; the tolerance of 2 absorbs
    // rounding.
    EXPECT_NEAR (paintToImage (faded).getPixelAt (5, 5).getAlpha(), 128, 2);
}

namespace
{
// Grey frames of 40 x 30 pixels, each with a 2 x 3 marker at x = frame, y = 5: neighbouring frames
// differ only around their markers, as a needle or a bar end does.
juce::Image makeMarkerStrip (int numFrames)
{
    juce::Image strip (juce::Image::ARGB, 40, 30 * numFrames, true);
    juce::Graphics g (strip);
    g.fillAll (juce::Colours::grey);
    g.setColour (juce::Colours::white);
    // The modulo keeps the 2-pixel marker inside the 40-pixel frame: its last start is x = 37.
    // Frames 38 apart therefore look identical, so frames compared in a test must be picked with
    // that in mind.
    for (int k = 0; k < numFrames; ++k)
        g.fillRect (k % 38, k * 30 + 5, 2, 3);
    return strip;
}

// Records the clip area of every paint while shown in a real window.
struct CountingStrip : FilmStripComponent
{
    using FilmStripComponent::FilmStripComponent;
    void paint (juce::Graphics& g) override
    {
        // The clip is the area being repainted, in the component's own coordinates, so its size
        // shows how much a frame change invalidated.
        clips.push_back (g.getClipBounds());
        FilmStripComponent::paint (g);
    }
    int paints() const { return (int) clips.size(); }
    std::vector<juce::Rectangle<int>> clips;
};

// The X server may still send exposes for a while after the window maps, more so on a busy
// machine: wait until nothing has painted for a good while.
bool waitUntilQuiet (const CountingStrip& strip, int quietMs, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // Paints arrive through the message loop on this thread, so the count can change only
        // while messages are pumped. The deadline is tested between waits, so the call may overrun
        // it by about quietMs.
        const int before = strip.paints();
        EditorTest::pumpMessages (quietMs);
        if (strip.paints() == before)
            return true;
    }
    return false;
}
} // namespace

TEST (FilmStripComponent, FindsWhereTwoFramesDiffer)
{
    std::atomic<float> value { 0.0f };
    FilmStripComponent strip (value, 1.0f);
    strip.filmStrip = makeMarkerStrip (60);
    strip.numFrames = 60;

    // Frame 1 marks x 1 to 2 and frame 4 marks x 4 to 5, so the box around both starts at 1 and is
    // 5 wide. The result is in strip pixels, not component pixels: this strip has no bounds.
    EXPECT_EQ (strip.changedArea (1, 4), juce::Rectangle<int> (1, 5, 5, 3));
    EXPECT_EQ (strip.changedArea (30, 30), juce::Rectangle<int>());
    // The markers overlap at x = 1, which is white in both frames, yet the box still spans x 0 to
    // 2.
    EXPECT_EQ (strip.changedArea (0, 1), juce::Rectangle<int> (0, 5, 3, 3));
}

TEST (FilmStripComponent, RepaintsOnlyWhereAndWhenTheFrameChanges)
{
    std::atomic<float> value { 0.5f };
    CountingStrip strip (value, 1.0f);
    strip.filmStrip = makeMarkerStrip (60);
    strip.numFrames = 60;
    strip.setBounds (0, 0, 160, 120); // 4 x the frame
    // Set before the window exists, because JUCE makes a semi-transparent window for a component
    // that is not opaque.
    strip.setOpaque (true);
    strip.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    strip.setVisible (true);
    strip.startTimer (16);

    // A first paint has to be seen before waiting for quiet, since a window that has not painted
    // yet would also count as quiet.
    ASSERT_TRUE (EditorTest::pumpUntil ([&] { return strip.paints() > 0; }, 5000)) << "the window never painted";
    ASSERT_TRUE (waitUntilQuiet (strip, 300, 10000)) << "the window never stopped painting";

    // Several readings inside frame 30, each seen by several timer ticks. One stray expose from
    // the server is tolerated; repainting on every new reading is not.
    const int settled = strip.paints();
    // Times 60 these give 30.12, 30.24, 30.36, 30.48 and 30, which all round down to frame 30.
    for (const float reading : { 0.502f, 0.504f, 0.506f, 0.508f, 0.5f })
    {
        value = reading;
        // 80 ms spans about five ticks of the 16 ms timer.
        EditorTest::pumpMessages (80);
    }
    EXPECT_LE (strip.paints() - settled, 1) << "readings within the same frame repainted";

    // Frame 33: markers at x 30 and 33 differ.
    const auto changed = juce::Rectangle<int> (30 * 4, 5 * 4, 5 * 4, 3 * 4);
    // Taken before the value changes, so that only later entries in clips are searched.
    const int beforeChange = strip.paints();
    value = 0.55f;
    // The smallest paint that covers the change: a stray expose may cover it too, in full.
    juce::Rectangle<int> clip;
    // Besides answering the poll, this leaves the best match in clip for the size checks below. A
    // paint that covers only part of the change is passed over.
    const auto changePainted = [&] {
        for (int i = beforeChange; i < strip.paints(); ++i)
        {
            const auto c = strip.clips[(size_t) i];
            const bool smaller = clip.isEmpty() || c.getWidth() * c.getHeight() < clip.getWidth() * clip.getHeight();
            if (c.contains (changed) && smaller)
                clip = c;
        }
        return ! clip.isEmpty();
    };
    ASSERT_TRUE (EditorTest::pumpUntil (changePainted, 5000)) << "a new frame was never painted";
    EXPECT_EQ (strip.currentFrame(), 33);

    // The change covers 20 x 12 component pixels. The limits leave room for a small margin around
    // it, while a repaint of the full 160 x 120 fails.
    EXPECT_LT (clip.getWidth(), 40) << "repainted far more than the change: " << clip.toString();
    EXPECT_LT (clip.getHeight(), 30) << "repainted far more than the change: " << clip.toString();

    // What is on screen is now frame 33 everywhere.
    const auto image = strip.createComponentSnapshot (strip.getLocalBounds());
    // Both points lie inside the 8 x 12 pixel markers, away from edges that scaling may blur. The
    // second is where frame 30 had its marker, so grey there shows that the old one is gone.
    EXPECT_EQ (image.getPixelAt (33 * 4 + 2, 5 * 4 + 4), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (30 * 4 + 2, 5 * 4 + 4), juce::Colours::grey);
    strip.removeFromDesktop();
}

namespace
{
struct LookRow
{
    const char* name;
    // A factory rather than a look, so that nothing is built during static initialisation and each
    // row gets a fresh look when the test runs.
    std::function<std::unique_ptr<FilmStripKnobLook>()> make;
    double min, max, value;
    // Apart from BI, the rows fit the position in the range times the look's multiplier, rounded
    // up: for Kn, 0.5 x 58 = 29, but 0.5001 x 58 = 29.006 gives 30. BI is split at zero: below it
    // the distance from zero counts up to 64, rounded down, so -0.1 gives 0.53 and frame 0; above
    // it, +0.1 gives 64.53 and frame 65.
    int frame;
};

template <typename Look>
std::function<std::unique_ptr<FilmStripKnobLook>()> look()
{
    return [] { return std::make_unique<Look>(); };
}

// Ranges are the parameters' own: the look of each knob with values at and around its frame
// boundaries.
const LookRow lookTable[] = {
    { "E RatioKnob at 3", look<CustomLookAndFeelE>(), 0, 5, 3, 3 },
    { "E RatioKnob at 0", look<CustomLookAndFeelE>(), 0, 5, 0, 0 },
    { "E RatioKnob at 5", look<CustomLookAndFeelE>(), 0, 5, 5, 5 },
    { "D DecayKnob at 1", look<CustomLookAndFeelD>(), 0, 5, 1, 1 },
    { "D DecayKnob at 5", look<CustomLookAndFeelD>(), 0, 5, 5, 5 },
    { "A driveKnob at max", look<CustomLookAndFeelA>(), 0.01, 1.0, 1.0, 59 },
    { "A driveKnob at min", look<CustomLookAndFeelA>(), 0.01, 1.0, 0.01, 0 },
    { "F drymixKnob at 100", look<CustomLookAndFeelF>(), 0, 100, 100, 59 },
    { "F drymixKnob at 50", look<CustomLookAndFeelF>(), 0, 100, 50, 30 },
    { "C outPKnob at max", look<CustomLookAndFeelC>(), -10, 10, 10, 58 },
    { "C outPKnob at 0", look<CustomLookAndFeelC>(), -10, 10, 0, 29 },
    { "REV lpKnob at max", look<CustomLookAndFeelREV>(), 8000, 20000, 20000, 58 },
    { "REV lpKnob at min", look<CustomLookAndFeelREV>(), 8000, 20000, 8000, 0 },
    { "Kn 0..1 at 0.5", look<CustomLookAndFeelKn>(), 0, 1, 0.5, 29 },
    { "Kn 0..1 at 0.5001", look<CustomLookAndFeelKn>(), 0, 1, 0.5001, 30 },
    { "Kn hpKnob at max", look<CustomLookAndFeelKn>(), 20, 110, 110, 58 },
    { "BI at -12", look<CustomLookAndFeelBI>(), -12, 12, -12, 64 },
    { "BI at -6", look<CustomLookAndFeelBI>(), -12, 12, -6, 32 },
    { "BI at -0.1", look<CustomLookAndFeelBI>(), -12, 12, -0.1, 0 },
    { "BI at 0", look<CustomLookAndFeelBI>(), -12, 12, 0, 0 },
    { "BI at +0.1", look<CustomLookAndFeelBI>(), -12, 12, 0.1, 65 },
    { "BI at +6", look<CustomLookAndFeelBI>(), -12, 12, 6, 96 },
    { "BI at +12", look<CustomLookAndFeelBI>(), -12, 12, 12, 128 },
};
} // namespace

TEST (KnobLooks, EachLookDrawsTheFrameItsRuleGivesForTheValue)
{
    for (const auto& row : lookTable)
    {
        auto lookAndFeel = row.make();
        lookAndFeel->filmStrip = makeCodedStrip (8, 4, lookAndFeel->numFrames);

        // Without a text box the rotary part takes up the whole slider, which the corner checks
        // rely on.
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        // The range comes first because setValue clamps to the current one: 20000 would be cut to
        // the default maximum of 10.
        slider.setRange (row.min, row.max);
        slider.setValue (row.value, juce::dontSendNotification);
        slider.setLookAndFeel (lookAndFeel.get());
        slider.setBounds (0, 0, 64, 48);

        EXPECT_EQ (lookAndFeel->frameFor (slider), row.frame) << row.name;
        const auto image = paintToImage (slider);
        EXPECT_EQ (codedFrameAt (image, 32, 24), row.frame) << row.name;
        EXPECT_EQ (codedFrameAt (image, 1, 1), row.frame) << row.name << ": frame must fill the slider";
        EXPECT_EQ (codedFrameAt (image, 62, 46), row.frame) << row.name << ": frame must fill the slider";
        // A component does not own its look, so the link is cut while both still exist.
        slider.setLookAndFeel (nullptr);
    }
}

TEST (KnobLooks, FrameCountsAndReachAreTheStrips)
{
    struct Row
    {
        std::unique_ptr<FilmStripKnobLook> look;
        int frames, k;
    };
    // Filled in place because the unique_ptr members cannot be copied.
    Row rows[] = {
        { std::make_unique<CustomLookAndFeelBI>(), 130, 128 },
        { std::make_unique<CustomLookAndFeelREV>(), 60, 58 },
        { std::make_unique<CustomLookAndFeelKn>(), 60, 58 },
        { std::make_unique<CustomLookAndFeelA>(), 60, 59 },
        { std::make_unique<CustomLookAndFeelC>(), 60, 58 },
        { std::make_unique<CustomLookAndFeelD>(), 6, 5 },
        { std::make_unique<CustomLookAndFeelE>(), 6, 5 },
        { std::make_unique<CustomLookAndFeelF>(), 60, 59 },
    };
    for (auto& row : rows)
    {
        EXPECT_EQ (row.look->numFrames, row.frames);
        // The multiplier is the frame shown at the top of the range, which need not be the last
        // one: with 58 of 60 frames, frame 59 stays unused. Deriving it as numFrames - 1 would
        // also move the middle, as 0.5 x 59 rounds up to 30 instead of 29.
        EXPECT_EQ (row.look->multiplier, row.k);
    }
}

TEST (KnobLooks, AMissingStripDrawsNothing)
{
    CustomLookAndFeelA lookAndFeel;
    // Cleared explicitly, so the result does not depend on a strip the look may already hold.
    lookAndFeel.filmStrip = {};
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setBounds (0, 0, 30, 30);
    EXPECT_EQ (paintToImage (slider).getPixelAt (15, 15).getAlpha(), 0);
    slider.setLookAndFeel (nullptr);
}

TEST (ImageButtons, ToggleShowsTheLowerFrameWhileOnEvenWhenSetWithoutAClick)
{
    Retrotogglebutton button ("AGButton");
    button.image = makeCodedStrip (10, 10, 2);
    button.setBounds (0, 0, 99, 101);

    EXPECT_EQ (codedFrameAt (paintToImage (button), 50, 50), 0);
    // No notification is sent, so the picture has to come from the toggle state itself and not
    // from a click handler.
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = paintToImage (button);
    EXPECT_EQ (codedFrameAt (on, 50, 50), 1);
    EXPECT_EQ (codedFrameAt (on, 97, 99), 1) << "the frame must fill the whole button";

    // Hover changes nothing.
    button.setState (juce::Button::buttonOver);
    EXPECT_EQ (codedFrameAt (paintToImage (button), 50, 50), 1);
}

TEST (ImageButtons, SimpleButtonDrawsIntoItsUpperHalfAndTakesClicksInBoth)
{
    VoderErovuveSimpleButton button ("Save Button");
    button.image = makeCodedStrip (60, 60, 2);
    button.setBounds (0, 0, 100, 200);

    auto up = paintToImage (button);
    EXPECT_EQ (codedFrameAt (up, 50, 50), 0);
    // Near the corner of the upper 100 x 100 square, so the 60 x 60 frame must have been scaled up
    // to fill it.
    EXPECT_EQ (codedFrameAt (up, 98, 98), 0);
    EXPECT_EQ (up.getPixelAt (50, 150).getAlpha(), 0) << "the lower half must stay empty";

    juce::Component parent;
    parent.setBounds (0, 0, 100, 200);
    parent.setVisible (true);
    parent.addAndMakeVisible (button);
    // Hit testing covers the full bounds, although the lower half is transparent.
    EXPECT_EQ (parent.getComponentAt (50, 150), &button);

    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    const auto lower = EditorTest::mouseEventFor (button, { 50.0f, 150.0f });
    // juce::Button makes its mouse handlers protected; through the Component base they can be
    // called directly.
    auto& asComponent = static_cast<juce::Component&> (button);
    asComponent.mouseDown (lower);
    EXPECT_TRUE (button.isDown());
    EXPECT_EQ (codedFrameAt (paintToImage (button), 50, 50), 1) << "pressed shows the lower frame";
    // Releasing inside the button while it is down completes the click, and onClick runs within
    // this call, so no messages need pumping.
    asComponent.mouseUp (lower);
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (codedFrameAt (paintToImage (button), 50, 50), 0);
}

TEST (MeterComponent, BarFillsTheMeterAndFollowsTheOutputLevel)
{
    MeterLevel level;
    MeterComponent meter (level);
    meter.setBounds (53, 41, 256, 58);

    const auto& bar = meter.getBar();
    // The bar's bounds are relative to the meter, so the meter's own offset of 53, 41 must not
    // appear in them.
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (0, 0, 256, 58));
    EXPECT_TRUE (bar.isVisible());
    EXPECT_EQ (bar.numFrames, 38u);
    EXPECT_TRUE (bar.isTimerRunning());
    EXPECT_EQ (bar.getTimerInterval(), 16);

    for (auto [reading, frame] : { std::pair { 0.0f, 0 }, std::pair { 0.5f, 19 }, std::pair { 0.894f, 33 },
                                   std::pair { 0.895f, 34 }, std::pair { 7.0f, 37 } })
    {
        level.outputLevel = reading;
        // currentFrame works from the level at the time of the call, so no timer tick is needed
        // between setting and checking.
        EXPECT_EQ (bar.currentFrame(), frame) << "reading " << reading;
    }
    // The two levels are set to opposite ends: a bar reading this one would show frame 37 instead
    // of 0.
    level.spareLevel = 1.0f;
    level.outputLevel = 0.0f;
    EXPECT_EQ (bar.currentFrame(), 0) << "the bar must read outputLevel, not spareLevel";
}
