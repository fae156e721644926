#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A rotary knob without printed value: hovering it fades in a speech bubble to its left that
// shows the value with its unit and follows the knob while it turns.
class FadeinPopupSlider : public juce::Slider
{
public:
    // Both arguments are ignored: these knobs are always rotary, without a text box.
    explicit FadeinPopupSlider (juce::Slider::SliderStyle = juce::Slider::RotaryVerticalDrag,
                                juce::Slider::TextEntryBoxPosition = juce::Slider::NoTextBox);
    ~FadeinPopupSlider() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    class NumberPopup : public juce::BubbleComponent,
                        public juce::Slider::Listener
    {
    public:
        explicit NumberPopup (juce::Slider& owner);
        ~NumberPopup() override;

        void getContentSize (int& width, int& height) override;
        void paintContent (juce::Graphics&, int width, int height) override;
        void sliderValueChanged (juce::Slider*) override;

        // The knob's value as the bubble shows it, with the unit suffix.
        juce::String getText() const;

        juce::ComponentAnimator animator;

    private:
        juce::Slider& owner;

        JUCE_DECLARE_NON_COPYABLE (NumberPopup)
    };

    NumberPopup& getPopup() noexcept { return popup; }

private:
    NumberPopup popup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};
