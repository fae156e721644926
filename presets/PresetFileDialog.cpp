/*
 * Shows the platform's file dialog without blocking and passes its result to a callback.
 */
#include "presets/PresetFileDialog.h"

void NativePresetFileDialog::open (const Request& request, ResultCallback onResult)
{
    // Held as a member because the chooser must outlive this call for its dialog to answer.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.filePatterns, true);
    chooser->launchAsync (request.flags, [callback = std::move (onResult)] (const juce::FileChooser& fc) {
        if (callback != nullptr)
            callback (fc.getResult());
    });
}
