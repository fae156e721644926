#include "editor/PluginEditor.h"

#include "editor/EditorResources.h"
#include "editor/KnobReadout.h"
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

VirivevozAudioProcessorEditor::VirivevozAudioProcessorEditor (VirivevozAudioProcessor& p)
    : juce::AudioProcessorEditor (&p),
      background (EditorResources::getImage (Artwork::background)),
      audioProcessor (p),
      presetBox (p.getPresetManager()),
      reductionDisplay (p.reductionMeter, 1.0f),
      leftMeter (p.levelLeft),
      rightMeter (p.levelRight),
      history (p),
      compare (p.getParameterTree(), p.getPresetManager().getStateLock())
{
    tooltipWindow.setMillisecondsBeforeTipAppears (100);
    tooltipWindow.setLookAndFeel (&tooltipLook);

    // Every knob shows its value beside it while hovered or turned, in the unit the face prints.
    auto addKnob = [this] (std::unique_ptr<FadeinPopupSlider>& knob, const char* name, juce::LookAndFeel& look,
                           const char* parameterId, const char* suffix) {
        knob = std::make_unique<FadeinPopupSlider>();
        knob->setName (name);
        addAndMakeVisible (*knob);
        knob->setLookAndFeel (&look);
        knob->setTextValueSuffix (suffix);
        knob->readoutText = [id = juce::String (parameterId)] (double value) { return KnobReadout::text (id, value); };
        knob->valueFromReadout = [id = juce::String (parameterId)] (const juce::String& text, double& value) {
            return KnobReadout::valueFromText (id, text, value);
        };
    };
    addKnob (driveKnob, "driveKnob", lookA, "driveKnob", "");
    addKnob (outpKnob, "outpKnob", lookC, "outPKnob", "");
    addKnob (RatioKnob, "RatioKnob", lookE, "RatioKnob", "");
    addKnob (DecayKnob, "DecayKnob", lookD, "DecayKnob", "");
    addKnob (intrimKnob, "", lookBI, "intrimKnob", " dB");
    addKnob (outtrimKnob, "", lookBI, "outtrimKnob", " dB");
    addKnob (drymixKnob, "", lookF, "drymixKnob", " %");
    addKnob (lpKnob, "", lookREV, "lpKnob", " Hz");
    addKnob (hpKnob, "", lookKn, "hpKnob", " Hz");

    reductionDisplay.setStrip (Artwork::needleMeter);
    reductionDisplay.nearestFrame = true;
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
        button->onClick = handler;
        addAndMakeVisible (*button);
    }

    // The auto-gain and Ultra switches change the sound at once, so they run the same fade the
    // render chain uses when it swaps networks.
    AGButton.image = EditorResources::getImage (Artwork::autoGainCap);
    AGButton.onClick = [this] { audioProcessor.switchCountdown.store (FadeCountdown::start); };
    addAndMakeVisible (AGButton);

    ultraButton.image = EditorResources::getImage (Artwork::ultraCap);
    ultraButton.onClick = [this] { audioProcessor.switchCountdown.store (FadeCountdown::start); };
    addAndMakeVisible (ultraButton);

    powerButton.image = EditorResources::getImage (Artwork::powerLever);
    powerButton.onClick = [] {};
    addAndMakeVisible (powerButton);

    for (auto [button, slot] : { std::pair { &compareA, (juce::juce_wchar) 'A' }, std::pair { &compareB, (juce::juce_wchar) 'B' } })
    {
        button->onClick = [this, slot = slot] { selectCompareSlot (slot); };
        addAndMakeVisible (*button);
    }
    showCompareSlot();
    {
        const juce::ScopedLock locked (p.getPresetManager().getStateLock());
        p.getParameterTree().state.addListener (this);
    }

    // Tab visits the controls in reading order; the window itself takes the keys they leave.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    int order = 1;
    for (auto* c : getFocusOrder())
    {
        c->setWantsKeyboardFocus (true);
        c->setExplicitFocusOrder (order++);
    }
    juce::Desktop::getInstance().addFocusChangeListener (this);
    addMouseListener (this, true);

    // Save asks for a name inside this window rather than in a file browser.
    auto& presets = p.getPresetManager();
    if (dynamic_cast<NativePresetFileDialog*> (&presets.getFileDialog()) != nullptr)
    {
        auto dialog = std::make_unique<PresetNameDialog> (*this, std::make_unique<NativePresetFileDialog>());
        nameDialog = dialog.get();
        presets.setFileDialog (std::move (dialog));
    }

    auto& tree = p.getParameterTree();
    agAttachment = std::make_unique<ButtonAttachment> (tree, "AGButton", AGButton);
    powerAttachment = std::make_unique<ButtonAttachment> (tree, "powerButton", powerButton);
    ultraAttachment = std::make_unique<ButtonAttachment> (tree, "ultraButton", ultraButton);
    driveAttachment = std::make_unique<SliderAttachment> (tree, "driveKnob", *driveKnob);
    decayAttachment = std::make_unique<SliderAttachment> (tree, "DecayKnob", *DecayKnob);
    outpAttachment = std::make_unique<SliderAttachment> (tree, "outPKnob", *outpKnob);
    ratioAttachment = std::make_unique<SliderAttachment> (tree, "RatioKnob", *RatioKnob);
    intrimAttachment = std::make_unique<SliderAttachment> (tree, "intrimKnob", *intrimKnob);
    outtrimAttachment = std::make_unique<SliderAttachment> (tree, "outtrimKnob", *outtrimKnob);
    drymixAttachment = std::make_unique<SliderAttachment> (tree, "drymixKnob", *drymixKnob);
    lpAttachment = std::make_unique<SliderAttachment> (tree, "lpKnob", *lpKnob);
    hpAttachment = std::make_unique<SliderAttachment> (tree, "hpKnob", *hpKnob);

    settings.setStorageParameters (settingsOptions());
    sizeConstrainer.setFixedAspectRatio ((double) designWidth / (double) designHeight);
    sizeConstrainer.setSizeLimits (441, 141, designWidth, designHeight);
    setConstrainer (&sizeConstrainer);
    // A host window the face no longer fits in after a corner drag: fitted to it.
    sizeConstrainer.onResizeEnd = [this] {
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
    const double r = usableSizeRatio (settingsFile != nullptr ? settingsFile->getDoubleValue (sizeRatioKey, defaultSizeRatio)
                                                              : defaultSizeRatio);
    setResizable (true, true);
    if (resizableCorner != nullptr)
        resizableCorner->setLookAndFeel (&cornerLook);
    // Rounded, not truncated: a stored ratio is a single-precision quotient of the width, and
    // truncating it lost a pixel at every opening.
    setSize (juce::roundToInt (designWidth * r), juce::roundToInt (designHeight * r));
}

