#pragma once

#include "presets/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

// The preset drop-down: lists the preset folder as a menu tree (sub-folders first), loads the
// picked preset and shows whether the current one is modified. The editor owns it and the four
// preset buttons, whose onClick are the four handlers below.
class PresetBox : public juce::ComboBox,
                  public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);

    // Sub-folder levels below the preset folder, and folder entries looked at per listing.
    static constexpr int maxFolderDepth = 8;
    static constexpr int maxListedEntries = 20000;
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
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override;
    void showCurrentPreset();
    void showUnselected (const juce::String& text);
    void showModifiedMark();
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

    // Whether the box shows the mark, with nothing selected.
    bool markShown = false;
    struct MarkUpdate : juce::AsyncUpdater
    {
        explicit MarkUpdate (PresetBox& b) : box (b) {}
        void handleAsyncUpdate() override { box.showModifiedMark(); }
        PresetBox& box;
    } markUpdate { *this };

    // The combo box sends no change when the picked item is the selected one, yet picking it
    // reads its file again; the items' own actions see what was selected when the menu opened.
    int selectedIdWhenMenuOpened = 0;

    // A listing visits each folder once, never leaves the preset folder through a link and
    // stops at these limits, so a folder full of links (or of anything else) cannot hang it.
    juce::String listingRoot;
    std::set<juce::String> foldersListed;
    int entriesListed = 0;
    int listingDepth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
