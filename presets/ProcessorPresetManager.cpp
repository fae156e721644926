#include "presets/ProcessorPresetManager.h"
#include "editor/CompareSlots.h"
#include "presets/StateFileReader.h"

#include <cstdlib>

#if ! JUCE_WINDOWS
    #include <sys/stat.h>
#endif

namespace
{
// Mode bits of an existing file, or -1.
int permissionsOf (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile() ? (file.hasWriteAccess() ? 0644 : 0444) : -1;
#else
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (int) (info.st_mode & 07777);
#endif
}

// Writes beside the target and moves the result over it, so the target always holds either its
// old or its new content, with its old permissions. The temporary name is short, so it fits
// wherever the target's name does, and does not end in the preset extension, so a leftover from
// a crash is never listed as a preset.
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& content)
{
    if (content.isEmpty() || target.getFullPathName().isEmpty())
        return false;

    if (target.exists() && ! target.existsAsFile())
        return false;

    // Moving a new file over a read-only preset would overwrite what its owner protected.
    const auto permissions = permissionsOf (target);
    if (permissions >= 0 && (permissions & 0200) == 0)
        return false;

    const auto parent = target.getParentDirectory();
    // Instances save on whatever thread their host uses; the shared generator is not thread-safe.
    const auto tag = juce::String::toHexString (juce::Random().nextInt64()).paddedLeft ('0', 16);
    juce::TemporaryFile temporary (target, parent.getNonexistentChildFile (".saving-" + tag, ".part", false));

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk() || ! out.write (content.getData(), content.getSize()))
            return false;

        out.flush();
        if (! out.getStatus().wasOk())
            return false;
    }

    // A short write (disk full, file size limit) does not always show in the stream's status.
    if (temporary.getFile().getSize() != (juce::int64) content.getSize())
        return false;

#if ! JUCE_WINDOWS
    if (permissions >= 0 && ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), (mode_t) permissions) != 0)
        return false;
#endif

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& p,
                                                juce::AudioProcessorValueTreeState& tree,
                                                const juce::CriticalSection& lock,
                                                const juce::File& folder)
    : processor (p), valueTreeState (tree), presetDirectory (folder), stateLock (lock)
{
    const juce::ScopedLock locked (stateLock);

    valueTreeState.state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState.state.setProperty (presetModifiedId, false, nullptr);

    // A child of the empty file is one at the filesystem root.
    if (hasPresetFolder())
    {
        if (! presetDirectory.exists())
            presetDirectory.createDirectory();

        const auto defaultPreset = presetDirectory.getChildFile ("Default" + presetExtension);
        if (! defaultPreset.existsAsFile())
            savePresetInternal (nullptr, defaultPreset);
    }

    valueTreeState.state.addListener (this);
}

ProcessorPresetManager::~ProcessorPresetManager()
{
    const juce::ScopedLock locked (stateLock);
    valueTreeState.state.removeListener (this);
}

void ProcessorPresetManager::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Whoever changed the tree holds a lock for it already (see the class comment). The compare
    // slots are where the settings are kept, not settings of their own.
    if (restoresRunning.load() > 0 || property == currentPresetId || property == presetModifiedId
        || property == CompareSlots::slotId || property == CompareSlots::otherId)
        return;

    auto& state = valueTreeState.state;
    if (! (bool) state.getProperty (presetModifiedId))
        state.setProperty (presetModifiedId, true, nullptr);
}

juce::File ProcessorPresetManager::userPresetDirectory()
{
#if ! JUCE_WINDOWS && ! JUCE_MAC
    // JUCE takes HOME as it is: an empty one puts the documents folder at /Documents, a relative
    // one under whatever the current folder is, and "~" makes it recurse until the stack runs out.
    // Without a home there is no preset folder.
    if (const auto* home = std::getenv ("HOME"); home != nullptr && home[0] != '/')
        return {};
#endif

    // The documents folder is the user's: its permissions stay as they are, even when that means
    // no preset folder can be made in it.
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Vantorel/Presets/Obrant/");
}

juce::String ProcessorPresetManager::presetNameFor (const juce::File& file) const
{
    const auto path = file.isAChildOf (presetDirectory) ? file.getRelativePathFrom (presetDirectory).replaceCharacter ('\\', '/')
                                                        : file.getFullPathName();
    return path.dropLastCharacters (file.getFileExtension().length());
}

