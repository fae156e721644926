#pragma once

#include "editor/CompareSlots.h"
#include "editor/CustomLookAndFeelTT.h"
#include "editor/FadeinPopupSlider.h"
#include "editor/FilmStripComponent.h"
#include "editor/ImageButtons.h"
#include "editor/KnobLookAndFeels.h"
#include "editor/MeterComponent.h"
#include "editor/ParameterHistory.h"
#include "editor/PresetLookAndFeel.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

// The plug-in window: a photograph-like face on a fixed 2646 x 850 design canvas. Every child
// keeps its design rectangle and gets one uniform scale transform, so the face shrinks as a
// whole; the chosen scale is remembered in a small settings file.
class VirivevozAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      private juce::ValueTree::Listener,
                                      private juce::FocusChangeListener
{
public:
    explicit VirivevozAudioProcessorEditor (VirivevozAudioProcessor&);
    ~VirivevozAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    // The focus ring around the control that has the keyboard focus.
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // The controls in the order Tab visits them: left to right along the top band, then the panel.
    std::vector<juce::Component*> getFocusOrder();
    // Ctrl+Z undoes the last change made in the window, Ctrl+Shift+Z (or Ctrl+Y) redoes it.
    bool keyPressed (const juce::KeyPress&) override;

    ParameterHistory& getHistory() noexcept { return history; }
    PresetNameDialog* getNameDialog() noexcept { return nameDialog; }
    // Puts the compare slot in play ('A' or 'B'), as its button does.
    void selectCompareSlot (juce::juce_wchar slot);

    static constexpr int designWidth = 2646;
    static constexpr int designHeight = 850;
    static constexpr double defaultSizeRatio = 0.4;

    // A caption or scale printed on the background, in design units (what a readout must leave
    // visible).
    struct PrintedLabel
    {
        const char* text;
        juce::Rectangle<int> area;
    };
    static const std::vector<PrintedLabel>& printedLabels();

    // Where the face is drawn inside the window: the largest rectangle of the face's proportion
    // that fits, centred.
    juce::Rectangle<int> getFaceArea() const;
    // The face's scale: window pixels per design unit.
    float getFaceScale() const;
    // Whether a window of this size has the face's proportion, up to rounding its height.
    static bool hasFaceProportion (int width, int height);

    // The storage options of the settings file.
    static juce::PropertiesFile::Options settingsOptions();

    // When set, both settings files live in this folder instead of the system's locations. For
    // tests: on Linux the common file would otherwise go to /var when run as root.
    static inline juce::File settingsFolderOverride;

private:
    // The fixed proportion and size limits. A size the host chooses for the window gets the
    // largest face that fits inside it: JUCE's LV2 wrapper passes the host's window size straight
    // through, and the framework's rule (follow the dimension that moved more) would overflow
    // the window. While the resize corner is dragged the framework's rule stays; a host that
    // answers the drag with a window of another shape gets the face fitted when the drag ends.
    struct SizeConstrainer : juce::ComponentBoundsConstrainer
    {
        void resizeStart() override { cornerDragged = true; }
        void resizeEnd() override;
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                          bool stretchingBottom, bool stretchingRight) override;

        std::function<void()> onResizeEnd;
        bool cornerDragged = false;
    };

    // The resize grip, drawn only in the corner triangle that the face's corner screw leaves free.
    struct CornerLook : juce::LookAndFeel_V4
    {
        void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
        float faceScale = 1.0f;
    };

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::Image background;
    VirivevozAudioProcessor& audioProcessor;
    PresetBox presetBox;

    CustomLookAndFeelBI lookBI;
    CustomLookAndFeelREV lookREV;
    CustomLookAndFeelKn lookKn;
    CustomLookAndFeelA lookA;
    CustomLookAndFeelC lookC;
    CustomLookAndFeelD lookD;
    CustomLookAndFeelE lookE;
    CustomLookAndFeelF lookF;

    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    CustomLookAndFeelTT tooltipLook;
    PresetLookAndFeel presetLookAndFeel;

    Retrotogglebutton AGButton { "AGButton" };
    VoderErovuveSimpleButton saveButton { "Save Button" };
    VoderErovuveSimpleButton deleteButton { "Delete Button" };
    VoderErovuveSimpleButton previousButton { "Previous Preset Button" };
    VoderErovuveSimpleButton nextButton { "Next Preset Button" };
    Retrotogglebutton powerButton { "powerButton" };
    Retrotogglebutton ultraButton { "ultraButton" };

    std::unique_ptr<FadeinPopupSlider> driveKnob, outpKnob, DecayKnob, RatioKnob;
    std::unique_ptr<FadeinPopupSlider> lpKnob, hpKnob, intrimKnob, outtrimKnob, drymixKnob;

    std::unique_ptr<ButtonAttachment> powerAttachment, ultraAttachment, agAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment, outpAttachment, decayAttachment, ratioAttachment,
        lpAttachment, hpAttachment, intrimAttachment, outtrimAttachment, drymixAttachment;

    FilmStripComponent reductionDisplay;
    MeterComponent leftMeter, rightMeter;

    void globalFocusChanged (juce::Component*) override;
    void mouseDown (const juce::MouseEvent&) override;
    // The ring shows for focus moved by the keyboard, not on the control that was just clicked.
    juce::Component::SafePointer<juce::Component> lastClicked;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override;
    void showCompareSlot();
    void treeChanged();

    // The save dialog in this window, while the preset manager uses it.
    PresetNameDialog* nameDialog = nullptr;

    ParameterHistory history;
    CompareSlots compare;
    CompareButton compareA { "A" }, compareB { "B" };

    std::atomic<bool> stateReplaced { false };
    struct TreeChange : juce::AsyncUpdater
    {
        explicit TreeChange (VirivevozAudioProcessorEditor& e) : editor (e) {}
        void handleAsyncUpdate() override { editor.treeChanged(); }
        VirivevozAudioProcessorEditor& editor;
    } treeChange { *this };

    SizeConstrainer sizeConstrainer;
    CornerLook cornerLook;
    juce::ApplicationProperties settings;
    // The file chosen when the ratio is first read; sizing done before that stores nothing.
    juce::PropertiesFile* settingsFile = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirivevozAudioProcessorEditor)
};
