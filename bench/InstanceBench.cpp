/*
 * Measures by manual timing what it costs to construct a processor and to fill a pair of model
 * banks. Both InstanceConstruct captures go through constructInstances and differ only in whether
 * the parsed documents are dropped before each construction. ModelBankFill builds its document
 * texts ahead of the loop, so writing them is not in the figure. Both loops add up milliseconds
 * beside the library's own timing and publish the mean as a counter.
 */
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <memory>

namespace
{
void constructInstances (benchmark::State& state, bool firstInProcess)
{
    double totalMs = 0.0, heapMb = 0.0;
    for (auto _ : state)
    {
        // Done before the heap reading and the clock start, so the dropping itself counts in
        // neither figure.
        if (firstInProcess)
            obrant::ModelBank::forgetParsedDocuments();
        const auto heapBefore = mallinfo2().uordblks;
        const auto start = std::chrono::steady_clock::now();
        // Lives until the end of the iteration, after both clock readings, so destruction is not
        // timed and the next heapBefore is taken without this instance.
        auto processor = std::make_unique<VirivevozAudioProcessor>();
        const auto end = std::chrono::steady_clock::now();
        // Overwritten on each pass, so the counter shows the last iteration's growth in units of
        // 1e6 bytes, not a mean.
        heapMb = (double) (mallinfo2().uordblks - heapBefore) / 1e6;
        benchmark::DoNotOptimize (processor.get());
        totalMs += std::chrono::duration<double, std::milli> (end - start).count();
        // The library expects seconds here, whereas totalMs collects milliseconds.
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
    state.counters["ms"] = totalMs / (double) state.iterations();
    // Heap the instance holds, plus on the first one the process-wide parsed bank.
    state.counters["heap_mb"] = heapMb;
}
} // namespace

static void InstanceConstruct (benchmark::State& state, bool firstInProcess)
{
    constructInstances (state, firstInProcess);
}
BENCHMARK_CAPTURE (InstanceConstruct, first, true)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (InstanceConstruct, next, false)->UseManualTime()->Unit (benchmark::kMillisecond);

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

// Until the trained bank is embedded: both banks filled from 36 documents made from the
// test fixture (same network, numbers written with 17 digits), parse included.
static void ModelBankFill (benchmark::State& state)
{
    std::ifstream in (std::string (OBRANT_SOURCE_DIR) + "/tests/fixtures/lstm1_model.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse (text.str());
    std::vector<std::string> texts;
    std::vector<obrant::ModelDocument> docs;
    for (int k = 0; k < obrant::ModelBank::documents; ++k)
    {
        // The scaling is applied to doc in place and builds up: the first text carries a factor of
        // 1 + 1e-9, the 36th about 1 + 3.6e-8.
        for (auto& row : doc["state_dict"]["rec.weight_hh_l0"])
            for (auto& v : row)
                v = v.get<double>() * (1.0 + 1e-9); // full 17-digit numbers, as the trained documents have
        texts.push_back (doc.dump());
    }
    size_t bytes = 0;
    for (const auto& t : texts)
    {
        // These entries point into the strings, so they are made only once texts has stopped
        // growing, and texts must outlive docs.
        docs.push_back ({ t.data(), t.size() });
        bytes += t.size();
    }

    double totalMs = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Fresh banks on every pass; their construction is timed, their destruction is not.
        obrant::ModelBank left, right;
        obrant::ModelBank::fill (left, right, docs);
        const auto end = std::chrono::steady_clock::now();
        totalMs += std::chrono::duration<double, std::milli> (end - start).count();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
    state.counters["ms"] = totalMs / (double) state.iterations();
    state.counters["document_kb"] = (double) bytes / 1e3 / obrant::ModelBank::documents;
}
BENCHMARK (ModelBankFill)->UseManualTime()->Unit (benchmark::kMillisecond);
