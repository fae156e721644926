/*
 * Drives the editor's preset strip as a user and a host would, and checks that opening an editor
 * leaves the processor's values alone. The fixture holds one processor and at most one editor, and
 * its helpers act on those two members, so a test closes the editor before it replaces the
 * processor. Clicks and selections are queued, which is why the helpers deliver posted messages
 * before they return. Preset files are written by separate processors, so writing one does not
 * touch the processor under test.
 */
#include "editor/PluginEditor.h"
#include "presets/PresetBox.h"
#include "tests/PresetTestSupport.h"

using namespace presettest;

namespace
{
void runMessageLoop (int milliseconds)
{
    // The condition never comes true, so the pump runs for the whole time and timers get their
    // chance to fire.
    pumpUntil ([] { return false; }, milliseconds);
}

// The editor with its preset strip, in a temporary home with its own settings folder.
class PresetStrip : public PresetFixture
{
protected:
    void SetUp() override
    {
        PresetFixture::SetUp();
        // The override is static, so it has to be in place before an editor is created and is
        // cleared again in TearDown; otherwise later tests would inherit a folder that has been
        // deleted.
        VirivevozAudioProcessorEditor::settingsFolderOverride = home.root.getChildFile ("settings");
        processor = makeProcessor();
        dialog = &scriptDialogs (processor->getPresetManager());
    }

    void TearDown() override
    {
        // The editor goes while its processor is still alive, and the messages it left in the
        // queue are delivered before the processor is destroyed.
        editor.reset();
        deliverPosted();
        VirivevozAudioProcessorEditor::settingsFolderOverride = juce::File();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<VirivevozAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        deliverPosted();
    }

    PresetBox& box()
    {
        for (auto* c : editor->getChildren())
            if (auto* b = dynamic_cast<PresetBox*> (c))
                return *b;
        // A fatal gtest assertion cannot be used in a function that returns a reference, so a
        // missing box ends the test through an exception.
        throw std::runtime_error ("the editor has no preset box");
    }

    void press (const char* buttonName)
    {
        for (auto* c : editor->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getName() == buttonName)
            {
                // triggerClick only posts the click. Without the delivery after it, the caller
                // would check the result before the button's handler had run.
                b->triggerClick();
                deliverPosted();
                return;
            }
        FAIL() << "no button named " << buttonName;
    }

