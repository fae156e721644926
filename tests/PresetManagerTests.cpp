/*
 * Tests saving, loading and naming of presets through a real processor, on real files below a home
 * folder that the fixture supplies. A typical test builds a processor, which prepares the preset
 * folder, then sets parameters or state properties, saves or loads, and compares the file, the
 * current name and the modified flag with what is expected. Save dialogs are answered by script,
 * and changes that arrive by timer need the message loop to be pumped or the state to be copied.
 * Some tests change the environment, the current folder or a resource limit of the whole process,
 * and scoped objects put these back.
 */
#include "presets/PresetBox.h"
#include "tests/PresetTestSupport.h"

#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace presettest;

namespace
{
struct ParameterSetting
{
    const char* id;
    // What a new processor must hold, and so what the first-run test expects in Default.rcp.
    float defaultValue;
    // Must differ from the default: otherwise a parameter that a save or load drops would go
    // unnoticed.
    float editedValue;
};

// Every parameter away from its default, on a legal step.
const ParameterSetting allParameters[] = {
    { "intrimKnob", 0.0f, -3.5f },
    { "outtrimKnob", 0.0f, 4.2f },
    { "drymixKnob", 100.0f, 37.125f },
    { "driveKnob", 0.01f, 0.6543f },
    { "outPKnob", 0.0f, -2.5f },
    { "RatioKnob", 3.0f, 1.0f },
    { "DecayKnob", 3.0f, 5.0f },
    { "lpKnob", 20000.0f, 9000.5f },
    { "hpKnob", 20.0f, 87.3f },
    { "ultraButton", 0.0f, 1.0f },
    { "powerButton", 1.0f, 0.0f },
    { "AGButton", 1.0f, 0.0f },
};

// Lists files and folders alike, one level deep, so a stray temporary file or folder makes a
// comparison fail. Sorting makes the result independent of the order in which the file system
// returns entries; it respects case.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

// copyState first flushes pending parameter values into the tree, so two of these strings can be
// compared without waiting for the timer. The flush also means that calling this can change the
// live tree.
juce::String stateXml (VirivevozAudioProcessor& p)
{
    return p.getParameterTree().copyState().toXmlString();
}
} // namespace

using PresetManager = PresetFixture;

TEST_F (PresetManager, FirstRunCreatesTheFolderChainAndADefaultPresetWithTheDefaults)
{
    // With not even the documents folder there, the constructor has to make each level of the path
    // itself.
    ASSERT_FALSE (home.documents().exists());

    auto p = makeProcessor();

    const auto folder = home.presetFolder();
    EXPECT_EQ (p->getPresetManager().presetDirectory, folder);
    EXPECT_EQ (p->getPresetManager().presetExtension, ".rcp");
    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (namesIn (folder), juce::StringArray ("Default.rcp"));

    const auto stored = readPresetFile (folder.getChildFile ("Default.rcp"));
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (stored.getType().toString(), "Obrant");
    EXPECT_EQ (stored.getProperty ("Current_Selected_Preset").toString(), "Default");
    // The fallback is true, so a missing property fails here just as a set flag does.
    EXPECT_FALSE ((bool) stored.getProperty ("Preset_Has_Been_Modified", true));
    // One child for each of the twelve rows of allParameters; a new parameter needs a row there
    // and a new count here.
    EXPECT_EQ (stored.getNumChildren(), 12);
    for (const auto& s : allParameters)
        EXPECT_FLOAT_EQ (storedValue (stored, s.id), s.defaultValue) << s.id;

    EXPECT_EQ (currentName (*p), "Default");
    EXPECT_FALSE (isModified (*p));
}

TEST_F (PresetManager, ALaterInstanceLeavesAnEditedDefaultPresetUntouched)
{
    // A drive value off its default makes the file differ from what a first run writes, so an
    // overwrite shows up in the byte comparison below.
    const auto defaultFile = writePreset ("Default.rcp", 0.75f);
    juce::MemoryBlock before;
    ASSERT_TRUE (defaultFile.loadFileAsData (before));

    auto p = makeProcessor();

    juce::MemoryBlock after;
    ASSERT_TRUE (defaultFile.loadFileAsData (after));
    EXPECT_EQ (before, after);
    EXPECT_FLOAT_EQ (storedValue (readPresetFile (defaultFile), "driveKnob"), 0.75f);
    // Construction never loads it: the new instance starts at the defaults.
    EXPECT_FLOAT_EQ (parameterValue (*p, "driveKnob"), 0.01f);
    EXPECT_EQ (currentName (*p), "Default");
    EXPECT_FALSE (isModified (*p));
}

