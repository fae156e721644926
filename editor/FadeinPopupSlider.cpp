/*
 * A rotary knob with a readout that fades in on hover, drag, key or tab focus, and a text field
 * for typing a value on right-click. Readout and field are placed as siblings of the knob, in the
 * same rectangle and under the same transform, so both need a parent component. Drags, keys and
 * typed values all end in setValue with synchronous notification, within a drag gesture, and the
 * readout listens to the slider to repaint. The right-click path skips the base class's mouseDown,
 * so mouseUp and mouseDrag use draggingByHand to tell which path was taken.
 */
#include "editor/FadeinPopupSlider.h"

#include "editor/EditorResources.h"

namespace
{
constexpr int fadeMs = 200;
} // namespace

// Both arguments are ignored: the style is fixed, as the drag and readout code here replaces the
// slider's own text box.
FadeinPopupSlider::FadeinPopupSlider (juce::Slider::SliderStyle, juce::Slider::TextEntryBoxPosition)
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), popup (*this)
{
}

FadeinPopupSlider::~FadeinPopupSlider() = default;

juce::Rectangle<int> FadeinPopupSlider::getReadoutArea() const
{
    if (! readoutArea.isEmpty())
        return readoutArea;

    // In the parent's coordinates. A 60 x 60 knob at (100, 40) gets a readout at (100, 106), 60
    // wide and 30 high; very small knobs still get a height of 12.
    const auto knob = getBounds();
    return { knob.getX(), knob.getBottom() + knob.getHeight() / 10, knob.getWidth(), juce::jmax (12, knob.getHeight() / 2) };
}

void FadeinPopupSlider::mouseEnter (const juce::MouseEvent&)
{
    showPopup();
}

void FadeinPopupSlider::mouseExit (const juce::MouseEvent&)
{
    // A drag that leaves the knob keeps its readout until the button comes up.
    if (! isMouseButtonDown())
        hidePopup();
}

void FadeinPopupSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        showValueEditor();
        return;
    }

    // The base class goes first: it opens the gesture and may reset the value, which dragValue
    // must then pick up below.
    juce::Slider::mouseDown (e);
    showPopup();
    // A double-click or Alt-click has just returned the knob to its default: no drag follows.
    draggingByHand = isEnabled() && ! e.mods.isAltDown() && e.getNumberOfClicks() < 2;
    // Kept apart from the slider's value, which snaps to the interval. With a range of 5, an
    // interval of 1 and a sensitivity of 250, a pixel is worth 0.02; starting each move from the
    // snapped value would lose it, while here the pixels add up to a step.
    dragValue = getValue();
    lastDragY = e.position.y;
}

void FadeinPopupSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingByHand)
        return;

    // Up is more, as the framework's vertical drag: the whole range over its drag sensitivity in
    // the knob's own units, a tenth of that with Shift.
    const auto dy = (double) (lastDragY - e.position.y);
    // Movement is measured from the last event, not from the press, so pressing or releasing Shift
    // halfway changes the speed without a jump.
    lastDragY = e.position.y;
    const auto range = getMaximum() - getMinimum();
    const auto speed = e.mods.isShiftDown() ? fineDragFactor : 1.0;
    // Limiting the running value too means that a drag past the end leaves no excess to undo: the
    // knob answers as soon as the mouse turns back.
    dragValue = juce::jlimit (getMinimum(), getMaximum(), dragValue + dy * range / (double) getMouseDragSensitivity() * speed);
    setValue (dragValue, juce::sendNotificationSync);
}

