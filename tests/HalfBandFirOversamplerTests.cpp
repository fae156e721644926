/*
 * Feeds the same signals through HalfBandFirOversampler and through juce's Oversampling in its
 * equiripple FIR mode, and requires the two to agree closely after the way up and again after the
 * way down. Between the two passes the oversampled samples are bent by shape in place, so the down
 * filters receive content that the up filters did not make. Both objects keep filter state from
 * block to block, so each combination of stage count, signal and block pattern builds a new pair.
 * A second test needs no reference: it compares a reset instance with its own first output, bit
 * for bit.
 */
#include "plugin/HalfBandFirOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{
using Signal = std::function<float (int channel, int n)>;

struct SignalCase
{
    const char* name;
    Signal signal;
};

// The table is built once and shared by all combinations. Each signal is a function of channel and
// absolute sample position, so it stays continuous across block boundaries whatever the split.
const std::vector<SignalCase>& signalCases()
{
    static const std::vector<SignalCase> cases = [] {
        // The noise lambda holds this one generator through a shared pointer and ignores its
        // arguments. Each call advances it, so asking twice for the same channel and position
        // gives two different values.
        auto noise = std::make_shared<std::mt19937> (7);
        std::vector<SignalCase> c;
        // The channel number shifts the impulse: channel 0 fires at sample 3, channel 1 at sample
        // 4. Swapped or mixed channels would therefore show up as a difference.
        c.push_back ({ "impulse", [] (int ch, int n) { return n == 3 + ch ? 1.0f : 0.0f; } });
        c.push_back ({ "noise", [noise] (int, int) { return std::uniform_real_distribution<float> (-1.0f, 1.0f) (*noise); } });
        c.push_back ({ "sine near the band edge", [] (int ch, int n) { return 0.9f * std::sin (0.47f * juce::MathConstants<float>::pi * (float) n + (float) ch); } });
        c.push_back ({ "full-scale square", [] (int ch, int n) { return ((n / (5 + ch)) % 2) != 0 ? 1.0f : -1.0f; } });
        // A gain of 1000 is +60 dB. The jump at sample 300 goes from 0 to 1000 * cos (3), about
        // -990, so the filters meet a large step straight after silence.
        c.push_back ({ "silence then +60 dBFS", [] (int, int n) { return n < 300 ? 0.0f : 1000.0f * std::cos (0.01f * (float) n); } });
        return c;
    }();
    return cases;
}

// Something that is not band-limited, as the networks are, so the way down has work to do.
float shape (float x) { return x + 0.3f * x * std::abs (x); }
} // namespace

TEST (HalfBandFirOversampler, MatchesJuceEquirippleOversamplingForEverySignalAndBlockSize)
{
    constexpr int channels = 2, maxBlock = 1024, totalSamples = 6000;
    // A pattern repeats until 6000 samples are done, and the last block is cut to fit. The mixed
    // one adds up to 2308 samples, so it runs twice, then plays 1, 1000, 3, 255, 8 and 17, and its
    // final 1024 shrinks to 100.
    const std::vector<std::vector<int>> blockPatterns { { 1 }, { 7 }, { 37 }, { 64 }, { 512 }, { 1024 }, { 1, 1000, 3, 255, 8, 17, 1024 } };

    for (const size_t numStages : { (size_t) 1, (size_t) 2 })
        for (const auto& signalCase : signalCases())
            for (const auto& pattern : blockPatterns)
            {
                // The second argument is an exponent: 1 stage doubles the rate, 2 stages give four
                // times. The last argument asks juce for a whole-sample latency, which the
                // comparison of latencies below relies on.
                juce::dsp::Oversampling<float> reference (channels, numStages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true);
                HalfBandFirOversampler oversampler (channels, numStages);
                reference.initProcessing (maxBlock);
                oversampler.initProcessing (maxBlock);

                const auto what = std::string (signalCase.name) + ", " + std::to_string (numStages) + " stages, blocks from "
                                  + std::to_string (pattern.front()) + " (" + std::to_string (pattern.size()) + " sizes)";
                // A different latency would shift one output against the other and make the sample
                // comparison meaningless, so these checks end the test at once.
                ASSERT_EQ (oversampler.getLatencyInSamples(), reference.getLatencyInSamples()) << what;
                ASSERT_EQ (oversampler.getOversamplingFactor(), reference.getOversamplingFactor()) << what;

                // scale follows the input peak, which makes the tolerance relative: 1e-6 for a
                // full-scale square, but 1e-3 once the loud cosine has come near 1000.
                float scale = 0.0f, worstUp = 0.0f, worstDown = 0.0f;
                int position = 0;
                for (size_t b = 0; position < totalSamples; ++b)
                {
                    const int n = std::min (pattern[b % pattern.size()], totalSamples - position);
                    juce::AudioBuffer<float> mine (channels, n), theirs (channels, n);
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                        {
                            // The value is drawn once and stored in both buffers. A second call
                            // for the other buffer would give it different noise.
                            const auto x = signalCase.signal (ch, position + i);
                            mine.setSample (ch, i, x);
                            theirs.setSample (ch, i, x);
                            scale = std::max (scale, std::abs (x));
                        }

                    juce::dsp::AudioBlock<float> mineBlock (mine), theirsBlock (theirs);
                    // The returned block is a view of the oversampler's own storage. Shaping it in
                    // place is what hands the changed samples to processSamplesDown, which takes
                    // only the block to write to.
                    auto mineUp = oversampler.processSamplesUp (mineBlock);
                    auto theirsUp = reference.processSamplesUp (theirsBlock);
                    ASSERT_EQ (mineUp.getNumSamples(), theirsUp.getNumSamples()) << what;
                    for (size_t ch = 0; ch < channels; ++ch)
                        for (size_t i = 0; i < mineUp.getNumSamples(); ++i)
                        {
                            worstUp = std::max (worstUp, std::abs (mineUp.getSample ((int) ch, (int) i) - theirsUp.getSample ((int) ch, (int) i)));
                            mineUp.setSample ((int) ch, (int) i, shape (mineUp.getSample ((int) ch, (int) i)));
                            theirsUp.setSample ((int) ch, (int) i, shape (theirsUp.getSample ((int) ch, (int) i)));
                        }

                    oversampler.processSamplesDown (mineBlock);
                    reference.processSamplesDown (theirsBlock);
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < n; ++i)
                            worstDown = std::max (worstDown, std::abs (mine.getSample (ch, i) - theirs.getSample (ch, i)));
                    position += n;
                }

                EXPECT_LE (worstUp, 1.0e-6f * scale) << "way up, " << what;
                EXPECT_LE (worstDown, 1.0e-6f * scale) << "way down, " << what;
            }
}

TEST (HalfBandFirOversampler, ResetForgetsEverythingItHeard)
{
    constexpr int block = 256;
    HalfBandFirOversampler oversampler (1, 2);
    oversampler.initProcessing (block);

    juce::AudioBuffer<float> buffer (1, block);
    auto run = [&] (float level) {
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, level * std::sin (0.3f * (float) i));
        juce::dsp::AudioBlock<float> b (buffer);
        oversampler.processSamplesUp (b);
        oversampler.processSamplesDown (b);
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    };

    const auto fresh = run (0.5f);
    // The output is dropped. This run is there to leave large values in the filter histories, so
    // that a remnant would be plain in the quiet run that follows.
    run (1000.0f);
    oversampler.reset();
    // The sine restarts at phase zero in each run, so the inputs are identical and exact equality
    // can be asked for.
    EXPECT_EQ (run (0.5f), fresh) << "a reset instance must play as a new one";
}
