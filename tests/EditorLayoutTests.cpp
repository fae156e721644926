/*
 * Drives the plug-in's editor window through GoogleTest: layout, drawing, parameter binding, mouse
 * and keyboard input, resizing, undo, A/B settings, presets and stored window size. A fixture
 * gives each test its own processor and scratch settings folder, and the tests open editors on
 * that processor or on ones they create. One table describes the window's children in stacking
 * order, and the lookup helpers turn a name into a child index through it, so that order must
 * match the one the editor builds. Simple checks call a component's handlers directly, while
 * gestures that depend on hit testing, drag state or focus go through the window's native peer.
 * Work the editor posts to the message queue shows only after a test has pumped messages.
 */
#include "EditorTestSupport.h"
#include "editor/EditorResources.h"
#include "editor/PluginEditor.h"
#include "tests/PresetTestSupport.h"
#include "tests/support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <typeinfo>

namespace
{
// Keeps the settings files in a scratch folder for the test's lifetime.
class EditorWindow : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the processor member already exists with
    // its default parameters when this runs. The override is static and must be in place before an
    // editor is constructed, because the editor reads its stored size on opening and writes it on
    // closing.
    void SetUp() override
    {
        // The random UUID keeps test processes that run side by side from sharing, or deleting,
        // each other's settings folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("obrant-editor-settings-" + juce::Uuid().toString());
        // A fatal failure here leaves SetUp before the override is set, and GoogleTest then skips
        // the test body but still runs TearDown.
        ASSERT_TRUE (folder.createDirectory());
        VirivevozAudioProcessorEditor::settingsFolderOverride = folder;
    }

    // Runs after the test body, so editors held in the body's local variables have already closed
    // and written their settings into the scratch folder. The processor member is destroyed later
    // still, with the fixture.
    void TearDown() override
    {
        // An empty File means no override. It is cleared because the static outlives the fixture
        // and would otherwise send later code to a deleted folder.
        VirivevozAudioProcessorEditor::settingsFolderOverride = juce::File();
        folder.deleteRecursively();
    }

    juce::File settingsFile() const { return folder.getChildFile ("ObrantComp.settings"); }

    // Writes the ratio as text, exactly as given, so that a test can also store values that are no
    // number. Call it before open(), since the editor takes its size from the file when it is
    // built. The assertion only leaves this helper; the calling test carries on after a failed
    // save.
    void storeRatio (const juce::String& text)
    {
        juce::PropertiesFile file (VirivevozAudioProcessorEditor::settingsOptions());
        file.setValue ("sizeRatio", text);
        ASSERT_TRUE (file.save());
    }

    // What the settings file on disk holds.
    juce::String storedRatio() const
    {
        // A new PropertiesFile loads from disk, so this sees what a closed editor has saved and
        // not a value cached in some other object.
        juce::PropertiesFile file (VirivevozAudioProcessorEditor::settingsOptions());
        return file.getValue ("sizeRatio");
    }

    // The caller owns the editor and must let it go before the processor it refers to. The size
    // comes from the settings file, or from the default of 1058 x 340 when no usable ratio is
    // stored.
    std::unique_ptr<VirivevozAudioProcessorEditor> open()
    {
        auto editor = std::make_unique<VirivevozAudioProcessorEditor> (processor);
        // As the host shows it, so that hit tests find the children.
        editor->setVisible (true);
        // Until it is added to the desktop or to a parent the editor has no peer, so tests that
        // send native input call addToDesktop first.
        return editor;
    }

    // One full settings round trip: opening reads the stored ratio, and the editor's destruction
    // at the end of this function writes it back. The rectangle is returned by value, so it
    // outlives the editor.
    juce::Rectangle<int> openAndClose()
    {
        auto editor = open();
        return editor->getBounds();
    }

    // Both the override and settingsFile() point here. Tests that need files of their own also put
    // them in this folder, since TearDown removes it with its contents.
    juce::File folder;
    VirivevozAudioProcessor processor;
};

// Selects the component class the stacking test expects for a row. Both knob kinds map to
// FadeinPopupSlider there; in the table they differ in that plain knobs carry a component name and
// popup knobs an empty one.
enum class Kind
{
    plainKnob,
    popupKnob,
    toggle,
    presetButton,
    strip,
    meter,
    presetBox,
    compareButton
};

// One expected child of the editor. The position of a row in the table is its child index, and the
// design rectangle is in units of the full-size face, 2646 x 850, before scaling.
struct ChildRow
{
    // The tests' own key for looking a child up. It can differ from the component name, which is
    // empty for several rows, and from the parameter ID: "outpKnob" here is bound to "outPKnob".
    const char* what;
    Kind kind;
    const char* name; // component name
    const char* parameter; // bound parameter, if any
    juce::Rectangle<int> design;
    // Null for the preset box and the two compare buttons, the rows whose class the image test
    // passes over.
    const Artwork::Strip* image; // what it draws, if anything
};

// In the order the children are stacked, bottom first.
const ChildRow childTable[] = {
    { "driveKnob", Kind::plainKnob, "driveKnob", "driveKnob", { 913, 406, 209, 209 }, &Artwork::driveKnob },
    { "outpKnob", Kind::plainKnob, "outpKnob", "outPKnob", { 1223, 404, 235, 220 }, &Artwork::outputKnob },
    { "RatioKnob", Kind::plainKnob, "RatioKnob", "RatioKnob", { 1549, 415, 206, 206 }, &Artwork::attackKnob },
    { "DecayKnob", Kind::plainKnob, "DecayKnob", "DecayKnob", { 1868, 419, 199, 196 }, &Artwork::releaseKnob },
    { "intrimKnob", Kind::popupKnob, "", "intrimKnob", { 1866, 51, 75, 75 }, &Artwork::trimRing },
    { "outtrimKnob", Kind::popupKnob, "", "outtrimKnob", { 1979, 51, 75, 75 }, &Artwork::trimRing },
    { "drymixKnob", Kind::popupKnob, "", "drymixKnob", { 2251, 411, 209, 199 }, &Artwork::mixKnob },
    { "lpKnob", Kind::popupKnob, "", "lpKnob", { 2281, 51, 75, 75 }, &Artwork::lowPassRing },
    { "hpKnob", Kind::popupKnob, "", "hpKnob", { 2173, 51, 75, 75 }, &Artwork::highPassRing },
    { "reductionDisplay", Kind::strip, "", nullptr, { 417, 322, 406, 295 }, &Artwork::needleMeter },
    { "presetBox", Kind::presetBox, "", nullptr, { 907, 28, 510, 120 }, nullptr },
    { "leftMeter", Kind::meter, "", nullptr, { 53, 41, 256, 58 }, &Artwork::levelBar },
    { "rightMeter", Kind::meter, "", nullptr, { 53, 81, 256, 58 }, &Artwork::levelBar },
    { "saveButton", Kind::presetButton, "Save Button", nullptr, { 1624, 39, 100, 200 }, &Artwork::saveIcon },
    { "deleteButton", Kind::presetButton, "Delete Button", nullptr, { 1716, 39, 100, 200 }, &Artwork::deleteIcon },
    { "previousButton", Kind::presetButton, "Previous Preset Button", nullptr, { 1436, 44, 90, 180 }, &Artwork::previousIcon },
    { "nextButton", Kind::presetButton, "Next Preset Button", nullptr, { 1499, 44, 90, 180 }, &Artwork::nextIcon },
    { "AGButton", Kind::toggle, "AGButton", "AGButton", { 1137, 231, 99, 101 }, &Artwork::autoGainCap },
    { "ultraButton", Kind::toggle, "ultraButton", "ultraButton", { 1543, 231, 99, 101 }, &Artwork::ultraCap },
    { "powerButton", Kind::toggle, "powerButton", "powerButton", { 240, 479, 86, 138 }, &Artwork::powerLever },
    { "compareA", Kind::compareButton, "A", nullptr, { 2418, 58, 76, 60 }, nullptr },
    { "compareB", Kind::compareButton, "B", nullptr, { 2508, 58, 76, 60 }, nullptr },
};
// Leaves out the resize corner, which the editor stacks above these children at index numControls.
// The compare buttons A and B are the last two rows, so some tests reach them as numControls - 2
// and numControls - 1.
constexpr int numControls = (int) std::size (childTable);

// Finds the row by name and returns the editor's child at the same index. It trusts the stacking
// order and checks neither name nor class of the child, so a control added to the editor needs its
// row at the matching position, or later rows resolve to their neighbours. An unknown name gives
// null.
juce::Component* child (VirivevozAudioProcessorEditor& editor, const char* what)
{
    for (int i = 0; i < numControls; ++i)
        if (juce::String (childTable[i].what) == what)
            return editor.getChildComponent (i);
    return nullptr;
}

// The name must belong to a knob row, because the result of the cast is dereferenced without a
// check.
juce::Slider& knob (VirivevozAudioProcessorEditor& editor, const char* what)
{
    return *dynamic_cast<juce::Slider*> (child (editor, what));
}

// Works for the toggles and the preset buttons, and has the same precondition as knob(): the name
// must be that of a button row.
juce::Button& button (VirivevozAudioProcessorEditor& editor, const char* what)
{
    return *dynamic_cast<juce::Button*> (child (editor, what));
}

// Presses and releases by calling the handlers directly, so it needs no peer and ignores whatever
// is stacked above the component. The centre is used because a button counts a click only when the
// release is still over it.
void click (juce::Component& c, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    // One event object serves both calls, so press and release share position, click count and
    // modifiers and cannot be taken for a drag.
    const auto e = EditorTest::mouseEventFor (c, centre, 1, mods);
    c.mouseDown (e);
    c.mouseUp (e);
}

using testsupport::parameterValue;
using testsupport::setParameter;
} // namespace

