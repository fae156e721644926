#include "plugin/AutoGainAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Every sample is plus or minus the amplitude, so a channel's RMS equals the amplitude and gain
// (-12) gives a block at -12 dB.
juce::AudioBuffer<float> alternating (int channels, int samples, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, i % 2 ? amplitude : -amplitude);
    return b;
}

float gain (float db) { return std::pow (10.0f, db / 20.0f); }

// Feeds seconds of blocks of a steady gap and returns the largest step the offset took.
float feed (AutoGainAnalysis& analysis, double seconds, float inDb, float wetDb, int block = 512,
            double fs = 48000.0, float fixedDb = 0.0f)
{
    float largestStep = 0.0f;
    for (long n = 0; n < (long) (seconds * fs); n += block)
    {
        const auto before = analysis.getOffset();
        analysis.measureLevels (gain (inDb), gain (wetDb), fixedDb, block);
        largestStep = std::max (largestStep, std::abs (analysis.getOffset() - before));
    }
    return largestStep;
}
} // namespace

// The offset glides to the gap at 6 dB per second of programme, never faster and never past it.
TEST (AutoGainAnalysis, GlidesToTheLearnedGapAtSixDecibelsPerSecond)
{
    const struct
    {
        const char* what;
        float inDb, wetDb;
        int channels;
    } cases[] = { { "input 6 dB above wet", -12.0f, -18.0f, 2 },
                  { "mono, input 18 dB above wet", -6.0f, -24.0f, 1 },
                  { "wet 10 dB above input", -30.0f, -20.0f, 2 } };

    for (const auto& c : cases)
    {
        const auto input = alternating (c.channels, 512, gain (c.inDb));
        const auto wet = alternating (c.channels, 512, gain (c.wetDb));
        const auto difference = c.inDb - c.wetDb;
        const double blockSeconds = 512.0 / 48000.0;

        AutoGainAnalysis analysis;
        analysis.measure (input, wet);
        EXPECT_NEAR (analysis.getGap(), difference, 1.0e-3) << c.what << ": one block is all there is to learn from";
        EXPECT_NEAR (std::abs (analysis.getOffset()), 6.0 * blockSeconds, 1.0e-4) << c.what << ": the first step";

        float previous = analysis.getOffset();
        for (int b = 1; b < 48000 * 8 / 512; ++b)
        {
            analysis.measure (input, wet);
            const auto offset = analysis.getOffset();
            ASSERT_LE (std::abs (offset - previous), 6.0 * blockSeconds + 1.0e-5) << c.what << ": jumped at block " << b;
            ASSERT_LE (std::abs (offset), std::abs (difference) + 1.0e-4f) << c.what << ": went past the gap at block " << b;
            if (std::abs (difference - offset) > 0.05f)
                ASSERT_NEAR (std::abs (offset), 6.0 * (b + 1) * blockSeconds, 1.0e-3) << c.what << ": slower than the glide at block " << b;
            previous = offset;
        }
        EXPECT_NEAR (analysis.getOffset(), difference, 1.0e-3f) << c.what << ": not arrived after 8 s";
    }
}

TEST (AutoGainAnalysis, AveragesTheChannelsAndLearnsNothingFromAWetBlockOnTheFloor)
{
    // Left at RMS 0.2, right silent: the input's channel average is 0.1 (-20 dB).
    juce::AudioBuffer<float> input (2, 512);
    input.clear();
    juce::FloatVectorOperations::fill (input.getWritePointer (0), 0.2f, 512);

    const struct
    {
        const char* what;
        float wetLeft; // the right channel is silent
        double gap;
    } cases[] = {
        { "wet 20 dB below the input", 0.02f, 20.0 },
        { "wet 45 dB below the input", 1.1e-3f, 45.1927 },
        { "wet 78 dB below the input, just above the -100 dB floor", 2.4e-5f, 0.0 },
        { "silent wet (the filters took it all)", 0.0f, 0.0 },
        { "wet below the floor", 1.0e-6f, 0.0 },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> wet (2, 512);
        wet.clear();
        juce::FloatVectorOperations::fill (wet.getWritePointer (0), c.wetLeft, 512);

        AutoGainAnalysis analysis;
        for (int b = 0; b < 200; ++b)
            analysis.measure (input, wet);
        EXPECT_NEAR (analysis.getGap(), c.gap, 1.0e-3) << c.what;
        EXPECT_TRUE (std::isfinite (analysis.getOffset())) << c.what;
        if (c.gap == 0.0)
            EXPECT_EQ (analysis.getOffset(), 0.0f) << c.what;
    }

    AutoGainAnalysis empty;
    for (int b = 0; b < 200; ++b)
        empty.measure (juce::AudioBuffer<float> (0, 0), juce::AudioBuffer<float> (2, 0));
    EXPECT_EQ (empty.getOffset(), 0.0f) << "blocks without samples must compare as equal silence";
    EXPECT_EQ (empty.getWeight(), 0.0) << "blocks without samples must teach nothing";
}

