#include "presets/PresetBox.h"

#include <algorithm>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
    #include <climits>
    #include <cstdlib>
#endif

namespace
{
// Resolves links, so that two routes to one folder give the same string. A path that cannot be
// resolved comes back as it was given.
juce::String canonicalPath (const juce::File& folder)
{
#if ! JUCE_WINDOWS
    char resolved[PATH_MAX];
    if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);
#endif
    return folder.getFullPathName();
}

// The added slash stops a sibling from matching: "/a/Presets2/x" is not inside "/a/Presets". A
// folder that already ends in a slash, such as "/", gets no second one.
bool isInside (const juce::String& path, const juce::String& folder)
{
    return path == folder || path.startsWith (folder.endsWithChar ('/') ? folder : folder + "/");
}
} // namespace

PresetBox::PresetBox (ProcessorPresetManager& m)
    : juce::ComboBox (juce::String()),
      manager (&m),
      presetDirectory (m.presetDirectory),
      presetExtension (m.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable (m.hasPresetFolder() ? "No Presets In Directory" : "No Preset Folder");
    onChange = [this] { loadSelectedPreset(); };

    const juce::ScopedLock locked (manager->getStateLock());
    updateValueRefs();
    manager->valueTreeState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    // The values listen to the tree too; they let go of it here, under the lock, and not after.
    const juce::ScopedLock locked (manager->getStateLock());
    manager->valueTreeState.state.removeListener (this);
    currentPresetValue.referTo (juce::Value());
    presetModifiedValue.referTo (juce::Value());
}

void PresetBox::updateValueRefs()
{
    const juce::ScopedLock locked (manager->getStateLock());
    auto& state = manager->valueTreeState.state;
    currentPresetValue.referTo (state.getPropertyAsValue (manager->currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (manager->presetModifiedId, nullptr, true));
}

void PresetBox::refreshMenu()
{
    const juce::ScopedLock locked (manager->getStateLock());
    manager->presetFiles.clear();

    // Listing never loads anything: opening the window shows the state as it is, whatever the
    // host has done to it since the preset was loaded.
    clear (juce::dontSendNotification);

    // Changes still waiting for the tree's timer mark the preset before the mark is shown.
    manager->valueTreeState.copyState();

    listingRoot = canonicalPath (presetDirectory);
    foldersListed = { listingRoot };
    entriesListed = 0;
    listingDepth = 0;
    if (manager->hasPresetFolder())
        populateMenu (*getRootMenu(), presetDirectory);
    foldersListed.clear();
    nextItemId = 1;

    showCurrentPreset();
}

void PresetBox::showCurrentPreset()
{
    const juce::ScopedLock locked (manager->getStateLock());

    // The current preset is the file the state names. Its text is no guide: two folders can hold
    // presets of the same name, and another preset can be named like this one with the mark.
    const auto current = currentPresetValue.toString();
    int index = -1;
    for (int i = 0; i < manager->presetFiles.size() && index < 0; ++i)
        if (manager->presetNameFor (manager->presetFiles.getReference (i)) == current)
            index = i;

    markShown = (bool) presetModifiedValue.getValue();
    if (! markShown && index >= 0)
        setSelectedItemIndex (index, juce::dontSendNotification);
    else
        showUnselected (ProcessorPresetManager::shownNameOf (current) + (markShown ? "*" : ""));
}

void PresetBox::showUnselected (const juce::String& text)
{
    // setText would select the first item that shows the same text. The box's only child is the
    // label that shows its text.
    setSelectedId (0, juce::dontSendNotification);
    for (auto* child : getChildren())
        if (auto* textLabel = dynamic_cast<juce::Label*> (child))
            textLabel->setText (text, juce::dontSendNotification);
    repaint();
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    std::vector<std::pair<juce::String, juce::File>> presets;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        // The count runs across the whole recursion, so once the limit is passed the enclosing
        // folders stop at their next entry as well. Presets collected so far are still added
        // below.
        if (++entriesListed > maxListedEntries)
            break;

        const auto file = entry.getFile();

        // A link may point anywhere, /sys or / included.
        if (file.isSymbolicLink() && ! isInside (canonicalPath (file), listingRoot))
            continue;

        if (file.hasFileExtension (presetExtension))
        {
            presets.emplace_back (file.getFullPathName(), file);
        }
        else if (entry.isDirectory() && listingDepth < maxFolderDepth)
        {
            juce::PopupMenu subMenu;
            // A folder already reached by another route gets an empty sub-menu. The depth is 0 in
            // the preset folder itself, so with a limit of 8 the deepest folders opened lie eight
            // levels below it.
            if (foldersListed.insert (canonicalPath (file)).second)
            {
                ++listingDepth;
                populateMenu (subMenu, file);
                --listingDepth;
            }
            // The menu is passed by value, so it has to be filled before this call.
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu, true);
        }
    }

    // Case-folded code-point order of the full path; equal names keep their arrival order.
    std::stable_sort (presets.begin(), presets.end(),
                      [] (const auto& a, const auto& b) { return a.first.compareIgnoreCase (b.first) < 0; });

    // Sub-folders have added their items by now, and ids and files grow together. If a sub-folder
    // holds two presets, they get ids 1 and 2 and elements 0 and 1; this folder's first preset
    // then gets id 3 and element 2.
    for (const auto& [path, file] : presets)
    {
        juce::PopupMenu::Item item (file.getFileNameWithoutExtension());
        item.itemID = nextItemId++;
        item.action = [safeThis = SafePointer<PresetBox> (this), id = item.itemID] {
            if (safeThis != nullptr && id == safeThis->selectedIdWhenMenuOpened && safeThis->onChange != nullptr)
                safeThis->onChange();
        };
        menu.addItem (std::move (item));
        manager->presetFiles.add (file);
    }
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The tree changes on whatever thread saves or restores, under a lock: nothing is done here
    // but telling the message thread.
    if (property == manager->presetModifiedId)
        markUpdate.triggerAsyncUpdate();
}