// Guards the assumption the lookup helpers rest on. When this fails after a change to the editor,
// correct childTable first, since failures in other tests may only be lookups of the wrong child.
TEST_F (EditorWindow, ChildrenAreStackedInOrderWithTheResizeCornerOnTop)
{
    auto editor = open();
    // Fatal on purpose: the loop below indexes the children without a null check. The extra one is
    // the resize corner.
    ASSERT_EQ (editor->getNumChildComponents(), numControls + 1);

    for (int i = 0; i < numControls; ++i)
    {
        const auto& row = childTable[i];
        auto* c = editor->getChildComponent (i);
        EXPECT_EQ (c->getName(), row.name) << row.what;
        EXPECT_TRUE (c->isVisible()) << row.what;

        switch (row.kind)
        {
            case Kind::plainKnob:
            case Kind::popupKnob: EXPECT_NE (dynamic_cast<FadeinPopupSlider*> (c), nullptr) << row.what; break;
            case Kind::toggle: EXPECT_NE (dynamic_cast<Retrotogglebutton*> (c), nullptr) << row.what; break;
            case Kind::presetButton: EXPECT_NE (dynamic_cast<VoderErovuveSimpleButton*> (c), nullptr) << row.what; break;
            case Kind::strip: EXPECT_NE (dynamic_cast<FilmStripComponent*> (c), nullptr) << row.what; break;
            case Kind::meter: EXPECT_NE (dynamic_cast<MeterComponent*> (c), nullptr) << row.what; break;
            case Kind::presetBox: EXPECT_NE (dynamic_cast<PresetBox*> (c), nullptr) << row.what; break;
            case Kind::compareButton: EXPECT_NE (dynamic_cast<CompareButton*> (c), nullptr) << row.what; break;
        }
    }

    auto* corner = editor->getChildComponent (numControls);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (corner), nullptr);
    EXPECT_TRUE (corner->isAlwaysOnTop());
    // The grip is 18 window pixels square at the bottom right of the default window, so it starts
    // at (1040, 322). Being unscaled, it keeps that size in a small window, where a scaled one
    // would be hard to grab.
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (1058 - 18, 340 - 18, 18, 18));
    EXPECT_TRUE (corner->getTransform().isIdentity()) << "the resize corner is not scaled";
}

// Controls keep their bounds in design units and get their place in the window from one shared
// transform. The test checks bounds and transform separately and then checks that hit testing
// agrees with both.
TEST_F (EditorWindow, EveryControlSitsAtItsDesignRectangleUnderOneScale)
{
    for (double ratio : { 0.4, 0.5, 1.0 })
    {
        storeRatio (juce::String (ratio));
        auto editor = open();
        // Taken from the actual width, not from the requested ratio, because the window is a whole
        // number of pixels wide. At 0.4 the width is 1058, not 1058.4, so the scale is about
        // 0.39985.
        const auto r = (float) editor->getWidth() / 2646.0f;

        for (int i = 0; i < numControls; ++i)
        {
            const auto& row = childTable[i];
            auto* c = editor->getChildComponent (i);
            EXPECT_EQ (c->getBounds(), row.design) << row.what << " at " << ratio;
            EXPECT_EQ (c->getTransform(), juce::AffineTransform::scale (r)) << row.what << " at " << ratio;

            // A click at the centre of the design rectangle, in window pixels, reaches the control.
            const auto centre = (row.design.toFloat().getCentre() * r).roundToInt();
            // Asking the window instead of the control brings in stacking: a larger neighbour
            // lying over this centre would be returned instead.
            auto* hit = editor->getComponentAt (centre);
            // A hit on a child of the control counts too, as a meter contains its bar as a
            // component of its own. A null hit fails both conditions and is reported as nothing.
            EXPECT_TRUE (hit == c || c->isParentOf (hit))
                << row.what << " at " << ratio << ": the click went to "
                << (hit != nullptr ? hit->getName() + " " + typeid (*hit).name() : juce::String ("nothing"));
        }

        // The drive knob covers (913 r, 406 r) to (1122 r, 615 r) in window pixels.
        const auto drive = child (*editor, "driveKnob")->getBoundsInParent().toFloat();
        // Bounds in the parent are whole pixels, so they may reach past the exact scaled rectangle
        // but must not fall short of it. At scale 0.39985 the left edge is 365.06, which allows
        // 365, and the right edge is 448.63, which allows 449.
        EXPECT_LE (drive.getX(), 913.0f * r) << ratio;
        EXPECT_LE (drive.getY(), 406.0f * r) << ratio;
        EXPECT_GE (drive.getRight(), 1122.0f * r) << ratio;
        EXPECT_GE (drive.getBottom(), 615.0f * r) << ratio;
        // Limits the outward rounding to less than one pixel, so that a rectangle which is simply
        // too large does not pass.
        EXPECT_LT (drive.getRight(), 1122.0f * r + 1.0f) << ratio;
    }
}

// Both points are given in design units and chosen where the stacking or the full height decides.
// x = 1510 lies in both arrow buttons, and y = 200 lies below the middle of the save button, which
// spans 39 to 239.
TEST_F (EditorWindow, OverlappingControlsTakeClicksAsStacked)
{
    auto editor = open();
    const float r = (float) editor->getWidth() / 2646.0f;
    // previous (1436..1526) and next (1499..1589) overlap; next was added later.
    EXPECT_EQ (editor->getComponentAt (juce::Point<float> (1510.0f * r, 100.0f * r).roundToInt()),
               child (*editor, "nextButton"));
    // The lower, undrawn half of a preset button still takes clicks.
    EXPECT_EQ (editor->getComponentAt (juce::Point<float> (1674.0f * r, 200.0f * r).roundToInt()),
               child (*editor, "saveButton"));
}

// Compares the dynamic type of each look and not just a base class, so a knob given a different
// subclass by mistake is caught.
TEST_F (EditorWindow, KnobsHaveTheirLooksSuffixesAndStyle)
{
    auto editor = open();
    struct Row
    {
        const char* what;
        // Holding a reference is fine here, because type_info objects live until the program ends.
        const std::type_info& look;
        const char* suffix;
    };
    const Row rows[] = {
        { "driveKnob", typeid (CustomLookAndFeelA), "" },
        { "outpKnob", typeid (CustomLookAndFeelC), "" },
        { "RatioKnob", typeid (CustomLookAndFeelE), "" },
        { "DecayKnob", typeid (CustomLookAndFeelD), "" },
        { "intrimKnob", typeid (CustomLookAndFeelBI), " dB" },
        { "outtrimKnob", typeid (CustomLookAndFeelBI), " dB" },
        { "hpKnob", typeid (CustomLookAndFeelKn), " Hz" },
        { "lpKnob", typeid (CustomLookAndFeelREV), " Hz" },
        { "drymixKnob", typeid (CustomLookAndFeelF), " %" },
    };
    for (const auto& row : rows)
    {
        auto& k = knob (*editor, row.what);
        auto& look = k.getLookAndFeel();
        // typeid applied to a reference to a polymorphic object yields the class of the object
        // itself, not LookAndFeel.
        EXPECT_EQ (typeid (look), row.look) << row.what;
        EXPECT_EQ (k.getTextValueSuffix(), row.suffix) << row.what;
        EXPECT_EQ (k.getSliderStyle(), juce::Slider::RotaryVerticalDrag) << row.what;
        EXPECT_EQ (k.getTextBoxPosition(), juce::Slider::NoTextBox) << row.what;
    }
    // Compares addresses: two separate looks of the same class would pass the type check above but
    // fail here.
    EXPECT_EQ (&knob (*editor, "intrimKnob").getLookAndFeel(), &knob (*editor, "outtrimKnob").getLookAndFeel())
        << "the two trims share one look";
    EXPECT_NE (dynamic_cast<PresetLookAndFeel*> (&child (*editor, "presetBox")->getLookAndFeel()), nullptr);
}

// Each component class keeps its picture in a different place, so the chain of casts finds it
// before one set of checks runs on all of them.
TEST_F (EditorWindow, EveryControlDrawsFromItsCatalogueImage)
{
    auto editor = open();
    for (const auto& row : childTable)
    {
        auto* c = child (*editor, row.what);
        juce::Image image;

        if (auto* k = dynamic_cast<juce::Slider*> (c))
            image = dynamic_cast<FilmStripKnobLook&> (k->getLookAndFeel()).filmStrip;
        else if (auto* t = dynamic_cast<Retrotogglebutton*> (c))
            image = t->image;
        else if (auto* b = dynamic_cast<VoderErovuveSimpleButton*> (c))
            image = b->image;
        else if (auto* s = dynamic_cast<FilmStripComponent*> (c))
            image = s->filmStrip;
        else if (auto* m = dynamic_cast<MeterComponent*> (c))
            image = m->getBar().filmStrip;
        else
            continue;

        // Checked before the comparison, since two null images compare equal and would hide a
        // missing resource.
        ASSERT_TRUE (image.isValid()) << row.what << ": image missing";
        ASSERT_NE (row.image, nullptr) << row.what;
        // juce::Image equality compares the shared pixel data and not the pixels, so this also
        // requires EditorResources to hand out one cached image for a catalogue entry instead of
        // decoding it again.
        EXPECT_TRUE (image == EditorResources::getImage (*row.image)) << row.what << " draws another image";
        EXPECT_EQ (image.getWidth(), row.image->width) << row.what;
        EXPECT_EQ (image.getHeight(), row.image->height) << row.what;
    }
    // Sixty frames are numbered 0 to 59, which is why a full reading selects frame 59 in the meter
    // test.
    EXPECT_EQ (dynamic_cast<FilmStripComponent*> (child (*editor, "reductionDisplay"))->numFrames, 60u);
}

// Covers the direction from parameter to control; the click, drag and typing tests cover the way
// back. No messages are pumped, so the controls have to follow at once when a parameter changes on
// the message thread.
TEST_F (EditorWindow, ControlsFollowTheirParameters)
{
    auto editor = open();
    struct Row
    {
        const char* what;
        const char* id;
        float value;
    };
    const Row knobs[] = {
        { "driveKnob", "driveKnob", 0.5f },
        { "outpKnob", "outPKnob", -4.0f },
        { "RatioKnob", "RatioKnob", 1.0f },
        { "DecayKnob", "DecayKnob", 5.0f },
        { "intrimKnob", "intrimKnob", 3.5f },
        { "outtrimKnob", "outtrimKnob", -2.0f },
        { "drymixKnob", "drymixKnob", 25.0f },
        { "lpKnob", "lpKnob", 9000.0f },
        { "hpKnob", "hpKnob", 80.0f },
    };
    for (const auto& row : knobs)
    {
        setParameter (processor, row.id, row.value);
        EXPECT_NEAR (knob (*editor, row.what).getValue(), row.value, 1e-3) << row.what;
        // The attachment installs the parameter's range.
        auto* parameter = processor.getParameterTree().getParameter (row.id);
        // The check is made after the attachment exists, because the attachment replaces the
        // slider's own limits with those of the parameter.
        EXPECT_FLOAT_EQ ((float) knob (*editor, row.what).getMaximum(), parameter->getNormalisableRange().end) << row.what;
    }

    for (auto* id : { "AGButton", "ultraButton", "powerButton" })
    {
        // The starting state is read instead of assumed, so the test holds whichever way a switch
        // defaults.
        const bool before = button (*editor, id).getToggleState();
        setParameter (processor, id, before ? 0.0f : 1.0f);
        EXPECT_NE (button (*editor, id).getToggleState(), before) << id << " did not follow its parameter";
    }
}