VirivevozAudioProcessorEditor::~VirivevozAudioProcessorEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    auto& presets = audioProcessor.getPresetManager();
    if (nameDialog != nullptr && &presets.getFileDialog() == nameDialog)
        presets.setFileDialog (std::make_unique<NativePresetFileDialog>());

    {
        const juce::ScopedLock locked (presets.getStateLock());
        audioProcessor.getParameterTree().state.removeListener (this);
    }
    presetBox.setLookAndFeel (nullptr);

    for (auto* knob : { driveKnob.get(), outpKnob.get(), RatioKnob.get(), DecayKnob.get() })
        knob->setLookAndFeel (nullptr);

    for (auto* knob : { intrimKnob.get(), outtrimKnob.get(), drymixKnob.get(), lpKnob.get(), hpKnob.get() })
        knob->setLookAndFeel (nullptr);

    if (resizableCorner != nullptr)
        resizableCorner->setLookAndFeel (nullptr);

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
    const auto requested = bounds;
    int w = juce::jlimit (getMinimumWidth(), getMaximumWidth(), bounds.getWidth());
    int h = juce::jlimit (getMinimumHeight(), getMaximumHeight(), bounds.getHeight());
    // A size that has the proportion up to the rounding of whole pixels is kept as it is:
    // refitting it would lose a pixel (1058 x 340 became 1058 x 339, then 1055 x 339) at every
    // round trip through a host. The epsilon keeps an exact fit (2646 x 850) whole.
    if (! hasFaceProportion (w, h))
    {
        if ((double) w > (double) h * ratio)
            w = juce::jmax (getMinimumWidth(), (int) std::floor ((double) h * ratio + 1.0e-9));
        else
            h = juce::jmax (getMinimumHeight(), (int) std::floor ((double) w / ratio + 1.0e-9));
    }
    // Centred in what the host offered, rather than pinned to its top left over its black.
    bounds = juce::Rectangle<int> (w, h).withCentre (requested.getCentre());
    if (w > requested.getWidth() || h > requested.getHeight())
        bounds.setPosition (requested.getPosition());
}

void VirivevozAudioProcessorEditor::CornerLook::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    // The screw's centre is 26 and 28 design units from the face's corner and its head 11 wide:
    // a grip line x + y = a from the window's corner clears it while a < (54 - 11 sqrt 2) r.
    const float clear = (54.0f - 11.0f * juce::MathConstants<float>::sqrt2 - 3.0f) * faceScale;
    const float reach = juce::jmin ((float) juce::jmin (w, h), clear);
    if (reach < 3.0f)
        return;

    const auto right = (float) w;
    const auto bottom = (float) h;
    const float thickness = juce::jmax (1.0f, reach * 0.09f);
    for (float a : { reach * 0.45f, reach * 0.9f })
    {
        g.setColour (juce::Colours::white.withAlpha (0.45f));
        g.drawLine (right - a + thickness, bottom, right, bottom - a + thickness, thickness);
    }
}

