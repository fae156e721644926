/*
 * Checks level metering from single samples up to the numbers a display reads. RunningRms keeps a
 * sliding sum of squares over a window whose length prepare() derives from the sample rate. For
 * the output meters, the RMS of a whole block goes into a BlockRmsHistory, a ring of recent blocks
 * whose push() returns eight times the RMS over the ring, and updateOutputMeters stores that
 * reading in one atomic per side. Expected values come from signals with a known RMS or from a
 * plain recomputation in double, and random input uses fixed seeds so that a failure repeats.
 */
#include "plugin/BlockRms.h"
#include "plugin/BlockRmsHistory.h"
#include "plugin/OutputMeters.h"
#include "plugin/RunningRms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The phase comes from the absolute sample index in double, so a long run gathers no phase error;
// only the result is rounded to float.
float sine (double amplitude, double frequency, double fs, long n)
{
    return (float) (amplitude * std::sin (2.0 * pi * frequency * (double) n / fs));
}

// The AudioBuffer constructor leaves its samples uninitialised, so each channel has to be filled
// before the block is used.
juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}
} // namespace

TEST (RunningRms, WindowIs300msLong)
{
    // Lengths are 0.3 * fs, for example 0.3 * 22050 = 6615. One object goes through all the rates,
    // so prepare() must also resize a window that already has a length.
    const struct
    {
        double fs;
        int length;
    } cases[] = { { 22050, 6615 }, { 44100, 13230 }, { 48000, 14400 }, { 96000, 28800 }, { 192000, 57600 } };

    RunningRms rms;
    EXPECT_EQ (rms.getLength(), 13230) << "a fresh window should be sized for 44.1 kHz";
    for (const auto& c : cases)
    {
        rms.prepare (c.fs);
        EXPECT_EQ (rms.getLength(), c.length) << "fs " << c.fs;
        EXPECT_EQ (rms.getLevel(), 0.0f) << "a prepared window must start empty, fs " << c.fs;
    }
}

TEST (RunningRms, TakesItsWindowLengthWhenPrepared)
{
    // The window in milliseconds is prepare()'s second argument: 10 ms at 48 kHz is 480 samples.
    // The last row passes the 300 ms that the one-argument call gives.
    const struct
    {
        double fs;
        float ms;
        int length;
    } cases[] = { { 44100, 10.0f, 441 }, { 48000, 10.0f, 480 }, { 8000, 10.0f, 80 }, { 384000, 10.0f, 3840 }, { 48000, 300.0f, 14400 } };
    for (const auto& c : cases)
    {
        RunningRms rms;
        rms.prepare (c.fs, c.ms);
        EXPECT_EQ (rms.getLength(), c.length) << c.ms << " ms at " << c.fs;
        // Both signs square to 0.0625, so the level is 0.25 wherever the window starts, even with
        // an odd length such as 441.
        for (int n = 0; n < 3 * c.length; ++n)
            rms.push (n % 2 ? 0.25f : -0.25f);
        EXPECT_NEAR (rms.getLevel(), 0.25f, 1.0e-6f) << c.ms << " ms at " << c.fs;
    }
}

TEST (RunningRms, ReadsTheLevelOfKnownSignals)
{
    const double fs = 44100.0;
    // A sine's RMS is its amplitude divided by the square root of 2. The window of 13230 samples
    // holds 300 periods of 1 kHz and 135 of 450 Hz, so no partial period shifts the mean. The
    // lambdas must not capture anything if they are to convert to function pointers, which is why
    // the rate is repeated inside them.
    const struct
    {
        const char* what;
        double expected;
        float (*signal) (long);
    } cases[] = {
        { "constant 0.125", 0.125, [] (long) { return 0.125f; } },
        { "full-scale 1 kHz sine", std::sqrt (0.5), [] (long n) { return sine (1.0, 1000.0, 44100.0, n); } },
        { "half-scale 450 Hz sine", 0.5 * std::sqrt (0.5), [] (long n) { return sine (0.5, 450.0, 44100.0, n); } },
        { "alternating +-0.3", 0.3, [] (long n) { return n % 2 ? 0.3f : -0.3f; } },
    };

    for (const auto& c : cases)
    {
        RunningRms rms;
        rms.prepare (fs);
        // Several windows, so old samples have left it again; each window holds whole periods.
        for (long n = 0; n < 4L * rms.getLength(); ++n)
            rms.push (c.signal (n));
        EXPECT_NEAR (rms.getLevel(), c.expected, 1.0e-4 * c.expected) << c.what;
    }
}

