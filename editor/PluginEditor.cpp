/*
 * Builds the plug-in window and keeps its face in proportion. The constructor creates the
 * controls, gives them images and looks, ties them to the parameters and finally restores the
 * saved scale. Later sizes pass through SizeConstrainer and end in resized(), which stores the
 * scale and places the children. resized() dereferences every knob, so the knobs must exist before
 * the first sizing.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorResources.h"
#include "plugin/FadeSequence.h"

#include <cmath>
#include <functional>
#include <tuple>

namespace
{
const juce::Identifier sizeRatioKey ("sizeRatio");

// A hand-edited ratio that is not a usable scale, or that would overflow the window size,
// opens the window at the default instead.
double usableSizeRatio (double r)
{
    // A stored 4.0 is accepted, while 0, 4.1 or NaN gives 0.4.
    return std::isfinite (r) && r > 0.0 && r <= 4.0 ? r : VirivevozAudioProcessorEditor::defaultSizeRatio;
}
} // namespace

juce::PropertiesFile::Options VirivevozAudioProcessorEditor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ObrantComp";
    options.filenameSuffix = "settings";
    // The override is passed as an absolute path, which takes the place of the system folder when
    // the two are joined.
    options.folderName = settingsFolderOverride == juce::File() ? juce::String()
                                                                : settingsFolderOverride.getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Each change restarts this delay, so the many sizes of one drag end in a single write three
    // seconds after the last.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

// The displays and meters keep references to atomics inside the processor, so the processor must
// outlive the editor.
VirivevozAudioProcessorEditor::VirivevozAudioProcessorEditor (VirivevozAudioProcessor& p)
    : juce::AudioProcessorEditor (&p),
      background (EditorResources::getImage (Artwork::background)),
      audioProcessor (p),
      presetBox (p.getPresetManager()),
      reductionDisplay (p.reductionMeter, 1.0f),
      leftMeter (p.levelLeft),
      rightMeter (p.levelRight)
{
    // Replaces the 700 ms given where the member is declared.
    tooltipWindow.setMillisecondsBeforeTipAppears (100);
    tooltipWindow.setLookAndFeel (&tooltipLook);

    // A slider does not own its look. The looks are members of the editor, and the destructor
    // detaches them again.
    auto addPlainKnob = [this] (std::unique_ptr<juce::Slider>& knob, const char* name, juce::LookAndFeel& look) {
        knob = std::make_unique<juce::Slider> (name);
        addAndMakeVisible (*knob);
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setLookAndFeel (&look);
    };
    addPlainKnob (driveKnob, "driveKnob", lookA);
    addPlainKnob (outpKnob, "outpKnob", lookC);
    addPlainKnob (RatioKnob, "RatioKnob", lookE);
    addPlainKnob (DecayKnob, "DecayKnob", lookD);

    auto addPopupKnob = [this] (std::unique_ptr<FadeinPopupSlider>& knob, juce::LookAndFeel& look, const char* suffix) {
        knob = std::make_unique<FadeinPopupSlider>();
        addAndMakeVisible (*knob);
        knob->setLookAndFeel (&look);
        knob->setTextValueSuffix (suffix);
    };
    // Both trim knobs can share one look, because it computes the frame from the slider it is
    // handed and keeps no state per knob.
    addPopupKnob (intrimKnob, lookBI, " dB");
    addPopupKnob (outtrimKnob, lookBI, " dB");
    addPopupKnob (drymixKnob, lookF, " %");
    addPopupKnob (lpKnob, lookREV, " Hz");
    addPopupKnob (hpKnob, lookKn, " Hz");

    reductionDisplay.setStrip (Artwork::needleMeter);
    reductionDisplay.startTimer (16);
    addAndMakeVisible (reductionDisplay);

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLookAndFeel);

    addAndMakeVisible (leftMeter);
    addAndMakeVisible (rightMeter);

    const std::tuple<VoderErovuveSimpleButton*, const Artwork::Strip&, std::function<void()>> presetButtons[] = {
        { &saveButton, Artwork::saveIcon, [this] { presetBox.saveClicked(); } },
        { &deleteButton, Artwork::deleteIcon, [this] { presetBox.deleteClicked(); } },
        { &previousButton, Artwork::previousIcon, [this] { presetBox.previousClicked(); } },
        { &nextButton, Artwork::nextIcon, [this] { presetBox.nextClicked(); } },
    };
    for (const auto& [button, strip, handler] : presetButtons)
    {
        button->image = EditorResources::getImage (strip);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        // The handler is copied into the button, so it stays valid after this local array is gone.
        button->onClick = handler;
        addAndMakeVisible (*button);
    }

    // The auto-gain and Ultra switches change the sound at once, so they run the same fade the
    // render chain uses when it swaps networks.
    AGButton.image = EditorResources::getImage (Artwork::autoGainCap);
    // The handler just starts the countdown; the parameter itself is changed through the
    // attachment made below.
    AGButton.onClick = [this] { audioProcessor.switchCountdown.store (FadeCountdown::start); };
    addAndMakeVisible (AGButton);

    ultraButton.image = EditorResources::getImage (Artwork::ultraCap);
    ultraButton.onClick = [this] { audioProcessor.switchCountdown.store (FadeCountdown::start); };
    addAndMakeVisible (ultraButton);

    powerButton.image = EditorResources::getImage (Artwork::powerLever);
    powerButton.onClick = [] {};
    addAndMakeVisible (powerButton);

    // An attachment takes the slider's range and value from the parameter, so no ranges are set
    // above. The attachments are declared after the controls and are therefore destroyed before
    // them, which they need because they refer to them.
    auto& tree = p.getParameterTree();
    agAttachment = std::make_unique<ButtonAttachment> (tree, "AGButton", AGButton);
    powerAttachment = std::make_unique<ButtonAttachment> (tree, "powerButton", powerButton);
    ultraAttachment = std::make_unique<ButtonAttachment> (tree, "ultraButton", ultraButton);
    driveAttachment = std::make_unique<SliderAttachment> (tree, "driveKnob", *driveKnob);
    decayAttachment = std::make_unique<SliderAttachment> (tree, "DecayKnob", *DecayKnob);
    // The parameter ID has a capital P, unlike the member's name; IDs are case-sensitive and must
    // match the tree exactly.
    outpAttachment = std::make_unique<SliderAttachment> (tree, "outPKnob", *outpKnob);
    ratioAttachment = std::make_unique<SliderAttachment> (tree, "RatioKnob", *RatioKnob);
    intrimAttachment = std::make_unique<SliderAttachment> (tree, "intrimKnob", *intrimKnob);
    outtrimAttachment = std::make_unique<SliderAttachment> (tree, "outtrimKnob", *outtrimKnob);
    drymixAttachment = std::make_unique<SliderAttachment> (tree, "drymixKnob", *drymixKnob);
    lpAttachment = std::make_unique<SliderAttachment> (tree, "lpKnob", *lpKnob);
    hpAttachment = std::make_unique<SliderAttachment> (tree, "hpKnob", *hpKnob);

    settings.setStorageParameters (settingsOptions());
    sizeConstrainer.setFixedAspectRatio ((double) designWidth / (double) designHeight);
    // The minimum is one sixth of the design size, 850 / 6 being cut to 141; the maximum is the
    // design size itself.
    sizeConstrainer.setSizeLimits (441, 141, designWidth, designHeight);
    setConstrainer (&sizeConstrainer);
    // A host window the face no longer fits in after a corner drag: fitted to it.
    sizeConstrainer.onResizeEnd = [this] {
        // Without a parent there is no host area to fit into, and the size stays as dragged.
        if (auto* host = getParentComponent())
            if (! host->getLocalBounds().contains (getBoundsInParent()))
            {
                // Only the size counts, in the face's own units, as the wrappers size it.
                const auto area = getLocalArea (host, host->getLocalBounds());
                setBoundsConstrained ({ area.getWidth(), area.getHeight() });
            }
    };

    // Falls back to the per-user file when the machine-wide one cannot be written.
    settingsFile = settings.getCommonSettings (true);
    // The file object belongs to settings. Without a stored value the ratio is 0.4 and the window
    // opens at 1058 x 340.
    const double r = usableSizeRatio (settingsFile != nullptr ? settingsFile->getDoubleValue (sizeRatioKey, defaultSizeRatio)
                                                              : defaultSizeRatio);
    setResizable (true, true);
    // Comes last because it triggers resized(), which needs all children in place and settingsFile
    // set in order to store the ratio.
    setSize ((int) (designWidth * r), (int) (designHeight * r));
}

// presetBox is declared before its look and so is destroyed after it; without the reset it would
// still refer to the look while that is being destroyed.
VirivevozAudioProcessorEditor::~VirivevozAudioProcessorEditor()
{
    presetBox.setLookAndFeel (nullptr);

    for (auto* knob : { driveKnob.get(), outpKnob.get(), RatioKnob.get(), DecayKnob.get() })
        knob->setLookAndFeel (nullptr);

    for (auto* knob : { intrimKnob.get(), outtrimKnob.get(), drymixKnob.get(), lpKnob.get(), hpKnob.get() })
        knob->setLookAndFeel (nullptr);

    // The tooltip look dies before the window; detached so no dangling look is ever consulted.
    tooltipWindow.setLookAndFeel (nullptr);
}

void VirivevozAudioProcessorEditor::SizeConstrainer::resizeEnd()
{
    // Cleared first, because the callback can resize the editor again and checkBounds must then
    // use the fitting rule.
    cornerDragged = false;
    if (onResizeEnd != nullptr)
        onResizeEnd();
}

// Outside a corner drag, shrinks whichever side is too long for the proportion and leaves the top
// left corner in place. A request for 1000 x 1000 becomes 1000 x 321, and 2000 x 300 becomes 933 x
// 300.
void VirivevozAudioProcessorEditor::SizeConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                                  const juce::Rectangle<int>& previous,
                                                                  const juce::Rectangle<int>& limits,
                                                                  bool stretchingTop, bool stretchingLeft,
                                                                  bool stretchingBottom, bool stretchingRight)
{
    if (cornerDragged || bounds.isEmpty())
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft,
                                                 stretchingBottom, stretchingRight);
        return;
    }

    const double ratio = getFixedAspectRatio();
    // Limits are applied before the proportion. The lower limit is needed again afterwards: at 441
    // x 141 the proportion alone would cut the width to 438.
    int w = juce::jlimit (getMinimumWidth(), getMaximumWidth(), bounds.getWidth());
    int h = juce::jlimit (getMinimumHeight(), getMaximumHeight(), bounds.getHeight());
    // The epsilon keeps an exact fit (2646 x 850) from losing a pixel to rounding.
    if ((double) w > (double) h * ratio)
        w = juce::jmax (getMinimumWidth(), (int) std::floor ((double) h * ratio + 1.0e-9));
    else
        h = juce::jmax (getMinimumHeight(), (int) std::floor ((double) w / ratio + 1.0e-9));
    bounds.setSize (w, h);
}

void VirivevozAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::transparentBlack);
    g.drawImage (background, 0, 0, getWidth(), getHeight(),
                 0, 0, background.getWidth(), background.getHeight());
}

void VirivevozAudioProcessorEditor::resized()
{
    // The width alone sets the scale, so a size chosen by the host is remembered like one chosen
    // by dragging.
    const float r = (float) getWidth() / (float) designWidth;

    if (settingsFile != nullptr)
        settingsFile->setValue (sizeRatioKey.toString(), (double) r);

    // Rectangles are in design pixels. The four preset buttons are twice as tall as their
    // pictures, since they draw into their upper half. Some neighbours overlap, such as previous
    // and next by 27 pixels; there the child added later lies on top and gets the click.
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { driveKnob.get(), { 913, 406, 209, 209 } },
        { outpKnob.get(), { 1223, 404, 235, 220 } },
        { RatioKnob.get(), { 1549, 415, 206, 206 } },
        { DecayKnob.get(), { 1868, 419, 199, 196 } },
        { intrimKnob.get(), { 1866, 51, 75, 75 } },
        { outtrimKnob.get(), { 1979, 51, 75, 75 } },
        { hpKnob.get(), { 2173, 51, 75, 75 } },
        { lpKnob.get(), { 2281, 51, 75, 75 } },
        { drymixKnob.get(), { 2251, 411, 209, 199 } },
        { &AGButton, { 1137, 231, 99, 101 } },
        { &ultraButton, { 1543, 231, 99, 101 } },
        { &powerButton, { 240, 479, 86, 138 } },
        { &reductionDisplay, { 417, 322, 406, 295 } },
        { &leftMeter, { 53, 41, 256, 58 } },
        { &rightMeter, { 53, 81, 256, 58 } },
        { &presetBox, { 907, 28, 510, 120 } },
        { &saveButton, { 1624, 39, 100, 200 } },
        { &deleteButton, { 1716, 39, 100, 200 } },
        { &previousButton, { 1436, 44, 90, 180 } },
        { &nextButton, { 1499, 44, 90, 180 } },
    };

    // The transform scales about the editor's origin, so it moves children as well as shrinking
    // them: at 0.4 the drive knob's corner goes from (913, 406) to about (365, 162). Child bounds
    // stay at design size, and so do the coordinates their own painting uses.
    const auto scale = juce::AffineTransform::scale (r);

    for (const auto& [child, bounds] : layout)
    {
        child->setBounds (bounds);
        child->setTransform (scale);
    }
}
