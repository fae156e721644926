#include "presets/ProcessorPresetManager.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
void addOwnerWritePermission (const juce::File& folder)
{
   #if JUCE_WINDOWS
    folder.setReadOnly (false, false);
   #else
    // JUCE's setReadOnly (false) would make the folder writable for everybody.
    const auto path = folder.getFullPathName();
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) == 0 && (info.st_mode & S_IWUSR) == 0)
        ::chmod (path.toRawUTF8(), (info.st_mode & 07777) | S_IWUSR);
   #endif
}

// Writes beside the target and moves the result over it, so the target always holds either its
// old or its new content. The temporary name does not end in the preset extension, so a leftover
// from a crash is never listed as a preset.
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& content)
{
    if (content.isEmpty() || target.getFullPathName().isEmpty())
        return false;

    if (target.exists() && ! target.existsAsFile())
        return false;

    const auto parent = target.getParentDirectory();
    juce::TemporaryFile temporary (target, parent.getNonexistentChildFile ("." + target.getFileName(), ".part", false));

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

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& p,
                                                juce::AudioProcessorValueTreeState& tree,
                                                const juce::File& folder)
    : processor (p), valueTreeState (tree), presetDirectory (folder)
{
    if (presetDirectory.getFullPathName().isEmpty() || ! presetDirectory.exists())
        presetDirectory.createDirectory();

    valueTreeState.state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset = presetDirectory.getChildFile ("Default" + presetExtension);
    if (! defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);

    valueTreeState.state.addListener (this);
}

ProcessorPresetManager::~ProcessorPresetManager()
{
    valueTreeState.state.removeListener (this);
}

void ProcessorPresetManager::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (isRestoringState || property == currentPresetId || property == presetModifiedId)
        return;

    auto& state = valueTreeState.state;
    if (! (bool) state.getProperty (presetModifiedId))
        state.setProperty (presetModifiedId, true, nullptr);
}

juce::File ProcessorPresetManager::userPresetDirectory()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.getFullPathName().isNotEmpty() && documents.exists())
        addOwnerWritePermission (documents);

    return documents.getChildFile ("Vantorel/Presets/Obrant/");
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                                                 SaveCallback onFinished)
{
    if (file == juce::File())
    {
        PresetFileDialog::Request request;
        request.title = "Choose output file location...";
        request.initialFile = presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true);
        request.filePatterns = "*" + presetExtension;
        request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;

        // The dialog belongs to this manager, so the answer never outlives it.
        fileDialog->open (request, [this, listenerToExclude, onFinished] (const juce::File& chosen)
                          {
                              // A cancelled dialog saves nothing and keeps the name and flag.
                              if (chosen == juce::File())
                                  return;

                              const auto written = writePreset (listenerToExclude, chosen);
                              if (onFinished != nullptr)
                                  onFinished (written);
                          });
        return;
    }

    const auto written = writePreset (listenerToExclude, file);
    if (onFinished != nullptr)
        onFinished (written);
}

bool ProcessorPresetManager::writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file)
{
    // Parameter changes still waiting for the tree's timer would otherwise arrive while the state
    // is written and mark the fresh preset as modified.
    valueTreeState.copyState();

    auto& state = valueTreeState.state;
    const auto previousName = state.getProperty (currentPresetId);
    const auto previousModified = state.getProperty (presetModifiedId);

    // Set before the state is taken, so the file records its own name and a clear flag.
    setPresetProperties (listenerToExclude, file.getFileNameWithoutExtension(), false);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    if (replaceFileContent (file, blob))
        return true;

    setPresetProperties (listenerToExclude, previousName, previousModified);
    return false;
}

void ProcessorPresetManager::setPresetProperties (juce::ValueTree::Listener* listenerToExclude,
                                                  const juce::var& name, const juce::var& modified)
{
    auto& state = valueTreeState.state;
    const auto set = [&] (const juce::Identifier& id, const juce::var& value)
    {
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
    // A folder opens as a stream on Linux and never reaches its end.
    if (! file.existsAsFile())
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    if (in.getTotalLength() > maxPresetFileSize)
        return true;

    juce::MemoryBlock block;
    while (in.getPosition() < in.getTotalLength() && block.getSize() <= (size_t) maxPresetFileSize)
        if (in.readIntoMemoryBlock (block, (ssize_t) (maxPresetFileSize + 1 - (juce::int64) block.getSize())) == 0)
            break;

    // The file grew while it was read.
    if (block.getSize() > (size_t) maxPresetFileSize)
        return true;

    processor.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}
