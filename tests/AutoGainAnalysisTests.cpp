/*
 * Feeds synthetic level pairs to AutoGainAnalysis and checks how its offset and block count move.
 * The signals have a known RMS, so the expected offsets follow by hand from the level difference
 * in decibels. Some tests pass audio buffers to measure, others hand linear levels straight to
 * measureLevels, where the block length can vary without filling a buffer. Offset and block count
 * build up from call to call, so each case starts with a fresh object.
 */
#include "plugin/AutoGainAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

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
} // namespace

TEST (AutoGainAnalysis, MovesFivePercentOfTheDifferenceEvery200Blocks)
{
    const struct
    {
        const char* what;
        float inDb, wetDb;
        int channels;
    } cases[] = { { "input 6 dB above wet", -12.0f, -18.0f, 2 },
                  { "mono, input 6 dB above wet", -6.0f, -12.0f, 1 },
                  { "wet 10 dB above input", -30.0f, -20.0f, 2 } };

    for (const auto& c : cases)
    {
        const auto input = alternating (c.channels, 512, gain (c.inDb));
        const auto wet = alternating (c.channels, 512, gain (c.wetDb));
        // Positive when the input is the louder one, and the offset must take the same sign.
        const auto difference = c.inDb - c.wetDb;

        AutoGainAnalysis analysis;
        // One block short of a full stretch: the offset moves in steps, so it must still be
        // exactly zero here.
        for (int b = 0; b < 199; ++b)
            analysis.measure (input, wet);
        EXPECT_EQ (analysis.getOffset(), 0.0f) << c.what << ": moved before 200 blocks";

        analysis.measure (input, wet);
        EXPECT_NEAR (analysis.getOffset(), 0.05f * difference, 1.0e-4f) << c.what << ", after 200 blocks";
        EXPECT_EQ (analysis.getBlockCount(), 0) << c.what;

        for (int b = 0; b < 200; ++b)
            analysis.measure (input, wet);
        // The second step takes 5 % of what is left: 0.05 + 0.05 * 0.95 = 0.0975. For 6 dB that is
        // 0.3 dB, then 0.585 dB.
        EXPECT_NEAR (analysis.getOffset(), 0.0975f * difference, 1.0e-4f) << c.what << ", after 400 blocks";
    }
}

TEST (AutoGainAnalysis, SixDecibelsMoveTheOffsetTo03AndAbout0585)
{
    AutoGainAnalysis analysis;
    for (int b = 0; b < 200; ++b)
        analysis.measureLevels (gain (-10.0f), gain (-16.0f), 0.0f, 512);
    EXPECT_NEAR (analysis.getOffset(), 0.3f, 1.0e-4f);
    for (int b = 0; b < 200; ++b)
        analysis.measureLevels (gain (-10.0f), gain (-16.0f), 0.0f, 512);
    EXPECT_NEAR (analysis.getOffset(), 0.585f, 1.0e-4f);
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
        // A wet left channel of 0.02 averages with the silent right to 0.01 (-40 dB), 20 dB under
        // the input. 2.4e-5 averages to 1.2e-5 (-98.4164 dB) and still counts, while 1e-6 averages
        // to about -126 dB and must not.
        float offset;
    } cases[] = {
        { "wet 20 dB below the input", 0.02f, 0.05f * 20.0f },
        { "wet just above the -100 dB floor", 2.4e-5f, 0.05f * (-20.0f + 98.4164f) },
        { "silent wet (the filters took it all)", 0.0f, 0.0f },
        { "wet below the floor", 1.0e-6f, 0.0f },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> wet (2, 512);
        wet.clear();
        juce::FloatVectorOperations::fill (wet.getWritePointer (0), c.wetLeft, 512);

        AutoGainAnalysis analysis;
        for (int b = 0; b < 200; ++b)
            analysis.measure (input, wet);
        EXPECT_NEAR (analysis.getOffset(), c.offset, 1.0e-3f) << c.what;
        EXPECT_TRUE (std::isfinite (analysis.getOffset())) << c.what;
    }

    AutoGainAnalysis empty;
    // Zero channels on one side and zero samples on both: averaging must not divide by either
    // count.
    for (int b = 0; b < 200; ++b)
        empty.measure (juce::AudioBuffer<float> (0, 0), juce::AudioBuffer<float> (2, 0));
    EXPECT_EQ (empty.getOffset(), 0.0f) << "blocks without samples must compare as equal silence";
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
        // The -300 row means true zeros; gain (-300) would still give a tiny non-zero amplitude.
        const auto input = alternating (2, 512, c.inputDb < -200.0f ? 0.0f : gain (c.inputDb));
        const auto wet = alternating (2, 512, c.inputDb < -200.0f ? 0.0f : gain (c.inputDb - 40.0f));
        AutoGainAnalysis analysis;
        // The wet signal is 40 dB down and 36 dB of that is compensated, leaving 4 dB to learn
        // from. 399 blocks are one full stretch plus 199, so a counted case has stepped once and
        // holds 199; an ignored one must not even advance the counter.
        for (int b = 0; b < 399; ++b)
            analysis.measure (input, wet, 36.0f);
        if (c.counts)
        {
            EXPECT_NEAR (analysis.getOffset(), 0.05f * 4.0f, 1.0e-3f) << c.what;
            EXPECT_EQ (analysis.getBlockCount(), 199) << c.what;
        }
        else
        {
            EXPECT_EQ (analysis.getOffset(), 0.0f) << c.what;
            EXPECT_EQ (analysis.getBlockCount(), 0) << c.what;
        }
    }
}

// At 48 kHz 200 blocks of 512 make one stretch; any other blocks make the same stretch in time.
TEST (AutoGainAnalysis, UpdatesOncePerStretchOfTheSameLengthWhateverTheBlocks)
{
    const struct
    {
        double fs;
        // A stretch is 200 * 512 = 102400 samples at 48 kHz. At 44.1 kHz that time is 94080
        // samples, which one block of 65536 does not reach and two do.
        int block, blocksToUpdate;
    } cases[] = {
        { 48000.0, 512, 200 },
        { 48000.0, 1, 102400 },
        { 48000.0, 4096, 25 },
        { 96000.0, 512, 400 },
        { 44100.0, 65536, 2 },
    };
    for (const auto& c : cases)
    {
        const auto what = std::to_string ((int) c.fs) + " Hz, blocks of " + std::to_string (c.block);
        AutoGainAnalysis analysis;
        analysis.prepare (c.fs);
        for (int b = 0; b < c.blocksToUpdate - 1; ++b)
            analysis.measureLevels (gain (-10.0f), gain (-16.0f), 0.0f, c.block);
        EXPECT_EQ (analysis.getOffset(), 0.0f) << what << ": moved too soon";
        analysis.measureLevels (gain (-10.0f), gain (-16.0f), 0.0f, c.block);
        // The step stays at 5 % of 6 dB even when the last block overshoots the end of the
        // stretch.
        EXPECT_NEAR (analysis.getOffset(), 0.3f, 1.0e-4f) << what;
    }
}
