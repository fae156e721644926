/*
 * Asks the user for a preset file and hands the answer to a callback, with an empty file standing
 * for a cancelled dialog. One class wraps the native chooser; the other draws its own panel inside
 * the window for save requests and passes the rest to a fallback dialog. The panel has two steps,
 * naming and confirming a replacement, and the same confirm button drives both. Whichever button
 * ends the dialog, the panel is closed before the callback runs.
 */
#include "presets/PresetFileDialog.h"

#include "editor/EditorResources.h"

void NativePresetFileDialog::open (const Request& request, ResultCallback onResult)
{
    // The chooser is a member because it has to outlive this call: launchAsync returns at once and
    // the result comes later.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.filePatterns, true);
    chooser->launchAsync (request.flags, [callback = std::move (onResult)] (const juce::FileChooser& fc) {
        if (callback != nullptr)
            callback (fc.getResult());
    });
}

namespace
{
const juce::Colour panelColour (0xFF26272B);
const juce::Colour textColour (0xFFF5F5F5);
constexpr float textHeight = 34.0f;
} // namespace

PresetNameDialog::PresetNameDialog (juce::Component& w, std::unique_ptr<PresetFileDialog> f)
    : window (w), fallback (std::move (f))
{
}

PresetNameDialog::~PresetNameDialog() = default;

void PresetNameDialog::setTransform (const juce::AffineTransform& t)
{
    // Stored as well as applied, so that a panel opened later starts with the current transform.
    transform = t;
    if (panel != nullptr)
        panel->setTransform (t);
}

void PresetNameDialog::close()
{
    // Called from the panel's own button callbacks: it goes once they have returned.
    if (panel == nullptr)
        return;
    panel->setVisible (false);
    // release() empties the member at once, so open can build a new panel while the old one waits
    // to be deleted. The shared_ptr makes the lambda copyable, which callAsync's std::function
    // requires.
    juce::MessageManager::callAsync ([old = std::shared_ptr<Panel> (panel.release())] { juce::ignoreUnused (old); });
}

void PresetNameDialog::open (const Request& request, ResultCallback onResult)
{
    if ((request.flags & juce::FileBrowserComponent::saveMode) == 0)
    {
        fallback->open (request, std::move (onResult));
        return;
    }

    // A panel left from an earlier request is taken down first, and that request's callback is
    // dropped uncalled.
    close();
    panel = std::make_unique<Panel>();
    panel->setBounds (panelX, panelY, panelWidth, panelHeight);
    panel->setTransform (transform);
    window.addAndMakeVisible (*panel);

    // The suggested file supplies everything but the name: Presets/Warm.abc gives the folder
    // Presets, the extension .abc and the initial text Warm.
    const auto folder = request.initialFile.getParentDirectory();
    const auto extension = request.initialFile.getFileExtension();
    panel->showNameStep (request.initialFile.getFileNameWithoutExtension());

    // Both buttons and both keys hold copies of answer; the shared pointer lets them all refer to
    // one callback.
    auto callback = std::make_shared<ResultCallback> (std::move (onResult));
    auto answer = [this, callback] (const juce::File& file) {
        // This lambda lives in a button of the panel being closed. It may go on using its captures
        // because close only postpones the deletion.
        close();
        if (*callback != nullptr)
            (*callback) (file);
    };

    panel->cancelButton.onClick = [answer] { answer (juce::File()); };
    // Copies the handler as it is now, so the button's onClick has to be set first; the return key
    // below depends on the same order.
    panel->nameField.onEscapeKey = panel->cancelButton.onClick;

    panel->confirmButton.onClick = [this, folder, extension, answer] {
        auto& p = *panel;
        const auto name = p.nameField.getText().trim();
        // An unusable name gets no answer: the panel stays open with the text as typed.
        if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == "..")
            return;

        // With the extension .abc, both Warm and Warm.ABC are accepted: the first becomes
        // Warm.abc, the second is kept as typed.
        const auto file = folder.getChildFile (name.endsWithIgnoreCase (extension) ? name : name + extension);
        // The first press on an existing name only changes the step. The second finds
        // isAskingToReplace() true and falls through to the answer.
        if (file.exists() && ! p.isAskingToReplace())
        {
            p.showReplaceStep (file.getFileNameWithoutExtension());
            return;
        }
        answer (file);
    };
    panel->nameField.onReturnKey = panel->confirmButton.onClick;
    // Consent to replace holds only for the name it was asked about. Editing the text returns to
    // the first step, so another existing name is asked about in turn.
    panel->nameField.onTextChange = [this] {
        if (panel != nullptr && panel->isAskingToReplace())
            panel->showNameStep (panel->nameField.getText());
    };
    panel->nameField.grabKeyboardFocus();
}

PresetNameDialog::Panel::Panel() : typeface (EditorResources::getTypeface())
{
    const auto font = EditorResources::makeFont (typeface, textHeight);
    title.setFont (font);
    title.setColour (juce::Label::textColourId, textColour);
    title.setJustificationType (juce::Justification::centredLeft);
    nameField.setFont (font);
    nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF454049));
    nameField.setColour (juce::TextEditor::textColourId, textColour);
    nameField.setColour (juce::TextEditor::outlineColourId, juce::Colours::white.withAlpha (0.3f));
    nameField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::white.withAlpha (0.8f));
    nameField.setIndents (12, 6);
    for (auto* b : { &confirmButton, &cancelButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF3A3B40));
        b->setColour (juce::TextButton::textColourOffId, textColour);
        addAndMakeVisible (*b);
    }
    cancelButton.setButtonText ("Cancel");
    addAndMakeVisible (title);
    addAndMakeVisible (nameField);
}

void PresetNameDialog::Panel::paint (juce::Graphics& g)
{
    // The inset leaves room for the outline: a stroke 2 wide reaches 1 beyond the rectangle it
    // follows.
    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (panelColour.withAlpha (0.97f));
    g.fillRoundedRectangle (area, 16.0f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawRoundedRectangle (area, 16.0f, 2.0f);
}

void PresetNameDialog::Panel::resized()
{
    // Rows are cut from the top down. With the margins they need a height of 22 + 50 + 10 + 64 +
    // 20 + 60 + 22 = 248.
    auto area = getLocalBounds().reduced (28, 22);
    title.setBounds (area.removeFromTop (50));
    area.removeFromTop (10);
    nameField.setBounds (area.removeFromTop (64));
    area.removeFromTop (20);
    auto buttons = area.removeFromTop (60);
    // Cut from the right, so Cancel ends up outermost with the confirm button to its left.
    cancelButton.setBounds (buttons.removeFromRight (170));
    buttons.removeFromRight (20);
    confirmButton.setBounds (buttons.removeFromRight (170));
}

void PresetNameDialog::Panel::showNameStep (const juce::String& name)
{
    askingToReplace = false;
    title.setText ("Save preset as", juce::dontSendNotification);
    confirmButton.setButtonText ("Save");
    // When the user's own typing leads here the text already matches, so the caret and selection
    // are left alone. Only a new name is filled in and selected, without a change message.
    if (nameField.getText() != name)
    {
        nameField.setText (name, false);
        nameField.selectAll();
    }
}

void PresetNameDialog::Panel::showReplaceStep (const juce::String& name)
{
    askingToReplace = true;
    title.setText ("Replace \"" + name + "\"?", juce::dontSendNotification);
    confirmButton.setButtonText ("Replace");
}
