/*
 * Runs PresetBox over a real folder of preset files and checks how it lists, loads, saves, deletes
 * and steps through them. The fixture joins a processor, scripted file dialogs and a box; building
 * the box again stands for closing and reopening the window. Three things have to agree: the files
 * on disk, the manager's presetFiles in item order, and the preset name and modified flag in the
 * processor's tree. Selections and clicks may post their work, so tests call deliverPosted before
 * looking. Parameter changes reach the tree through copyState at once, or through its timer while
 * messages are pumped.
 */
#include "presets/PresetBox.h"
#include "tests/PresetTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace presettest;

namespace
{
// One line of a menu turned into a flat list; depth keeps the nesting that the list would
// otherwise lose.
struct MenuEntry
{
    juce::String text;
    int itemId; // 0 for a sub-menu
    int depth;
};

// Walks the menu in display order: a sub-menu's own line comes first, then its content one level
// deeper. Drums holding Deep holding Sub gives the depths 0, 1 and 2.
void flatten (const juce::PopupMenu& menu, int depth, std::vector<MenuEntry>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            out.push_back ({ item.text, 0, depth });
            flatten (*item.subMenu, depth + 1, out);
        }
        else
        {
            out.push_back ({ item.text, item.itemID, depth });
        }
    }
}

// Finds the first item with this text, or -1. Presets in different folders can share a text, so
// tests with such names look the file up in presetFiles instead.
int indexOfText (const juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
            return i;
    return -1;
}

class PresetBoxTest : public PresetFixture
{
protected:
    void SetUp() override
    {
        PresetFixture::SetUp();
        processor = makeProcessor();
        // Keeps a plain pointer to the scripted dialog that now answers the manager's file
        // requests. It is set up before any box exists, so no test opens a real dialog.
        dialog = &scriptDialogs (manager());
    }

    void TearDown() override
    {
        // The box goes first; messages it left in the queue then run while the processor and its
        // manager are still alive.
        box.reset();
        deliverPosted();
    }

    ProcessorPresetManager& manager() { return processor->getPresetManager(); }

    // The new box is built before the assignment destroys the old one, so two boxes exist for a
    // moment. A reference returned by an earlier call is dead afterwards.
    PresetBox& makeBox()
    {
        box = std::make_unique<PresetBox> (manager());
        return *box;
    }

    // Picks an item by its text, as a user would, and lets the posted change run. A failed
    // assertion returns from this helper only, not from the test that called it.
    void select (const juce::String& text)
    {
        const auto index = indexOfText (*box, text);
        ASSERT_GE (index, 0) << text.toStdString();
        box->setSelectedItemIndex (index, juce::sendNotificationAsync);
        deliverPosted();
    }

    float drive() { return parameterValue (*processor, "driveKnob"); }

    std::unique_ptr<VirivevozAudioProcessor> processor;
    ScriptedFileDialog* dialog = nullptr;
    // Declared after the processor so that it is destroyed before the manager it refers to.
    std::unique_ptr<PresetBox> box;
};
} // namespace

TEST_F (PresetBoxTest, ListsSubFoldersFirstThenPresetsInCaseFoldedOrderWithDepthFirstIds)
{
    const auto root = home.presetFolder();
    for (const auto* name : { "Preset2.rcp", "_x.rcp", "A.rcp", "Bass2.rcp", "A b.rcp", "bass.rcp", "Preset10.rcp",
                              ".hidden.rcp", "Drums/snare.rcp", "Drums/Kick.RCP", "Drums/Deep/Sub.rcp" })
        ASSERT_TRUE (root.getChildFile (name).create()) << name;
    ASSERT_TRUE (root.getChildFile ("notes.txt").create());
    // A folder with a preset's extension is listed as a single item, "x", and not entered, so
    // "inside" must not turn up.
    ASSERT_TRUE (root.getChildFile ("x.rcp").createDirectory());
    ASSERT_TRUE (root.getChildFile ("x.rcp/inside.rcp").create());

    auto& b = makeBox();

    std::vector<MenuEntry> entries;
    flatten (*b.getRootMenu(), 0, entries);
    // Ids count presets only, depth first, so Sub in the deepest folder gets 1. The order compares
    // whole file names in upper case: "A b.rcp" precedes "A.rcp" because a space sorts before a
    // dot, "_x" follows "x" because an underscore sorts after X, and Preset10 precedes Preset2
    // because digits are compared one by one.
    const std::vector<MenuEntry> expected = {
        { "Drums", 0, 0 },
        { "Deep", 0, 1 },
        { "Sub", 1, 2 },
        { "Kick", 2, 1 },
        { "snare", 3, 1 },
        { ".hidden", 4, 0 },
        { "A b", 5, 0 },
        { "A", 6, 0 },
        { "bass", 7, 0 },
        { "Bass2", 8, 0 },
        { "Default", 9, 0 },
        { "Preset10", 10, 0 },
        { "Preset2", 11, 0 },
        { "x", 12, 0 },
        { "_x", 13, 0 },
    };
    ASSERT_EQ (entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (entries[i].text, expected[i].text) << "entry " << i;
        EXPECT_EQ (entries[i].itemId, expected[i].itemId) << expected[i].text;
        EXPECT_EQ (entries[i].depth, expected[i].depth) << expected[i].text;
    }

    // The same order as the ids: the file at index i belongs to the item with id i + 1. Kick.RCP
    // shows that the extension matches in either case.
    const char* files[] = { "Drums/Deep/Sub.rcp", "Drums/Kick.RCP", "Drums/snare.rcp", ".hidden.rcp", "A b.rcp",
                            "A.rcp", "bass.rcp", "Bass2.rcp", "Default.rcp", "Preset10.rcp", "Preset2.rcp",
                            "x.rcp", "_x.rcp" };
    ASSERT_EQ (manager().presetFiles.size(), 13);
    ASSERT_EQ (b.getNumItems(), 13);
    for (int i = 0; i < 13; ++i)
    {
        EXPECT_EQ (manager().presetFiles[i], root.getChildFile (files[i])) << i;
        EXPECT_EQ (b.getItemId (i), i + 1);
    }

    // The current preset is found by name; a second listing numbers from 1 again.
    EXPECT_EQ (b.getText(), "Default");
    // Index 8 is the item with id 9 in the table above.
    EXPECT_EQ (b.getSelectedItemIndex(), 8);
    b.refreshMenu();
    EXPECT_EQ (b.getItemId (0), 1);
    EXPECT_EQ (manager().presetFiles.size(), 13);
}