TEST_F (PresetManager, AFolderNamedLikeTheDefaultPresetIsLeftAlone)
{
    // The default preset's path is taken by a folder, so no file can be created there. The
    // constructor must neither remove the folder nor write a file under another name, and still
    // start as an unmodified Default.
    const auto folder = home.presetFolder().getChildFile ("Default.rcp");
    ASSERT_TRUE (folder.createDirectory());

    auto p = makeProcessor();

    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Default.rcp"));
    EXPECT_EQ (currentName (*p), "Default");
    EXPECT_FALSE (isModified (*p));
}

TEST_F (PresetManager, SaveAndLoadCarryAllTwelveParametersAndBothProperties)
{
    const auto file = home.presetFolder().getChildFile ("Drums.Bus.rcp");
    {
        // This processor is destroyed at the end of the block, before another one loads the file,
        // so the values seen later can come only from disk.
        auto p = makeProcessor();
        for (const auto& s : allParameters)
            setParameter (*p, s.id, s.editedValue);
        // A wrong name and a set flag beforehand prove that the save sets both properties itself
        // instead of writing out what it finds.
        setPresetProperties (*p, "Something Else", true);

        bool finished = false, written = false;
        // Given a target file, the save calls back before it returns. The lambda captures locals
        // by reference and the checks follow at once, so both depend on that.
        p->getPresetManager().savePresetInternal (nullptr, file, [&] (bool ok) { finished = true; written = ok; });
        EXPECT_TRUE (finished);
        EXPECT_TRUE (written);
        // Only the last dot starts the extension.
        EXPECT_EQ (currentName (*p), "Drums.Bus");
        EXPECT_FALSE (isModified (*p));
    }

    const auto stored = readPresetFile (file);
    EXPECT_EQ (stored.getProperty ("Current_Selected_Preset").toString(), "Drums.Bus");
    EXPECT_FALSE ((bool) stored.getProperty ("Preset_Has_Been_Modified", true));

    auto q = makeProcessor();
    // Again values that the load has to replace; a new processor is already unmodified, which
    // would hide a load that leaves the flag alone.
    setPresetProperties (*q, "Before", true);
    EXPECT_TRUE (q->getPresetManager().loadPresetFile (file));
    for (const auto& s : allParameters)
        EXPECT_FLOAT_EQ (parameterValue (*q, s.id), s.editedValue) << s.id;
    EXPECT_EQ (currentName (*q), "Drums.Bus");
    EXPECT_FALSE (isModified (*q));

    // A loaded file is the preset it is on disk, whatever name it was saved under: another file
    // may carry that name by now.
    const auto renamed = home.presetFolder().getChildFile ("Renamed.rcp");
    ASSERT_TRUE (file.moveFileTo (renamed));
    auto r = makeProcessor();
    r->getPresetManager().loadPresetFile (renamed);
    EXPECT_EQ (currentName (*r), "Renamed");
    // The name comes from the file name at load time. The load does not rewrite the file, so the
    // old name stays inside it.
    EXPECT_EQ (readPresetFile (renamed).getProperty ("Current_Selected_Preset").toString(), "Drums.Bus");
}

TEST_F (PresetManager, AValueSetJustBeforeASaveIsInTheFileAndDoesNotMarkItModified)
{
    auto p = makeProcessor();
    const auto file = home.presetFolder().getChildFile ("Quick.rcp");

    // No message loop runs between the change and the save, so the tree's timer has not copied it.
    setParameter (*p, "hpKnob", 64.0f);
    p->getPresetManager().savePresetInternal (nullptr, file);

    const auto stored = readPresetFile (file);
    EXPECT_FLOAT_EQ (storedValue (stored, "hpKnob"), 64.0f);
    EXPECT_FALSE ((bool) stored.getProperty ("Preset_Has_Been_Modified", true));
}

