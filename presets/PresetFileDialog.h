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