// A slider bound to a parameter that held NaN updated itself forever (NaN never equals itself),
// which froze the host's message thread; the knob shows the default instead.
TEST_F (EditorWindow, AKnobWhoseParameterGetsANaNFromTheHostShowsItsDefault)
{
    // Pairs of lookup name and parameter ID. They differ only for the output knob.
    const char* const knobs[][2] = { { "driveKnob", "driveKnob" }, { "outpKnob", "outPKnob" }, { "RatioKnob", "RatioKnob" }, { "DecayKnob", "DecayKnob" }, { "intrimKnob", "intrimKnob" }, { "outtrimKnob", "outtrimKnob" }, { "drymixKnob", "drymixKnob" }, { "lpKnob", "lpKnob" }, { "hpKnob", "hpKnob" } };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    auto& before = testsupport::parameter (processor, "RatioKnob");
    // Covers the second way in: here the value is there before the attachment is made, while the
    // loop below sends it to knobs that are already attached.
    before.setValueNotifyingHost (nan); // already held when the window opens
    auto editor = open();
    for (const auto& [what, id] : knobs)
    {
        auto& param = testsupport::parameter (processor, id);
        param.setValueNotifyingHost (nan);
        // Gives updates posted to the message queue time to arrive. A slider that kept updating
        // itself would show up here as a hang.
        EditorTest::pumpMessages (30);
        const auto shown = knob (*editor, what).getValue();
        // The default is stored normalised from 0 to 1, so it is converted to the knob's units
        // first. The exact comparison also rejects a NaN, which equals nothing.
        EXPECT_EQ (shown, (double) param.convertFrom0to1 (param.getDefaultValue())) << what;
    }
}

// Each gesture starts from a value away from the default, so that a reset which does nothing
// cannot pass.
TEST_F (EditorWindow, DoubleClickOrAltClickReturnsAKnobToItsDefault)
{
    auto editor = open();
    struct Row
    {
        const char* what;
        const char* id;
        float moved, def;
    };
    const Row rows[] = {
        { "driveKnob", "driveKnob", 0.7f, 0.01f },
        { "outpKnob", "outPKnob", 5.0f, 0.0f },
        { "RatioKnob", "RatioKnob", 0.0f, 3.0f },
        { "DecayKnob", "DecayKnob", 1.0f, 3.0f },
        { "intrimKnob", "intrimKnob", 6.0f, 0.0f },
        { "outtrimKnob", "outtrimKnob", -6.0f, 0.0f },
        { "drymixKnob", "drymixKnob", 10.0f, 100.0f },
        { "lpKnob", "lpKnob", 10000.0f, 20000.0f },
        { "hpKnob", "hpKnob", 100.0f, 20.0f },
    };
    for (const auto& row : rows)
    {
        auto& k = knob (*editor, row.what);
        setParameter (processor, row.id, row.moved);
        // Confirms that the knob really left its default; the tolerance allows for the parameter's
        // step and for float conversion.
        ASSERT_NEAR (parameterValue (processor, row.id), row.moved, 1e-3) << row.what;

        // Going through the Component base calls the knob's own overrides, whatever access the
        // derived class gives them.
        auto& asComponent = static_cast<juce::Component&> (k);
        asComponent.mouseDoubleClick (EditorTest::mouseEventFor (k, { 20.0f, 20.0f }, 2));
        EXPECT_NEAR (parameterValue (processor, row.id), row.def, 1e-4) << row.what << ": double-click";

        // The double-click has already put the default back, so the value has to be moved again
        // for the Alt-click to prove anything.
        setParameter (processor, row.id, row.moved);
        const juce::ModifierKeys altAndLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
        const auto altClick = EditorTest::mouseEventFor (k, { 20.0f, 20.0f }, 1, altAndLeft);
        asComponent.mouseDown (altClick);
        asComponent.mouseUp (altClick);
        EXPECT_NEAR (parameterValue (processor, row.id), row.def, 1e-4) << row.what << ": alt-click";
    }
}

// The countdown is preset to 5 before each click. Reading 12 afterwards shows that the click
// restarted it, and reading 5 shows that it was left alone.
TEST_F (EditorWindow, AutoGainAndUltraClicksRestartTheFadeAndPowerDoesNot)
{
    auto editor = open();
    struct Row
    {
        const char* id;
        int countdownAfter;
    };
    for (const auto& row : { Row { "AGButton", 12 }, Row { "ultraButton", 12 }, Row { "powerButton", 5 } })
    {
        // Two rounds cover switching in both directions, and the second returns the parameter to
        // where it started.
        for (int round = 0; round < 2; ++round)
        {
            processor.switchCountdown = 5;
            const float before = parameterValue (processor, row.id);
            click (button (*editor, row.id));
            EXPECT_NE (parameterValue (processor, row.id), before) << row.id << ": the click must toggle the parameter";
            EXPECT_EQ (button (*editor, row.id).getToggleState(), parameterValue (processor, row.id) > 0.5f) << row.id;
            EXPECT_EQ (processor.switchCountdown.load(), row.countdownAfter) << row.id;
        }
    }
}

// The frames are read right after the processor's values are set, with no messages pumped, so
// currentFrame() has to work from the live reading and not from the last timer tick.
TEST_F (EditorWindow, MetersShowTheProcessorsReadings)
{
    auto editor = open();
    auto& needle = dynamic_cast<FilmStripComponent&> (*child (*editor, "reductionDisplay"));
    auto& left = dynamic_cast<MeterComponent&> (*child (*editor, "leftMeter"));
    auto& right = dynamic_cast<MeterComponent&> (*child (*editor, "rightMeter"));

    // The two ends must reach the last and the first of the sixty frames, so a reading of 1
    // selects 59 and not 60, which would lie outside the strip. One half selects 30.
    for (auto [reading, frame] : { std::pair { 1.0f, 59 }, std::pair { 0.5f, 30 }, std::pair { 0.0f, 0 } })
    {
        processor.reductionMeter = reading;
        EXPECT_EQ (needle.currentFrame(), frame) << "reduction " << reading;
    }
    EXPECT_TRUE (needle.isTimerRunning());
    // A tick every 16 ms is roughly 60 a second.
    EXPECT_EQ (needle.getTimerInterval(), 16);

    processor.levelLeft.outputLevel = 0.5f;
    processor.levelRight.outputLevel = 0.895f;
    EXPECT_EQ (left.getBar().currentFrame(), 19);
    EXPECT_EQ (right.getBar().currentFrame(), 34);
}

// Covers the limits the constrainer reports and then what setBoundsConstrained makes of requests
// that are too small, too large or of the wrong shape.
TEST_F (EditorWindow, WindowKeepsItsProportionWithinTheSizeLimits)
{
    auto editor = open();
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 2646.0 / 850.0);
    // One sixth of the full width: 2646 / 6 = 441. The height is 850 / 6 = 141.67 with the
    // fraction dropped.
    EXPECT_EQ (constrainer->getMinimumWidth(), 441);
    EXPECT_EQ (constrainer->getMinimumHeight(), 141);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2646);
    EXPECT_EQ (constrainer->getMaximumHeight(), 850);
    EXPECT_TRUE (editor->isResizable());

    editor->setBoundsConstrained ({ 0, 0, 100, 40 });
    EXPECT_EQ (editor->getWidth(), 441);
    EXPECT_NEAR (editor->getHeight(), 141, 1);

    // Larger than the largest face: the largest, centred in what was offered.
    editor->setBoundsConstrained ({ 0, 0, 6000, 3000 });
    // The face is 2646 x 850 centred on (3000, 1500), which puts its top left corner at (1677,
    // 1075).
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (2646, 850).withCentre ({ 3000, 1500 }));

    editor->setBoundsConstrained ({ 0, 0, 1500, 300 });
    // The offer is far too wide, so the height decides: 300 x 2646 / 850 is about 933. The
    // tolerance covers the rounding of both sides to whole pixels.
    EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 2646.0 / 850.0, 0.01);
    EXPECT_EQ (knob (*editor, "driveKnob").getTransform(),
               juce::AffineTransform::scale ((float) editor->getWidth() / 2646.0f))
        << "children follow every resize";
}

TEST_F (EditorWindow, ASizeTheHostChoosesGetsTheLargestFaceThatFitsInIt)
{
    // JUCE's LV2 wrapper passes the size of the host's window straight to setBoundsConstrained
    // (Ardour gives it 1500 x 506 when its window is widened); the face must stay inside it, or
    // its right part and the resize corner are cut off.
    struct Row
    {
        int w, h, expectedW, expectedH;
    };
    // The tighter side decides and the other is derived from it with the fraction dropped: width
    // 1500 gives height 481.86, so 481, and height 300 gives width 933.88, so 933. The last row is
    // smaller than the minimum, and there the minimum wins over fitting inside the offer.
    const Row rows[] = {
        { 1500, 506, 1500, 481 },
        { 1500, 300, 933, 300 },
        { 800, 600, 800, 256 },
        { 3000, 900, 2646, 850 },
        { 1323, 425, 1323, 425 },
        { 2646, 850, 2646, 850 },
        { 300, 100, 441, 141 },
    };
    auto editor = open();
    for (const auto& row : rows)
    {
        editor->setBoundsConstrained ({ 0, 0, row.w, row.h });
        EXPECT_EQ (editor->getWidth(), row.expectedW) << row.w << " x " << row.h;
        EXPECT_EQ (editor->getHeight(), row.expectedH) << row.w << " x " << row.h;
    }
}