juce::String ProcessorPresetManager::shownNameOf (const juce::String& storedName)
{
    return storedName.fromLastOccurrenceOf ("/", false, false);
}

juce::File ProcessorPresetManager::presetFileFor (const juce::File& file) const
{
    const auto name = file.getFileName();
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return {};

    // A name typed without the extension would be saved where the browser never looks.
    return file.hasFileExtension (presetExtension) ? file : file.getSiblingFile (name + presetExtension);
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                                                 SaveCallback onFinished)
{
    if (file == juce::File())
    {
        askForFile (listenerToExclude, std::move (onFinished),
                    hasPresetFolder() ? presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true)
                                      : juce::File());
        return;
    }

    const auto written = writePreset (listenerToExclude, file);
    if (onFinished != nullptr)
        onFinished (written);
}

void ProcessorPresetManager::askForFile (juce::ValueTree::Listener* listenerToExclude, SaveCallback onFinished,
                                         const juce::File& initialFile)
{
    PresetFileDialog::Request request;
    request.title = "Choose output file location...";
    request.initialFile = initialFile;
    request.filePatterns = "*" + presetExtension;
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    // The dialog belongs to this manager, so the answer never outlives it.
    fileDialog->open (request, [this, listenerToExclude, onFinished] (const juce::File& chosen) {
        // A cancelled dialog saves nothing and keeps the name and flag.
        if (chosen == juce::File())
            return;

        // The dialog warned about the name as typed, not about the preset that
        // name stands for: that one is asked about again.
        const auto target = presetFileFor (chosen);
        if (target != chosen && target.exists())
        {
            askForFile (listenerToExclude, onFinished, target);
            return;
        }

        const auto written = writePreset (listenerToExclude, chosen);
        if (onFinished != nullptr)
            onFinished (written);
    });
}

bool ProcessorPresetManager::writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& chosen)
{
    const auto file = presetFileFor (chosen);
    if (file == juce::File())
        return false;

    juce::var previousName, previousModified;
    juce::MemoryBlock blob;
    {
        const juce::ScopedLock locked (stateLock);

        // Parameter changes still waiting for the tree's timer would otherwise arrive while the
        // state is written and mark the fresh preset as modified.
        valueTreeState.copyState();

        auto& state = valueTreeState.state;
        previousName = state.getProperty (currentPresetId);
        previousModified = state.getProperty (presetModifiedId);

        // Set before the state is taken, so the file records its own name and a clear flag.
        setPresetProperties (listenerToExclude, presetNameFor (file), false);
        processor.getStateInformation (blob);
    }

    if (replaceFileContent (file, blob))
        return true;

    const juce::ScopedLock locked (stateLock);
    setPresetProperties (listenerToExclude, previousName, previousModified);
    return false;
}

void ProcessorPresetManager::setPresetProperties (juce::ValueTree::Listener* listenerToExclude,
                                                  const juce::var& name, const juce::var& modified)
{
    auto& state = valueTreeState.state;
    const auto set = [&] (const juce::Identifier& id, const juce::var& value) {
        if (value.isVoid())
            state.removeProperty (id, nullptr);
        else if (listenerToExclude != nullptr)
            state.setPropertyExcludingListener (listenerToExclude, id, value, nullptr);
        else
            state.setProperty (id, value, nullptr);
    };

    set (currentPresetId, name);
    set (presetModifiedId, modified);
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& file)
{
    StateFileReader::Options options;
    options.maxBytes = (size_t) maxPresetFileSize;

    juce::MemoryBlock block;
    if (StateFileReader::read (file, options, block) != StateFileReader::Result::ok)
        return false;

    const juce::ScopedLock locked (stateLock);
    const auto before = valueTreeState.state;

    // A preset changes the settings in play; what is kept for comparison stays.
    const auto slot = valueTreeState.state.getProperty (CompareSlots::slotId);
    const auto other = valueTreeState.state.getProperty (CompareSlots::otherId);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    auto& state = valueTreeState.state;
    for (const auto& [id, value] : { std::pair { CompareSlots::slotId, slot }, std::pair { CompareSlots::otherId, other } })
    {
        if (value.isVoid())
            state.removeProperty (id, nullptr);
        else
            state.setProperty (id, value, nullptr);
    }

    // A file is the preset it is on disk, whatever name it was saved under: another file may
    // carry that name now.
    if (state != before)
        state.setProperty (currentPresetId, presetNameFor (file), nullptr);
    return true;
}