TEST (RunningRms, OnlyTheLast300msCount)
{
    RunningRms rms;
    rms.prepare (1000.0); // 300 samples
    for (int n = 0; n < 300; ++n)
        rms.push (1.0f);
    // Now 150 ones and 150 zeros share the window, so the mean square is 0.5.
    for (int n = 0; n < 150; ++n)
        rms.push (0.0f);
    EXPECT_NEAR (rms.getLevel(), std::sqrt (0.5), 1.0e-6) << "half the window should still hold the loud part";
    for (int n = 0; n < 150; ++n)
        rms.push (0.0f);
    // Exact zero is a fair demand here: the squares are all 1 or 0 and their sums are whole
    // numbers, which float adds and subtracts without rounding.
    EXPECT_EQ (rms.getLevel(), 0.0f) << "a loud part that left the window still counts";
}

TEST (RunningRms, NeverGoesNegativeAfterLongRunsWithRounding)
{
    // Loud bursts between near-silence make the single-precision subtract-and-add lose the small
    // squares; without a floor the sum ends below zero and the level turns into NaN.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> loud (-1.0f, 1.0f), quiet (-1.0e-4f, 1.0e-4f);

    // Windows of 30, 300 and 13230 samples. The first two fit wholly inside a quiet stretch, while
    // the third spans many bursts at once.
    for (const double fs : { 100.0, 1000.0, 44100.0 })
    {
        RunningRms rms;
        rms.prepare (fs);
        float lowest = 0.0f;
        for (int n = 0; n < 3'000'000; ++n)
        {
            // Out of every 485 samples, 97 are loud and the next 388 are quiet.
            const bool burst = (n / 97) % 5 == 0;
            rms.push (burst ? loud (rng) * 3.0f : quiet (rng));
            // The sum is watched after each push, because a brief dip below zero could be gone
            // again by the end of the run.
            lowest = std::min (lowest, rms.getSumOfSquares());
        }
        for (int n = 0; n < rms.getLength(); ++n)
            rms.push (0.0f);

        EXPECT_GE (lowest, 0.0f) << "the running sum went negative, fs " << fs;
        EXPECT_TRUE (std::isfinite (rms.getLevel())) << "fs " << fs;
        EXPECT_LT (rms.getLevel(), 0.01f) << "a silent window should read close to 0, fs " << fs;
    }
}