TEST_F (EditorWindow, TheResizeCornerFollowsTheLargerMotionOfTheMouse)
{
    // Mouse input through the window, as the windowing system delivers a drag of the corner: the
    // face follows the larger motion: it grows with a drag to the right alone or downwards alone,
    // and shrinks when the drag goes both up and to the left.
    struct Row
    {
        // The drag in window pixels and the change of width it should cause. Vertical motion
        // counts at the face's proportion: 100 down is 100 x 2646 / 850 = 311 in width. For the
        // third row the two motions are worth -300 and -311, and the larger, -300, is taken.
        float dx, dy;
        int grows;
    };
    const Row rows[] = { { 300.0f, 0.0f, 300 }, { 0.0f, 100.0f, 311 }, { -300.0f, -100.0f, -300 } };
    for (const auto& row : rows)
    {
        auto editor = open();
        // Creates the native peer that takes the mouse events; getPeer() returns null for a window
        // that is not on the desktop.
        editor->addToDesktop (0);
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        juce::Component* corner = nullptr;
        // Found by type because the corner is not in childTable.
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
                corner = child;
        ASSERT_NE (corner, nullptr);

        // Read anew for each row, since closing the editor stores its size and the next row opens
        // at it. The first row takes the width from 1058 to about 1358, which is where the second
        // one starts.
        const int startWidth = editor->getWidth();
        // The corner carries no transform, so its bounds are already in the pixels the peer
        // expects.
        const auto start = corner->getBounds().getCentre().toFloat();
        auto send = [&] (juce::Point<float> at, juce::ModifierKeys buttons) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        send (start, juce::ModifierKeys::leftButtonModifier);
        // An intermediate position makes this a drag with more than one move, so a size change
        // that added up wrongly from move to move would show in the final width.
        send (start + juce::Point<float> (row.dx / 2, row.dy / 2), juce::ModifierKeys::leftButtonModifier);
        send (start + juce::Point<float> (row.dx, row.dy), juce::ModifierKeys::leftButtonModifier);
        // No button held at the same place means the release, which ends the drag.
        send (start + juce::Point<float> (row.dx, row.dy), juce::ModifierKeys());

        EXPECT_NEAR (editor->getWidth() - startWidth, row.grows, 1) << "drag by " << row.dx << ", " << row.dy;
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 2646.0 / 850.0, 0.01);
    }
}

TEST_F (EditorWindow, AfterACornerDragTheFaceIsFittedToTheWindowTheHostGaveIt)
{
    // An LV2 host such as Ardour answers a corner drag with a window of its own shape, which the
    // wrapper passes on while the drag lasts; when the drag ends the face must fit in it.
    auto editor = open();
    juce::Component host;
    host.setSize (editor->getWidth(), editor->getHeight());
    host.addAndMakeVisible (*editor);
    auto* constrainer = editor->getConstrainer();

    // The constrainer is driven by hand in the order a corner drag uses: start, new bounds, end.
    // The host's own size arrives between the last two steps, while the drag still counts as
    // active.
    constrainer->resizeStart();
    // The four flags say which edges are being stretched, in the order top, left, bottom, right; a
    // bottom right corner moves the last two.
    constrainer->setBoundsForComponent (editor.get(), { 0, 0, 1793, 576 }, false, false, true, true);
    host.setSize (1900, 576);
    editor->setBoundsConstrained (host.getLocalBounds());
    constrainer->resizeEnd();

    // The face matching a height of 576 is 1793 wide, and the 107 spare pixels of the 1900 are
    // split between left and right.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (1793, 576).withCentre (host.getLocalBounds().getCentre()))
        << "fitted and centred in the host's window";
    // Takes the editor out of the parent before either is destroyed.
    host.removeChildComponent (editor.get());
}

// The opening size is the ratio times 2646 x 850, rounded to the nearest pixel: 0.1 gives 264.6 x
// 85, so 265 x 85. The row with 2.0 shows that a stored ratio may open a window beyond the
// constrainer's maximum of 2646, while 4.5 is refused.
TEST_F (EditorWindow, OpensAtTheStoredRatioAndDefaultsWhenItIsUnusable)
{
    struct Row
    {
        // Null means that no settings file exists at all, which is a different case from the empty
        // text in the last row.
        const char* stored;
        int w, h;
    };
    const Row rows[] = {
        { nullptr, 1058, 340 },
        { "0.5", 1323, 425 },
        { "1.0", 2646, 850 },
        { "1", 2646, 850 },
        { "2.0", 5292, 1700 },
        { "0.1", 265, 85 },
        // Hand-edited values that cannot be a window scale open at the default.
        { "nan", 1058, 340 },
        { "inf", 1058, 340 },
        { "-inf", 1058, 340 },
        { "-0.5", 1058, 340 },
        { "0", 1058, 340 },
        { "4.5", 1058, 340 },
        { "1e300", 1058, 340 },
        { "big", 1058, 340 },
        { "", 1058, 340 },
    };
    for (const auto& row : rows)
    {
        // Needed in each pass because the editor closed in the previous one wrote a valid ratio.
        settingsFile().deleteFile();
        if (row.stored != nullptr)
            storeRatio (row.stored);

        const auto bounds = openAndClose();
        EXPECT_EQ (bounds.getWidth(), row.w) << "stored " << (row.stored ? row.stored : "(none)");
        EXPECT_EQ (bounds.getHeight(), row.h) << "stored " << (row.stored ? row.stored : "(none)");
        // The width as opened is what gets stored, so unusable text is replaced by the default's
        // ratio. The expected value repeats the single-precision division, and exact equality then
        // requires the text in the file to keep full float precision.
        EXPECT_DOUBLE_EQ (storedRatio().getDoubleValue(), (double) ((float) row.w / 2646.0f))
            << "the window's ratio is written back on closing";
    }
}

TEST_F (EditorWindow, StoredRatioReopensAtTheSameSize)
{
    // The stored ratio is a single-precision quotient; read back it must give the same window,
    // not one a pixel smaller at every opening.
    const auto first = openAndClose();
    EXPECT_EQ (first, juce::Rectangle<int> (0, 0, 1058, 340));
    EXPECT_TRUE (settingsFile().existsAsFile());
    EXPECT_DOUBLE_EQ (storedRatio().getDoubleValue(), (double) (1058.0f / 2646.0f));
    EXPECT_NEAR (storedRatio().getDoubleValue(), 0.39984882, 1e-8);

    // Several openings in a row, since a loss of one pixel at each opening would build up over
    // them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (openAndClose(), juce::Rectangle<int> (0, 0, 1058, 340)) << "opening " << i + 2;

    for (int width : { 1323, 2646, 441, 1057, 1500, 700 })
    {
        {
            // The inner block closes this editor, and so writes the new ratio, before the
            // reopening below.
            auto editor = open();
            // The height uses integer division, so it drops the fraction: width 700 gives 224,
            // although the exact height is 224.87.
            editor->setBoundsConstrained ({ 0, 0, width, 850 * width / 2646 });
            ASSERT_EQ (editor->getWidth(), width);
        }
        for (int i = 0; i < 2; ++i)
        {
            const auto reopened = openAndClose();
            EXPECT_EQ (reopened.getWidth(), width) << "width " << width << " must reopen unchanged";
            // The reopened height is derived from the ratio and rounded, so it may be one pixel
            // more than the height set above: 225 for a width of 700.
            EXPECT_NEAR (reopened.getHeight(), width * 850.0 / 2646.0, 0.5) << "width " << width;
        }
    }
}

// The sizes are whole-pixel neighbours of the exact proportion in both directions. For width 1057
// the exact height is 339.55 and 340 is accepted; for width 441 it is 141.67 and 141 is accepted.
TEST_F (EditorWindow, AHostSizeOfTheFacesProportionUpToRoundingIsKept)
{
    // 1058 x 340 is 0.4 of the face; refitting it gave 1058 x 339 and then 1055 x 339 in jalv.
    auto editor = open();
    for (auto size : { juce::Rectangle<int> (0, 0, 1058, 340), juce::Rectangle<int> (0, 0, 1057, 340),
                       juce::Rectangle<int> (0, 0, 441, 141), juce::Rectangle<int> (0, 0, 1323, 425),
                       juce::Rectangle<int> (0, 0, 1500, 481) })
    {
        // Repeating the same request catches a fit whose result is fitted again into something
        // smaller.
        for (int round = 0; round < 3; ++round)
            editor->setBoundsConstrained (size);
        EXPECT_EQ (editor->getBounds(), size);
        EXPECT_EQ (editor->getFaceArea(), editor->getLocalBounds()) << "the face fills a window of its proportion";
    }
}

// Needs the override cleared to see the options used outside the tests. Only the options are read:
// an editor or a PropertiesFile made before the override returns would work on the user's real
// settings file.
TEST_F (EditorWindow, SettingsUseTheProductsOptions)
{
    VirivevozAudioProcessorEditor::settingsFolderOverride = juce::File();
    const auto options = VirivevozAudioProcessorEditor::settingsOptions();
    EXPECT_EQ (options.applicationName, "ObrantComp");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.folderName, "");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_TRUE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
    // one of them fails.
    VirivevozAudioProcessorEditor::settingsFolderOverride = folder;
}