bool VirivevozAudioProcessorEditor::hasFaceProportion (int w, int h)
{
    return std::abs ((double) w * designHeight / designWidth - (double) h) < 1.0;
}

float VirivevozAudioProcessorEditor::getFaceScale() const
{
    // A window of the face's proportion up to the rounding of its height is scaled by its width,
    // as the size ratio is stored; only a window of another shape fits the face by its height.
    const float byWidth = (float) getWidth() / (float) designWidth;
    if (hasFaceProportion (getWidth(), getHeight()))
        return byWidth;
    return juce::jmin (byWidth, (float) getHeight() / (float) designHeight);
}

juce::Rectangle<int> VirivevozAudioProcessorEditor::getFaceArea() const
{
    const float r = getFaceScale();
    const int w = juce::jmin (getWidth(), juce::roundToInt ((float) designWidth * r));
    const int h = juce::jmin (getHeight(), juce::roundToInt ((float) designHeight * r));
    return { (getWidth() - w) / 2, (getHeight() - h) / 2, w, h };
}

void VirivevozAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Around a face that does not fill the window: the panel's own dark.
    g.fillAll (juce::Colour (0xFF141517));
    const auto face = getFaceArea();
    g.drawImage (background, face.getX(), face.getY(), face.getWidth(), face.getHeight(),
                 0, 0, background.getWidth(), background.getHeight());
}

void VirivevozAudioProcessorEditor::resized()
{
    const auto face = getFaceArea();
    const float r = getFaceScale();

    if (settingsFile != nullptr)
        settingsFile->setValue (sizeRatioKey.toString(), (double) r);

    cornerLook.faceScale = r;

    struct Place
    {
        juce::Component* child;
        juce::Rectangle<int> bounds;
        juce::Rectangle<int> readout;
    };
    // The readouts of the small knobs sit under them in the top band; those of the large ones
    // under their captions. None covers another control or a printed label.
    const Place layout[] = {
        { driveKnob.get(), { 913, 406, 209, 209 }, { 927, 726, 181, 50 } },
        { outpKnob.get(), { 1223, 404, 235, 220 }, { 1250, 726, 181, 50 } },
        { RatioKnob.get(), { 1549, 415, 206, 206 }, { 1562, 726, 181, 50 } },
        { DecayKnob.get(), { 1868, 419, 199, 196 }, { 1877, 726, 181, 50 } },
        { intrimKnob.get(), { 1866, 51, 75, 75 }, { 1851, 132, 105, 38 } },
        { outtrimKnob.get(), { 1979, 51, 75, 75 }, { 1964, 132, 105, 38 } },
        { hpKnob.get(), { 2173, 51, 75, 75 }, { 2158, 132, 105, 38 } },
        { lpKnob.get(), { 2281, 51, 75, 75 }, { 2266, 132, 105, 38 } },
        { drymixKnob.get(), { 2251, 411, 209, 199 }, { 2265, 726, 181, 50 } },
        { &AGButton, { 1137, 231, 99, 101 }, {} },
        { &ultraButton, { 1543, 231, 99, 101 }, {} },
        { &powerButton, { 240, 479, 86, 138 }, {} },
        { &reductionDisplay, { 417, 322, 406, 295 }, {} },
        { &leftMeter, { 53, 41, 256, 58 }, {} },
        { &rightMeter, { 53, 81, 256, 58 }, {} },
        { &presetBox, { 907, 28, 510, 120 }, {} },
        { &saveButton, { 1624, 39, 100, 200 }, {} },
        { &deleteButton, { 1716, 39, 100, 200 }, {} },
        { &previousButton, { 1436, 44, 90, 180 }, {} },
        { &nextButton, { 1499, 44, 90, 180 }, {} },
        { &compareA, { 2418, 58, 76, 60 }, {} },
        { &compareB, { 2508, 58, 76, 60 }, {} },
    };

    const auto transform = juce::AffineTransform::scale (r).translated ((float) face.getX(), (float) face.getY());

    if (nameDialog != nullptr)
        nameDialog->setTransform (transform);

    for (const auto& place : layout)
    {
        place.child->setBounds (place.bounds);
        place.child->setTransform (transform);
        if (auto* knob = dynamic_cast<FadeinPopupSlider*> (place.child))
            knob->setReadoutArea (place.readout);
    }
}