// The chain pushes whole stretches; their reading must be the sample-by-sample one within float
// rounding, through laps, silence after loud passages and stretches of every length. Rounding
// scales with the loudest energy the window held since its sum was last added up afresh.
TEST (RunningRms, AStretchAtATimeReadsAsSampleBySample)
{
    for (const float windowMs : { 10.0f, 300.0f })
    {
        RunningRms bySample, byStretch;
        bySample.prepare (48000.0, windowMs);
        byStretch.prepare (48000.0, windowMs);
        const auto length = (size_t) bySample.getLength();
        std::vector<double> squares; // every sample's square, for the windows' recent peak
        std::mt19937 rng (4);
        // With the 10 ms window of 480 samples many stretches are longer than the window itself;
        // with 300 ms, 14400 samples, a lap takes several stretches.
        std::uniform_int_distribution<int> stretch (1, 2000);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        std::vector<float> samples;
        for (int s = 0; s < 400; ++s)
        {
            // In every 50 stretches, 10 are loud, 10 are silent and 30 are quiet, so both silence
            // and quiet sound follow energy that has to leave the sum cleanly.
            const float level = s % 50 < 10 ? 30.0f : (s % 50 < 20 ? 0.0f : 0.1f);
            samples.resize ((size_t) stretch (rng));
            for (auto& x : samples)
            {
                x = level * noise (rng);
                bySample.push (x);
                squares.push_back ((double) x * x);
            }
            byStretch.push (samples.data(), (int) samples.size());

            // The largest window energy over the last two laps.
            double recentPeak = 0.0, window = 0.0;
            // Three window lengths are enough: the first fills the window, the other two are the
            // laps whose peak counts. For 480 samples that is the last 1440 squares.
            const size_t from = squares.size() > 3 * length ? squares.size() - 3 * length : 0;
            for (size_t i = from; i < squares.size(); ++i)
            {
                // Until a full window has been added nothing leaves it; after that the square from
                // one window length ago drops out.
                window += squares[i] - (i >= from + length ? squares[i - length] : 0.0);
                recentPeak = std::max (recentPeak, window);
            }
            // The fixed 1e-6 keeps a margin when the recent peak is 0, as it is once silence has
            // lasted long enough.
            ASSERT_NEAR (byStretch.getSumOfSquares(), bySample.getSumOfSquares(), 2.0e-5 * recentPeak + 1.0e-6)
                << windowMs << " ms window, stretch " << s << " of " << samples.size() << " samples";
            ASSERT_GE (byStretch.getSumOfSquares(), 0.0f);
        }
    }
}

TEST (RunningRms, ForgetsALoudBurstOnceItHasLeftTheWindow)
{
    // The loudest samples the chain lets through (+60 dBFS at entry, +12 dB of trim), then a
    // quiet tone: the rounding the burst leaves in the running sum must not outlive it.
    for (const double fs : { 8000.0, 44100.0, 384000.0 })
    {
        RunningRms rms;
        rms.prepare (fs);
        // +60 dBFS is a factor of 1000 and +12 dB about 3.98, hence the 3981. A hundred such
        // squares add up to about 1.6e9, where neighbouring floats lie 128 apart, while the tone's
        // squares at 44.1 kHz sum to only about 0.66. Any rounding left over from the burst would
        // swamp the tone.
        for (int n = 0; n < 100; ++n)
            rms.push (n % 2 == 0 ? 4000.0f : -3981.0f);
        // The first window length pushes the burst out; the second gives the sum a further full
        // lap without it.
        for (long n = 0; n < 2L * rms.getLength(); ++n)
            rms.push (sine (0.01, 1000.0, fs, n));
        EXPECT_NEAR (rms.getLevel(), 0.01 / std::sqrt (2.0), 1.0e-5) << "a -40 dBFS tone reads wrong after a burst, fs " << fs;

        for (int n = 0; n < rms.getLength(); ++n)
            rms.push (0.0f);
        EXPECT_LT (rms.getLevel(), 1.0e-6f) << "silence does not read (close to) 0 after a burst, fs " << fs;
    }
}

