/*
 * Drives HalfBandIirOversampler and JUCE's own oversampler with identical input and requires the
 * same bits from both. Each block goes up to the doubled rate, is distorted there, and comes back
 * down into the buffer it started in. Filter state carries from block to block within one run, so
 * a mismatch can stem from an earlier block. The last test compares an instance with itself,
 * before and after a reset.
 */
#include "plugin/HalfBandIirOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

// The chain's 2x oversampler must be JUCE's polyphase IIR oversampler, float for float.
TEST (HalfBandIirOversampler, GivesJucePolyphaseIirOversamplingsFloatsForEverySignalAndBlockSize)
{
    constexpr int maxBlock = 1024, totalSamples = 6000;
    // No entry may exceed maxBlock, the size both oversamplers are prepared for. The mixed pattern
    // adds up to 2308 samples, so it runs twice and starts again.
    const std::vector<std::vector<int>> blockPatterns { { 1 }, { 37 }, { 512 }, { 1, 1000, 3, 255, 8, 17, 1024 } };
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // The impulse lands on sample 3 in channel 0 and sample 4 in channel 1, so swapped channels
    // would show.
    const std::pair<const char*, std::function<float (int, int)>> signals[] = {
        { "impulse", [] (int ch, int n) { return n == 3 + ch ? 1.0f : 0.0f; } },
        { "noise", [&] (int, int) { return noise (rng); } },
        { "silence then +60 dBFS", [] (int, int n) { return n < 300 ? 0.0f : 1000.0f * std::cos (0.01f * (float) n); } },
    };

    for (const int channels : { 1, 2 })
        for (const auto& [name, signal] : signals)
            for (const auto& pattern : blockPatterns)
            {
                // The 1 is an exponent, giving 2^1 = 2x; the final true asks for a whole-sample
                // latency.
                juce::dsp::Oversampling<float> reference ((size_t) channels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, true);
                HalfBandIirOversampler oversampler ((size_t) channels);
                reference.initProcessing (maxBlock);
                oversampler.initProcessing (maxBlock);
                const auto what = std::string (name) + ", " + std::to_string (channels) + " channels, blocks from " + std::to_string (pattern.front());
                ASSERT_EQ (oversampler.getLatencyInSamples(), reference.getLatencyInSamples()) << what;

                for (int b = 0, position = 0; position < totalSamples; ++b)
                {
                    // The last block is cut to what remains: in the mixed pattern the second 1024
                    // would start at sample 5900, so it becomes 100.
                    const int n = std::min (pattern[(size_t) b % pattern.size()], totalSamples - position);
                    juce::AudioBuffer<float> mine (channels, n);
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                            mine.setSample (ch, i, signal (ch, position + i));
                    // Copied rather than generated again, because the noise signal draws new
                    // random numbers on every call.
                    auto theirs = mine;

                    // The blocks only refer to the two buffers, so the way down overwrites mine
                    // and theirs.
                    juce::dsp::AudioBlock<float> mineBlock (mine), theirsBlock (theirs);
                    auto mineUp = oversampler.processSamplesUp (mineBlock);
                    auto theirsUp = reference.processSamplesUp (theirsBlock);
                    ASSERT_EQ (mineUp.getNumSamples(), theirsUp.getNumSamples()) << what;
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        // Comparing bytes is stricter than comparing floats: 0.0f and -0.0f count
                        // as different.
                        ASSERT_EQ (std::memcmp (mineUp.getChannelPointer ((size_t) ch), theirsUp.getChannelPointer ((size_t) ch), 2 * (size_t) n * sizeof (float)), 0)
                            << "way up, " << what << ", block " << b << ", channel " << ch;
                        // Something that is not band-limited, as the networks' output is not.
                        for (auto* up : { &mineUp, &theirsUp })
                            for (int i = 0; i < 2 * n; ++i)
                            {
                                const auto x = up->getSample (ch, i);
                                up->setSample (ch, i, x + 0.3f * x * std::abs (x));
                            }
                    }

                    oversampler.processSamplesDown (mineBlock);
                    reference.processSamplesDown (theirsBlock);
                    for (int ch = 0; ch < channels; ++ch)
                        ASSERT_EQ (std::memcmp (mine.getReadPointer (ch), theirs.getReadPointer (ch), (size_t) n * sizeof (float)), 0)
                            << "way down, " << what << ", block " << b << ", channel " << ch;
                    position += n;
                }
            }
}

TEST (HalfBandIirOversampler, ResetForgetsEverythingItHeard)
{
    constexpr int block = 256;
    HalfBandIirOversampler oversampler (2);
    oversampler.initProcessing (block);

    juce::AudioBuffer<float> buffer (2, block);
    // Refills the buffer each time, since the way down overwrites it; the sine restarts at the
    // same phase, so equal levels give equal input.
    auto run = [&] (float level) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, level * std::sin (0.3f * (float) (i + ch)));
        juce::dsp::AudioBlock<float> b (buffer);
        oversampler.processSamplesUp (b);
        oversampler.processSamplesDown (b);
        return std::vector<float> (buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
    };

    const auto fresh = run (0.5f);
    // Leaves filter state from a signal 2000 times louder, which would show in the next run if any
    // of it survived.
    run (1000.0f);
    oversampler.reset();
    EXPECT_EQ (run (0.5f), fresh) << "a reset instance must play as a new one";
}
