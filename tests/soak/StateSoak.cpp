// Saves and restores the state on several threads at once, as hosts do (an autosave thread
// saving while the user opens a project, automation arriving meanwhile), while the message thread
// loads, saves and lists presets and opens and closes the editor, the audio thread renders and
// prepares again, and another thread creates instances that write their default preset. Built
// with ThreadSanitizer it shows any data race on the state; on its own it checks that every
// saved state is one that restores.
//
//     obrantcomp-state-soak [seconds]

#include "editor/PluginEditor.h"
#include "plugin/StateReader.h"
#include "presets/PresetBox.h"
#include "tests/support/ScratchFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace
{
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// States to restore: every parameter moved, one with a value off its steps and range and a
// parameter missing (the restore mends both), and the first one as it was.
std::vector<juce::MemoryBlock> makeStates (VirivevozAudioProcessor& processor)
{
    std::vector<juce::MemoryBlock> states { stateOf (processor) };
    juce::Random random (5);
    for (int i = 0; i < 6; ++i)
    {
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (random.nextFloat());
        states.push_back (stateOf (processor));
    }

    auto tree = juce::ValueTree::readFromData (states.back().getData(), states.back().getSize());
    tree.getChildWithProperty ("id", "hpKnob").setProperty ("value", 333.333, nullptr);
    tree.removeChild (tree.getChildWithProperty ("id", "lpKnob"), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    states.push_back (out.getMemoryBlock());
    return states;
}

struct Counters
{
    std::atomic<long> saves { 0 }, restores { 0 }, changes { 0 }, blocks { 0 }, preparations { 0 }, instances { 0 };
    std::atomic<long> unreadable { 0 };
};

// Saves as fast as it can and checks each state; a host's autosave thread.
void saveLoop (juce::AudioProcessor& processor, const std::atomic<bool>& stop, Counters& counters)
{
    while (! stop.load())
    {
        const auto block = stateOf (processor);
        if (! StateReader::isWellFormed (block.getData(), block.getSize()))
            counters.unreadable.fetch_add (1);
        counters.saves.fetch_add (1);
    }
}

void restoreLoop (juce::AudioProcessor& processor, const std::vector<juce::MemoryBlock>& states,
                  const std::atomic<bool>& stop, Counters& counters)
{
    for (size_t i = 0; ! stop.load(); ++i)
    {
        const auto& state = states[i % states.size()];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        counters.restores.fetch_add (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

// Host automation: any parameter, any value, from a thread of the host's.
void automationLoop (juce::AudioProcessor& processor, const std::atomic<bool>& stop, Counters& counters)
{
    juce::Random random (9);
    const auto& params = processor.getParameters();
    while (! stop.load())
    {
        params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
        counters.changes.fetch_add (1);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
}

// Renders, and now and then prepares again at another rate, on the same thread, so the two never
// overlap, as hosts guarantee.
void audioLoop (juce::AudioProcessor& processor, const std::atomic<bool>& stop, Counters& counters)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (3);
    for (long n = 1; ! stop.load(); ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);
        processor.processBlock (buffer, midi);
        counters.blocks.fetch_add (1);

        if (n % 400 == 0)
        {
            const double rate = (n / 400) % 2 == 0 ? 48000.0 : 44100.0;
            processor.releaseResources();
            processor.setRateAndBufferSizeDetails (rate, 256);
            processor.prepareToPlay (rate, 256);
            counters.preparations.fetch_add (1);
        }
    }
}

// A host that creates instances off the message thread; each writes the default preset afresh.
// JUCE's timers may only be destroyed where their callback cannot run, so the message thread is
// held for that.
void instanceLoop (const juce::File& presetFolder, const std::atomic<bool>& stop, Counters& counters)
{
    while (! stop.load())
    {
        presetFolder.getChildFile ("Default.rcp").deleteFile();
        auto other = std::make_unique<VirivevozAudioProcessor>();
        counters.instances.fetch_add (1);
        for (int i = 0; i < 50 && ! stop.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        const juce::MessageManagerLock held;
        other.reset();
    }
}

// Answers every file dialog with a cancel: a preset that vanished between listing and loading
// would otherwise open a real one.
struct CancellingDialog : PresetFileDialog
{
    void open (const Request&, ResultCallback onResult) override { onResult (juce::File()); }
};

// The message thread's part: presets saved, loaded and listed, states restored, the editor
// opened and closed, in turn, until the time is up.
class MessageThreadRounds : private juce::Timer
{
public:
    MessageThreadRounds (VirivevozAudioProcessor& p, const std::vector<juce::MemoryBlock>& s, juce::File folder,
                         double seconds, Counters& c, std::atomic<bool>& stopFlag, const std::atomic<int>& threadsRunning)
        : processor (p), states (s), presetFolder (std::move (folder)), counters (c), stop (stopFlag),
          running (threadsRunning), end (juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0)
    {
        startTimer (5);
    }

    bool editorFailed = false;

private:
    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end || editorFailed)
            stop.store (true);

        // The instance thread may be waiting for the message thread, and a stopped loop delivers
        // nothing more: it runs until every thread has stopped.
        if (stop.load())
        {
            box.reset();
            closeEditor();
            if (running.load() == 0)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
            return;
        }

        auto& manager = processor.getPresetManager();
        const auto preset = presetFolder.getChildFile ("Soak " + juce::String (round % 3) + ".rcp");
        switch (round++ % 5)
        {
            case 0:
            {
                const auto& state = states[(size_t) round % states.size()];
                processor.setStateInformation (state.getData(), (int) state.getSize());
                counters.restores.fetch_add (1);
                break;
            }
            case 1:
                manager.savePresetInternal (nullptr, preset);
                break;
            case 2:
                manager.loadPresetFile (preset);
                break;
            case 3:
                if (box == nullptr)
                    box = std::make_unique<PresetBox> (manager);
                box->refreshMenu();
                box->nextClicked();
                break;
            default:
                if (editor == nullptr)
                    openEditor();
                else if (round % 4 == 0)
                    closeEditor();
                break;
        }
    }

    void openEditor()
    {
        editor.reset (processor.createEditorIfNeeded());
        if (editor == nullptr)
        {
            editorFailed = true;
            return;
        }
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    VirivevozAudioProcessor& processor;
    const std::vector<juce::MemoryBlock>& states;
    const juce::File presetFolder;
    Counters& counters;
    std::atomic<bool>& stop;
    const std::atomic<int>& running;
    const double end;
    int round = 0;
    std::unique_ptr<PresetBox> box;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

struct ScratchHome
{
    ScratchHome()
    {
        // As root, the preset folder and the editor's settings would otherwise be real ones.
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", folder.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        VirivevozAudioProcessorEditor::settingsFolderOverride = folder.getChildFile ("settings");
    }
    ~ScratchHome() { folder.deleteRecursively(); }

    const juce::File folder = testsupport::makeScratchFolder ("obrant-state-soak");
};
} // namespace

int main (int argc, char* argv[])
{
    const double seconds = argc > 1 ? juce::String (argv[1]).getDoubleValue() : 10.0;
    ScratchHome home;
    juce::ScopedJuceInitialiser_GUI juceInit;

    auto processor = std::make_unique<VirivevozAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    const auto presetFolder = processor->getPresetManager().presetDirectory;
    processor->getPresetManager().setFileDialog (std::make_unique<CancellingDialog>());
    const auto states = makeStates (*processor);

    Counters counters;
    std::atomic<bool> stop { false };
    std::atomic<int> running { 0 };
    std::vector<std::thread> threads;
    const auto start = [&] (std::function<void()> loop) {
        running.fetch_add (1);
        threads.emplace_back ([&running, loop] {
            loop();
            running.fetch_sub (1);
        });
    };
    start ([&] { audioLoop (*processor, stop, counters); });
    start ([&] { saveLoop (*processor, stop, counters); });
    start ([&] { saveLoop (*processor, stop, counters); });
    start ([&] { restoreLoop (*processor, states, stop, counters); });
    start ([&] { automationLoop (*processor, stop, counters); });
    start ([&] { instanceLoop (presetFolder, stop, counters); });

    bool editorFailed = false;
    {
        MessageThreadRounds rounds (*processor, states, presetFolder, seconds, counters, stop, running);
        juce::MessageManager::getInstance()->runDispatchLoop();
        editorFailed = rounds.editorFailed;
    }

    for (auto& t : threads)
        t.join();
    processor->releaseResources();

    // What the threads left behind still saves a state that restores into a new instance.
    const auto last = stateOf (*processor);
    processor.reset();
    auto fresh = std::make_unique<VirivevozAudioProcessor>();
    fresh->setStateInformation (last.getData(), (int) last.getSize());
    const bool restoresAfterwards = stateOf (*fresh).matches (last.getData(), last.getSize());
    fresh.reset();

    std::printf ("%.0f s: %ld saves, %ld restores, %ld parameter changes, %ld blocks, %ld preparations, "
                 "%ld other instances; %ld unreadable states\n",
                 seconds, counters.saves.load(), counters.restores.load(), counters.changes.load(),
                 counters.blocks.load(), counters.preparations.load(), counters.instances.load(),
                 counters.unreadable.load());
    if (editorFailed)
        std::fprintf (stderr, "the processor gave no editor\n");
    if (! restoresAfterwards)
        std::fprintf (stderr, "the last state did not come back the same from a new instance\n");
    return ! editorFailed && restoresAfterwards && counters.unreadable.load() == 0 && counters.saves.load() > 0
                   && counters.restores.load() > 0 && counters.blocks.load() > 0
               ? 0
               : 1;
}