TEST_F (PresetManager, TheSaveDialogProposesTheNextFreeNewPresetName)
{
    auto p = makeProcessor();
    auto& manager = p->getPresetManager();
    auto& dialog = scriptDialogs (manager);

    // An empty File as the target is what makes the manager ask through the dialog.
    manager.savePresetInternal (nullptr, {});
    ASSERT_EQ (dialog.requests.size(), 1u);
    // A copy, not a reference: the next save appends to requests, which may move its elements.
    const auto request = dialog.requests[0];
    EXPECT_EQ (request.title, "Choose output file location...");
    EXPECT_EQ (request.initialFile, home.presetFolder().getChildFile ("New Preset.rcp"));
    EXPECT_EQ (request.filePatterns, "*.rcp");
    EXPECT_EQ (request.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting);
    // Nothing happens until the user answers.
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Default.rcp"));

    bool written = false;
    // Asked for while the first request is still unanswered. The answer below completes this one,
    // as written shows.
    manager.savePresetInternal (nullptr, {}, [&] (bool ok) { written = ok; });
    dialog.answer (request.initialFile);
    EXPECT_TRUE (written);
    EXPECT_EQ (currentName (*p), "New Preset");

    manager.savePresetInternal (nullptr, {});
    // New Preset.rcp now exists, so counting goes on at 2, with no space before the bracket. Once
    // that file is saved too, the proposal becomes New Preset(3).rcp.
    EXPECT_EQ (dialog.requests.back().initialFile, home.presetFolder().getChildFile ("New Preset(2).rcp"));
    dialog.answer (dialog.requests.back().initialFile);
    manager.savePresetInternal (nullptr, {});
    EXPECT_EQ (dialog.requests.back().initialFile, home.presetFolder().getChildFile ("New Preset(3).rcp"));
}

TEST_F (PresetManager, ACancelledSaveDialogChangesNothing)
{
    auto p = makeProcessor();
    auto& manager = p->getPresetManager();
    auto& dialog = scriptDialogs (manager);
    // A name and flag unlike those of a new instance, so that a reset to the defaults would be
    // noticed as well.
    setPresetProperties (*p, "Bass", true);
    const auto before = stateXml (*p);

    bool finished = false;
    manager.savePresetInternal (nullptr, {}, [&] (bool) { finished = true; });
    dialog.cancel();

    // After a cancel the callback is not called at all, whereas a failed write calls it with
    // false. Callers must not wait for it to learn that the dialog is gone.
    EXPECT_FALSE (finished);
    EXPECT_EQ (stateXml (*p), before);
    EXPECT_EQ (currentName (*p), "Bass");
    EXPECT_TRUE (isModified (*p));
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Default.rcp"));
}

TEST_F (PresetManager, SavingOverAPresetReplacesItAndLeavesNoTemporaryFile)
{
    const auto file = writePreset ("Bass.rcp", 0.2f);
    auto p = makeProcessor();
    setParameter (*p, "driveKnob", 0.9f);

    p->getPresetManager().savePresetInternal (nullptr, file);

    EXPECT_FLOAT_EQ (storedValue (readPresetFile (file), "driveKnob"), 0.9f);
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Bass.rcp", "Default.rcp"));
    EXPECT_EQ (currentName (*p), "Bass");
}

TEST_F (PresetManager, PresetsCanBeSavedOutsideThePresetFolder)
{
    auto p = makeProcessor();
    const auto elsewhere = home.root.getChildFile ("Elsewhere/Mine.rcp");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory());

    p->getPresetManager().savePresetInternal (nullptr, elsewhere);

    EXPECT_TRUE (elsewhere.existsAsFile());
    // Named by its whole path, so that no preset in the folder is taken for it.
    EXPECT_EQ (currentName (*p), elsewhere.getFullPathName().dropLastCharacters (4));
    EXPECT_EQ (ProcessorPresetManager::shownNameOf (currentName (*p)), "Mine");
}

namespace
{
// Makes every file write past a few bytes fail, as a full disk does halfway through a write.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error instead, so this has to come before the limit is lowered.
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = saved;
        // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
        // limit, but could not undo a lowered hard limit.
        limited.rlim_cur = bytes;
        active = setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~ScopedFileSizeLimit()
    {
        // The limit goes back up before the old signal handler returns, so no write can meet the
        // low limit with the default action in force.
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, oldHandler);
    }

    // True once the limit is in force. A test must check it, because without the limit the write
    // it expects to fail would succeed.
    bool active = false;

private:
    rlimit saved {};
    void (*oldHandler) (int) = nullptr;
};
} // namespace