TEST (BlockRms, IsTheRootMeanSquareAndZeroForMissingData)
{
    juce::AudioBuffer<float> b (2, 4);
    // Two shapes with the same mean square of 0.25: four samples of magnitude 0.5, and a single 1
    // among three zeros.
    const float left[] = { 0.5f, -0.5f, 0.5f, -0.5f }, right[] = { 1.0f, 0.0f, 0.0f, 0.0f };
    b.copyFrom (0, 0, left, 4);
    b.copyFrom (1, 0, right, 4);

    EXPECT_DOUBLE_EQ (blockRms (b, 0), 0.5);
    EXPECT_DOUBLE_EQ (blockRms (b, 1), 0.5);
    EXPECT_EQ (blockRms (b, 2), 0.0) << "a channel that does not exist must read 0";
    EXPECT_EQ (blockRms (nullptr, 0), 0.0);
    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_EQ (blockRms (empty, 0), 0.0) << "an empty block must read 0";
    // With no channels the average has nothing to divide by, so it has to return 0 and not NaN.
    EXPECT_EQ (averageBlockRms (juce::AudioBuffer<float> (0, 16)), 0.0) << "no channels must read 0";
    EXPECT_DOUBLE_EQ (averageBlockRms (constantBlock (2, 8, 0.25f)), 0.25);
    EXPECT_DOUBLE_EQ (averageBlockRms (constantBlock (1, 8, 0.25f)), 0.25) << "mono must average over one channel";
}

TEST (BlockRmsHistory, HoldsTheBlocksOf300ms)
{
    // The length is the number of whole blocks in 300 ms, rounded down: 13230 / 512 = 25.8 gives
    // 25. A block even one sample longer than 300 ms gives an empty history.
    const struct
    {
        double fs;
        int blockSize, length;
    } cases[] = {
        { 44100, 512, 25 },
        { 48000, 256, 56 },
        { 48000, 512, 28 },
        { 96000, 64, 450 },
        { 44100, 13230, 1 },
        { 44100, 13231, 0 },
        { 48000, 8192, 1 },
        { 22050, 8192, 0 },
    };
    for (const auto& c : cases)
    {
        BlockRmsHistory h;
        h.prepare (c.fs, c.blockSize);
        EXPECT_EQ (h.size(), c.length) << "fs " << c.fs << ", block " << c.blockSize;
    }
}

TEST (BlockRmsHistory, ReadsEightTimesTheRmsOverTheWholeRingIncludingItsZeros)
{
    BlockRmsHistory h;
    h.prepare (44100.0, 512); // 25 entries
    ASSERT_EQ (h.size(), 25);

    EXPECT_FLOAT_EQ (h.push (0.125f), 8.0f * std::sqrt (0.125f * 0.125f / 25.0f))
        << "the first reading must average over the 24 zeros as well";
    // These 24 pushes complete the ring; the next one already overwrites the oldest entry with an
    // equal value.
    for (int i = 1; i < 25; ++i)
        h.push (0.125f);
    EXPECT_FLOAT_EQ (h.push (0.125f), 1.0f) << "a full ring of RMS 0.125 must read 1";

    // Ten entries of 0.0625 and the zero pushed in the next check replace 11 of the 25, which
    // leaves 14 at 0.125.
    for (int i = 0; i < 10; ++i)
        h.push (0.0625f);
    EXPECT_FLOAT_EQ (h.push (0.0f), 8.0f * std::sqrt ((14 * 0.125f * 0.125f + 10 * 0.0625f * 0.0625f) / 25.0f))
        << "the ring must overwrite its oldest entries";

    h.reset();
    EXPECT_FLOAT_EQ (h.push (0.0f), 0.0f) << "reset left old entries in the ring";

    // A block of 16384 samples is longer than 300 ms, so the ring has no entries and push() must
    // neither write to it nor divide by its size.
    BlockRmsHistory none;
    none.prepare (44100.0, 16384);
    EXPECT_EQ (none.push (0.5f), 0.0f) << "an empty history must read 0";
}