TEST (AutoGainAnalysis, BlocksWithoutSignalTeachNothing)
{
    // Silence against a silent wet block still compares the -100 dB floors plus the fixed
    // compensation, which looked like a wet path 36 dB too loud.
    const struct
    {
        const char* what;
        float inputDb;
        bool counts;
    } cases[] = { { "digital silence", -300.0f, false },
                  { "-100 dBFS noise floor", -100.0f, false },
                  { "-65 dBFS", -65.0f, false },
                  { "-55 dBFS", -55.0f, true },
                  { "-14 dBFS", -14.0f, true } };

    for (const auto& c : cases)
    {
        const auto input = alternating (2, 512, c.inputDb < -200.0f ? 0.0f : gain (c.inputDb));
        const auto wet = alternating (2, 512, c.inputDb < -200.0f ? 0.0f : gain (c.inputDb - 40.0f));
        AutoGainAnalysis analysis;
        for (int b = 0; b < 399; ++b)
            analysis.measure (input, wet, 36.0f);
        if (c.counts)
        {
            EXPECT_NEAR (analysis.getGap(), 4.0, 1.0e-3) << c.what;
            EXPECT_NEAR (analysis.getOffset(), 4.0f, 1.0e-3f) << c.what;
        }
        else
        {
            EXPECT_EQ (analysis.getOffset(), 0.0f) << c.what;
            EXPECT_EQ (analysis.getWeight(), 0.0) << c.what;
        }
    }

    // Silence between two stretches of programme leaves what was learned as it was.
    AutoGainAnalysis analysis;
    feed (analysis, 2.0, -20.0f, -30.0f);
    const auto offset = analysis.getOffset();
    const auto gap = analysis.getGap();
    feed (analysis, 30.0, -120.0f, -100.0f);
    EXPECT_EQ (analysis.getOffset(), offset) << "silence moved the offset";
    EXPECT_EQ (analysis.getGap(), gap) << "silence changed the gap";
}

// Each block weighs as long as it lasts: 3 s of programme teach the same at any rate and block size.
TEST (AutoGainAnalysis, LearnsAtTheSamePaceWhateverTheBlocks)
{
    const struct
    {
        double fs;
        int block;
    } cases[] = { { 48000.0, 512 }, { 48000.0, 1 }, { 48000.0, 4096 }, { 96000.0, 512 }, { 44100.0, 65536 }, { 8000.0, 7 } };

    AutoGainAnalysis reference;
    reference.prepare (48000.0);
    feed (reference, 1.0, -10.0f, -26.0f, 480, 48000.0);
    feed (reference, 2.0, -10.0f, -18.0f, 480, 48000.0);
    ASSERT_GT (reference.getOffset(), 5.0f);
    for (const auto& c : cases)
    {
        const auto what = std::to_string ((int) c.fs) + " Hz, blocks of " + std::to_string (c.block);
        AutoGainAnalysis analysis;
        analysis.prepare (c.fs);
        feed (analysis, 1.0, -10.0f, -26.0f, c.block, c.fs);
        feed (analysis, 2.0, -10.0f, -18.0f, c.block, c.fs);
        // The largest blocks end up to 1.4 s after the others.
        const auto tolerance = c.block > 4096 ? 0.6f : 0.1f;
        EXPECT_NEAR (analysis.getOffset(), reference.getOffset(), tolerance) << what;
        EXPECT_NEAR (analysis.getGap(), reference.getGap(), tolerance) << what;
    }
}

// Loud blocks count for more, as they do for the ear, but a burst from a broken plug-in upstream
// (+60 dBFS for 2 ms, which the filters and the networks take out of the wet path) must not
// outweigh the programme around it.
TEST (AutoGainAnalysis, CountsLoudBlocksMoreButABurstBarely)
{
    AutoGainAnalysis hits;
    for (int bar = 0; bar < 200; ++bar) // one block in ten 20 dB louder, reduced 10 dB more
    {
        hits.measureLevels (gain (-10.0f), gain (-25.0f), 0.0f, 480);
        for (int b = 0; b < 9; ++b)
            hits.measureLevels (gain (-30.0f), gain (-35.0f), 0.0f, 480);
    }
    // Energies: in 10^-1 + 9 x 10^-3, wet 10^-2.5 + 9 x 10^-3.5.
    const auto expected = 10.0 * std::log10 ((0.1 + 9.0e-3) / (std::pow (10.0, -2.5) + 9.0 * std::pow (10.0, -3.5)));
    EXPECT_NEAR (hits.getGap(), expected, 0.3) << "the gap must be that of the energies, loud blocks counting more";

    AutoGainAnalysis clean, burst;
    for (auto* a : { &clean, &burst })
        feed (*a, 0.3, -17.0f, -24.0f, 256);
    burst.measureLevels (gain (46.0f), gain (-20.0f), 0.0f, 256);
    for (auto* a : { &clean, &burst })
        feed (*a, 1.0, -17.0f, -24.0f, 256);
    EXPECT_NEAR (burst.getOffset(), clean.getOffset(), 0.6f) << "a 5 ms burst moved the level 1 s later";
}

// After a change of setting the old gap fades within seconds, without a jump.
TEST (AutoGainAnalysis, ANewSettingIsLearnedWithinSeconds)
{
    AutoGainAnalysis analysis;
    feed (analysis, 30.0, -10.0f, -22.0f);
    ASSERT_NEAR (analysis.getOffset(), 12.0f, 1.0e-3f);
    analysis.settingChanged();
    EXPECT_NEAR (analysis.getOffset(), 12.0f, 1.0e-3f) << "a change of setting must not move the level by itself";
    const auto step = feed (analysis, 3.0, -10.0f, -16.0f);
    EXPECT_NEAR (analysis.getOffset(), 6.0f, 1.0f) << "the new setting's gap was not learned within 3 s";
    EXPECT_LE (step, 6.0f * 512.0f / 48000.0f + 1.0e-5f) << "the level jumped";
}