TEST_F (PresetManager, AWriteThatFailsHalfwayKeepsTheOldPresetTheNameAndTheFlag)
{
    const auto file = writePreset ("Bass.rcp", 0.2f);
    juce::MemoryBlock oldBytes;
    ASSERT_TRUE (file.loadFileAsData (oldBytes));
    // The preset has to be larger than the limit used below, or the new file might fit within it
    // and the save would not fail.
    ASSERT_GT (oldBytes.getSize(), 64u);

    auto p = makeProcessor();
    setParameter (*p, "driveKnob", 0.9f);
    setPresetProperties (*p, "Other", true);

    // Both start as the opposite of what is expected, so a callback that never comes cannot pass
    // for a reported failure.
    bool finished = false, written = true;
    {
        // The limit holds for all files the process writes, so the block contains the save and
        // nothing that needs to write more.
        ScopedFileSizeLimit limit (64);
        ASSERT_TRUE (limit.active);
        p->getPresetManager().savePresetInternal (nullptr, file, [&] (bool ok) { finished = true; written = ok; });
    }

    EXPECT_TRUE (finished);
    EXPECT_FALSE (written);
    juce::MemoryBlock nowBytes;
    ASSERT_TRUE (file.loadFileAsData (nowBytes));
    EXPECT_EQ (nowBytes, oldBytes);
    EXPECT_EQ (currentName (*p), "Other");
    EXPECT_TRUE (isModified (*p));
    // The half-written data must not stay behind under any name, so the whole folder is compared.
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Bass.rcp", "Default.rcp"));
}

