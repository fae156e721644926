/*
 * Measures the LSTM's time per sample by three routes: the fixture network through its normal
 * process call, the embedded default network with its own or the dense step, and one kernel called
 * directly on the fixture's weights. Each benchmark loads its model first, then hands runBlocks a
 * callable that processes a buffer in place. The block size comes from the benchmark's argument,
 * so 64 and 1024 show how the cost per sample varies with block length.
 */
#include "model/ModelBank.h"
#include "model/RTNeuralLSTM.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A network of trained-model scale: the reference fixture of the tests.
std::unique_ptr<RT_LSTM> loadBenchModel()
{
    std::ifstream in (std::string (OBRANT_SOURCE_DIR) + "/tests/fixtures/lstm1_model.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto model = std::make_unique<RT_LSTM>();
    // Each str() call returns its own temporary with equal contents; both live until the statement
    // ends, so the pointer stays valid throughout the load.
    model->load_json (text.str().data(), text.str().size());
    return model;
}

// The network of the default setting (ATTACK and RELEASE at their fourth step), as shipped.
std::unique_ptr<RT_LSTM> loadShippedModel (bool denseStep)
{
    // Counting from zero, the fourth step is 3 on both controls, and with six documents to a row
    // that gives 6 * 3 + 3 = 21.
    constexpr int defaultDocument = 6 * 3 + 3;
    const auto doc = obrant::ModelBank::embeddedDocuments()[(size_t) defaultDocument];
    // A null result tells the caller that there is nothing to measure; LstmProcessShipped turns it
    // into a skipped benchmark.
    if (doc.data == nullptr)
        return nullptr;
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (doc.data, doc.size);
    if (denseStep)
        model->useDenseStep();
    return model;
}

// Two sines with a combined peak of at most 0.6; without randomness, every run sees the same
// input.
std::vector<float> programme (int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.5f * std::sin (0.0654f * (float) i) + 0.1f * std::sin (0.71f * (float) i);
    return x;
}

// The callable receives a pointer and a sample count and must write its result over its input.
template <class Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    const int blockSize = (int) state.range (0);
    const auto input = programme (blockSize);
    std::vector<float> buffer ((size_t) blockSize);
    // This clock spans the whole loop, so ns_per_sample includes refilling the buffer as well as
    // the processing.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // The last pass overwrote the buffer; without this the network would be fed its own
        // output. The sizes match, so the copy needs no new allocation.
        buffer = input;
        process (buffer.data(), blockSize);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    const double elapsedNs = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    const double samples = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["ns_per_sample"] = elapsedNs / samples;
}
} // namespace

static void LstmProcess (benchmark::State& state)
{
    auto model = loadBenchModel();
    runBlocks (state, [&] (float* io, int n) { model->process (io, io, n); });
}
BENCHMARK (LstmProcess)->Arg (64)->Arg (1024);

// A shipped network through the step its structure chose, and forced onto the dense step.
static void LstmProcessShipped (benchmark::State& state, bool denseStep)
{
    auto model = loadShippedModel (denseStep);
    if (model == nullptr)
    {
        state.SkipWithError ("the model documents are not embedded");
        return;
    }
    // A plan with a kernel means the structured step; the label records which step the figure
    // belongs to.
    state.SetLabel (model->net1.weights().plan.kernel != nullptr ? "structured step" : "dense step");
    runBlocks (state, [&] (float* io, int n) { model->process (io, io, n); });
}
BENCHMARK_CAPTURE (LstmProcessShipped, shipped, false)->Name ("LstmProcess/shipped")->Arg (64)->Arg (1024);
BENCHMARK_CAPTURE (LstmProcessShipped, shipped_dense, true)->Name ("LstmProcess/shipped_dense")->Arg (64)->Arg (1024);

static void LstmKernel (benchmark::State& state, const obrant::lstm::Kernel* kernel)
{
    if (kernel == nullptr)
    {
        state.SkipWithError ("kernel not supported on this CPU");
        return;
    }
    auto model = loadBenchModel();
    // Goes past RT_LSTM::process straight to the given kernel, so the captures compare kernels on
    // the same weights and input.
    runBlocks (state, [&] (float* io, int n) { kernel->processWithSkip (model->net1.view(), io, io, n); });
}
BENCHMARK_CAPTURE (LstmKernel, sse2, &obrant::lstm::baselineKernel())->Arg (64)->Arg (1024);
BENCHMARK_CAPTURE (LstmKernel, avx2, obrant::lstm::avx2Kernel())->Arg (64)->Arg (1024);