TEST_F (PresetBoxTest, ASymbolicLinkBackUpTheTreeIsNotFollowedForEver)
{
    const auto loop = home.presetFolder().getChildFile ("Loop");
    ASSERT_TRUE (loop.createDirectory());
    // createSymbolicLink is called on the target and takes the path of the link, so Loop/back
    // points at the preset folder itself.
    ASSERT_TRUE (home.presetFolder().createSymbolicLink (loop.getChildFile ("back"), true));

    auto& b = makeBox();

    std::vector<MenuEntry> entries;
    flatten (*b.getRootMenu(), 0, entries);
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].text, "Loop");
    EXPECT_EQ (entries[1].text, "back");
    // The link still appears as a sub-menu, but with nothing in it, because the folder it leads to
    // is already being listed.
    EXPECT_EQ (entries[1].itemId, 0);
    EXPECT_EQ (entries[2].text, "Default");
    EXPECT_EQ (b.getNumItems(), 1);
}

TEST_F (PresetBoxTest, TwoPresetsOfTheSameNameAreBothListedAndTheCurrentFileIsSelected)
{
    const auto one = writePreset ("One/Same.rcp", 0.3f);
    const auto two = writePreset ("Two/Same.rcp", 0.4f);

    struct Case
    {
        const char* stored;
        juce::File selected; // none: nothing selected
    };
    // The stored name is the path below the preset folder without its extension, which tells apart
    // two files that show the same text.
    const Case cases[] = {
        { "Two/Same", two },
        { "One/Same", one },
        // A name without a folder, as every project stored it before, is a preset at the top.
        { "Same", {} },
    };
    for (const auto& c : cases)
    {
        setPresetProperties (*processor, c.stored, false);
        auto& b = makeBox();

        EXPECT_EQ (b.getNumItems(), 3) << c.stored;
        EXPECT_EQ (b.getText(), "Same") << c.stored;
        const auto index = b.getSelectedItemIndex();
        // With no selection the index is -1 and an empty File takes its place, whose empty path
        // equals that of a case with no selected file.
        EXPECT_EQ ((index >= 0 ? manager().presetFiles[index] : juce::File()).getFullPathName(), c.selected.getFullPathName())
            << c.stored;
    }

    // Once a file of that name exists at the top, the bare name means that one and neither of the
    // two in the folders.
    const auto top = writePreset ("Same.rcp", 0.5f);
    setPresetProperties (*processor, "Same", false);
    auto& b = makeBox();
    ASSERT_GE (b.getSelectedItemIndex(), 0);
    EXPECT_EQ (manager().presetFiles[b.getSelectedItemIndex()].getFullPathName(), top.getFullPathName());
}