// Hovers over each knob in turn, at several window shapes, and checks the text, scale and position
// of its readout. The values also fix the formatting, for example 0.73 shown as 7.3 and 12480
// shown as 12.5 kHz.
TEST_F (EditorWindow, EveryKnobsReadoutScalesWithTheFaceAndCoversNoOtherControlOrLabel)
{
    struct Row
    {
        const char* what;
        const char* id;
        float value;
        const char* text;
    };
    const Row knobs[] = {
        { "driveKnob", "driveKnob", 0.73f, "7.3" },
        { "outpKnob", "outPKnob", -2.5f, "-2.5 dB" },
        { "RatioKnob", "RatioKnob", 1.0f, "500\xc2\xb5s" },
        { "DecayKnob", "DecayKnob", 5.0f, "AUTO" },
        { "intrimKnob", "intrimKnob", 3.5f, "+3.5 dB" },
        { "outtrimKnob", "outtrimKnob", -12.0f, "-12.0 dB" },
        { "hpKnob", "hpKnob", 85.3f, "85 Hz" },
        { "lpKnob", "lpKnob", 12480.0f, "12.5 kHz" },
        { "drymixKnob", "drymixKnob", 85.259f, "85 %" },
    };
    // The host window's sizes: at the face's proportion, and wider and taller than it.
    for (auto size : { juce::Point<int> (441, 141), juce::Point<int> (1058, 340), juce::Point<int> (1323, 425),
                       juce::Point<int> (2646, 850), juce::Point<int> (1500, 340), juce::Point<int> (1058, 600) })
    {
        // Opened anew for each size, so the readouts start hidden and the knobs take the parameter
        // values left by the previous pass.
        auto editor = open();
        editor->setSize (size.x, size.y);
        const auto face = editor->getFaceArea();
        const float r = editor->getFaceScale();

        for (const auto& row : knobs)
        {
            // The cast to a reference throws if the knob has another class, which fails the test
            // at this point.
            auto& k = dynamic_cast<FadeinPopupSlider&> (knob (*editor, row.what));
            // Set before the pointer enters, so the readout has the final value when its text and
            // size are worked out.
            setParameter (processor, row.id, row.value);
            static_cast<juce::Component&> (k).mouseEnter (EditorTest::mouseEventFor (k, { 30.0f, 30.0f }, 0, {}));

            auto& popup = k.getPopup();
            const auto where = juce::String (row.what) + " in a " + juce::String (size.x) + " x " + juce::String (size.y) + " window";
            ASSERT_EQ (popup.getParentComponent(), editor.get()) << where;
            EXPECT_TRUE (popup.isVisible()) << where;
            // The text is decoded as UTF-8 explicitly because the micro sign takes two bytes, and
            // juce::String expects plain ASCII from a char pointer.
            EXPECT_EQ (popup.getText(), juce::String (juce::CharPointer_UTF8 (row.text))) << where;
            EXPECT_EQ (popup.getTransform(), k.getTransform()) << where << ": the readout scales with the face";

            const auto shown = popup.getBoundsInParent();
            // The face and not the window is the limit: in a window of another shape the readout
            // must stay off the empty margins too.
            EXPECT_TRUE (face.contains (shown)) << where << ": the readout leaves the face";
            // The readout is at least 38 design units high, less one pixel for rounding; at the
            // smallest window, one sixth of full size, that is a little over 5 pixels.
            EXPECT_GE ((float) shown.getHeight(), 38.0f * r - 1.0f) << where;

            // While shown, the readout is a child of the editor as well. The loop covers only the
            // table's indices, so it does not compare the readout with itself or with the resize
            // corner.
            for (int i = 0; i < numControls; ++i)
            {
                auto* other = editor->getChildComponent (i);
                if (other != &k)
                {
                    EXPECT_FALSE (shown.intersects (other->getBoundsInParent()))
                        << where << ": the readout covers " << childTable[i].what;
                }
            }
            for (const auto& label : VirivevozAudioProcessorEditor::printedLabels())
            {
                // Label areas are in design units. The knob's transform takes them to window
                // pixels, including the offset of a centred face, and rounding outwards makes the
                // overlap test the stricter one.
                const auto printed = label.area.toFloat().transformedBy (k.getTransform()).getSmallestIntegerContainer();
                EXPECT_FALSE (shown.intersects (printed)) << where << ": the readout covers the label " << label.text;
            }

            static_cast<juce::Component&> (k).mouseExit (EditorTest::mouseEventFor (k, { 90.0f, 30.0f }, 0, {}));
            // The readout has to leave the editor at once, without messages being pumped;
            // otherwise it would still be among the children when the next knob is checked.
            EXPECT_EQ (popup.getParentComponent(), nullptr) << where;
        }
    }
}

// When the window does not have the face's proportion, the spare space is split evenly: 600 - 340
// leaves 130 above and below, and 1500 - 1058 leaves 221 on each side.
TEST_F (EditorWindow, TheFaceIsCentredInAWindowOfAnotherShape)
{
    struct Row
    {
        int w, h;
        juce::Rectangle<int> face;
    };
    const Row rows[] = {
        { 1058, 340, { 0, 0, 1058, 340 } },
        { 1058, 600, { 0, 130, 1058, 340 } },
        { 1500, 340, { 221, 0, 1058, 340 } },
    };
    processor.reductionMeter = 1.0f;
    for (const auto& row : rows)
    {
        auto editor = open();
        editor->setSize (row.w, row.h);
        EXPECT_EQ (editor->getFaceArea(), row.face) << row.w << " x " << row.h;

        // The drive knob keeps its place on the face, and the face's corners are the picture's.
        const auto drive = child (*editor, "driveKnob")->getBoundsInParent().toFloat();
        const float r = editor->getFaceScale();
        // The knob's position is the face's offset plus its scaled design position; the tolerance
        // of one pixel covers the rounding of the bounds.
        EXPECT_NEAR (drive.getX(), (float) row.face.getX() + 913.0f * r, 1.0f);
        EXPECT_NEAR (drive.getY(), (float) row.face.getY() + 406.0f * r, 1.0f);

        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto& art = EditorResources::getImage (Artwork::background);
        const auto corner = art.getPixelAt (2600, 800);
        // The same design point as in the artwork, moved by the face's offset and scaled.
        // Brightness is compared loosely because scaling the picture blends neighbouring pixels.
        const auto shown = snapshot.getPixelAt (row.face.getX() + (int) (2600 * r), row.face.getY() + (int) (800 * r));
        EXPECT_NEAR (shown.getBrightness(), corner.getBrightness(), 0.08f) << row.w << " x " << row.h;
    }
}

// Paints the grip alone into an image and maps each pixel it draws back to design units, so that
// one distance limit holds at all four scales.
TEST_F (EditorWindow, TheResizeGripLeavesTheCornerScrewVisible)
{
    // The screw at the face's bottom right: centre (2620, 822), head about 11 units across.
    for (double ratio : { 441.0 / 2646.0, 0.4, 0.5, 1.0 })
    {
        // The first ratio is that of the smallest window the constrainer allows, where the
        // unscaled grip covers the largest part of the face.
        storeRatio (juce::String (ratio));
        auto editor = open();
        ASSERT_NE (editor->resizableCorner, nullptr);
        auto& corner = *editor->resizableCorner;
        const auto image = EditorTest::paintToImage (corner);
        const float r = editor->getFaceScale();
        const auto face = editor->getFaceArea();
        int drawn = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Transparent pixels leave the face visible, so only those the grip really paints
                // are measured.
                if (image.getPixelAt (x, y).getAlpha() == 0)
                    continue;
                ++drawn;
                // Reverses the layout: the pixel's centre in the window, minus the face's offset,
                // divided by the scale. The half pixel keeps the measurement from leaning towards
                // the top left.
                const auto design = (juce::Point<float> ((float) (corner.getX() + x) + 0.5f, (float) (corner.getY() + y) + 0.5f)
                                     - face.getPosition().toFloat())
                                    / r;
                EXPECT_GT (design.getDistanceFrom ({ 2620.0f, 822.0f }), 11.5f)
                    << "the grip covers the screw at " << x << ", " << y << " at ratio " << ratio;
            }
        // Without this, a grip that painted nothing would pass the distance check.
        EXPECT_GT (drawn, 0) << "the grip must show at ratio " << ratio;
    }
}

// Renders the whole window at three scales and samples a few pixels. Exact comparison with the
// artwork is possible only at full size, where nothing is resampled.
TEST_F (EditorWindow, SnapshotShowsTheBackgroundAndTheKnobFrames)
{
    // Readings as during playback, so the meters show something.
    processor.reductionMeter = 0.75f;
    processor.levelLeft.outputLevel = 0.62f;
    processor.levelRight.outputLevel = 0.55f;

    for (double ratio : { 0.4, 0.5, 1.0 })
    {
        storeRatio (juce::String (ratio));
        auto editor = open();
        // As a user sees it while turning COMPRESS: its readout fully shown.
        setParameter (processor, "driveKnob", 0.73f);
        auto& drive = dynamic_cast<FadeinPopupSlider&> (knob (*editor, "driveKnob"));
        static_cast<juce::Component&> (drive).mouseEnter (EditorTest::mouseEventFor (drive, { 30.0f, 30.0f }, 0, {}));
        // The readout fades in on a timer, so the snapshot has to wait until it is opaque. The
        // wait gives up after 3000 ms.
        EXPECT_TRUE (EditorTest::pumpUntil ([&] { return juce::approximatelyEqual (drive.getPopup().getAlpha(), 1.0f); }, 3000));
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (snapshot.getWidth(), editor->getWidth());
        // The readout is drawn: its plate differs from the bare panel under it.
        const auto readout = drive.getPopup().getBoundsInParent();
        // One eighth in from the left edge, at half height, samples the plate beside the text and
        // not a letter.
        const auto plate = snapshot.getPixelAt (readout.getX() + readout.getWidth() / 8, readout.getCentreY());
        EXPECT_NEAR (plate.getRed(), 0x45, 8) << "the readout's plate is not where it belongs at " << ratio;
        EXPECT_NEAR (plate.getBlue(), 0x49, 8) << "the readout's plate is not where it belongs at " << ratio;

        // The background is opaque everywhere.
        for (auto [x, y] : { std::pair { 5, 5 }, std::pair { 2600, 800 }, std::pair { 1300, 300 } })
        {
            const auto px = juce::Point<float> ((float) x, (float) y) * (float) ratio;
            EXPECT_EQ (snapshot.getPixelAt ((int) px.x, (int) px.y).getAlpha(), 255) << ratio;
        }

        if (ratio == 1.0)
        {
            // At full size the drive knob's centre is the centre pixel of its current frame.
            auto& look = dynamic_cast<FilmStripKnobLook&> (knob (*editor, "driveKnob").getLookAndFeel());
            const int frame = look.frameFor (knob (*editor, "driveKnob"));
            // The frames are 209 pixels square and stacked downwards, so frame n starts at row n x
            // 209. Offset 104 is the middle of 0 to 208; for frame 3 the row is 627 + 104 = 731.
            const auto expected = look.filmStrip.getPixelAt (104, frame * 209 + 104);
            ASSERT_EQ (expected.getAlpha(), 255) << "the knob's centre is expected to be opaque";
            EXPECT_EQ (snapshot.getPixelAt (913 + 104, 406 + 104), expected);
        }

        // Saves pictures only when this environment variable names a folder; in an ordinary run no
        // file is written.
        if (auto dir = juce::SystemStats::getEnvironmentVariable ("OBRANT_SCREENSHOT_DIR", {}); dir.isNotEmpty())
        {
            auto file = juce::File (dir).getChildFile ("editor-" + juce::String (ratio, 1) + ".png");
            // FileOutputStream appends to an existing file, so an old picture has to go first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (snapshot, out);
        }
    }
}