std::vector<juce::Component*> VirivevozAudioProcessorEditor::getFocusOrder()
{
    return { &powerButton, &presetBox, &previousButton, &nextButton, &saveButton, &deleteButton,
             intrimKnob.get(), outtrimKnob.get(), hpKnob.get(), lpKnob.get(), &compareA, &compareB,
             &AGButton, &ultraButton, driveKnob.get(), outpKnob.get(), RatioKnob.get(), DecayKnob.get(),
             drymixKnob.get() };
}

void VirivevozAudioProcessorEditor::globalFocusChanged (juce::Component*)
{
    repaint();
}

void VirivevozAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // Heard for every child too (the editor listens to them all).
    lastClicked = e.eventComponent;
    repaint();
}

void VirivevozAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || focused == lastClicked.getComponent() || focused->getParentComponent() != this || focused->getExplicitFocusOrder() <= 0)
        return;

    const float r = getFaceScale();
    const auto ring = focused->getBoundsInParent().toFloat().expanded (6.0f * r);
    g.setColour (juce::Colour (0xFF7FE3FF).withAlpha (0.85f));
    g.drawRoundedRectangle (ring, 12.0f * r, juce::jmax (1.5f, 4.0f * r));
}

bool VirivevozAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Every key reaches here unless a control used it: Tab and the others show the ring again.
    lastClicked = nullptr;
    // From the window itself, Tab enters its controls (the framework only moves among them).
    if (key.isKeyCode (juce::KeyPress::tabKey) && hasKeyboardFocus (false))
    {
        const auto order = getFocusOrder();
        (mods.isShiftDown() ? order.back() : order.front())->grabKeyboardFocus();
        return true;
    }

    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    if (letter == 'Z')
    {
        if (mods.isShiftDown())
            history.redo();
        else
            history.undo();
        return true;
    }
    if (letter == 'Y' && ! mods.isShiftDown())
    {
        history.redo();
        return true;
    }
    return false;
}

void VirivevozAudioProcessorEditor::selectCompareSlot (juce::juce_wchar slot)
{
    {
        // A switch is no step of its own, and the steps before it belong to the other setting.
        const auto paused = history.pause();
        compare.select (slot);
    }
    history.clear();
    showCompareSlot();
}

void VirivevozAudioProcessorEditor::showCompareSlot()
{
    compareA.setToggleState (compare.current() == 'A', juce::dontSendNotification);
    compareB.setToggleState (compare.current() == 'B', juce::dontSendNotification);
}

// The tree changes on whatever thread the host saves or restores on, under the state lock: the
// window is told on the message thread.
void VirivevozAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == CompareSlots::slotId)
        treeChange.triggerAsyncUpdate();
}

void VirivevozAudioProcessorEditor::valueTreeRedirected (juce::ValueTree&)
{
    // A project or preset restored: its own slot, and no undo into the state it replaced.
    if (const auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        history.clear();
    else
        stateReplaced = true;
    treeChange.triggerAsyncUpdate();
}

void VirivevozAudioProcessorEditor::treeChanged()
{
    if (stateReplaced.exchange (false))
        history.clear();
    showCompareSlot();
}

const std::vector<VirivevozAudioProcessorEditor::PrintedLabel>& VirivevozAudioProcessorEditor::printedLabels()
{
    // Measured on the background the artwork tool draws (tools/artwork/background.py).
    static const std::vector<PrintedLabel> labels {
        { "COMPRESS scale", { 895, 383, 245, 240 } },
        { "COMPRESS", { 930, 698, 174, 19 } },
        { "MAKEUP GAIN -10", { 1255, 623, 33, 16 } },
        { "MAKEUP GAIN 0", { 1329, 376, 12, 16 } },
        { "MAKEUP GAIN 10", { 1407, 615, 21, 16 } },
        { "MAKEUP GAIN", { 1233, 698, 215, 19 } },
        { "ATTACK scale", { 1629, 394, 180, 247 } },
        { "ATTACK", { 1590, 698, 124, 19 } },
        { "RELEASE scale", { 1943, 396, 195, 240 } },
        { "RELEASE", { 1900, 698, 135, 19 } },
        { "DRY", { 2275, 608, 40, 16 } },
        { "WET", { 2395, 609, 45, 16 } },
        { "MIX", { 2329, 698, 54, 19 } },
        { "PRESETS", { 753, 82, 135, 17 } },
        { "I", { 1902, 24, 4, 17 } },
        { "O", { 2008, 24, 17, 17 } },
        { "H", { 2203, 24, 15, 17 } },
        { "L", { 2314, 24, 12, 17 } },
        { "POWER", { 240, 445, 86, 16 } },
        { "ON", { 356, 499, 29, 14 } },
        { "OFF", { 356, 585, 38, 14 } },
        { "AG", { 1086, 274, 35, 17 } },
        { "ultra", { 1472, 274, 54, 17 } },
    };
    return labels;
}