TEST_F (PresetBoxTest, TheBinDeletesTheLoadedPresetAndNoOtherThatShowsTheSameText)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> files;
        const char* loaded;
        const char* copiedFrom; // the loaded file is a copy of this one, saved under that name
        bool modified; // a knob turned after the load
        const char* deleted; // nullptr: nothing
        const char* shown;
    };
    // In the third case a changed "Vocal" shows as "Vocal*", which is also the text of another
    // preset. Deleting by the shown text would remove that file, so nothing may be deleted there.
    const Case cases[] = {
        { "a preset beside one of the same name in a sub-folder", { "Drums/Punch.rcp", "Punch.rcp" }, "Punch.rcp", nullptr, false, "Punch.rcp", "Punch" },
        { "a sub-folder's preset beside one of the same name", { "Drums/Punch.rcp", "Punch.rcp" }, "Drums/Punch.rcp", nullptr, false, "Drums/Punch.rcp", "Punch" },
        { "the marked name is another preset's", { "Vocal.rcp", "Vocal*.rcp" }, "Vocal.rcp", nullptr, true, nullptr, "Vocal*" },
        { "a copy still holding the name it was saved under", { "Old.rcp" }, "New.rcp", "Old.rcp", false, "New.rcp", "New" },
    };

    for (const auto& c : cases)
    {
        // Starts each case from a bare folder, without Default and without files left by the case
        // before.
        ASSERT_TRUE (home.presetFolder().deleteRecursively());
        for (const auto* f : c.files)
            writePreset (f, 0.2f);
        if (c.copiedFrom != nullptr)
        {
            // The copy keeps the content of Old.rcp, including any name stored inside it, so its
            // file name and its content disagree.
            ASSERT_TRUE (home.presetFolder().getChildFile (c.copiedFrom).copyFileTo (home.presetFolder().getChildFile (c.loaded)));
        }
        const auto loaded = home.presetFolder().getChildFile (c.loaded);

        auto& first = makeBox();
        deliverPosted();
        // Looked up by file because two items may both read "Punch", and a search by text would
        // take the first.
        const auto index = manager().presetFiles.indexOf (loaded);
        ASSERT_GE (index, 0) << c.name;
        first.setSelectedItemIndex (index, juce::sendNotificationAsync);
        deliverPosted();
        ASSERT_FALSE (isModified (*processor)) << c.name;
        if (c.modified)
        {
            setParameter (*processor, "driveKnob", 0.9f);
            // Flushes the parameter into the tree now, which sets the modified flag without
            // waiting for the tree's timer.
            processor->getParameterTree().copyState();
        }

        // The window closed and opened again.
        auto& b = makeBox();
        deliverPosted();
        EXPECT_EQ (b.getText(), c.shown) << c.name;
        b.deleteClicked();
        deliverPosted();

        juce::StringArray left;
        for (const auto* f : c.files)
            if (home.presetFolder().getChildFile (f).existsAsFile())
                left.add (f);
        if (c.copiedFrom != nullptr && loaded.existsAsFile())
            left.add (c.loaded);
        // What should remain is the case's own files minus the deleted one, in the same order, so
        // joined strings can be compared.
        juce::StringArray expected;
        for (const auto* f : c.files)
            if (c.deleted == nullptr || juce::String (f) != c.deleted)
                expected.add (f);
        if (c.copiedFrom != nullptr && (c.deleted == nullptr || juce::String (c.loaded) != c.deleted))
            expected.add (c.loaded);
        EXPECT_EQ (left.joinIntoString (", "), expected.joinIntoString (", ")) << c.name;
    }
}

