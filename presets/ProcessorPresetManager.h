#pragma once

#include "plugin/StateReader.h"
#include "presets/PresetFileDialog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

// Keeps the user's presets as ".rcp" files (each one the processor's state blob) and the name and
// modified flag of the current preset on the root of the parameter state tree. The flag follows
// every change of the tree that is not a restore, whoever made it and whether or not an editor is
// open. Saving, loading and the browser run on the message thread.
//
// The state tree is shared with hosts that save and restore on threads of their own (autosave):
// every access to it holds the state lock. The one exception is the tree's flush timer on the
// message thread, which JUCE serialises with copyState and replaceState by a lock of its own; so
// off the message thread the tree is only touched inside those two calls. The tree's listeners
// run inside them and must never take the state lock themselves (it is always taken first).
class ProcessorPresetManager : private juce::ValueTree::Listener
{
public:
    ProcessorPresetManager (juce::AudioProcessor& processor,
                            juce::AudioProcessorValueTreeState& valueTreeState,
                            const juce::CriticalSection& stateLock,
                            const juce::File& presetDirectory);
    ~ProcessorPresetManager() override;

    const juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    // While the result lives, changes to the tree are a state being restored, not edits.
    class RestoreScope
    {
    public:
        explicit RestoreScope (std::atomic<int>& counter) : restores (counter) { ++restores; }
        ~RestoreScope() { --restores; }

    private:
        std::atomic<int>& restores;
        JUCE_DECLARE_NON_COPYABLE (RestoreScope)
    };
    [[nodiscard]] RestoreScope restoringState() { return RestoreScope { restoresRunning }; }

    // "Vantorel/Presets/Obrant/" in the user's documents folder; no file when the user has no
    // usable home folder.
    static juce::File userPresetDirectory();

    // Whether there is a preset folder at all; without one nothing is created or listed.
    bool hasPresetFolder() const { return presetDirectory.getFullPathName().isNotEmpty(); }

    // Called with whether the chosen file now holds the current state; not called when the user
    // cancels the save dialog.
    using SaveCallback = std::function<void (bool written)>;

    // Writes the current state to file; an empty file asks the user first. The name and flag
    // changes made here are not reported to listenerToExclude (may be null).
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                             SaveCallback onFinished = nullptr);

    // Applies a preset file's state and makes that file the current preset. Returns whether the
    // file could be read; only a regular file of at most maxPresetFileSize bytes is.
    bool loadPresetFile (const juce::File& file);

    // How the state names a preset file: its path in the preset folder without the extension
    // ("Drums/Punch"), or its full path without the extension when it lies elsewhere. A name
    // without a folder is a preset at the top of the preset folder, as every name was before
    // sub-folders were told apart, so old projects and presets still find theirs.
    juce::String presetNameFor (const juce::File& file) const;

    // What the browser shows for a stored name: the file's own name.
    static juce::String shownNameOf (const juce::String& storedName);

    PresetFileDialog& getFileDialog() noexcept { return *fileDialog; }
    void setFileDialog (std::unique_ptr<PresetFileDialog> dialog) { fileDialog = std::move (dialog); }

    // Larger than any real state by far; such a file is never read.
    static constexpr juce::int64 maxPresetFileSize = (juce::int64) StateReader::maxStateSize;

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::Identifier presetModifiedId { "Preset_Has_Been_Modified" };
    const juce::Identifier currentPresetId { "Current_Selected_Preset" };
    // Element i is the file of the browser's i-th menu item; the browser fills it.
    juce::Array<juce::File> presetFiles;
    juce::File presetDirectory;
    juce::String presetExtension { ".rcp" };

    // The preset file a chosen file stands for: with the preset extension appended when it lacks
    // it, or no file when the name is none a file can have.
    juce::File presetFileFor (const juce::File& file) const;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    void askForFile (juce::ValueTree::Listener* listenerToExclude, SaveCallback onFinished, const juce::File& initialFile);
    bool writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);
    void setPresetProperties (juce::ValueTree::Listener* listenerToExclude, const juce::var& name,
                              const juce::var& modified);

    const juce::CriticalSection& stateLock;
    std::unique_ptr<PresetFileDialog> fileDialog = std::make_unique<NativePresetFileDialog>();
    std::atomic<int> restoresRunning { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};