TEST_F (PresetManager, ASaveOntoAFolderWritesNothingAndKeepsTheNameAndTheFlag)
{
    auto p = makeProcessor();
    const auto folder = home.presetFolder().getChildFile ("Folder.rcp");
    // create also makes the missing parent, which turns Folder.rcp into a folder with content. A
    // save that clears the target first would destroy that content.
    ASSERT_TRUE (folder.getChildFile ("inside.txt").create());
    setPresetProperties (*p, "Other", true);

    bool written = true;
    p->getPresetManager().savePresetInternal (nullptr, folder, [&] (bool ok) { written = ok; });

    EXPECT_FALSE (written);
    EXPECT_TRUE (folder.getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (currentName (*p), "Other");
    EXPECT_TRUE (isModified (*p));
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Default.rcp", "Folder.rcp"));
}

namespace
{
using FileMaker = void (*) (const juce::File& target, const juce::MemoryBlock& validPreset);

struct CorruptCase
{
    // Also becomes the file name, with blanks turned into underscores, so it must be unique and
    // hold no path separator.
    const char* name;
    // Puts the damaged file at target; validPreset holds the bytes of a good preset to derive it
    // from. As a plain function pointer it accepts only lambdas without captures.
    FileMaker make;
};

const CorruptCase corruptCases[] = {
    { "zero bytes", [] (const juce::File& f, const juce::MemoryBlock&) { f.replaceWithData ("", 0); f.create(); } },
    { "valid preset followed by 2 MB", [] (const juce::File& f, const juce::MemoryBlock& valid) {
         juce::MemoryBlock big (valid);
         // 2 << 20 bytes are 2 MB, and true fills them with zeros. The front of the file is still
         // a complete preset, so a reader that stops at its end would wrongly accept it.
         big.setSize (valid.getSize() + (2 << 20), true);
         f.replaceWithData (big.getData(), big.getSize());
     } },
    { "truncated", [] (const juce::File& f, const juce::MemoryBlock& valid) { f.replaceWithData (valid.getData(), valid.getSize() / 2); } },
    { "random bytes", [] (const juce::File& f, const juce::MemoryBlock&) {
         // The fixed seed gives the same bytes on each run, so a failure can be repeated.
         juce::Random random (1234);
         juce::MemoryBlock bytes (4096);
         random.fillBitsRandomly (bytes.getData(), bytes.getSize());
         // A non-empty type name, so the reader gets past the first check.
         bytes[0] = 'O';
         f.replaceWithData (bytes.getData(), bytes.getSize());
     } },
    { "a folder", [] (const juce::File& f, const juce::MemoryBlock&) { f.createDirectory(); } },
    { "missing", [] (const juce::File&, const juce::MemoryBlock&) {} },
};
} // namespace

TEST_F (PresetManager, CorruptPresetFilesChangeNothing)
{
    // A valid preset that differs from the current state in every value.
    const auto source = writePreset ("Source.rcp", 0.5f);
    juce::MemoryBlock valid;
    ASSERT_TRUE (source.loadFileAsData (valid));

    for (const auto& c : corruptCases)
    {
        // A new processor for each case, so that a file that did get through cannot affect the
        // cases after it.
        auto p = makeProcessor();
        for (const auto& s : allParameters)
            setParameter (*p, s.id, s.editedValue);
        setPresetProperties (*p, "Keep", true);
        const auto before = stateXml (*p);

        const auto file = home.presetFolder().getChildFile (juce::String (c.name).replaceCharacter (' ', '_') + ".rcp");
        c.make (file, valid);

        p->getPresetManager().loadPresetFile (file);

        // Compares the whole state, which also catches a load that applies some of the values
        // before it gives up.
        EXPECT_EQ (stateXml (*p), before) << c.name;
        EXPECT_EQ (currentName (*p), "Keep") << c.name;
    }
}

TEST_F (PresetManager, AReadOnlyDocumentsFolderKeepsItsPermissions)
{
    const auto documents = home.documents();
    ASSERT_TRUE (documents.createDirectory());
    // Without the write bit nothing can be created inside, so making the preset folder fails. The
    // constructor has to accept that rather than change the mode to get its way.
    ASSERT_EQ (::chmod (documents.getFullPathName().toRawUTF8(), 0550), 0);

    auto p = makeProcessor();

    struct stat info;
    ASSERT_EQ (::stat (documents.getFullPathName().toRawUTF8(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ (info.st_mode & 07777, 0550u);
    EXPECT_EQ (currentName (*p), "Default");
    ::chmod (documents.getFullPathName().toRawUTF8(), 0750);
}

namespace
{
// Notes the name of each property that changes in the tree it listens to, so a test can tell which
// listeners a change reached.
struct PropertyRecorder : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        changed.add (property.toString());
    }

    juce::StringArray changed;
};
} // namespace

TEST_F (PresetManager, TheExcludedListenerIsNotToldOfTheSavesPropertyChanges)
{
    auto p = makeProcessor();
    // A ValueTree reports a property only when its value really changes, so both must start out
    // different from what the save will set.
    setPresetProperties (*p, "Before", true);
    // JUCE keeps listeners with the ValueTree object, not with the data it shares. This one must
    // therefore live through the save and be the one the listeners are removed from.
    auto state = presetState (*p);
    PropertyRecorder excluded, other;
    state.addListener (&excluded);
    state.addListener (&other);

    p->getPresetManager().savePresetInternal (&excluded, home.presetFolder().getChildFile ("After.rcp"));

    state.removeListener (&excluded);
    state.removeListener (&other);
    EXPECT_FALSE (excluded.changed.contains ("Current_Selected_Preset"));
    EXPECT_FALSE (excluded.changed.contains ("Preset_Has_Been_Modified"));
    EXPECT_TRUE (other.changed.contains ("Current_Selected_Preset"));
    EXPECT_TRUE (other.changed.contains ("Preset_Has_Been_Modified"));
    EXPECT_EQ (currentName (*p), "After");
}

TEST_F (PresetManager, TheModifiedFlagFollowsParameterChangesWithoutAnEditor)
{
    const auto bass = writePreset ("Bass.rcp", 0.3f);
    auto p = makeProcessor();

    // Loading and restoring never mark the preset, even once the tree's timer has run (or, on a busy
    // machine, once the values are flushed into the tree by hand).
    ASSERT_TRUE (p->getPresetManager().loadPresetFile (bass));
    // The condition never becomes true, so this runs the message loop for the full time and gives
    // the tree's timer its chance to set the flag wrongly.
    presettest::pumpUntil ([] { return false; }, 300);
    p->getParameterTree().copyState();
    EXPECT_FALSE (isModified (*p));
    EXPECT_EQ (currentName (*p), "Bass");

    // A host's change reaches the tree from the tree's own timer...
    setParameter (*p, "driveKnob", 0.8f);
    EXPECT_TRUE (presettest::pumpUntil ([&] { return isModified (*p); }));

    // ... or from the save that follows it at once.
    ASSERT_TRUE (p->getPresetManager().loadPresetFile (bass));
    ASSERT_FALSE (isModified (*p));
    setParameter (*p, "hpKnob", 80.0f);
    juce::MemoryBlock project;
    // Writing the project flushes the new hpKnob value into the tree, and that marks the preset.
    // It has to happen before the flag is written, or the project would carry the old one.
    p->getStateInformation (project);
    EXPECT_TRUE (isModified (*p));

    // The flag travels with the project, whatever it says.
    auto q = makeProcessor();
    q->setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_TRUE (isModified (*q));
    EXPECT_EQ (currentName (*q), "Bass");
    presettest::pumpUntil ([] { return false; }, 300);
    EXPECT_FLOAT_EQ (parameterValue (*q, "hpKnob"), 80.0f);

    juce::MemoryBlock unmodified;
    ASSERT_TRUE (bass.loadFileAsData (unmodified));
    // A preset file has the format of a saved project, so its bytes serve here as a project with a
    // cleared flag. Restoring it must clear the flag that q got from the first project.
    q->setStateInformation (unmodified.getData(), (int) unmodified.getSize());
    presettest::pumpUntil ([] { return false; }, 300);
    q->getParameterTree().copyState();
    EXPECT_FALSE (isModified (*q));

    // Saving clears it.
    setParameter (*q, "outPKnob", 2.0f);
    q->getPresetManager().savePresetInternal (nullptr, home.presetFolder().getChildFile ("Saved.rcp"));
    EXPECT_FALSE (isModified (*q));
    // The parameter was changed right before the save, so a late timer run must not take that
    // value for a new change.
    presettest::pumpUntil ([] { return false; }, 300);
    q->getParameterTree().copyState();
    EXPECT_FALSE (isModified (*q));
}

namespace
{
mode_t modeOf (const juce::File& file)
{
    // Zeroed so that a failed stat yields mode 0, which matches none of the modes the tests
    // expect.
    struct stat info = {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}
} // namespace

TEST_F (PresetManager, ATypedNameGetsTheExtensionAndNamesThatAreNoFileNameAreRefused)
{
    auto p = makeProcessor();
    auto& manager = p->getPresetManager();
    auto& dialog = scriptDialogs (manager);
    const auto folder = home.presetFolder();

    struct Case
    {
        const char* typed;
        const char* written; // nullptr: refused
    };
    // Just .rcp counts as the extension, in either case: Drums.Bus becomes Drums.Bus.rcp, while
    // Loud.RCP stays as typed. The two dot names stand for folders and must be refused.
    const Case cases[] = {
        { "Mine", "Mine.rcp" },
        { "Drums.Bus", "Drums.Bus.rcp" },
        { "Loud.RCP", "Loud.RCP" },
        { "Soft.rcp", "Soft.rcp" },
        { ".", nullptr },
        { "..", nullptr },
    };
    for (const auto& c : cases)
    {
        setPresetProperties (*p, "Before", true);
        const auto before = namesIn (folder);
        bool finished = false, written = false;
        manager.savePresetInternal (nullptr, {}, [&] (bool ok) { finished = true; written = ok; });
        dialog.answer (juce::File (folder.getFullPathName() + "/" + c.typed));

        EXPECT_TRUE (finished) << c.typed;
        // A refused name still reaches the callback, with false, unlike a cancelled dialog.
        EXPECT_EQ (written, c.written != nullptr) << c.typed;
        if (c.written != nullptr)
        {
            EXPECT_TRUE (folder.getChildFile (c.written).existsAsFile()) << c.typed;
            // Typing Mine must not leave a file called just Mine next to Mine.rcp. Where the typed
            // name already has its extension, both names are the same and the check does not
            // apply.
            EXPECT_FALSE (namesIn (folder).contains (c.typed) && juce::String (c.typed) != c.written) << c.typed;
            EXPECT_EQ (currentName (*p), juce::File (folder.getChildFile (c.written)).getFileNameWithoutExtension()) << c.typed;
            EXPECT_FALSE (isModified (*p)) << c.typed;
        }
        else
        {
            EXPECT_EQ (namesIn (folder), before) << c.typed;
            EXPECT_EQ (currentName (*p), "Before") << c.typed;
            EXPECT_TRUE (isModified (*p)) << c.typed;
        }
    }
}

TEST_F (PresetManager, TheLongestNameAFolderTakesCanBeSaved)
{
    auto p = makeProcessor();
    auto& manager = p->getPresetManager();
    const auto folder = home.presetFolder();

    // Lengths include the four characters of ".rcp"; 255 bytes is the usual maximum for a file
    // name. Adding ".part" to a name of 250 just reaches that, while 251 would give 256, so the
    // last two lengths fail if a temporary name is simply the full name with a suffix.
    for (const int length : { 200, 250, 251, 255 })
    {
        const auto name = juce::String::repeatedString ("n", length - 4) + ".rcp";
        bool written = false;
        manager.savePresetInternal (nullptr, folder.getChildFile (name), [&] (bool ok) { written = ok; });
        EXPECT_TRUE (written) << length;
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << length;
    }

    // One byte more than any file name can have.
    setPresetProperties (*p, "Before", true);
    bool written = true;
    // 252 characters plus the extension make 256.
    manager.savePresetInternal (nullptr, folder.getChildFile (juce::String::repeatedString ("n", 252) + ".rcp"),
                                [&] (bool ok) { written = ok; });
    EXPECT_FALSE (written);
    EXPECT_EQ (currentName (*p), "Before");
    for (const auto& name : namesIn (folder))
        EXPECT_FALSE (name.endsWith (".part")) << name;
}

TEST_F (PresetManager, SavingKeepsThePermissionsOfWhatItReplaces)
{
    const auto readOnly = writePreset ("Locked.rcp", 0.2f);
    const auto privateFile = writePreset ("Private.rcp", 0.2f);
    // Renaming a new file over an old one needs write permission for the folder, not for the file.
    // A save that works that way would replace this preset unless it looks at the file's own mode.
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_EQ (::chmod (privateFile.getFullPathName().toRawUTF8(), 0600), 0);
    juce::MemoryBlock lockedBytes;
    ASSERT_TRUE (readOnly.loadFileAsData (lockedBytes));

    auto p = makeProcessor();
    setParameter (*p, "driveKnob", 0.9f);
    setPresetProperties (*p, "Other", true);

    bool written = true;
    p->getPresetManager().savePresetInternal (nullptr, readOnly, [&] (bool ok) { written = ok; });
    EXPECT_FALSE (written);
    juce::MemoryBlock nowBytes;
    ASSERT_TRUE (readOnly.loadFileAsData (nowBytes));
    EXPECT_EQ (nowBytes, lockedBytes);
    EXPECT_EQ (modeOf (readOnly), 0444u);
    EXPECT_EQ (currentName (*p), "Other");
    EXPECT_TRUE (isModified (*p));

    // written is false from the refused save, so true below can come only from this one.
    p->getPresetManager().savePresetInternal (nullptr, privateFile, [&] (bool ok) { written = ok; });
    EXPECT_TRUE (written);
    EXPECT_FLOAT_EQ (storedValue (readPresetFile (privateFile), "driveKnob"), 0.9f);
    // A newly created file normally gets its mode from the umask, often readable by others; the
    // replacement must take over the old file's 0600.
    EXPECT_EQ (modeOf (privateFile), 0600u);
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0644);
}

TEST_F (PresetManager, ATypedNameThatStandsForAnExistingPresetIsAskedAboutAgain)
{
    const auto mine = writePreset ("Mine.rcp", 0.2f);
    auto p = makeProcessor();
    setParameter (*p, "driveKnob", 0.9f);
    auto& manager = p->getPresetManager();
    auto& dialog = scriptDialogs (manager);

    // Cancelling comes first because both rounds expect the preset to hold 0.2 when the second
    // question appears. Confirming first would already have changed it to 0.9.
    for (const bool confirm : { false, true })
    {
        bool written = false;
        manager.savePresetInternal (nullptr, {}, [&] (bool ok) { written = ok; });
        // The dialog saw the name Mine, which does not exist, so its overwrite warning had nothing
        // to warn about. The file really meant is Mine.rcp, hence the second question.
        dialog.answer (home.presetFolder().getChildFile ("Mine"));

        // Nothing is written until the user has seen the existing preset's own name.
        ASSERT_TRUE (dialog.isOpen());
        EXPECT_EQ (dialog.requests.back().initialFile, mine);
        EXPECT_NE (dialog.requests.back().flags & juce::FileBrowserComponent::warnAboutOverwriting, 0);
        EXPECT_FLOAT_EQ (storedValue (readPresetFile (mine), "driveKnob"), 0.2f);

        if (confirm)
            dialog.answer (mine);
        else
            dialog.cancel();
        EXPECT_EQ (written, confirm);
        EXPECT_FLOAT_EQ (storedValue (readPresetFile (mine), "driveKnob"), confirm ? 0.9f : 0.2f);
        EXPECT_FALSE (home.presetFolder().getChildFile ("Mine").exists());
    }
}

namespace
{
// HOME as given, and the current folder, for the lifetime of the object. The window system
// asks gsettings for the theme, and its cache would follow HOME as well: it gets a folder of
// its own.
class ScopedHomeAndFolder
{
public:
    ScopedHomeAndFolder (const char* homeValue, const juce::File& folder, const juce::File& cache)
    {
        ::setenv ("HOME", homeValue, 1);
        ::setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
        // The folder is changed only if the old one is known, since the destructor has to return
        // there. If either step fails, changed stays false and the test stops.
        if (::getcwd (previousFolder, sizeof (previousFolder)) != nullptr)
            changed = ::chdir (folder.getFullPathName().toRawUTF8()) == 0;
    }

    ~ScopedHomeAndFolder()
    {
        // Carrying on in the wrong folder would disturb later tests, so the process ends instead.
        if (changed && ::chdir (previousFolder) != 0)
            std::abort();
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
        // Null means the variable was not set at all. Setting it to an empty string would not be
        // the same, so it is removed in that case.
        if (savedCache != nullptr)
            ::setenv ("XDG_CACHE_HOME", savedCache->toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_CACHE_HOME");
    }

    bool changed = false;

private:
    // Members are initialised before the constructor's body runs, so this still reads the old
    // HOME. It is kept as a String because setenv may invalidate the pointer from getenv.
    const juce::String savedHome { std::getenv ("HOME") };
    const std::unique_ptr<juce::String> savedCache { std::getenv ("XDG_CACHE_HOME") != nullptr
                                                         ? std::make_unique<juce::String> (std::getenv ("XDG_CACHE_HOME"))
                                                         : nullptr };
    char previousFolder[PATH_MAX] {};
};
} // namespace

TEST_F (PresetManager, AHomeThatIsEmptyOrRelativeMeansNoPresetFolderAndNothingIsCreated)
{
    // A relative HOME is taken from the current folder, so that is a scratch folder here. An
    // empty one would put the folder at the filesystem root: no instance is made until the
    // folder is known to be none.
    const auto scratch = home.root.getChildFile ("current");
    ASSERT_TRUE (scratch.createDirectory());
    // The machine may have such a folder of its own, so the test compares before and after rather
    // than demanding that there is none.
    const auto rootDocumentsExisted = juce::File ("/Documents").exists();

    for (const auto* value : { "", "relative", "rel/sub", "./here", "~", "~/x" })
    {
        // Declared first in the loop body and so destroyed last: both processors are gone before
        // HOME and the current folder change back.
        ScopedHomeAndFolder env (value, scratch, home.root.getChildFile (".cache"));
        ASSERT_TRUE (env.changed);
        ASSERT_EQ (ProcessorPresetManager::userPresetDirectory().getFullPathName().toStdString(), "") << "HOME=\"" << value << "\"";

        auto p = makeProcessor();
        auto& manager = p->getPresetManager();
        EXPECT_FALSE (manager.hasPresetFolder()) << value;
        EXPECT_EQ (currentName (*p), "Default") << value;

        // The save dialog proposes no place of its own, the browser lists nothing and says why.
        auto& dialog = scriptDialogs (manager);
        manager.savePresetInternal (nullptr, {});
        ASSERT_TRUE (dialog.isOpen()) << value;
        EXPECT_EQ (dialog.requests.back().initialFile, juce::File()) << value;
        dialog.cancel();
        {
            PresetBox box (manager);
            EXPECT_EQ (box.getNumItems(), 0) << value;
            EXPECT_EQ (box.getTextWhenNoChoicesAvailable(), "No Preset Folder") << value;
            box.nextClicked();
            // Whatever the click posted is delivered before the check, so a dialog that opens late
            // would be caught too.
            deliverPosted();
            EXPECT_FALSE (dialog.isOpen()) << value;
        }

        // The instance still works: its state goes out and comes back.
        setParameter (*p, "driveKnob", 0.5f);
        juce::MemoryBlock state;
        p->getStateInformation (state);
        auto q = makeProcessor();
        q->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_FLOAT_EQ (parameterValue (*q, "driveKnob"), 0.5f) << value;

        // The current folder is where a relative HOME would leave its folders, so it must still be
        // empty. Joined into one string, the names of any strays appear in the failure message.
        EXPECT_EQ (namesIn (scratch).joinIntoString (", ").toStdString(), "") << value;
    }
    EXPECT_EQ (juce::File ("/Documents").exists(), rootDocumentsExisted);
}
