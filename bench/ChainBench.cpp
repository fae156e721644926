// The whole render call, as a host drives it: stereo, 512-sample blocks, power on, default
// settings, the embedded model bank, at every rate the manual quotes.

#include "model/LstmKernel.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VoicingTable.h"
#include "tests/support/ParameterAccess.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <random>

namespace
{
constexpr int blockSize = 512;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::unique_ptr<VirivevozAudioProcessor> makeChain (double sampleRate, bool ultra, bool denseStep = false)
{
    auto p = std::make_unique<VirivevozAudioProcessor>();
    if (denseStep)
        for (int slot = 0; slot < obrant::ModelBank::slots; ++slot)
        {
            p->modelsLeft[slot].useDenseStep();
            p->modelsRight[slot].useDenseStep();
        }
    testsupport::setParameter (*p, "ultraButton", ultra ? 1.0f : 0.0f);
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void fillNoise (juce::AudioBuffer<float>& buffer, float amplitude, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}
} // namespace

static void runChain (benchmark::State& state, bool denseStep)
{
    const auto sampleRate = (double) state.range (0);
    const bool ultra = state.range (1) != 0;
    auto p = makeChain (sampleRate, ultra, denseStep);

    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
    std::mt19937 rng (1);
    fillNoise (input, 0.3f, rng);
    juce::MidiBuffer midi;
    for (int b = 0; b < 50; ++b) // past the start-up fade and gain ramps
    {
        buffer.makeCopyOf (input);
        p->processBlock (buffer, midi);
    }

    // Two copies of the networks with the samples they see in the chain, for the LSTM's share.
    const int factor = (sampleRate == 44100.0 || sampleRate == 48000.0) ? (ultra ? 4 : 2) : 1;
    const auto playing = VoicingTable::modelSlot ((int) testsupport::parameterValue (*p, "RatioKnob"),
                                                  (int) testsupport::parameterValue (*p, "DecayKnob"));
    auto left = std::make_unique<RT_LSTM> (p->modelsLeft[playing]);
    auto right = std::make_unique<RT_LSTM> (p->modelsRight[playing]);
    std::vector<float> lstmLeft ((size_t) (blockSize * factor)), lstmRight (lstmLeft.size());

    // The yardstick: the playing network on the dense step, over as many samples as the chain's
    // networks step, in the same loop, so a busy machine slows both alike.
    auto yardstick = std::make_unique<RT_LSTM> (p->modelsLeft[playing]);
    yardstick->useDenseStep();
    std::vector<float> yardstickSamples (2 * lstmLeft.size());

    double chainSeconds = 0.0, lstmSeconds = 0.0, yardstickSeconds = 0.0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        const double t0 = threadCpuSeconds();
        p->processBlock (buffer, midi);
        const double t1 = threadCpuSeconds();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        for (size_t i = 0; i < lstmLeft.size(); ++i)
            lstmLeft[i] = lstmRight[i] = 0.3f * input.getSample (0, (int) i / factor);
        const double t2 = threadCpuSeconds();
        float* io[] = { lstmLeft.data(), lstmRight.data() };
        RT_LSTM::processPair (*left, *right, io, io, (int) lstmLeft.size());
        const double t3 = threadCpuSeconds();
        benchmark::DoNotOptimize (lstmLeft.data());
        benchmark::DoNotOptimize (lstmRight.data());

        for (size_t i = 0; i < yardstickSamples.size(); ++i)
            yardstickSamples[i] = lstmLeft[i % lstmLeft.size()];
        const double t4 = threadCpuSeconds();
        yardstick->process (yardstickSamples.data(), yardstickSamples.data(), (int) yardstickSamples.size());
        const double t5 = threadCpuSeconds();
        benchmark::DoNotOptimize (yardstickSamples.data());

        chainSeconds += t1 - t0;
        lstmSeconds += t3 - t2;
        yardstickSeconds += t5 - t4;
    }

    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime_factor"] = audioSeconds / chainSeconds;
    state.counters["lstm_share"] = lstmSeconds / chainSeconds;
    state.counters["us_per_block"] = 1.0e6 * chainSeconds / (double) state.iterations();
    state.counters["ns_per_sample"] = 1.0e9 * chainSeconds / ((double) state.iterations() * blockSize);
    // The whole chain per network step, in dense LSTM-40 steps: comparable across machines.
    state.counters["chain_per_dense_step"] = chainSeconds / yardstickSeconds;
    state.SetLabel (obrant::lstm::activeKernel().name);
}

static void ChainProcess (benchmark::State& state)
{
    runChain (state, false);
}
BENCHMARK (ChainProcess)
    ->ArgNames ({ "rate", "ultra" })
    ->Args ({ 22050, 0 })
    ->Args ({ 22050, 1 })
    ->Args ({ 44100, 0 })
    ->Args ({ 44100, 1 })
    ->Args ({ 48000, 0 })
    ->Args ({ 48000, 1 })
    ->Args ({ 88200, 0 })
    ->Args ({ 88200, 1 })
    ->Args ({ 96000, 0 })
    ->Args ({ 96000, 1 })
    ->Args ({ 192000, 0 })
    ->Args ({ 192000, 1 })
    ->Unit (benchmark::kMicrosecond);

// The same with every network forced onto the dense step, for comparison in one run.
static void ChainProcessDenseStep (benchmark::State& state)
{
    runChain (state, true);
}
BENCHMARK (ChainProcessDenseStep)
    ->ArgNames ({ "rate", "ultra" })
    ->Args ({ 48000, 0 })
    ->Args ({ 48000, 1 })
    ->Args ({ 96000, 0 })
    ->Unit (benchmark::kMicrosecond);

// The 1.6 s after a loud burst, once loud and once silent, alternating in every iteration so a
// busy machine slows both alike. A silent tail that turned denormal in any recursive state would
// cost far more than the loud one: silent_over_loud is the figure to watch.
static void ChainAfterBurst (benchmark::State& state)
{
    // Long enough for the slowest one-pole state to decay through the denormal range.
    constexpr int tailBlocks = 150;
    auto p = makeChain (48000.0, false);
    juce::AudioBuffer<float> burst (2, blockSize), buffer (2, blockSize);
    std::mt19937 rng (2);
    fillNoise (burst, 0.9f, rng);
    juce::MidiBuffer midi;

    auto run = [&] (int blocks, bool silent) {
        const double t0 = threadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            buffer.makeCopyOf (burst, true);
            if (silent)
                buffer.clear();
            p->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        return threadCpuSeconds() - t0;
    };

    double loudSeconds = 0.0, silentSeconds = 0.0;
    for (auto _ : state)
    {
        run (20, false);
        loudSeconds += run (tailBlocks, false);
        run (20, false);
        silentSeconds += run (tailBlocks, true);
    }
    const auto blocks = (double) state.iterations() * tailBlocks;
    state.counters["loud_us_per_block"] = 1.0e6 * loudSeconds / blocks;
    state.counters["silent_us_per_block"] = 1.0e6 * silentSeconds / blocks;
    state.counters["silent_over_loud"] = silentSeconds / loudSeconds;
}
BENCHMARK (ChainAfterBurst)->Unit (benchmark::kMillisecond);
