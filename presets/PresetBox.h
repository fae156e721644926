#pragma once

#include "presets/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The preset drop-down: lists the preset folder as a menu tree (sub-folders first), loads the
// picked preset and shows whether the current one is modified. The editor owns it and the four
// preset buttons, whose onClick are the four handlers below.
class PresetBox : public juce::ComboBox,
                  public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    void updateValueRefs();
    void refreshMenu();
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    void valueTreeRedirected (juce::ValueTree& tree) override;
    void showPopup() override;

    void saveClicked();
    void deleteClicked();
    void previousClicked();
    void nextClicked();

private:
    void loadSelectedPreset();
    void loadPresetFile (const juce::File& file);
    void selectAndLoad (int itemId);
    void reloadLater();

    ProcessorPresetManager* manager;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    // The combo box sends no change when the picked item is the selected one, yet picking it
    // reads its file again; the items' own actions see what was selected when the menu opened.
    int selectedIdWhenMenuOpened = 0;

    // Folders of the listing in progress, so a symbolic link back up the tree is not followed
    // for ever.
    juce::StringArray foldersBeingListed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
