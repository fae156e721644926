// What the editor costs: opening it, and the message-thread CPU of an open window at full size
// while audio renders (the cost a host pays for leaving it open). Needs an X display
// (scripts/with-display); the open-window case is best run on a screen that fits 2646 x 850.

#include "editor/PluginEditor.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ParameterAccess.h"
#include "tests/support/ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
double threadCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void runMessageLoopFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    // Blocks until the next event, as a host's message loop does; the editor's 16 ms timers
    // keep events coming.
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The editor keeps its size in a scratch settings folder for the benchmark's lifetime.
struct ScratchSettings
{
    explicit ScratchSettings (double sizeRatio = 0.0)
    {
        VirivevozAudioProcessorEditor::settingsFolderOverride = folder;
        if (sizeRatio > 0.0)
        {
            juce::PropertiesFile settings (VirivevozAudioProcessorEditor::settingsOptions());
            settings.setValue ("sizeRatio", sizeRatio);
        }
    }

    ~ScratchSettings()
    {
        VirivevozAudioProcessorEditor::settingsFolderOverride = juce::File();
        folder.deleteRecursively();
    }

    const juce::File folder = testsupport::makeScratchFolder ("obrant-bench-settings");
};

// Programme material at real-time pace on a thread of its own: a tone whose level swells and
// falls, so the meters and the needle keep moving.
class RealTimeAudio
{
public:
    static constexpr int blockSize = 512;
    static constexpr double sampleRate = 48000.0;

    // sweepReadings: the meters' readings are overwritten with slow sweeps after every block, so
    // the needle and both bars move on nearly every tick whatever the networks do.
    RealTimeAudio (VirivevozAudioProcessor& p, bool sweepReadings)
        : processor (p), sweep (sweepReadings), thread ([this] { run(); })
    {
    }

    ~RealTimeAudio() { stop(); }

    void stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

    long blocksRendered() const noexcept { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        long n = 0;
        while (! stopping.load())
        {
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const double t = (double) n / sampleRate;
                const float level = (float) (0.02 * (0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t)));
                const float x = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, 0.8f * x);
            }
            processor.processBlock (buffer, midi);
            if (sweep)
                sweepReadings ((double) n / sampleRate);
            blocks.fetch_add (1);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    void sweepReadings (double t)
    {
        const auto s = (float) (0.5 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t));
        processor.reductionMeter = 1.0f - 0.6f * s;
        processor.levelLeft.outputLevel = s;
        processor.levelRight.outputLevel = 0.8f * s;
    }

    VirivevozAudioProcessor& processor;
    const bool sweep;
    std::atomic<bool> stopping { false };
    std::atomic<long> blocks { 0 };
    std::thread thread;
};

// Shows that the meters really moved during the run.
struct ReadingRange : juce::Timer
{
    explicit ReadingRange (VirivevozAudioProcessor& p) : processor (p) { startTimer (50); }
    void timerCallback() override
    {
        reduction = reduction.getUnionWith (processor.reductionMeter.load());
        level = level.getUnionWith (processor.levelLeft.outputLevel.load());
    }
    VirivevozAudioProcessor& processor;
    juce::Range<float> reduction { 1.0f, 1.0f }, level { 0.0f, 0.0f };
};

void BM_EditorOpenWhileRendering (benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display");
        return;
    }

    const double seconds = (double) state.range (0);
    // 1: the worst case, every meter moving on nearly every tick.
    const bool sweepReadings = state.range (1) != 0;

    ScratchSettings settings (1.0);
    VirivevozAudioProcessor processor;
    // Enough drive that the needle works too.
    testsupport::setParameter (processor, "driveKnob", 0.6f);
    processor.setRateAndBufferSizeDetails (RealTimeAudio::sampleRate, RealTimeAudio::blockSize);
    processor.prepareToPlay (RealTimeAudio::sampleRate, RealTimeAudio::blockSize);
    RealTimeAudio audio (processor, sweepReadings);

    double cpu = 0.0, wall = 0.0;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        runMessageLoopFor (1.0); // first paints and image decoding are not idle cost

        ReadingRange readings (processor);
        for (auto _ : state)
        {
            const double cpu0 = threadCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            runMessageLoopFor (seconds);
            cpu = threadCpuSeconds() - cpu0;
            wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (wall);
        }

        state.counters["editor_width"] = editor->getWidth();
        state.counters["reduction_min"] = readings.reduction.getStart();
        state.counters["level_left_max"] = readings.level.getEnd();
        processor.editorBeingDeleted (editor.get());
    }

    audio.stop();
    processor.releaseResources();

    state.counters["message_thread_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["blocks_rendered"] = (double) audio.blocksRendered();
}
} // namespace

// Opening the window: with every image decoded afresh (the first window of a session) and with
// the images still in the cache (another window open, or reopened within the cache's grace time).
void BM_EditorOpen (benchmark::State& state)
{
    const bool cold = state.range (0) != 0;
    ScratchSettings settings;
    VirivevozAudioProcessor processor;

    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            juce::ImageCache::releaseUnusedImages();
            state.ResumeTiming();
        }
        auto editor = std::make_unique<VirivevozAudioProcessorEditor> (processor);
        benchmark::DoNotOptimize (editor.get());
    }
}

BENCHMARK (BM_EditorOpen)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorOpenWhileRendering)->ArgNames ({ "seconds", "sweep" })->Args ({ 20, 0 })->Args ({ 20, 1 })->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