namespace
{
// Mouse input through the window's peer, as the windowing system delivers it.
struct WindowMouse
{
    // Keeps a reference to the peer, so the window must be on the desktop before this is
    // constructed and stay there while it is in use.
    explicit WindowMouse (juce::Component& window) : peer (*window.getPeer()) {}

    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        // Keys held come from the keyboard's state, the buttons from the event.
        juce::ModifierKeys::currentModifiers = mods;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis() + (time += 50));
    }

    // A press at `from`, a drag in steps by (0, dy) and a release there.
    void drag (juce::Point<float> from, float dy, juce::ModifierKeys mods = {})
    {
        // Modifiers such as Shift are held together with the left button for the whole drag; the
        // release below then sends them without the button.
        const auto held = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        time += 1000; // not a double-click
        send (from, held);
        // Ten equal moves, so a drag of -20 arrives as steps of 2 pixels. The offset is computed
        // from the start each time, so rounding does not add up.
        for (int i = 1; i <= 10; ++i)
            send (from + juce::Point<float> (0.0f, dy * (float) i / 10.0f), held);
        send (from + juce::Point<float> (0.0f, dy), mods);
    }

    juce::ComponentPeer& peer;
    // Milliseconds added to the clock for the event stamps. It grows with each event, so events
    // sent within the same millisecond still move forward in time.
    juce::int64 time = 0;
};

// Correct only for direct children of the window, because it is the parent's coordinates that are
// returned. They include the scaling transform, so the result can be sent to the peer as it is.
juce::Point<float> centreInWindow (juce::Component& c)
{
    return c.getBoundsInParent().toFloat().getCentre();
}
} // namespace

// Compares the same 20 pixel drag with and without Shift from the same starting value. Using the
// ratio of the two keeps the test independent of each parameter's range.
TEST_F (EditorWindow, ShiftDragTurnsAKnobAtATenthOfTheSpeedAndTheWheelStillWorks)
{
    auto editor = open();
    editor->addToDesktop (0);
    WindowMouse mouse (*editor);
    struct Row
    {
        const char* what;
        const char* id;
        float start;
    };
    for (const auto& row : { Row { "driveKnob", "driveKnob", 0.3f }, Row { "lpKnob", "lpKnob", 10000.0f },
                             Row { "drymixKnob", "drymixKnob", 40.0f }, Row { "outtrimKnob", "outtrimKnob", -6.0f } })
    {
        auto& k = knob (*editor, row.what);
        setParameter (processor, row.id, row.start);
        mouse.drag (centreInWindow (k), -20.0f);
        const float plain = parameterValue (processor, row.id) - row.start;

        setParameter (processor, row.id, row.start);
        mouse.drag (centreInWindow (k), -20.0f, juce::ModifierKeys::shiftModifier);
        const float fine = parameterValue (processor, row.id) - row.start;

        EXPECT_GT (plain, 0.0f) << row.what << ": dragging up turns the knob up";
        // The wide tolerance allows for the parameter's step, which weighs more on the small
        // movement than on the large one.
        EXPECT_NEAR (fine / plain, 0.1f, 0.03f) << row.what << ": plain " << plain << ", with Shift " << fine;

        // Many small fine moves add up instead of being lost to the parameter's step.
        setParameter (processor, row.id, row.start);
        // Five drags of 4 pixels at a tenth of the speed are worth only 2 pixels in total, so one
        // of them alone may be less than a step of the parameter.
        for (int i = 0; i < 5; ++i)
            mouse.drag (centreInWindow (k), -4.0f, juce::ModifierKeys::shiftModifier);
        EXPECT_GT (parameterValue (processor, row.id), row.start) << row.what;

        setParameter (processor, row.id, row.start);
        const auto at = centreInWindow (k);
        // A wheel event goes to the component under the pointer, so the pointer is first moved
        // over the knob with no button held.
        mouse.send (at, {});
        juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
        mouse.peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, juce::Time::currentTimeMillis() + 5000, wheel);
        EXPECT_GT (parameterValue (processor, row.id), row.start) << row.what << ": the wheel turns the knob";
    }

    // The stepped knobs step by whole steps either way.
    setParameter (processor, "RatioKnob", 1.0f);
    mouse.drag (centreInWindow (knob (*editor, "RatioKnob")), -200.0f);
    EXPECT_GE (parameterValue (processor, "RatioKnob"), 2.0f);
    // A value equal to its own rounding is a whole number, so the long drag has not left the knob
    // between two positions.
    EXPECT_FLOAT_EQ (parameterValue (processor, "RatioKnob"), std::round (parameterValue (processor, "RatioKnob")));
}

// Opens the field with a real right-click, types a text and presses Return. The rows cover units,
// the k suffix, named positions and two special cases: +30 is limited to 12, and a word that is no
// value leaves the knob at 15000.
TEST_F (EditorWindow, ARightClickOpensAFieldForATypedValue)
{
    auto editor = open();
    editor->addToDesktop (0);
    WindowMouse mouse (*editor);
    struct Row
    {
        const char* what;
        const char* id;
        const char* typed;
        float expected;
    };
    const Row rows[] = {
        { "lpKnob", "lpKnob", "12.5k", 12500.0f },
        { "lpKnob", "lpKnob", "9 kHz", 9000.0f },
        { "hpKnob", "hpKnob", "85", 85.0f },
        { "driveKnob", "driveKnob", "7", 0.7f },
        { "outpKnob", "outPKnob", "-2.5 dB", -2.5f },
        { "drymixKnob", "drymixKnob", "85 %", 85.0f },
        { "RatioKnob", "RatioKnob", "10ms", 2.0f },
        { "DecayKnob", "DecayKnob", "auto", 5.0f },
        { "intrimKnob", "intrimKnob", "+30", 12.0f },
        { "lpKnob", "lpKnob", "loud", 15000.0f },
    };
    for (const auto& row : rows)
    {
        auto& k = dynamic_cast<FadeinPopupSlider&> (knob (*editor, row.what));
        // Zero lies outside the range of some of these parameters, so the value the processor
        // actually holds is read back on the next line.
        setParameter (processor, row.id, juce::String (row.id) == "lpKnob" ? 15000.0f : 0.0f);
        const auto before = parameterValue (processor, row.id);
        const auto at = centreInWindow (k);
        // Moves the time stamps on, so that right-clicks on the same knob in consecutive rows do
        // not merge into a double-click.
        mouse.time += 1000;
        mouse.send (at, juce::ModifierKeys::rightButtonModifier);
        mouse.send (at, {});

        auto* field = k.getValueEditor();
        // Fatal because the field is used directly below.
        ASSERT_NE (field, nullptr) << row.what << ": no field opened";
        EXPECT_TRUE (field->isVisible());
        EXPECT_EQ (field->getParentComponent(), editor.get());
        EXPECT_EQ (field->getTransform(), k.getTransform()) << "the field scales with the face";
        EXPECT_EQ (parameterValue (processor, row.id), before) << "opening the field changes nothing";

        field->setText (row.typed);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The field deletes itself once its callbacks have returned.
        const juce::Component::SafePointer<juce::Component> shown (field);
        const auto gone = [&] { return shown == nullptr || ! shown->isVisible(); };
        EditorTest::pumpUntil (gone, 1000);
        EXPECT_NEAR (parameterValue (processor, row.id), row.expected, 1e-3) << row.what << " typed " << row.typed;
        // The result of the wait above is not checked there, so a timeout is caught here.
        EXPECT_TRUE (gone());
        EditorTest::pumpMessages (20);
        EXPECT_EQ (k.getValueEditor(), nullptr);
    }

    // Escape leaves the knob as it was.
    auto& lp = dynamic_cast<FadeinPopupSlider&> (knob (*editor, "lpKnob"));
    setParameter (processor, "lpKnob", 15000.0f);
    // Opened through the method this time; the click that leads to it is covered by the rows
    // above.
    lp.showValueEditor();
    lp.getValueEditor()->setText ("9k");
    lp.getValueEditor()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EditorTest::pumpMessages (50);
    EXPECT_FLOAT_EQ (parameterValue (processor, "lpKnob"), 15000.0f);
}

// Follows the history through mixed gestures: a drag, a click and then a change made by the host.
// Two undos must empty it, which shows that neither the individual drag moves nor the host's
// changes were recorded as steps.
TEST_F (EditorWindow, CtrlZUndoesEachGestureOfTheWindowAndCtrlShiftZRedoesIt)
{
    auto editor = open();
    editor->addToDesktop (0);
    WindowMouse mouse (*editor);
    auto& drive = knob (*editor, "driveKnob");
    // commandModifier is Ctrl on Windows and Linux and Cmd on macOS, so the test uses the
    // platform's own shortcut.
    const auto undo = juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0);
    const auto redo = juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);

    setParameter (processor, "driveKnob", 0.2f);
    // A drag of many steps is one step back.
    mouse.drag (centreInWindow (drive), -30.0f);
    const float dragged = parameterValue (processor, "driveKnob");
    // Makes sure that the drag moved the knob well away from 0.2, or the undo check would prove
    // nothing.
    ASSERT_GT (dragged, 0.25f);
    click (button (*editor, "AGButton"));
    const bool agAfterClick = parameterValue (processor, "AGButton") > 0.5f;
    // The host's automation is not a step of the window's.
    setParameter (processor, "hpKnob", 60.0f);

    EXPECT_TRUE (editor->keyPressed (undo));
    EXPECT_EQ (parameterValue (processor, "AGButton") > 0.5f, ! agAfterClick) << "the click is undone first";
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), dragged, 1e-4);
    EXPECT_TRUE (editor->keyPressed (undo));
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), 0.2f, 1e-4) << "the whole drag is undone at once";
    // Undo puts back the parameters of its own steps only, so the host's later change has to
    // survive both undos.
    EXPECT_NEAR (parameterValue (processor, "hpKnob"), 60.0f, 1e-3);
    EXPECT_FALSE (editor->getHistory().canUndo());

    EXPECT_TRUE (editor->keyPressed (redo));
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), dragged, 1e-4);
    // Ctrl+Y is accepted as redo as well. Steps come back oldest first: the drag above, then the
    // click here.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (parameterValue (processor, "AGButton") > 0.5f, agAfterClick);
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', {}, 0))) << "a plain Z is not undo";

    // A typed value and a double-click back to the default are steps too.
    auto& lp = dynamic_cast<FadeinPopupSlider&> (knob (*editor, "lpKnob"));
    lp.showValueEditor();
    lp.getValueEditor()->setText ("10k");
    lp.getValueEditor()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The typed value may be applied through the message queue, so the test waits for it before
    // the next gesture.
    EditorTest::pumpUntil ([&] { return juce::approximatelyEqual (parameterValue (processor, "lpKnob"), 10000.0f); }, 1000);
    static_cast<juce::Component&> (lp).mouseDoubleClick (EditorTest::mouseEventFor (lp, { 20.0f, 20.0f }, 2));
    EXPECT_FLOAT_EQ (parameterValue (processor, "lpKnob"), 20000.0f);
    editor->keyPressed (undo);
    EXPECT_FLOAT_EQ (parameterValue (processor, "lpKnob"), 10000.0f);
    // The second undo goes behind the typed value to the default of 20000, which shows that typing
    // and double-click were recorded as two steps.
    editor->keyPressed (undo);
    EXPECT_FLOAT_EQ (parameterValue (processor, "lpKnob"), 20000.0f);
}

