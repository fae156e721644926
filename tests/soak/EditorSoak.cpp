// Opens and closes the editor on the message thread, again and again, while another thread
// renders, as a host does when the user clicks the plug-in window open and shut during playback.
// Built with ThreadSanitizer, it shows any data race between the editor and the render path.

#include "editor/PluginEditor.h"
#include "tests/support/ScratchFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int rounds = argc > 1 ? juce::String (argv[1]).getIntValue() : 50;

    // Every window writes its size ratio; as root it would land in the machine-wide file in /var.
    struct ScratchFolder
    {
        ~ScratchFolder() { folder.deleteRecursively(); }
        const juce::File folder = testsupport::makeScratchFolder ("obrant-soak-settings");
    } settings;
    VirivevozAudioProcessorEditor::settingsFolderOverride = settings.folder;

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);
            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Modal loops are off in plug-in builds, so a timer drives the rounds from inside the real
    // message loop; each window stays open long enough for its timers to fire and paint.
    struct Rounds : juce::Timer
    {
        juce::AudioProcessor& processor;
        int remaining;
        bool failed = false;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        Rounds (juce::AudioProcessor& p, int n) : processor (p), remaining (n) { startTimer (60); }

        void timerCallback() override
        {
            if (editor != nullptr)
            {
                processor.editorBeingDeleted (editor.get());
                editor.reset();
                if (--remaining == 0)
                {
                    stopTimer();
                    juce::MessageManager::getInstance()->stopDispatchLoop();
                }
                return;
            }
            editor.reset (processor.createEditorIfNeeded());
            if (editor == nullptr)
            {
                failed = true;
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
        }
    } driver (*processor, rounds);

    juce::MessageManager::getInstance()->runDispatchLoop();
    if (driver.failed)
    {
        std::fprintf (stderr, "the processor gave no editor\n");
        return 1;
    }

    stop.store (true);
    audio.join();
    processor->releaseResources();
    std::printf ("editor opened and closed %d times while %ld blocks rendered\n", rounds, blocks.load());
    return blocks.load() > 0 ? 0 : 1;
}
