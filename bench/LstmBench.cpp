/*
 * Times the LSTM on its own at three levels: a whole model's process call, one kernel's
 * processWithSkip, and a stereo pair run through a sparse plan. The first two go through
 * runBlocks, which feeds the same signal to an in-place callback and reports nanoseconds per
 * sample; the stereo case has its own loop because it counts samples per channel. Nothing here
 * resets a network between iterations, so only the input repeats. A case whose kernel or shipped
 * model is null calls SkipWithError and returns before its loop.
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
    // Read from the source tree at run time, so the binary needs that folder to be in place.
    std::ifstream in (std::string (OBRANT_SOURCE_DIR) + "/tests/fixtures/lstm1_model.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (text.str().data(), text.str().size());
    return model;
}

// The network of the default setting (ATTACK and RELEASE at their fourth step), as shipped.
std::unique_ptr<RT_LSTM> loadShippedModel (bool denseStep)
{
    // Six documents to each step of one control, both controls counted from zero: the fourth step
    // of each is 6 * 3 + 3 = 21.
    constexpr int defaultDocument = 6 * 3 + 3;
    const auto doc = obrant::ModelBank::embeddedDocuments()[(size_t) defaultDocument];
    // Null data means the documents are not embedded; callers must test the returned pointer
    // before using it.
    if (doc.data == nullptr)
        return nullptr;
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (doc.data, doc.size);
    if (denseStep)
        model->useDenseStep();
    return model;
}

// The amplitudes add up to 0.6, so samples stay within -0.6 to 0.6, and they depend on the index
// alone, so every run gets the same input.
std::vector<float> programme (int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.5f * std::sin (0.0654f * (float) i) + 0.1f * std::sin (0.71f * (float) i);
    return x;
}

// process is called as (float* io, int n) and works in place. The block size is range (0), so a
// benchmark using this must be registered with an Arg.
template <class Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    const int blockSize = (int) state.range (0);
    const auto input = programme (blockSize);
    std::vector<float> buffer ((size_t) blockSize);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // process overwrites the buffer; without this copy the next iteration would be fed the
        // previous output. The copy is inside the timed span and counts in the result.
        buffer = input;
        process (buffer.data(), blockSize);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
    const double elapsedNs = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    // The count is read after the loop, when it is final: 1000 iterations of 64 are 64000 samples,
    // and 3.2 ms for them gives 50 ns per sample.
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
    // The label is taken from the plan, not from denseStep, so it names the step in use even where
    // the dense one was not asked for.
    state.SetLabel (model->net1.weights().plan.kernel != nullptr ? "structured step" : "dense step");
    runBlocks (state, [&] (float* io, int n) { model->process (io, io, n); });
}
// The explicit names group these with LstmProcess, so one filter selects them all.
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
    // Calls the given kernel directly, so the kernels are compared on the same weights.
    runBlocks (state, [&] (float* io, int n) { kernel->processWithSkip (model->net1.view(), io, io, n); });
}
BENCHMARK_CAPTURE (LstmKernel, sse2, &obrant::lstm::baselineKernel())->Arg (64)->Arg (1024);
BENCHMARK_CAPTURE (LstmKernel, avx2, obrant::lstm::avx2Kernel())->Arg (64)->Arg (1024);

// A stereo pair of the default setting's shipped network through one plan made for the kernel,
// per channel-sample: both channels in one pass, and each on its own for comparison.
static void LstmShippedPair (benchmark::State& state, const obrant::lstm::Kernel* kernel, bool onePass)
{
    auto model = loadShippedModel (false);
    if (kernel == nullptr || model == nullptr)
    {
        state.SkipWithError (kernel == nullptr ? "kernel not supported on this CPU" : "the model documents are not embedded");
        return;
    }
    const auto& parameters = model->net1.weights();
    const auto plan = obrant::lstm::makeSparsePlan (parameters.view (model->net1.h.data(), model->net1.c.data()), *kernel);
    // Each channel has its own state, starting at zero, over shared weights. A row is 40 floats,
    // 160 bytes or 5 * 32, so the second row is 32-byte aligned as well.
    alignas (32) float h[2][40] {}, c[2][40] {};
    const auto left = parameters.view (h[0], c[0]), right = parameters.view (h[1], c[1]);

    const int blockSize = (int) state.range (0);
    const auto input = programme (blockSize);
    std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        l = input;
        r = input;
        float* io[] = { l.data(), r.data() };
        if (onePass)
        {
            kernel->processSparsePair (left, right, plan, io, io, blockSize);
        }
        else
        {
            kernel->processSparse (left, plan, io[0], io[0], blockSize);
            kernel->processSparse (right, plan, io[1], io[1], blockSize);
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
    const double elapsedNs = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    // Both channels count: a block of 1024 is 2048 channel-samples.
    const double channelSamples = 2.0 * (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) channelSamples);
    state.counters["ns_per_channel_sample"] = elapsedNs / channelSamples;
}
BENCHMARK_CAPTURE (LstmShippedPair, sse2_one_pass, &obrant::lstm::baselineKernel(), true)->Arg (1024);
BENCHMARK_CAPTURE (LstmShippedPair, sse2_each, &obrant::lstm::baselineKernel(), false)->Arg (1024);
BENCHMARK_CAPTURE (LstmShippedPair, avx2_one_pass, obrant::lstm::avx2Kernel(), true)->Arg (1024);
BENCHMARK_CAPTURE (LstmShippedPair, avx2_each, obrant::lstm::avx2Kernel(), false)->Arg (1024);
BENCHMARK_CAPTURE (LstmShippedPair, avx512_one_pass, obrant::lstm::avx512Kernel(), true)->Arg (1024);