bool FadeinPopupSlider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Unhandled combinations return false so that shortcuts can travel on to the parent or host.
    if (mods.isCommandDown() || mods.isAltDown())
        return false;

    int direction = 0;
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
        direction = 1;
    else if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
        direction = -1;
    if (direction == 0)
        return false;

    const auto range = getMaximum() - getMinimum();
    // A range of 5 with interval 1 is over the limit of 0.25, so the step is 1. A range of 10 with
    // interval 0.01 moves by 0.1, or 0.01 with Shift. The step is at least the interval, as a
    // smaller one could snap back to the same value.
    const auto interval = getInterval();
    // A knob of a few steps (ATTACK, RELEASE) moves a whole step whatever the modifiers.
    const auto step = interval >= range / 20.0 ? interval
                                               : juce::jmax (interval, range * (mods.isShiftDown() ? 0.001 : 0.01));
    const ScopedDragNotification gesture (*this);
    setValue (juce::jlimit (getMinimum(), getMaximum(), getValue() + direction * step), juce::sendNotificationSync);
    showPopup();
    return true;
}

void FadeinPopupSlider::focusGained (juce::Component::FocusChangeType cause)
{
    // Focus gained by a click needs nothing here, as mouseDown shows the readout itself.
    if (cause == juce::Component::focusChangedByTabKey)
        showPopup();
}

void FadeinPopupSlider::focusLost (juce::Component::FocusChangeType)
{
    if (! isMouseOverOrDragging (true))
        hidePopup();
}

void FadeinPopupSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Two right-clicks open the field twice; only a left double-click returns to the default.
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseDoubleClick (e);
}

void FadeinPopupSlider::mouseUp (const juce::MouseEvent& e)
{
    // A right-click began no gesture in the base class, so there is none to end. With a left drag
    // still under way the release must go through.
    if (e.mods.isPopupMenu() && ! draggingByHand)
        return;

    draggingByHand = false;
    juce::Slider::mouseUp (e);
    // Catches up on the hide that mouseExit put off while the button was down.
    if (! isMouseOver (true))
        hidePopup();
}

void FadeinPopupSlider::showValueEditor()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // The field takes the readout's rectangle, so the readout goes first. Its getText() still
    // works below, as it reads the slider and not the popup's own state.
    hidePopup();
    valueEditor = std::make_unique<juce::TextEditor>();
    auto& field = *valueEditor;
    field.setBounds (getReadoutArea());
    field.setTransform (getTransform());
    field.setFont (EditorResources::makeFont (EditorResources::getTypeface(), (float) getReadoutArea().getHeight() * 0.6f));
    field.setJustification (juce::Justification::centred);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF454049));
    field.setColour (juce::TextEditor::textColourId, juce::Colour (0xFFF5F5F5));
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::white.withAlpha (0.6f));
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::white);
    field.setText (popup.getText(), false);
    field.selectAll();
    // Only Return applies the text; Escape or a click elsewhere that takes the focus drops it.
    field.onReturnKey = [this] { commitValueEditor(); };
    field.onEscapeKey = [this] { closeValueEditor(); };
    field.onFocusLost = [this] { closeValueEditor(); };
    parent->addAndMakeVisible (field);
    // The field must be in the parent and visible before it can take the focus.
    field.grabKeyboardFocus();
}

void FadeinPopupSlider::commitValueEditor()
{
    if (valueEditor == nullptr)
        return;

    const auto text = valueEditor->getText();
    double value = 0.0;
    // Text without digits would parse as 0 and move the knob, so the fallback wants at least one
    // digit: "abc" changes nothing. valueFromReadout, where set, judges for itself.
    const bool understood = valueFromReadout != nullptr ? valueFromReadout (text, value)
                                                        : (value = getValueFromText (text), text.containsAnyOf ("0123456789"));
    if (understood)
    {
        // One gesture for the host and for undo, as a drag.
        const ScopedDragNotification gesture (*this);
        // A typed 50 on a range of 0 to 10 becomes 10.
        setValue (juce::jlimit (getMinimum(), getMaximum(), value), juce::sendNotificationSync);
    }
    closeValueEditor();
}