    // As a host shows it: a real window on the display, left to run for a while.
    void showEditor()
    {
        editor.reset (dynamic_cast<VirivevozAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        runMessageLoop (1500);
    }

    void selectPreset (const juce::String& name)
    {
        auto& b = box();
        for (int i = 0; i < b.getNumItems(); ++i)
            if (b.getItemText (i) == name)
            {
                // The notification is asynchronous, so the preset is loaded during the delivery on
                // the next line and not inside this call.
                b.setSelectedItemIndex (i, juce::sendNotificationAsync);
                deliverPosted();
                return;
            }
        FAIL() << "no preset " << name;
    }

    // Saves from a throwaway processor and overwrites an earlier Bass.rcp, so calling it again
    // changes the file behind a project that has already loaded it.
    juce::File writeBass (float drive)
    {
        const auto file = home.presetFolder().getChildFile ("Bass.rcp");
        auto p = makeProcessor();
        setParameter (*p, "driveKnob", drive);
        setParameter (*p, "RatioKnob", 1.0f);
        p->getPresetManager().savePresetInternal (nullptr, file);
        return file;
    }

    // Uses other values than writeBass stores: drive 0.8 against 0.3 or 0.5, ratio 4 against 1. A
    // preset reloaded by mistake therefore shows up in expectAutomatedValues.
    void automateLikeAHost()
    {
        setParameter (*processor, "driveKnob", 0.8f);
        setParameter (*processor, "RatioKnob", 4.0f);
        setParameter (*processor, "hpKnob", 80.0f);
    }

    void expectAutomatedValues (const char* what)
    {
        EXPECT_FLOAT_EQ (parameterValue (*processor, "driveKnob"), 0.8f) << what;
        EXPECT_FLOAT_EQ (parameterValue (*processor, "RatioKnob"), 4.0f) << what;
        EXPECT_FLOAT_EQ (parameterValue (*processor, "hpKnob"), 80.0f) << what;
    }

    // Declared before the editor so that it is destroyed after it.
    std::unique_ptr<VirivevozAudioProcessor> processor;
    // Owned by the preset manager of the processor it was fetched from. Once that processor is
    // replaced, scriptDialogs must be called again before this pointer is used.
    ScriptedFileDialog* dialog = nullptr;
    std::unique_ptr<VirivevozAudioProcessorEditor> editor;
};

// Counts the parameter changes the processor reports to its host.
struct HostNotifications : juce::AudioProcessorListener
{
    // Repeated changes of one parameter are recorded one by one, so the size is the number of
    // notifications and not of parameters.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<int> changed;
};
} // namespace

TEST_F (PresetStrip, OpeningTheEditorKeepsWhatTheHostChangedAfterAPresetWasLoaded)
{
    writeBass (0.3f);

    // With the tree's timer given time to copy the changes, and with the editor opened at once.
    for (const bool hostWaits : { true, false })
    {
        const auto what = hostWaits ? "editor opened later" : "editor opened at once";
        // Assigning here destroys the previous round's processor; the editor was reset at the end
        // of that round, so nothing on screen still refers to it.
        processor = makeProcessor();
        dialog = &scriptDialogs (processor->getPresetManager());
        openEditor();
        selectPreset ("Bass");
        ASSERT_FLOAT_EQ (parameterValue (*processor, "driveKnob"), 0.3f);
        ASSERT_FALSE (isModified (*processor));
        // Closed before the automation, so the strip cannot react to the changes as they happen
        // and has to work out its state when it is opened again.
        editor.reset();

        automateLikeAHost();
        if (hostWaits)
            runMessageLoop (600);

        HostNotifications host;
        // Listens only after the automation, so the recorded changes are those caused by opening
        // the editor and not the host's own.
        processor->addListener (&host);
        showEditor();
        processor->removeListener (&host);

        expectAutomatedValues (what);
        EXPECT_TRUE (host.changed.empty()) << what << ": the host was told of " << host.changed.size() << " changes";
        EXPECT_TRUE (isModified (*processor)) << what;
        // The trailing asterisk marks a preset changed since it was loaded; the name itself must
        // survive.
        EXPECT_EQ (box().getText(), "Bass*") << what;
        editor.reset();
    }
}

TEST_F (PresetStrip, AReopenedProjectKeepsItsValuesWhenTheEditorOpens)
{
    const auto bass = writeBass (0.3f);

    // Saved with no editor open after the host had automated the loaded preset.
    juce::MemoryBlock project;
    {
        auto first = makeProcessor();
        ASSERT_TRUE (first->getPresetManager().loadPresetFile (bass));
        // automateLikeAHost works on the fixture's processor, so this one takes that place for a
        // moment and is then swapped back.
        std::swap (processor, first);
        automateLikeAHost();
        std::swap (processor, first);
        // Saved without running the message loop in between, so the state must include the
        // automated values even if no timer has copied them yet.
        first->getStateInformation (project);
    }
    // The preset file was saved again since.
    writeBass (0.5f);

    juce::MemoryBlock oldProject;
    ASSERT_TRUE (juce::File (OBRANT_SOURCE_DIR "/tests/fixtures/project-state-1.0.bin").loadFileAsData (oldProject));

    for (const auto* blob : { &project, &oldProject })
    {
        const auto what = blob == &project ? "project with an automated preset" : "project saved by version 1.0";
        processor = makeProcessor();
        processor->setStateInformation (blob->getData(), (int) blob->getSize());
        juce::MemoryBlock restored;
        // The baseline is the processor's own output after restoring, not the blob. The old
        // project may be written differently, and the question is only whether opening the editor
        // changes anything.
        processor->getStateInformation (restored);

        HostNotifications host;
        processor->addListener (&host);
        showEditor();
        processor->removeListener (&host);

        juce::MemoryBlock afterOpening;
        processor->getStateInformation (afterOpening);
        EXPECT_EQ (afterOpening, restored) << what;
        EXPECT_TRUE (host.changed.empty()) << what;
        if (blob == &project)
            expectAutomatedValues (what);
        editor.reset();
    }
}

TEST_F (PresetStrip, TheEditorsFourButtonsSaveStepAndDeletePresets)
{
    writePreset ("A.rcp", 0.1f);
    openEditor();
    ASSERT_EQ (box().getText(), "Default");

    setParameter (*processor, "driveKnob", 0.5f);
    press ("Save Button");
    ASSERT_TRUE (dialog->isOpen());
    const auto saved = home.presetFolder().getChildFile ("Mine.rcp");
    // Nothing is saved until the dialog is answered; pressing the button has merely opened it.
    dialog->answer (saved);
    deliverPosted();
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (box().getText(), "Mine");
    EXPECT_EQ (box().getNumItems(), 3);

    // Items: A, Default, Mine.
    press ("Next Preset Button");
    // Mine is the last of the three items, so Next wraps round to the first, and Previous then
    // wraps back from A to Mine.
    EXPECT_EQ (box().getText(), "A");
    EXPECT_FLOAT_EQ (parameterValue (*processor, "driveKnob"), 0.1f);
    press ("Previous Preset Button");
    EXPECT_EQ (box().getText(), "Mine");
    EXPECT_FLOAT_EQ (parameterValue (*processor, "driveKnob"), 0.5f);

    press ("Delete Button");
    EXPECT_FALSE (saved.exists());
    EXPECT_EQ (box().getNumItems(), 2);
    // Deleting the selected preset clears the current name and does not move on to a neighbour.
    EXPECT_EQ (currentName (*processor), "");
}

TEST_F (PresetStrip, ReopeningTheEditorShowsTheModifiedMarker)
{
    openEditor();
    setParameter (*processor, "outPKnob", 2.0f);
    // The modified flag follows the parameter change with a delay, so the test waits for it before
    // closing the editor.
    EXPECT_TRUE (pumpUntil ([&] { return isModified (*processor); }));
    editor.reset();

    openEditor();
    EXPECT_EQ (box().getText(), "Default*");
    EXPECT_FLOAT_EQ (parameterValue (*processor, "outPKnob"), 2.0f);
}