// Follows the two settings through switching, saving and restoring, loading a state without slots,
// and loading a preset. The sections build on each other: B with drive at 0.8 is in play from the
// last click to the end.
TEST_F (EditorWindow, ABKeepsTwoSettingsAndTheProjectKeepsBoth)
{
    auto editor = open();
    auto& a = dynamic_cast<juce::Button&> (*editor->getChildComponent (numControls - 2));
    auto& b = dynamic_cast<juce::Button&> (*editor->getChildComponent (numControls - 1));
    EXPECT_TRUE (a.getToggleState());
    EXPECT_FALSE (b.getToggleState());

    setParameter (processor, "driveKnob", 0.3f);
    setParameter (processor, "RatioKnob", 1.0f);
    click (b);
    EXPECT_TRUE (b.getToggleState());
    EXPECT_FALSE (a.getToggleState());
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), 0.3f, 1e-4) << "an empty B starts as a copy of A";

    setParameter (processor, "driveKnob", 0.8f);
    setParameter (processor, "RatioKnob", 4.0f);
    // Leaving B stores its 0.8 and 4.0 while A's 0.3 and 1.0 return.
    click (a);
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), 0.3f, 1e-4);
    EXPECT_FLOAT_EQ (parameterValue (processor, "RatioKnob"), 1.0f);
    click (a);
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), 0.3f, 1e-4) << "the slot in play stays in play";
    click (b);
    EXPECT_NEAR (parameterValue (processor, "driveKnob"), 0.8f, 1e-4);
    EXPECT_FLOAT_EQ (parameterValue (processor, "RatioKnob"), 4.0f);

    // Saved with the project: a second instance restores B in play and A to switch to.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    VirivevozAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    {
        auto second = std::make_unique<VirivevozAudioProcessorEditor> (restored);
        auto& restoredB = dynamic_cast<juce::Button&> (*second->getChildComponent (numControls - 1));
        EXPECT_TRUE (restoredB.getToggleState());
        EXPECT_NEAR (parameterValue (restored, "driveKnob"), 0.8f, 1e-4);
        // The inactive settings travel inside the state, so switching the restored instance brings
        // back A's values and not defaults.
        second->selectCompareSlot ('A');
        EXPECT_NEAR (parameterValue (restored, "driveKnob"), 0.3f, 1e-4);
        EXPECT_FLOAT_EQ (parameterValue (restored, "RatioKnob"), 1.0f);
    }

    // A state from before the compare slots loads with A in play and B empty.
    VirivevozAudioProcessor old;
    // An older state is imitated by copying the current one and removing the two slot properties.
    // Its parameter values are those of B, the settings in play, which is why drive reads 0.8
    // after loading.
    auto oldTree = processor.getParameterTree().copyState();
    oldTree.removeProperty (CompareSlots::slotId, nullptr);
    oldTree.removeProperty (CompareSlots::otherId, nullptr);
    juce::MemoryBlock oldState;
    {
        juce::MemoryOutputStream out (oldState, false);
        // The stream's destructor trims the block to the bytes written, so the block is used only
        // after this scope has closed.
        oldTree.writeToStream (out);
    }
    old.setStateInformation (oldState.getData(), (int) oldState.getSize());
    // CompareSlots takes its answers from the state tree, so an instance made here sees the same
    // slots as the one in an editor.
    CompareSlots oldSlots (old.getParameterTree(), old.getPresetManager().getStateLock());
    EXPECT_EQ (oldSlots.current(), 'A');
    EXPECT_TRUE (oldSlots.otherIsEmpty());
    EXPECT_NEAR (parameterValue (old, "driveKnob"), 0.8f, 1e-4);

    // A preset changes the settings in play and keeps the other one.
    const auto presetFile = folder.getChildFile ("Old.rcp");
    // The bytes of the state without slots also serve as a preset file. Loading it must leave the
    // slot properties already in the processor alone, so B stays in play and A stays stored.
    ASSERT_TRUE (presetFile.replaceWithData (oldState.getData(), oldState.getSize()));
    ASSERT_TRUE (processor.getPresetManager().loadPresetFile (presetFile));
    CompareSlots afterPreset (processor.getParameterTree(), processor.getPresetManager().getStateLock());
    EXPECT_EQ (afterPreset.current(), 'B');
    EXPECT_FALSE (afterPreset.otherIsEmpty());

    // The slots alone never mark the preset modified.
    auto& tree = processor.getParameterTree().state;
    // The flag is cleared first, so that if it is set at the end, only the two slot changes below
    // can have caused it.
    tree.setProperty ("Preset_Has_Been_Modified", false, nullptr);
    tree.setProperty (CompareSlots::slotId, "A", nullptr);
    tree.setProperty (CompareSlots::otherId, "driveKnob=0.5", nullptr);
    EXPECT_FALSE ((bool) tree.getProperty ("Preset_Has_Been_Modified"));
}

// The text is a list of id=value pairs separated by semicolons. Not-a-number, infinity, an unknown
// ID, an empty value and a number with trailing letters are each skipped without stopping the
// pairs after them, while 1e9 is a number and is limited to the maximum of 5.
TEST (CompareSlotsText, SkipsWhatIsNoSettingOfThisPlugIn)
{
    VirivevozAudioProcessor processor;
    CompareSlots slots (processor.getParameterTree(), processor.getPresetManager().getStateLock());
    slots.applySettingsText ("driveKnob=0.5;lpKnob=nan;hpKnob=inf;nothing=3;RatioKnob=;DecayKnob=1e9;outPKnob=-2.5x;intrimKnob=3");
    EXPECT_NEAR (testsupport::parameterValue (processor, "driveKnob"), 0.5f, 1e-4);
    // Skipped entries leave the parameter as it was, which in a new processor is its default.
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "lpKnob"), 20000.0f);
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "hpKnob"), 20.0f);
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "RatioKnob"), 3.0f);
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "DecayKnob"), 5.0f) << "out of range is the nearest end";
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "outPKnob"), 0.0f);
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "intrimKnob"), 3.0f);

    // The text of the settings gives the same settings back.
    const auto text = slots.settingsText();
    VirivevozAudioProcessor other;
    // A temporary object is enough, because the settings are written into the other processor's
    // parameters and not kept in the slots object.
    CompareSlots (other.getParameterTree(), other.getPresetManager().getStateLock()).applySettingsText (text);
    for (auto* id : { "driveKnob", "lpKnob", "DecayKnob", "intrimKnob", "AGButton" })
        EXPECT_FLOAT_EQ (testsupport::parameterValue (other, id), testsupport::parameterValue (processor, id)) << id;
}

// Uses a processor of its own, created after the temporary home, so that its preset folder lies
// inside that home. The fixture's processor is older than the home and is not used here.
TEST_F (EditorWindow, SaveAsksForANameInsideTheWindowAndAsksBeforeReplacing)
{
    presettest::ScopedTemporaryHome home;
    VirivevozAudioProcessor p;
    auto editor = std::make_unique<VirivevozAudioProcessorEditor> (p);
    editor->setVisible (true);
    auto* dialog = editor->getNameDialog();
    ASSERT_NE (dialog, nullptr);
    // The editor installs its dialog in the preset manager while it is open; the last line of the
    // test checks that this ends with the window.
    EXPECT_EQ (&p.getPresetManager().getFileDialog(), dialog) << "saving uses the window's own dialog";

    auto& save = button (*editor, "saveButton");
    auto& box = dynamic_cast<PresetBox&> (*child (*editor, "presetBox"));
    // Saves through the panel as a user would. If the name exists, the panel stays open and asks,
    // and the flag selects whether that question is confirmed or cancelled.
    const auto saveAs = [&] (const juce::String& name, bool replace) {
        click (save);
        auto* panel = dialog->getPanel();
        EXPECT_NE (panel, nullptr);
        if (panel == nullptr)
            return;
        EXPECT_EQ (panel->getParentComponent(), editor.get());
        EXPECT_EQ (panel->getTransform(), knob (*editor, "driveKnob").getTransform()) << "the panel scales with the face";
        EXPECT_TRUE (editor->getFaceArea().contains (panel->getBoundsInParent()));
        panel->nameField.setText (name);
        panel->confirmButton.triggerClick();
        // triggerClick() posts the click to the message queue, so nothing has happened until
        // messages are pumped.
        EditorTest::pumpMessages (30);
        // The panel is fetched again after pumping, because by then it may have closed or changed
        // to the replace question; the earlier pointer must not be used.
        if (dialog->getPanel() != nullptr && dialog->getPanel()->isAskingToReplace())
        {
            EXPECT_TRUE (dialog->getPanel()->title.getText().contains (name));
            (replace ? dialog->getPanel()->confirmButton : dialog->getPanel()->cancelButton).triggerClick();
            EditorTest::pumpMessages (30);
        }
        EXPECT_EQ (dialog->getPanel(), nullptr) << "the panel closes";
    };

    const auto file = home.presetFolder().getChildFile ("My Vocal.rcp");
    setParameter (p, "driveKnob", 0.4f);
    saveAs ("My Vocal", true);
    ASSERT_TRUE (file.existsAsFile());
    EditorTest::pumpMessages (50);
    EXPECT_EQ (box.getText(), "My Vocal");

    // The same name again: asked first; cancelled, the file keeps what it had.
    const auto contentOf = [] (const juce::File& f) {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block;
    };
    const auto before = contentOf (file);
    // Changes the settings so that a write would give a different file; otherwise the two
    // comparisons below could not tell a cancelled save from a confirmed one.
    setParameter (p, "driveKnob", 0.9f);
    saveAs ("My Vocal", false);
    EXPECT_TRUE (contentOf (file) == before) << "a cancelled replace wrote the file";
    saveAs ("My Vocal", true);
    EXPECT_FALSE (contentOf (file) == before) << "the confirmed replace did not write";

    // Cancel saves nothing; the window's dialog goes with the window.
    click (save);
    ASSERT_NE (dialog->getPanel(), nullptr);
    dialog->getPanel()->cancelButton.triggerClick();
    EditorTest::pumpMessages (30);
    EXPECT_EQ (home.presetFolder().findChildFiles (juce::File::findFiles, false, "*.rcp").size(), 2) << "Default and My Vocal";
    // The dialog pointer is dead after this, since the dialog belongs to the window. The preset
    // manager has to stop referring to it and go back to the native dialog.
    editor.reset();
    EXPECT_NE (dynamic_cast<NativePresetFileDialog*> (&p.getPresetManager().getFileDialog()), nullptr);
}