void FadeinPopupSlider::closeValueEditor()
{
    // Called from the field's own callbacks: it goes once they have returned.
    if (valueEditor == nullptr)
        return;
    // Hiding a focused field can fire onFocusLost and enter this method again; a second queued
    // call then finds the pointer already null.
    valueEditor->setVisible (false);
    // The knob may be gone when the call arrives, hence the SafePointer. A field opened again in
    // the meantime is visible, and the visibility test keeps it from being deleted.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<FadeinPopupSlider> (this)] {
        if (safeThis != nullptr && safeThis->valueEditor != nullptr && ! safeThis->valueEditor->isVisible())
            safeThis->valueEditor.reset();
    });
}

void FadeinPopupSlider::showPopup()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    // A sibling under the same transform as the knob: it scales with the face.
    if (popup.getParentComponent() != parent)
        parent->addChildComponent (popup);

    // Set afresh on each call, so the readout follows a knob that has been moved or resized.
    popup.setBounds (getReadoutArea());
    popup.setTransform (getTransform());
    popup.toFront (false);

    // Repeated keys and presses land here often; a readout already at full strength must not start
    // its fade again.
    if (popup.isVisible() && juce::approximatelyEqual (popup.getAlpha(), 1.0f))
        return;

    popup.setAlpha (0.0f);
    popup.setVisible (true);
    popup.animator.animateComponent (&popup, popup.getBounds(), 1.0f, fadeMs, false, 1.0, 1.0);
}

void FadeinPopupSlider::hidePopup()
{
    // A proxy snapshot does the fading, so the readout itself can leave the hierarchy at once.
    if (popup.isShowing())
        popup.animator.animateComponent (&popup, popup.getBounds(), 0.0f, fadeMs, true, 1.0, 1.0);

    // This has to follow the animation call, which takes its snapshot from the popup while it is
    // still showing.
    popup.setVisible (false);

    if (auto* parent = popup.getParentComponent())
        parent->removeChildComponent (&popup);
}

FadeinPopupSlider::NumberPopup::NumberPopup (FadeinPopupSlider& o) : owner (o), typeface (EditorResources::getTypeface())
{
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xFF454049));
    setColour (juce::BubbleComponent::outlineColourId, juce::Colours::white);
    // Mouse events pass through the plate to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
    // The destructor removes this again; the popup is a member, so it is destroyed before the
    // slider base it listens to.
    owner.addListener (this);
}

FadeinPopupSlider::NumberPopup::~NumberPopup()
{
    owner.removeListener (this);
}

void FadeinPopupSlider::NumberPopup::getContentSize (int& width, int& height)
{
    // Reports the present size, because showPopup sets the bounds directly instead of letting the
    // bubble place itself.
    width = getWidth();
    height = getHeight();
}

void FadeinPopupSlider::NumberPopup::paint (juce::Graphics& g)
{
    // A plain rounded plate: the readout's rectangle is given, there is no arrow to place.
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    const auto corner = area.getHeight() * 0.25f;
    g.setColour (findColour (juce::BubbleComponent::backgroundColourId).withAlpha (0.92f));
    g.fillRoundedRectangle (area, corner);
    g.setColour (findColour (juce::BubbleComponent::outlineColourId).withAlpha (0.6f));
    g.drawRoundedRectangle (area, corner, juce::jmax (1.0f, area.getHeight() / 24.0f));
    paintContent (g, getWidth(), getHeight());
}

void FadeinPopupSlider::NumberPopup::paintContent (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xFFF5F5F5));
    g.setFont (EditorResources::makeFont (typeface, (float) height * 0.72f));
    g.drawFittedText (getText(), 0, 0, width, height, juce::Justification::centred, 1);
}

juce::String FadeinPopupSlider::NumberPopup::getText() const
{
    // Also supplies the typed field's starting text, so field and readout agree.
    const auto value = owner.getValue();
    return owner.readoutText != nullptr ? owner.readoutText (value) : owner.getTextFromValue (value);
}

void FadeinPopupSlider::NumberPopup::sliderValueChanged (juce::Slider*)
{
    // A repaint is enough, as the text is worked out anew on each paint.
    repaint();
}
