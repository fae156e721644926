/*
 * Implements a rotary slider that shows its value in a bubble while the mouse is over it.
 * mouseEnter attaches the bubble to the top-level component, places it and fades it in; mouseExit
 * fades it out and detaches it. Meanwhile the bubble listens to the slider and repaints on each
 * change, fetching the text only when it paints.
 */
#include "editor/FadeinPopupSlider.h"

namespace
{
constexpr int fadeMs = 200;

// Climbs until there is no parent; a component without one is returned itself.
juce::Component& topLevelOf (juce::Component& c)
{
    auto* top = &c;

    while (auto* parent = top->getParentComponent())
        top = parent;

    return *top;
}
} // namespace

// Both arguments are ignored: the style is fixed. The slider base is complete before popup is
// built and outlives it, so the popup can register and remove itself as a listener.
FadeinPopupSlider::FadeinPopupSlider (juce::Slider::SliderStyle, juce::Slider::TextEntryBoxPosition)
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), popup (*this)
{
}

FadeinPopupSlider::~FadeinPopupSlider() = default;

void FadeinPopupSlider::mouseEnter (const juce::MouseEvent&)
{
    auto& top = topLevelOf (*this);

    // The bubble lives in the top-level component so that it is not clipped by, or scaled
    // with, the knob; setPosition maps the knob's scaled rectangle into it.
    if (popup.getParentComponent() != &top)
        top.addChildComponent (popup);

    // Must follow the attachment above, since the position is worked out in the parent's
    // coordinates.
    popup.setPosition (this);

    // A fully shown bubble is only repositioned; one caught partway through a fade starts again
    // from transparent.
    if (popup.isVisible() && juce::approximatelyEqual (popup.getAlpha(), 1.0f))
        return;

    popup.setAlpha (0.0f);
    popup.setVisible (true);
    // The target bounds are the current ones, so only the alpha is animated.
    popup.animator.animateComponent (&popup, popup.getBounds(), 1.0f, fadeMs, false, 1.0, 1.0);
}

void FadeinPopupSlider::mouseExit (const juce::MouseEvent&)
{
    // A proxy snapshot does the fading, so the bubble itself can leave the hierarchy at once.
    if (popup.isShowing())
        popup.animator.animateComponent (&popup, popup.getBounds(), 0.0f, fadeMs, true, 1.0, 1.0);

    popup.setVisible (false);

    auto& top = topLevelOf (*this);

    // Detaches without deleting, as the popup is a member of the slider.
    if (top.getIndexOfChildComponent (&popup) >= 0)
        top.removeChildComponent (&popup);
}

FadeinPopupSlider::NumberPopup::NumberPopup (juce::Slider& o) : owner (o)
{
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xFF454049));
    setColour (juce::BubbleComponent::outlineColourId, juce::Colours::white);
    setAllowedPlacement (juce::BubbleComponent::left);
    owner.addListener (this);
}

FadeinPopupSlider::NumberPopup::~NumberPopup()
{
    owner.removeListener (this);
}

void FadeinPopupSlider::NumberPopup::getContentSize (int& width, int& height)
{
    // The size does not depend on the text, so a value change needs a repaint but no new
    // placement.
    width = 69;
    height = 25;
}

void FadeinPopupSlider::NumberPopup::paintContent (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xFFF5F5F5));
    g.drawFittedText (getText(), 0, 0, width, height,
                      juce::Justification::centred, 1);
}

juce::String FadeinPopupSlider::NumberPopup::getText() const
{
    // Uses the slider's own conversion, so the bubble follows whatever text formatting the slider
    // has.
    return owner.getTextFromValue (owner.getValue());
}

void FadeinPopupSlider::NumberPopup::sliderValueChanged (juce::Slider*)
{
    repaint();
}
