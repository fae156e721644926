/*
 * Times four parts of the render path on their own: the filter pair, the running sum of squares,
 * the tone-filter design and the meter history. The first two work on 512 samples of noise and
 * report throughput through setPerSample; the other two report the time of a single call. Each
 * benchmark sets up its objects once, ahead of the loop, so preparation is not timed.
 */
#include "plugin/BlockRmsHistory.h"
#include "plugin/OnePoleTptFilter.h"
#include "plugin/RunningRms.h"
#include "plugin/VoicingTable.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
std::vector<float> noiseBlock (int n)
{
    // The fixed seed gives every run the same noise.
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = u (rng);
    return v;
}

void setPerSample (benchmark::State& state, int samplesPerIteration)
{
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
}
} // namespace

// The user high-pass then low-pass on one 512-sample channel.
static void OnePoleTptFilterPair (benchmark::State& state)
{
    OnePoleTptFilter hp, lp;
    hp.prepare (48000.0, 1);
    lp.prepare (48000.0, 1);
    const auto input = noiseBlock (512);
    auto block = input;
    for (auto _ : state)
    {
        // Both cutoffs are set on each pass, so the figure covers the setters as well as the
        // filtering.
        hp.setCutoff (20.0f);
        lp.setCutoff (20000.0f);
        hp.processHighPass (0, block.data(), 512);
        lp.processLowPass (0, block.data(), 512);
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
    }
    setPerSample (state, 512);
}
BENCHMARK (OnePoleTptFilterPair);

static void RunningRmsPush (benchmark::State& state)
{
    RunningRms rms;
    rms.prepare (48000.0);
    const auto input = noiseBlock (512);
    for (auto _ : state)
    {
        rms.push (input.data(), 512);
        // Reading the sum gives the pushes a result that is used, so they cannot be optimised
        // away.
        benchmark::DoNotOptimize (rms.getSumOfSquares());
    }
    setPerSample (state, 512);
}
BENCHMARK (RunningRmsPush);

// Both tone filters redesigned, once per block.
static void VoicingApply (benchmark::State& state)
{
    juce::dsp::IIR::Coefficients<float> low, high;
    int decay = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (VoicingTable::apply (3, decay, false, 48000.0, low, high));
        // Steps through 0 to 5 and wraps, so consecutive calls never ask for the same setting.
        decay = (decay + 1) % 6;
    }
}
BENCHMARK (VoicingApply);

// One block's meter update; the prepared block size sets the ring length (300 ms of blocks).
static void BlockRmsHistoryPush (benchmark::State& state)
{
    BlockRmsHistory history;
    history.prepare (state.range (0), (int) state.range (1));
    state.counters["entries"] = history.size();
    float v = 0.1f;
    for (auto _ : state)
        benchmark::DoNotOptimize (history.push (v));
}
// The arguments are sample rate and block size. By 300 ms of blocks, the pairs come to about 28,
// 450 and 57600 blocks, which shows whether a push gets dearer as the ring grows.
BENCHMARK (BlockRmsHistoryPush)->Args ({ 48000, 512 })->Args ({ 48000, 32 })->Args ({ 192000, 1 });