TEST_F (PresetBoxTest, AnEmptyFolderShowsTheNoPresetTexts)
{
    ASSERT_TRUE (home.presetFolder().getChildFile ("Default.rcp").deleteFile());
    setPresetProperties (*processor, "", false);

    auto& b = makeBox();

    EXPECT_EQ (b.getNumItems(), 0);
    EXPECT_EQ (b.getText(), "");
    EXPECT_EQ (b.getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (b.getTextWhenNoChoicesAvailable(), "No Presets In Directory");

    setPresetProperties (*processor, "Bass", false);
    b.refreshMenu();
    // A stored name without a file is still shown as text, but selects nothing.
    EXPECT_EQ (b.getText(), "Bass");
    EXPECT_EQ (b.getSelectedItemIndex(), -1);
}

TEST_F (PresetBoxTest, ParameterChangesMarkThePresetModifiedAndTheMarkerShowsAtOnce)
{
    // Without a browser too.
    setParameter (*processor, "driveKnob", 0.5f);
    // No box has been made yet, so the flag must be set without one listening.
    processor->getParameterTree().copyState();
    EXPECT_TRUE (isModified (*processor));
    setPresetProperties (*processor, "Default", false);

    auto& b = makeBox();
    deliverPosted();
    EXPECT_FALSE (isModified (*processor));
    EXPECT_EQ (b.getText(), "Default");

    // Through the tree's own timer, as a knob turn reaches it.
    setParameter (*processor, "outPKnob", 3.0f);
    EXPECT_TRUE (pumpUntil ([&] { return isModified (*processor); }));
    EXPECT_TRUE (pumpUntil ([&] { return b.getText() == "Default*"; })) << "the box shows " << b.getText();
    // The marked text is no item of the list, so the box has no selection while it shows the mark.
    EXPECT_EQ (b.getSelectedItemIndex(), -1);

    // Further changes add no second mark, and the next listing shows the same.
    setParameter (*processor, "driveKnob", 0.7f);
    // Gives the tree's timer time to copy the second change, which is when another mark could be
    // added.
    MessagePump::pumpMessages (100);
    EXPECT_EQ (b.getText(), "Default*");
    b.refreshMenu();
    EXPECT_EQ (b.getText(), "Default*");
    EXPECT_EQ (b.getSelectedItemIndex(), -1);

    // The preset properties themselves never mark it.
    setPresetProperties (*processor, "Default", false);
    // Name and flag live in the same tree as the parameters, so a watcher has to tell their
    // changes from a knob turn.
    presetState (*processor).setProperty ("Current_Selected_Preset", "Renamed", nullptr);
    EXPECT_FALSE (isModified (*processor));
}

TEST_F (PresetBoxTest, PickingAPresetLoadsItWithoutMarkingItAndLaterChangesMarkTheNewTree)
{
    writePreset ("Bass.rcp", 0.3f);
    auto& b = makeBox();
    deliverPosted();

    select ("Bass");
    EXPECT_FLOAT_EQ (drive(), 0.3f);
    EXPECT_EQ (currentName (*processor), "Bass");
    EXPECT_FALSE (isModified (*processor));
    EXPECT_EQ (b.getText(), "Bass");
    // Let the tree's timer copy the loaded values: they must not count as changes.
    juce::Thread::sleep (120);
    deliverPosted();
    EXPECT_FALSE (isModified (*processor));

    // The flag follows only if the tree in use after the load is the one being watched.
    setParameter (*processor, "driveKnob", 0.8f);
    processor->getParameterTree().copyState();
    EXPECT_TRUE (isModified (*processor));
    b.refreshMenu();
    EXPECT_EQ (b.getText(), "Bass*");
}

TEST_F (PresetBoxTest, OpeningTheBoxNeverReadsTheCurrentPresetAgain)
{
    // The current preset's file changed on disk since it was loaded.
    writePreset ("Default.rcp", 0.45f);

    auto& b = makeBox();
    deliverPosted();
    // The file now holds 0.45 while the processor still has 0.01, so this value shows that opening
    // the box loaded nothing.
    EXPECT_FLOAT_EQ (drive(), 0.01f);
    EXPECT_EQ (b.getText(), "Default");
    EXPECT_FALSE (isModified (*processor));
}

TEST_F (PresetBoxTest, OpeningTheBoxLeavesAModifiedPresetAlone)
{
    writePreset ("Default.rcp", 0.45f);
    // With the flag set, reloading the file would throw away the user's changes.
    setPresetProperties (*processor, "Default", true);

    auto& b = makeBox();
    deliverPosted();

    EXPECT_FLOAT_EQ (drive(), 0.01f);
    EXPECT_EQ (b.getText(), "Default*");
}

TEST_F (PresetBoxTest, SaveListsTheNewFileSelectsItAndClearsTheFlag)
{
    auto& b = makeBox();
    deliverPosted();
    setParameter (*processor, "driveKnob", 0.66f);
    processor->getParameterTree().copyState();
    ASSERT_TRUE (isModified (*processor));

    b.saveClicked();
    ASSERT_TRUE (dialog->isOpen());
    // Changed while the dialog is open; the tree's timer has not copied it yet.
    setParameter (*processor, "hpKnob", 55.0f);
    // The suggested name is used as the answer, so the test also covers the default file name.
    const auto target = dialog->requests.back().initialFile;
    EXPECT_EQ (target.getFileName(), "New Preset.rcp");
    dialog->answer (target);
    deliverPosted();

    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (b.getText(), "New Preset");
    EXPECT_EQ (b.getSelectedItemIndex(), indexOfText (b, "New Preset"));
    // The new file has to enter presetFiles at the place its item has in the box, or the index
    // would lead to another preset.
    EXPECT_EQ (manager().presetFiles[b.getSelectedItemIndex()], target);
    EXPECT_EQ (currentName (*processor), "New Preset");
    EXPECT_FALSE (isModified (*processor));
    EXPECT_FLOAT_EQ (drive(), 0.66f);
    const auto stored = readPresetFile (target);
    // The value set while the dialog was open is in the file, so the save has to flush the
    // parameters itself when the answer arrives.
    EXPECT_FLOAT_EQ (storedValue (stored, "hpKnob"), 55.0f);
    // The fallback is true, so a file without the flag fails here as well.
    EXPECT_FALSE ((bool) stored.getProperty ("Preset_Has_Been_Modified", true));
}

TEST_F (PresetBoxTest, ACancelledSaveLeavesTheBoxAndTheStateAsTheyWere)
{
    auto& b = makeBox();
    deliverPosted();
    setParameter (*processor, "driveKnob", 0.66f);
    processor->getParameterTree().copyState();
    // Listing again puts the mark in the box now, so the check after the cancel has a known text
    // to compare with.
    b.refreshMenu();
    deliverPosted();
    ASSERT_EQ (b.getText(), "Default*");

    b.saveClicked();
    dialog->cancel();
    deliverPosted();

    EXPECT_EQ (b.getText(), "Default*");
    EXPECT_EQ (currentName (*processor), "Default");
    EXPECT_TRUE (isModified (*processor));
    EXPECT_EQ (b.getNumItems(), 1);
}

TEST_F (PresetBoxTest, DeleteRemovesTheSelectedPresetAndClearsNameFlagAndSelection)
{
    const auto bass = writePreset ("Bass.rcp", 0.3f);
    auto& b = makeBox();
    deliverPosted();
    select ("Bass");
    ASSERT_FLOAT_EQ (drive(), 0.3f);

    b.deleteClicked();
    deliverPosted();

    EXPECT_FALSE (bass.exists());
    EXPECT_EQ (currentName (*processor), "");
    EXPECT_FALSE (isModified (*processor));
    EXPECT_EQ (b.getSelectedItemIndex(), -1);
    EXPECT_EQ (b.getText(), "");
    // Default is the one item left. It is not selected in place of the deleted preset.
    EXPECT_EQ (b.getNumItems(), 1);
    EXPECT_FALSE (manager().presetFiles.contains (bass));
    // Nothing else was loaded.
    EXPECT_FLOAT_EQ (drive(), 0.3f);
}

TEST_F (PresetBoxTest, DeleteDoesNothingWithNothingSelected)
{
    writePreset ("Bass.rcp", 0.3f);
    // A marked preset has no selection, and that state must not be taken for the first item or for
    // the unmarked file.
    setPresetProperties (*processor, "Default", true);
    auto& b = makeBox();
    deliverPosted();
    ASSERT_EQ (b.getText(), "Default*");

    b.deleteClicked();
    deliverPosted();

    EXPECT_TRUE (home.presetFolder().getChildFile ("Bass.rcp").existsAsFile());
    EXPECT_TRUE (home.presetFolder().getChildFile ("Default.rcp").existsAsFile());
    EXPECT_EQ (currentName (*processor), "Default");
    EXPECT_TRUE (isModified (*processor));
    EXPECT_EQ (b.getText(), "Default*");
}

namespace
{
struct StepCase
{
    const char* name;
    int start; // item index selected first; -1 nothing, -2 the first item marked modified
    bool next;
    int expected;
};

// The list has three items. From no selection, index -1, next gives 0 by plain adding, but
// previous cannot be plain wrapping: -2 would wrap to 1, while the last item, 2, is wanted. A
// marked preset counts as no selection.
const StepCase stepCases[] = {
    { "next from nothing gives the first", -1, true, 0 },
    { "previous from nothing gives the last", -1, false, 2 },
    { "next on the last wraps to the first", 2, true, 0 },
    { "previous on the first wraps to the last", 0, false, 2 },
    { "next from the first", 0, true, 1 },
    { "previous from the last", 2, false, 1 },
    { "next while marked gives the first", -2, true, 0 },
    { "previous while marked gives the last", -2, false, 2 },
};
} // namespace

TEST_F (PresetBoxTest, PreviousAndNextStepThroughTheWholeTreeAndWrap)
{
    writePreset ("A.rcp", 0.1f);
    writePreset ("Sub/B.rcp", 0.2f);
    writePreset ("C.rcp", 0.3f);
    ASSERT_TRUE (home.presetFolder().getChildFile ("Default.rcp").deleteFile());
    // A sub-folder's presets come first.
    const char* names[] = { "B", "A", "C" };
    const char* storedNames[] = { "Sub/B", "A", "C" };
    const float drives[] = { 0.2f, 0.1f, 0.3f };

    for (const auto& c : stepCases)
    {
        // Clears the name the last case left behind, so the new box starts with nothing selected.
        setPresetProperties (*processor, "", false);
        // None of the presets holds 0.9, so the drive check at the end passes only if a file was
        // loaded.
        setParameter (*processor, "driveKnob", 0.9f);
        auto& b = makeBox();
        deliverPosted();
        ASSERT_EQ (b.getNumItems(), 3);
        ASSERT_EQ (b.getItemText (0), "B");

        if (c.start >= 0)
            select (names[c.start]);
        // Turning a knob after loading B leaves the box showing "B*" with no selection, which is
        // the start these cases need.
        if (c.start == -2)
        {
            select (names[0]);
            setParameter (*processor, "driveKnob", 0.9f);
            processor->getParameterTree().copyState();
            b.refreshMenu();
            deliverPosted();
            ASSERT_EQ (b.getText(), "B*") << c.name;
        }

        if (c.next)
            b.nextClicked();
        else
            b.previousClicked();
        deliverPosted();

        EXPECT_EQ (b.getText(), names[c.expected]) << c.name;
        EXPECT_EQ (currentName (*processor), storedNames[c.expected]) << c.name;
        EXPECT_FLOAT_EQ (drive(), drives[c.expected]) << c.name;
    }
}

TEST_F (PresetBoxTest, SteppingOntoTheSelectedPresetReadsItsFileAgain)
{
    auto& b = makeBox();
    deliverPosted();
    ASSERT_EQ (b.getNumItems(), 1);
    // With one preset both directions land on the item already selected. A combo box reports no
    // change for that, so the stepping must load the file itself.
    ASSERT_EQ (b.getSelectedItemIndex(), 0);

    for (const auto next : { true, false })
    {
        setParameter (*processor, "driveKnob", 0.9f);
        next ? b.nextClicked() : b.previousClicked();
        deliverPosted();
        EXPECT_FLOAT_EQ (drive(), 0.01f) << (next ? "next" : "previous");
    }
}

TEST_F (PresetBoxTest, PreviousAndNextSelectNothingInAnEmptyFolder)
{
    ASSERT_TRUE (home.presetFolder().getChildFile ("Default.rcp").deleteFile());
    auto& b = makeBox();
    deliverPosted();

    b.nextClicked();
    deliverPosted();
    b.previousClicked();
    deliverPosted();

    EXPECT_EQ (b.getSelectedItemIndex(), -1);
    EXPECT_FALSE (dialog->isOpen());
    // Deleting the file behind the manager's back leaves the stored name alone, and stepping
    // through an empty list must not clear it.
    EXPECT_EQ (currentName (*processor), "Default");
}

TEST_F (PresetBoxTest, APresetWhoseFileHasGoneAsksForAnotherFile)
{
    const auto bass = writePreset ("Bass.rcp", 0.3f);
    const auto other = writePreset ("Elsewhere/Other.rcp", 0.7f);
    auto& b = makeBox();
    deliverPosted();
    // Removed after the listing, so the box still offers an item with no file behind it.
    ASSERT_TRUE (bass.deleteFile());

    select ("Bass");
    ASSERT_TRUE (dialog->isOpen());
    const auto& request = dialog->requests.back();
    EXPECT_EQ (request.title, "Choose preset...");
    EXPECT_EQ (request.initialFile, home.presetFolder());
    EXPECT_EQ (request.filePatterns, "*.rcp");
    EXPECT_EQ (request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    dialog->cancel();
    // Cancelling leaves both the parameters and the name of the preset that was loaded before.
    EXPECT_FLOAT_EQ (drive(), 0.01f);
    EXPECT_EQ (currentName (*processor), "Default");

    // Clears the selection silently, so that choosing "Bass" again counts as a change and is
    // reported.
    b.setSelectedItemIndex (-1, juce::dontSendNotification);
    select ("Bass");
    dialog->answer (other);
    EXPECT_FLOAT_EQ (drive(), 0.7f);
    // The chosen file lies in a sub-folder of the preset folder, so the stored name includes that
    // folder.
    EXPECT_EQ (currentName (*processor), "Elsewhere/Other");
    EXPECT_FALSE (isModified (*processor));
    // The box shows what was loaded, not the item whose file had gone.
    EXPECT_EQ (b.getText(), "Other");
    EXPECT_EQ (manager().presetFiles[b.getSelectedItemIndex()], other);
}

TEST_F (PresetBoxTest, AFolderNamedLikeAPresetIsListedAndLoadsNothing)
{
    ASSERT_TRUE (home.presetFolder().getChildFile ("x.rcp").createDirectory());
    makeBox();
    deliverPosted();
    setParameter (*processor, "driveKnob", 0.9f);

    select ("x");

    // The path does exist, so this is not the case of a lost file and no replacement is asked for.
    EXPECT_FALSE (dialog->isOpen());
    EXPECT_FLOAT_EQ (drive(), 0.9f);
    EXPECT_EQ (currentName (*processor), "Default");
}

TEST_F (PresetBoxTest, ADialogAnsweredAfterTheBoxHasGoneIsHarmless)
{
    const auto bass = writePreset ("Bass.rcp", 0.3f);
    makeBox();
    deliverPosted();
    ASSERT_TRUE (bass.deleteFile());
    select ("Bass");
    ASSERT_TRUE (dialog->isOpen());
    // The request is still open when the box goes, so its answer must not reach into the destroyed
    // box. The preset then stays unloaded, and drive keeps its 0.01.
    box.reset();
    dialog->answer (writePreset ("Other.rcp", 0.7f));
    EXPECT_FLOAT_EQ (drive(), 0.01f);

    auto& again = makeBox();
    deliverPosted();
    again.saveClicked();
    box.reset();
    // Here the box goes between the click and the answer, while the manager lives on in the
    // processor and can finish the save.
    dialog->answer (home.presetFolder().getChildFile ("Late.rcp"));
    deliverPosted();
    // The save itself still happens; only the listing is gone with the box.
    EXPECT_TRUE (home.presetFolder().getChildFile ("Late.rcp").existsAsFile());
    EXPECT_EQ (currentName (*processor), "Late");
}

TEST_F (PresetBoxTest, AfterTheHostRestoresAProjectTheBoxFollowsTheRestoredTree)
{
    const auto bass = writePreset ("Bass.rcp", 0.3f);
    auto& b = makeBox();
    deliverPosted();

    // A project saved while "Bass" was current, restored with the editor open.
    juce::MemoryBlock project;
    {
        // The second processor exists just long enough to write the project; the block of data
        // outlives it.
        auto other = makeProcessor();
        other->getPresetManager().loadPresetFile (bass);
        other->getStateInformation (project);
    }
    processor->setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_EQ (currentName (*processor), "Bass");

    // The name arrived with the restored tree, so the listing has to read it from there and not
    // from the tree the box was opened with.
    b.refreshMenu();
    EXPECT_EQ (b.getText(), "Bass");

    // Nothing is pumped after this click, so the file, the name and the flag have to change before
    // it returns.
    b.deleteClicked();
    EXPECT_FALSE (bass.exists());
    EXPECT_EQ (currentName (*processor), "");
    EXPECT_FALSE (isModified (*processor));
}

TEST_F (PresetBoxTest, PickingTheSelectedPresetFromTheMenuReadsItsFileAgain)
{
    writePreset ("Bass.rcp", 0.3f);
    auto& b = makeBox();
    deliverPosted();
    select ("Bass");
    ASSERT_FLOAT_EQ (drive(), 0.3f);

    // What the menu does when an item is chosen: the item's action, then the box's own result.
    const auto pick = [&] (const juce::String& text) {
        // Opening the popup goes first, because the menu walked below is then in the state a user
        // would see.
        b.showPopup();
        for (juce::PopupMenu::MenuItemIterator it (*b.getRootMenu(), true); it.next();)
            if (it.getItem().text == text)
            {
                // An item's own action is posted before the box's change. For the item already
                // selected the box reports no change, so this action is what reloads the file.
                juce::MessageManager::callAsync (it.getItem().action);
                b.setSelectedId (it.getItem().itemID, juce::sendNotificationAsync);
            }
        juce::PopupMenu::dismissAllActiveMenus();
        b.hidePopup();
        deliverPosted();
    };

    setParameter (*processor, "driveKnob", 0.9f);
    pick ("Bass");
    EXPECT_FLOAT_EQ (drive(), 0.3f);
    EXPECT_FALSE (isModified (*processor));

    // Another item loads once, through the box's change.
    int loads = 0;
    presetState (*processor).setProperty ("Current_Selected_Preset", "x", nullptr);
    // The copy is taken before onChange is replaced; calling onChange from inside the counter
    // would make it call itself.
    const auto previous = b.onChange;
    b.onChange = [&] { ++loads; previous(); };
    pick ("Default");
    // For a different item both the action and the change run, and the file must still be loaded
    // through just one of them. The counter sees the box's change.
    EXPECT_EQ (loads, 1);
    EXPECT_FLOAT_EQ (drive(), 0.01f);
    EXPECT_EQ (currentName (*processor), "Default");
}

namespace
{
// Every second, tries the write end of a FIFO without blocking: that succeeds only while a reader
// has the FIFO open (or waits in open), and releases a blocked reader. Records whether one was
// found, so a slow machine cannot make it fire.
class FifoWatchdog
{
public:
    explicit FifoWatchdog (const juce::File& fifo)
        : thread ([this, path = fifo.getFullPathName().toStdString()] {
              std::unique_lock<std::mutex> lock (mutex);
              // Waiting releases the mutex. It returns false after a second without a stop, which
              // leads to a probe, and true once finished is set, which ends the thread. A test
              // that is done within the first second is never probed.
              while (! done.wait_for (lock, std::chrono::seconds (1), [this] { return finished; }))
              {
                  // Without a reader, a non-blocking open for writing fails at once instead of
                  // waiting, so the watchdog cannot hang itself.
                  const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                  {
                      // Closing the write end straight afterwards gives a waiting reader the end
                      // of the file, so the test goes on and can report the failure.
                      fired = true;
                      ::close (fd);
                  }
              }
          })
    {
    }

    // Joins the thread even when a failed assertion leaves the test early; destroying a thread
    // that is still joinable would end the program.
    ~FifoWatchdog() { stop(); }

    // Whether a reader was ever found holding the FIFO open.
    bool stop()
    {
        {
            // Set under the mutex, so the change cannot slip in between the thread's check of the
            // flag and its going to sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        done.notify_all();
        // A second stop, such as the one from the destructor, finds nothing to join and returns
        // the same result.
        if (thread.joinable())
            thread.join();
        return fired;
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> fired { false };
    // Declared last, because the thread starts in the constructor and uses the mutex, the
    // condition and both flags at once.
    std::thread thread;
};
} // namespace

TEST_F (PresetBoxTest, AFifoNamedLikeAPresetIsNeverOpened)
{
    const auto fifo = home.presetFolder().getChildFile ("x.rcp");
    // Opening a FIFO for reading blocks until somebody opens it for writing, so a plain attempt to
    // load this preset would hang.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    setPresetProperties (*processor, "x", false);
    setParameter (*processor, "driveKnob", 0.9f);

    // Started before the box, so that the listing, the selection and the direct load are all
    // watched.
    FifoWatchdog watchdog (fifo);
    auto& b = makeBox();
    deliverPosted();
    select ("x");
    EXPECT_FALSE (manager().loadPresetFile (fifo));
    EXPECT_FALSE (watchdog.stop()) << "something blocked on the FIFO";

    EXPECT_FLOAT_EQ (drive(), 0.9f);
    // The name is the one set above, not the result of a load; the drive value of 0.9 shows that
    // no file was read.
    EXPECT_EQ (currentName (*processor), "x");
    EXPECT_FALSE (dialog->isOpen());
    // The FIFO is still listed, next to Default.
    EXPECT_EQ (b.getNumItems(), 2);
}

TEST_F (PresetBoxTest, LinksOutOfThePresetFolderAreNotFollowed)
{
    // A sibling of the preset folder below the test's own root, so both links lead out of the
    // listed tree.
    const auto outside = home.root.getChildFile ("Outside");
    ASSERT_TRUE (outside.getChildFile ("Stray.rcp").create());
    ASSERT_TRUE (outside.getChildFile ("Sub/Deep.rcp").create());
    const auto folder = home.presetFolder();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (folder.getChildFile ("Linked"), true));
    ASSERT_TRUE (outside.getChildFile ("Stray.rcp").createSymbolicLink (folder.getChildFile ("Stray.rcp"), true));
    // This folder is found on Linux only; elsewhere the test does without it.
    if (juce::File ("/sys/class").isDirectory())
    {
        ASSERT_TRUE (juce::File ("/sys/class").createSymbolicLink (folder.getChildFile ("System"), true));
    }
    // A link that stays inside is followed.
    ASSERT_TRUE (folder.getChildFile ("Inside/Kept.rcp").create());
    // Again and Inside are two names for one folder, so Kept is expected once and not twice.
    ASSERT_TRUE (folder.getChildFile ("Inside").createSymbolicLink (folder.getChildFile ("Again"), true));

    auto& b = makeBox();

    juce::StringArray presets;
    for (int i = 0; i < b.getNumItems(); ++i)
        presets.add (b.getItemText (i));
    // The subject is which presets are found, so sorting removes the listing order from the
    // comparison.
    presets.sort (false);
    EXPECT_EQ (presets, juce::StringArray ({ "Default", "Kept" }));
}

TEST_F (PresetBoxTest, AFolderReachedTwiceIsListedOnce)
{
    // Each level holds a preset and two links to the next one: followed every time, the levels
    // below would be listed 2, 4, 8 ... times over.
    constexpr int levels = 14;
    const auto folder = home.presetFolder();
    for (int level = 0; level < levels; ++level)
    {
        const auto here = folder.getChildFile ("Level" + juce::String (level));
        ASSERT_TRUE (here.getChildFile ("p" + juce::String (level) + ".rcp").create());
        const auto next = folder.getChildFile ("Level" + juce::String (level + 1));
        ASSERT_TRUE (next.createDirectory());
        // Two links per folder double the number of paths at each step: Level14 could be reached
        // from Level0 in 2 to the power of 14, or 16384, ways.
        for (const auto* link : { "a", "b" })
            ASSERT_TRUE (next.createSymbolicLink (here.getChildFile (link), true));
    }

    auto& b = makeBox();

    std::vector<MenuEntry> entries;
    flatten (*b.getRootMenu(), 0, entries);
    EXPECT_EQ (b.getNumItems(), levels + 1);
    // Listing each folder once gives at most 15 folders, 28 links and 15 presets, 58 entries in
    // all, just under the limit of 60.
    EXPECT_LT (entries.size(), (size_t) (4 * levels + 4));
}

TEST_F (PresetBoxTest, ListingStopsAtItsDepthAndEntryLimits)
{
    // One preset on every level of a chain of folders deeper than the limit.
    auto folder = home.presetFolder();
    for (int level = 1; level <= PresetBox::maxFolderDepth + 4; ++level)
    {
        // Every round goes one folder deeper, so the preset p3 lies in L1/L2/L3.
        folder = folder.getChildFile ("L" + juce::String (level));
        ASSERT_TRUE (folder.getChildFile ("p" + juce::String (level) + ".rcp").create());
    }

    auto& b = makeBox();
    // One preset for each level up to the limit, plus Default at the top. The four levels beyond
    // it are left out.
    EXPECT_EQ (b.getNumItems(), PresetBox::maxFolderDepth + 1);
    std::vector<MenuEntry> entries;
    flatten (*b.getRootMenu(), 0, entries);
    for (const auto& e : entries)
        EXPECT_LE (e.depth, PresetBox::maxFolderDepth) << e.text;

    // A folder with more entries than a listing looks at.
    const auto crowded = home.presetFolder().getChildFile ("L1");
    // These files alone reach the limit, and the deeper levels and Default come on top.
    for (int i = 0; i < PresetBox::maxListedEntries; ++i)
        ASSERT_TRUE (crowded.getChildFile ("c" + juce::String (i) + ".rcp").create());
    b.refreshMenu();
    // The limit counts more than the presets shown, so the exact number is left open. The lower
    // bound makes sure that a full folder is cut short and not dropped.
    EXPECT_GT (b.getNumItems(), PresetBox::maxListedEntries / 2);
    EXPECT_LE (b.getNumItems(), PresetBox::maxListedEntries);
    // Cutting the list short must stop the items and the files at the same place, or indices would
    // lead to the wrong preset.
    EXPECT_EQ (manager().presetFiles.size(), b.getNumItems());
}

TEST_F (PresetBoxTest, ASaveOnAHostThreadLeavesTheBoxToTheMessageThread)
{
    auto& b = makeBox();
    deliverPosted();
    ASSERT_EQ (b.getText(), "Default");

    // An autosave thread flushes a knob turn into the tree and so marks the preset.
    setParameter (*processor, "driveKnob", 0.5f);
    // getStateInformation copies the parameters into the tree on the calling thread, so the
    // modified flag is set there and not on the message thread.
    std::thread autosave ([&] {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
    });
    // Joined without pumping messages, so an update posted for the box is still waiting when its
    // text is checked.
    autosave.join();
    ASSERT_TRUE (isModified (*processor));

    EXPECT_EQ (b.getText(), "Default") << "the box was changed on the saving thread";
    // The posted update runs here on the message thread, where components may be changed.
    EXPECT_TRUE (pumpUntil ([&] { return b.getText() == "Default*"; })) << "the box shows " << b.getText();
}