// The menu is a desktop window of its own, so its place is compared in screen pixels with that of
// the box, at a small and at the full scale.
TEST_F (EditorWindow, ThePresetMenuOpensUnderItsBoxAtTheBoxsWidth)
{
    for (double ratio : { 0.4, 1.0 })
    {
        storeRatio (juce::String (ratio));
        auto editor = open();
        editor->addToDesktop (0);
        auto& box = dynamic_cast<PresetBox&> (*child (*editor, "presetBox"));
        const auto boxOnScreen = box.getScreenBounds();
        // Taken before the menu opens; the search below needs the count to rise as well as a
        // showing component other than the editor.
        const int desktopBefore = juce::Desktop::getInstance().getNumComponents();

        box.showPopup();
        juce::Component* menu = nullptr;
        EditorTest::pumpUntil ([&] {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != editor.get() && c->isShowing())
                    menu = c;
            return menu != nullptr && juce::Desktop::getInstance().getNumComponents() > desktopBefore;
        },
                               2000);
        ASSERT_NE (menu, nullptr) << "no menu opened";
        // The menu window is scaled as the face: its bounds times its scale are screen pixels.
        const auto scale = menu->getDesktopScaleFactor() / juce::Desktop::getInstance().getGlobalScaleFactor();
        const auto shown = (menu->getBounds().toFloat() * scale);
        EXPECT_NEAR (shown.getX(), (float) boxOnScreen.getX(), 3.0f) << ratio;
        EXPECT_NEAR (shown.getWidth(), (float) boxOnScreen.getWidth(), 3.0f) << ratio;
        EXPECT_GE (shown.getY(), (float) boxOnScreen.getBottom() - 3.0f) << ratio << ": the menu opens under the box";
        auto& look = dynamic_cast<PresetLookAndFeel&> (box.getLookAndFeel());
        // The font is 36 design units high but not under 12 pixels. At 0.4 that is 14.4 pixels, so
        // the lower limit would take effect only below a third of full size.
        EXPECT_NEAR (look.getPopupMenuFont().getHeight() * scale, juce::jmax (12.0f, 36.0f * (float) ratio), 0.5f);

        // The menu is closed and its messages are delivered while the editor still exists, before
        // the loop destroys it.
        juce::PopupMenu::dismissAllActiveMenus();
        EditorTest::pumpMessages (50);
    }
}

// Sends keys through the peer, as the system would, and checks the focus order, the ring,
// stepping, undo and switching in turn. Focus changes are global to the process, so the window is
// brought to the front first.
TEST_F (EditorWindow, TabMovesTheFocusWithAVisibleRingAndTheArrowsStepTheFocusedKnob)
{
    auto editor = open();
    editor->addToDesktop (0);
    editor->toFront (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto order = editor->getFocusOrder();

    // Tab from the window visits every control in reading order, and comes round again.
    editor->grabKeyboardFocus();
    // This state is static, and mouse helpers in other tests write to it; a leftover Shift would
    // reverse the direction of Tab.
    juce::ModifierKeys::currentModifiers = {};
    std::vector<juce::Component*> visited;
    // One press more than there are controls, so that the last entry shows the wrap to the first
    // control.
    for (size_t i = 0; i < order.size() + 1; ++i)
    {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        visited.push_back (juce::Component::getCurrentlyFocusedComponent());
    }
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ (visited[i], order[i]) << "Tab number " << i + 1;
    EXPECT_EQ (visited.back(), order.front()) << "Tab after the last control goes round to the first";
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), order.back()) << "Shift+Tab goes back";

    // The ring: drawn around the focused control, outside it, in the window's pixels.
    auto& drive = knob (*editor, "driveKnob");
    const auto bounds = drive.getBoundsInParent();
    // Painted at once, before another window on the display can take the focus away.
    const auto snapshot = [&] { return editor->createComponentSnapshot (editor->getLocalBounds()); };
    // Pixels of the band just outside the knob that turned to the ring's cyan.
    const auto ringPixels = [&] (const juce::Image& with, const juce::Image& without) {
        int n = 0;
        // Five window pixels wide on each side. The knob's own area is left out when counting, so
        // a change inside the knob does not count as a ring.
        const auto band = bounds.expanded (5);
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX(); x < band.getRight(); ++x)
                if (! bounds.contains (x, y) && with.getPixelAt (x, y).getBlue() > without.getPixelAt (x, y).getBlue() + 40)
                    ++n;
        return n;
    };
    editor->grabKeyboardFocus();
    // The picture all later snapshots are compared with, taken while the window itself has the
    // focus.
    const auto unfocused = snapshot();
    drive.grabKeyboardFocus();
    // At the default size the knob is about 84 pixels wide, so more than 168 changed pixels are
    // needed; a ring on one side only, one pixel thick, would not reach that.
    EXPECT_GT (ringPixels (snapshot(), unfocused), bounds.getWidth() * 2) << "no focus ring around the focused knob";
    editor->grabKeyboardFocus();
    EXPECT_EQ (ringPixels (snapshot(), unfocused), 0) << "the ring must go with the focus";
    // A knob focused by a click shows no ring.
    WindowMouse mouse (*editor);
    mouse.time += 1000;
    mouse.send (centreInWindow (drive), juce::ModifierKeys::leftButtonModifier);
    mouse.send (centreInWindow (drive), {});
    // The same call showed the ring earlier. What differs is the mouse press before it, so the
    // editor has to remember which kind of input came last.
    drive.grabKeyboardFocus();
    EXPECT_EQ (ringPixels (snapshot(), unfocused), 0) << "a click must not show the ring";

    // Arrows step the focused knob, each press one step back for undo.
    struct Row
    {
        const char* what;
        const char* id;
        // The starting value and the value one press up. The size of a step depends on the knob:
        // 0.0099 for drive, one position for RatioKnob, 120 for the low-pass and 1 for the mix.
        float start, up;
    };
    for (const auto& row : { Row { "driveKnob", "driveKnob", 0.5f, 0.5099f }, Row { "RatioKnob", "RatioKnob", 2.0f, 3.0f },
                             Row { "lpKnob", "lpKnob", 10000.0f, 10120.0f }, Row { "drymixKnob", "drymixKnob", 50.0f, 51.0f } })
    {
        auto& k = knob (*editor, row.what);
        setParameter (processor, row.id, row.start);
        k.grabKeyboardFocus();
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::upKey));
        EXPECT_NEAR (parameterValue (processor, row.id), row.up, 1e-3) << row.what;
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::leftKey));
        EXPECT_NEAR (parameterValue (processor, row.id), row.start, 1e-3) << row.what;
        // After up and left the value is back at the start; this press moves it again, so that one
        // undo has exactly one press to take back.
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::rightKey));
        // Ctrl+Z reaches the window from the focused knob.
        peer->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0));
        EXPECT_NEAR (parameterValue (processor, row.id), row.start, 1e-3) << row.what << ": undo of one arrow press";
    }

    // A switch toggles with Return.
    const auto ag = parameterValue (processor, "AGButton");
    button (*editor, "AGButton").grabKeyboardFocus();
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    // The key triggers the button through the message queue, so the change is waited for and
    // checked afterwards.
    EditorTest::pumpUntil ([&] { return parameterValue (processor, "AGButton") != ag; }, 1000);
    EXPECT_NE (parameterValue (processor, "AGButton"), ag);
}

// Shows that a restore on another thread hands the button update over to the message thread
// instead of touching components directly.
TEST_F (EditorWindow, AProjectRestoredOnAHostThreadReachesTheButtonsOnTheMessageThread)
{
    // A project saved with B in play.
    juce::MemoryBlock project;
    {
        auto source = std::make_unique<VirivevozAudioProcessor>();
        auto sourceEditor = std::make_unique<VirivevozAudioProcessorEditor> (*source);
        // Puts B in play, so that the saved project differs from a new editor, where A is in play.
        sourceEditor->selectCompareSlot ('B');
        source->getStateInformation (project);
    }

    auto editor = open();
    auto& b = dynamic_cast<juce::Button&> (*editor->getChildComponent (numControls - 1));
    ASSERT_FALSE (b.getToggleState());

    std::thread host ([&] { processor.setStateInformation (project.getData(), (int) project.getSize()); });
    // Joining without pumping messages means the restore has finished but its update is still
    // queued, which is the moment the next check looks at.
    host.join();

    EXPECT_FALSE (b.getToggleState()) << "the button was changed on the restoring thread";
    // Pumping delivers the queued update. The limit of 2000 ms turns an update that does not come
    // into a failure instead of a hang.
    EXPECT_TRUE (EditorTest::pumpUntil ([&] { return b.getToggleState(); }, 2000));
}
