#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A rotary knob whose value shows in a small readout while the mouse is over it or drags it.
// The readout sits beside the knob on the face, in the face's own units and under the knob's
// transform, so it scales with the face and stays where the face has room for it.
class FadeinPopupSlider : public juce::Slider
{
public:
    // Both arguments are ignored: these knobs are always rotary, without a text box.
    explicit FadeinPopupSlider (juce::Slider::SliderStyle = juce::Slider::RotaryVerticalDrag,
                                juce::Slider::TextEntryBoxPosition = juce::Slider::NoTextBox);
    ~FadeinPopupSlider() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // With the keyboard focus: the arrows step the knob (up and right more), by one step of a
    // stepped knob or a hundredth of the range, a thousandth with Shift; each press is one
    // gesture. The readout shows while the knob has the focus from the keyboard.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (juce::Component::FocusChangeType) override;
    void focusLost (juce::Component::FocusChangeType) override;
    void mouseUp (const juce::MouseEvent&) override;

    // Dragging with Shift held moves the knob this much slower.
    static constexpr double fineDragFactor = 0.1;

    // A right-click (or Ctrl-click) opens a field over the readout in which a value can be typed;
    // Return sets it, Escape or a click elsewhere leaves the knob as it was.
    void showValueEditor();
    juce::TextEditor* getValueEditor() noexcept { return valueEditor.get(); }

    // The value a typed text stands for; unset, the slider's own parsing. Returns false for a
    // text that is no value of this knob.
    std::function<bool (const juce::String&, double&)> valueFromReadout;

    // Where the readout goes, in the coordinates of the knob's parent (before its transform).
    // Empty: just below the knob, as wide as it.
    void setReadoutArea (juce::Rectangle<int> area) { readoutArea = area; }
    juce::Rectangle<int> getReadoutArea() const;

    // The readout's text for a value; unset, the slider's own value text.
    std::function<juce::String (double)> readoutText;

    class NumberPopup : public juce::BubbleComponent,
                        public juce::Slider::Listener
    {
    public:
        explicit NumberPopup (FadeinPopupSlider& owner);
        ~NumberPopup() override;

        void getContentSize (int& width, int& height) override;
        void paint (juce::Graphics&) override;
        void paintContent (juce::Graphics&, int width, int height) override;
        void sliderValueChanged (juce::Slider*) override;

        // The knob's value as the readout shows it.
        juce::String getText() const;

        juce::ComponentAnimator animator;

    private:
        FadeinPopupSlider& owner;
        juce::Typeface::Ptr typeface;

        JUCE_DECLARE_NON_COPYABLE (NumberPopup)
    };

    NumberPopup& getPopup() noexcept { return popup; }

private:
    void showPopup();
    void hidePopup();

    void commitValueEditor();
    void closeValueEditor();

    juce::Rectangle<int> readoutArea;
    NumberPopup popup;
    std::unique_ptr<juce::TextEditor> valueEditor;

    // The drag's own position, unsnapped, so slow and stepped moves add up.
    bool draggingByHand = false;
    double dragValue = 0.0;
    float lastDragY = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};