TEST (BlockRmsHistory, KeepsTheExactMeanOverManyLaps)
{
    BlockRmsHistory h;
    h.prepare (48000.0, 32); // 450 entries
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> loud (0.0f, 2.0f), quiet (0.0f, 1.0e-4f);
    std::vector<float> pushed;

    // Forty laps of the ring and part of another, enough for a running sum's rounding errors to
    // build up if nothing clears them.
    for (int b = 0; b < 450 * 40 + 123; ++b)
    {
        // Runs of 300 quiet and 300 loud blocks are shorter than the ring, so large values keep
        // entering and leaving it beside tiny ones.
        const auto v = (b / 300) % 2 ? loud (rng) : quiet (rng);
        pushed.push_back (v);
        const auto reading = h.push (v);

        // Adding up 450 squares for every block would be slow, so the check samples. As 97 shares
        // no factor with 450, it lands on changing ring positions.
        if (b % 97 == 0 || b > 450 * 40)
        {
            double sum = 0.0;
            // Before the ring is full the sum covers what was pushed so far, but the division
            // below is still by 450, since unused entries count as zeros.
            const size_t first = pushed.size() > 450 ? pushed.size() - 450 : 0;
            for (auto i = first; i < pushed.size(); ++i)
                sum += (double) pushed[i] * pushed[i];
            const auto expected = 8.0 * std::sqrt (sum / 450.0);
            ASSERT_NEAR (reading, expected, 1.0e-5 * std::max (1.0, expected))
                << "the reading drifted from the mean of the last 450 blocks at block " << b;
        }
    }
}

TEST (OutputMeters, SettleAtOneForRms0125AndHalfForRms00625)
{
    const double fs = 48000.0;
    const int block = 256;

    for (const double rmsValue : { 0.125, 0.0625 })
    {
        BlockRmsHistory left, right;
        left.prepare (fs, block);
        right.prepare (fs, block);
        // No reading can be negative, so a level that was never written would stand out.
        std::atomic<float> leftLevel { -1.0f }, rightLevel { -1.0f };

        juce::AudioBuffer<float> out (2, block);
        long n = 0;
        for (int b = 0; b < 100; ++b) // 533 ms, more than the 300 ms history
        {
            for (int i = 0; i < block; ++i, ++n)
            {
                // A block of 256 samples holds exactly 4 periods of 750 Hz and 2 of 375 Hz. Each
                // block therefore has the target RMS by itself, and the meter settles without
                // ripple.
                out.setSample (0, i, sine (rmsValue * std::sqrt (2.0), 750.0, fs, n));
                out.setSample (1, i, sine (rmsValue * std::sqrt (2.0), 375.0, fs, n));
            }
            updateOutputMeters (out, 2, left, right, leftLevel, rightLevel);
        }
        EXPECT_NEAR (leftLevel.load(), rmsValue * 8.0, 1.0e-4) << "left meter at RMS " << rmsValue;
        EXPECT_NEAR (rightLevel.load(), rmsValue * 8.0, 1.0e-4) << "right meter at RMS " << rmsValue;
    }
}

TEST (OutputMeters, SidesFollowTheirOwnChannelAndMonoShowsChannel0OnBoth)
{
    BlockRmsHistory left, right;
    left.prepare (44100.0, 512);
    right.prepare (44100.0, 512);
    std::atomic<float> leftLevel { 0.0f }, rightLevel { 0.0f };

    auto stereo = constantBlock (2, 512, 0.0f);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 0.125f, 512);
    // Twenty-five blocks just fill the 25-entry ring, so the left side reads 8 * 0.125 = 1.
    for (int b = 0; b < 25; ++b)
        updateOutputMeters (stereo, 2, left, right, leftLevel, rightLevel);
    EXPECT_FLOAT_EQ (leftLevel.load(), 1.0f);
    EXPECT_FLOAT_EQ (rightLevel.load(), 0.0f) << "channel 0 leaked into the right meter";

    left.reset();
    right.reset();
    const auto mono = constantBlock (1, 512, 0.25f);
    for (int b = 0; b < 30; ++b)
        updateOutputMeters (mono, 1, left, right, leftLevel, rightLevel);
    // 8 * 0.25 = 2: the reading is not limited to 1.
    EXPECT_FLOAT_EQ (leftLevel.load(), 2.0f);
    EXPECT_FLOAT_EQ (rightLevel.load(), leftLevel.load()) << "a mono processor must show channel 0 on both sides";
}