void PresetBox::showModifiedMark()
{
    // The mark shows as soon as a setting changes, not only when the list is next read.
    const juce::ScopedLock locked (manager->getStateLock());
    if ((bool) presetModifiedValue.getValue() && ! markShown)
        showCurrentPreset();
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    // A host restoring its project replaces the tree too, not only our own loads.
    updateValueRefs();
}

void PresetBox::showPopup()
{
    selectedIdWhenMenuOpened = getSelectedId();
    juce::ComboBox::showPopup();
}

void PresetBox::loadSelectedPreset()
{
    const auto index = getSelectedItemIndex();
    if (index == -1)
        return;

    // An index without a file, or a file that has since gone, leads to the dialog below, where the
    // user can pick the preset by hand.
    const auto file = juce::isPositiveAndBelow (index, manager->presetFiles.size()) ? manager->presetFiles[index]
                                                                                    : juce::File();

    if (file.getFullPathName().isNotEmpty() && file.exists())
    {
        loadPresetFile (file);
        return;
    }

    PresetFileDialog::Request request;
    request.title = "Choose preset...";
    request.initialFile = manager->presetDirectory;
    request.filePatterns = "*" + presetExtension;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The dialog belongs to the manager and may answer after this box is gone, hence the safe
    // pointer. A cancelled dialog loads nothing.
    manager->getFileDialog().open (request, [safeThis = SafePointer<PresetBox> (this)] (const juce::File& chosen) {
        if (safeThis != nullptr && chosen != juce::File())
            safeThis->loadPresetFile (chosen);
    });
}

void PresetBox::loadPresetFile (const juce::File& file)
{
    // The load replaces the state tree; the values must follow it. A file chosen in the dialog
    // stands for the item that had lost its own.
    const juce::ScopedLock locked (manager->getStateLock());
    if (manager->loadPresetFile (file))
    {
        updateValueRefs();
        showCurrentPreset();
    }
}

void PresetBox::reloadLater()
{
    juce::MessageManager::callAsync ([safeThis = SafePointer<PresetBox> (this)] {
        if (safeThis != nullptr && safeThis->onChange != nullptr)
            safeThis->onChange();
    });
}

void PresetBox::selectAndLoad (int itemId)
{
    // Selecting the item that is already selected sends no change, yet it reads the file again.
    if (itemId != 0 && itemId == getSelectedId())
        reloadLater();
    else
        setSelectedId (itemId, juce::sendNotificationAsync);
}

// The empty file makes the manager ask for a name. The list is rebuilt whether or not the write
// succeeded, but not after a cancelled dialog.
void PresetBox::saveClicked()
{
    manager->savePresetInternal (this, juce::File(), [safeThis = SafePointer<PresetBox> (this)] (bool) {
        if (safeThis != nullptr)
            safeThis->refreshMenu();
    });
}

void PresetBox::deleteClicked()
{
    const auto index = getSelectedItemIndex();
    const auto file = juce::isPositiveAndBelow (index, manager->presetFiles.size()) ? manager->presetFiles[index]
                                                                                    : juce::File();

    // A file that could not be removed is still the current preset.
    if (! file.existsAsFile() || ! file.deleteFile())
        return;

    {
        const juce::ScopedLock locked (manager->getStateLock());
        presetModifiedValue = false;
        currentPresetValue = juce::String();
        refreshMenu();
    }
    setSelectedItemIndex (-1, juce::sendNotificationSync);
}

// Both the first item and no selection wrap to the end: with five items, index 0 or -1 becomes 5
// and item 4 is chosen. An empty list yields id 0, which selects nothing.
void PresetBox::previousClicked()
{
    auto index = getSelectedItemIndex();
    if (index < 1)
        index = getNumItems();

    selectAndLoad (getItemId (index - 1));
}

void PresetBox::nextClicked()
{
    const auto n = getNumItems();
    // No selection (-1) leads to item 0, and so does the last item: with five, (4 + 1) % 5 is 0.
    // The test for n keeps the remainder from dividing by zero.
    selectAndLoad (n == 0 ? 0 : getItemId ((getSelectedItemIndex() + 1) % n));
}
