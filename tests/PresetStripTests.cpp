#include "editor/PluginEditor.h"
#include "presets/PresetBox.h"
#include "tests/PresetTestSupport.h"

using namespace presettest;

namespace
{
// The editor with its preset strip, in a temporary home with its own settings folder.
class PresetStrip : public PresetFixture
{
protected:
    void SetUp() override
    {
        PresetFixture::SetUp();
        VirivevozAudioProcessorEditor::settingsFolderOverride = home.root.getChildFile ("settings");
        processor = makeProcessor();
        dialog = &scriptDialogs (processor->getPresetManager());
    }

    void TearDown() override
    {
        editor.reset();
        pumpMessages();
        VirivevozAudioProcessorEditor::settingsFolderOverride = juce::File();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<VirivevozAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        pumpMessages();
    }

    PresetBox& box()
    {
        for (auto* c : editor->getChildren())
            if (auto* b = dynamic_cast<PresetBox*> (c))
                return *b;
        throw std::runtime_error ("the editor has no preset box");
    }

    void press (const char* buttonName)
    {
        for (auto* c : editor->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getName() == buttonName)
            {
                b->triggerClick();
                pumpMessages();
                return;
            }
        FAIL() << "no button named " << buttonName;
    }

    std::unique_ptr<VirivevozAudioProcessor> processor;
    ScriptedFileDialog* dialog = nullptr;
    std::unique_ptr<VirivevozAudioProcessorEditor> editor;
};
} // namespace

TEST_F (PresetStrip, TheEditorsFourButtonsSaveStepAndDeletePresets)
{
    writePreset ("A.rcp", 0.1f);
    openEditor();
    ASSERT_EQ (box().getText(), "Default");

    setParameter (*processor, "driveKnob", 0.5f);
    press ("Save Button");
    ASSERT_TRUE (dialog->isOpen());
    const auto saved = home.presetFolder().getChildFile ("Mine.rcp");
    dialog->answer (saved);
    pumpMessages();
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (box().getText(), "Mine");
    EXPECT_EQ (box().getNumItems(), 3);

    // Items: A, Default, Mine.
    press ("Next Preset Button");
    EXPECT_EQ (box().getText(), "A");
    EXPECT_FLOAT_EQ (parameterValue (*processor, "driveKnob"), 0.1f);
    press ("Previous Preset Button");
    EXPECT_EQ (box().getText(), "Mine");
    EXPECT_FLOAT_EQ (parameterValue (*processor, "driveKnob"), 0.5f);

    press ("Delete Button");
    EXPECT_FALSE (saved.exists());
    EXPECT_EQ (box().getNumItems(), 2);
    EXPECT_EQ (currentName (*processor), "");
}

TEST_F (PresetStrip, ReopeningTheEditorShowsTheModifiedMarker)
{
    openEditor();
    setParameter (*processor, "outPKnob", 2.0f);
    EXPECT_TRUE (pumpUntil ([&] { return isModified (*processor); }));
    editor.reset();

    openEditor();
    EXPECT_EQ (box().getText(), "Default*");
    EXPECT_FLOAT_EQ (parameterValue (*processor, "outPKnob"), 2.0f);
}
