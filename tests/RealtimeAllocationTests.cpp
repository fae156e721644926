// Counts heap allocations made on the test thread while the render call runs. The replacement
// operators cover the whole test binary; they only count, and only when asked to.

#include "HostMisuseCases.h"
#include "RenderTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using allocation_counter::CountAllocations;
using allocation_counter::counted;

// Guards the tests below, which would pass for nothing if the counter never moved.
TEST (RealtimeSafety, TheCounterSeesAnAllocation)
{
    counted = 0;
    {
        CountAllocations counting;
        // Two allocations at least: the vector object itself and its storage for 100 ints.
        auto* p = new std::vector<int> (100);
        delete p;
    }
    EXPECT_GE (counted.load(), 2);
}

TEST (RealtimeSafety, RenderingNeverAllocates)
{
    using namespace rendertest;
    struct Case
    {
        double fs;
        int channels;
    };
    const Case cases[] = { { 44100.0, 2 }, { 48000.0, 1 }, { 96000.0, 2 }, { 22050.0, 2 } };

    for (const auto& tc : cases)
    {
        auto p = makeProcessor (tc.channels);
        const int prepared = 512;
        prepare (*p, tc.fs, prepared);
        // Four times the prepared size, 2048 samples, covers the longest block rendered below, 3 *
        // 512 + 17 = 1553.
        const auto input = Signal { Signal::noise, 0.5f }.make (tc.channels, 4 * prepared);
        juce::AudioBuffer<float> buffer (tc.channels, 4 * prepared);
        juce::MidiBuffer midi;

        long allocations = 0;
        for (int b = 0; b < 120; ++b)
        {
            // Every kind of change between blocks: settings, Ultra, models, power, mix, and
            // blocks shorter and longer than prepared.
            setParameter (*p, "DecayKnob", (float) ((b / 7) % 6));
            setParameter (*p, "RatioKnob", (float) ((b / 17) % 6));
            setParameter (*p, "ultraButton", (b / 11) % 2 == 0 ? 0.0f : 1.0f);
            setParameter (*p, "powerButton", b % 29 == 28 ? 0.0f : 1.0f);
            setParameter (*p, "AGButton", (b / 13) % 2 == 0 ? 1.0f : 0.0f);
            setParameter (*p, "drymixKnob", (float) (b % 5) * 25.0f);
            setParameter (*p, "driveKnob", 0.01f + 0.99f * (float) (b % 9) / 8.0f);
            setParameter (*p, "lpKnob", 8000.0f + 1000.0f * (float) (b % 13));
            if (b % 19 == 0)
                p->switchCountdown = 12;

            // Each fourth block has 1553 samples, the others between 1 and 512: block 0 has 1
            // sample, block 1 has 38.
            const int n = b % 4 == 3 ? 3 * prepared + 17 : 1 + (b * 37) % prepared;
            buffer.setSize (tc.channels, n, false, false, true);
            for (int c = 0; c < tc.channels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data(), n);

            // Reset after the parameter changes and setSize, whose allocations are not the
            // subject; the inner scope limits the counting to processBlock.
            counted = 0;
            {
                CountAllocations counting;
                p->processBlock (buffer, midi);
            }
            allocations += counted.load();
        }
        EXPECT_EQ (allocations, 0) << "at " << tc.fs << " Hz with " << tc.channels << " channels";
    }
}

// Rates the chain cannot run at and buffers that do not match the preparation are survived
// without touching the heap either.
TEST (RealtimeSafety, HostMisuseNeverAllocates)
{
    using namespace rendertest;
    using namespace hostmisuse;
    // Sums the allocations of 20 blocks. The buffer, the input and the MIDI buffer exist before
    // counting starts, so none of them is charged to processBlock.
    const auto renderCounting = [] (juce::AudioProcessor& p, int channels, int numSamples) {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        const auto input = Signal { Signal::noise, 0.3f }.make (channels, numSamples);
        juce::MidiBuffer midi;
        long allocations = 0;
        for (int b = 0; b < 20; ++b)
        {
            // processBlock renders in place, so the input has to be copied in again for each
            // block.
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data(), numSamples);
            counted = 0;
            {
                CountAllocations counting;
                p.processBlock (buffer, midi);
            }
            allocations += counted.load();
        }
        return allocations;
    };

    for (const auto& rc : rateCases)
    {
        auto p = makeProcessor();
        prepare (*p, rc.sampleRate, 256);
        EXPECT_EQ (renderCounting (*p, 2, 256), 0) << describeRate (rc.sampleRate);
    }
    for (const auto& bc : bufferCases)
    {
        auto p = makeProcessor (bc.preparedChannels);
        prepare (*p, 48000.0, 256);
        // The layout is set after prepare, so the buffer, the layout and the preparation can each
        // have a channel count of their own.
        ASSERT_TRUE (setLayout (*p, bc.layoutChannels)) << bc.what;
        EXPECT_EQ (renderCounting (*p, bc.bufferChannels, bc.numSamples), 0) << bc.what;
    }
}
