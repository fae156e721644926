/*
 * Gives the preset tests a private home folder, a scripted file dialog and short accessors for the
 * preset state. PresetFixture holds the home, whose constructor redirects the environment, and
 * SetUp then confirms that JUCE resolves the documents folder inside it before the test body
 * creates files. Presets are written by saving a separate processor, and the accessors read either
 * a live processor's tree or a saved file.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "presets/ProcessorPresetManager.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ParameterAccess.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace presettest
{
using MessagePump::deliverPosted;
using MessagePump::pumpUntil;

// HOME and the XDG folders in a fresh temporary folder for the lifetime of the object, so the
// user documents folder (and with it the preset folder) is never a real user's.
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome() : root (testsupport::makeScratchFolder ("obrant-presets"))
    {
        for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR" })
        {
            // The pointer from getenv may become invalid once setenv runs, so the old value is
            // copied into a string before the variables are changed.
            const auto* old = std::getenv (name);
            saved.push_back ({ name, old != nullptr, old != nullptr ? old : "" });
        }
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", root.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DOCUMENTS_DIR", documents().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTemporaryHome()
    {
        // The variables are restored before the folder is deleted, so they do not point to a
        // folder that is gone.
        for (const auto& s : saved)
        {
            if (s.wasSet)
                ::setenv (s.name, s.value.c_str(), 1);
            else
                ::unsetenv (s.name);
        }
        root.deleteRecursively();
    }

    juce::File documents() const { return root.getChildFile ("Documents"); }
    juce::File presetFolder() const { return documents().getChildFile ("Vantorel/Presets/Obrant"); }

    const juce::File root;

private:
    struct Saved
    {
        const char* name;
        // Tells a variable that was unset from one set to an empty string; the first must be
        // removed again and the second written back.
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved;
};

// Stands in for the platform dialog: remembers what was asked and answers when the test says so.
class ScriptedFileDialog : public PresetFileDialog
{
public:
    void open (const Request& request, ResultCallback onResult) override
    {
        // Opening again before an answer replaces the waiting callback without calling it, while
        // both requests stay on record.
        requests.push_back (request);
        pending = std::move (onResult);
    }

    bool isOpen() const { return pending != nullptr; }

    void answer (const juce::File& chosen)
    {
        ASSERT_TRUE (isOpen()) << "no dialog is open";
        // The callback is taken out and the member cleared before the call, so a callback that
        // opens another dialog does not have its new pending answer wiped afterwards.
        auto callback = std::move (pending);
        pending = nullptr;
        callback (chosen);
    }

    // An empty file is how a cancelled dialog reports its result.
    void cancel() { answer (juce::File()); }

    std::vector<Request> requests;

private:
    ResultCallback pending;
};

// The manager takes ownership, so the returned reference holds only as long as the manager keeps
// this dialog.
inline ScriptedFileDialog& scriptDialogs (ProcessorPresetManager& manager)
{
    auto dialog = std::make_unique<ScriptedFileDialog>();
    auto& ref = *dialog;
    manager.setFileDialog (std::move (dialog));
    return ref;
}

using testsupport::parameter;
using testsupport::parameterValue;
using testsupport::setParameter;

// A ValueTree is a handle to shared data, so writing through the returned copy changes the
// processor's own tree.
inline juce::ValueTree presetState (VirivevozAudioProcessor& p) { return p.getParameterTree().state; }
inline juce::String currentName (VirivevozAudioProcessor& p) { return presetState (p).getProperty ("Current_Selected_Preset"); }
// A missing property converts to false, so a state without the flag counts as unmodified.
inline bool isModified (VirivevozAudioProcessor& p) { return presetState (p).getProperty ("Preset_Has_Been_Modified"); }

inline void setPresetProperties (VirivevozAudioProcessor& p, const juce::String& name, bool modified)
{
    presetState (p).setProperty ("Current_Selected_Preset", name, nullptr);
    presetState (p).setProperty ("Preset_Has_Been_Modified", modified, nullptr);
}

inline juce::ValueTree readPresetFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // An unreadable file gives an invalid tree, which callers detect with isValid.
    if (! file.loadFileAsData (bytes))
        return {};
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

inline float storedValue (const juce::ValueTree& state, const juce::String& id)
{
    // The default lies far outside the values the tests store and is also returned when no child
    // has this id, so a missing parameter cannot pass for a real one.
    return (float) state.getChildWithProperty ("id", id).getProperty ("value", -12345.0);
}

// Every test runs in its own temporary home; a processor made here never sees a real user's files.
class PresetFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        ASSERT_TRUE (docs.isAChildOf (home.root)) << "documents folder " << docs.getFullPathName() << " is not the test's";
    }

    std::unique_ptr<VirivevozAudioProcessor> makeProcessor() { return std::make_unique<VirivevozAudioProcessor>(); }

    // Writes a preset with the given drive and name by saving a second instance's state.
    juce::File writePreset (const juce::String& relativePath, float drive)
    {
        auto file = home.presetFolder().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        auto p = makeProcessor();
        setParameter (*p, "driveKnob", drive);
        p->getPresetManager().savePresetInternal (nullptr, file);
        // Not a fatal assertion, because those need a function returning void.
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
        return file;
    }

    // As a base class member it outlives the members of derived fixtures, so their processors are
    // gone before the environment is restored.
    ScopedTemporaryHome home;
};
} // namespace presettest
