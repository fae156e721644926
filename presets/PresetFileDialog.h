#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Asks the user for a preset file. Modal loops are off inside hosts, so the answer always arrives
// later, on the message thread; tests put a scripted dialog in its place.
class PresetFileDialog
{
public:
    struct Request
    {
        juce::String title;
        juce::File initialFile;
        juce::String filePatterns;
        int flags = 0;
    };

    // Gets the chosen file, or juce::File() when the user cancelled.
    using ResultCallback = std::function<void (const juce::File&)>;

    virtual ~PresetFileDialog() = default;

    // Opening a dialog while another is open replaces it; the replaced one never answers.
    virtual void open (const Request& request, ResultCallback onResult) = 0;
};

// The platform's own file dialog, through JUCE's asynchronous file chooser.
class NativePresetFileDialog : public PresetFileDialog
{
public:
    void open (const Request& request, ResultCallback onResult) override;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};

// Asks for a preset's name in a small panel inside the plug-in's window, and before replacing a
// preset that exists asks again. Requests to open a file go to the fallback dialog. The panel
// lives in `window` and takes `transform` (the face's scale), so it grows and shrinks with it.
class PresetNameDialog : public PresetFileDialog
{
public:
    PresetNameDialog (juce::Component& window, std::unique_ptr<PresetFileDialog> fallback);
    ~PresetNameDialog() override;

    void open (const Request& request, ResultCallback onResult) override;
    void setTransform (const juce::AffineTransform& t);

    // The panel while it is shown; null otherwise.
    class Panel;
    Panel* getPanel() noexcept { return panel.get(); }

    // Where the panel goes in the window's face, in the face's units.
    static constexpr int panelX = 907, panelY = 160, panelWidth = 720, panelHeight = 250;

private:
    void close();

    juce::Component& window;
    std::unique_ptr<PresetFileDialog> fallback;
    std::unique_ptr<Panel> panel;
    juce::AffineTransform transform;
};

class PresetNameDialog::Panel : public juce::Component
{
public:
    Panel();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Asks for a name, or (with a name of an existing preset) whether to replace it.
    void showNameStep (const juce::String& name);
    void showReplaceStep (const juce::String& name);
    bool isAskingToReplace() const noexcept { return askingToReplace; }

    juce::Label title;
    juce::TextEditor nameField;
    juce::TextButton confirmButton, cancelButton;

private:
    bool askingToReplace = false;
    juce::Typeface::Ptr typeface;
};
