// What the preset folder and the state cost: listing a flat folder of presets (done on every
// opening of the window), and restoring a state padded with junk properties (as a damaged or
// hostile project could be).

#include "plugin/PluginProcessor.h"
#include "presets/PresetBox.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_ListPresetFolder (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("obrant-bench-presets", "");
    folder.createDirectory();
    for (int i = 0; i < count; ++i)
        folder.getChildFile ("Preset " + juce::String (i) + ".rcp").create();

    auto processor = std::make_unique<VirivevozAudioProcessor>();
    auto& manager = processor->getPresetManager();
    manager.presetDirectory = folder;
    PresetBox box (manager);

    for (auto _ : state)
        box.refreshMenu();

    state.counters["listed"] = box.getNumItems();
    folder.deleteRecursively();
}
BENCHMARK (BM_ListPresetFolder)->Arg (1000)->Arg (5000)->Arg (10000)->Arg (20000)->Unit (benchmark::kMillisecond);

void BM_RestoreStateWithJunk (benchmark::State& state)
{
    auto processor = std::make_unique<VirivevozAudioProcessor>();
    auto tree = processor->getParameterTree().copyState();
    for (int i = 0; i < (int) state.range (0); ++i)
        tree.setProperty ("k" + juce::String (i), i, nullptr);
    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream out (blob, false);
        tree.writeToStream (out);
    }

    for (auto _ : state)
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

    state.counters["bytes"] = (double) blob.getSize();
    state.counters["kept"] = processor->getParameterTree().state.getNumProperties();
}
BENCHMARK (BM_RestoreStateWithJunk)->Arg (20000)->Arg (40000)->Arg (70000)->Unit (benchmark::kMillisecond);
} // namespace
