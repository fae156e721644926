/*
 * Runs DryDelay beside JUCE's linearly interpolating delay line on the same random audio and
 * demands exactly equal samples. Both are prepared alike, then get the same delay and a copy of
 * the same input for each block and process it in place. Their state carries over between blocks,
 * so block sizes and delay changes are tested together. An impulse after a reset then shows
 * whether old audio is left.
 */
#include "plugin/DryDelay.h"

#include <gtest/gtest.h>

#include <random>

TEST (DryDelay, PlaysWhatJuceDelayLinePlaysForEveryDelayAndBlockSize)
{
    using Reference = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    constexpr int channels = 2, maxBlock = 700, maxDelay = 48;

    struct Case
    {
        std::vector<int> delays; // one per stretch of 1000 samples: changes take effect mid-stream
        std::vector<int> blocks;
    };
    const Case cases[] {
        { { 0 }, { 512 } },
        { { 3 }, { 1 } },
        { { 38 }, { 64, 7, 700 } },
        { { 3, 38, 3, 0 }, { 100, 33 } },
        { { maxDelay, 1, maxDelay + 20 }, { 1, 2, 699 } }, // beyond the maximum is held at it
        { { 5 }, { 700 } }, // blocks much longer than the delay line
    };

    // The fixed seed makes a failure repeat with the same samples.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1000.0f, 1000.0f);
    for (const auto& c : cases)
    {
        const juce::dsp::ProcessSpec spec { 48000.0, (juce::uint32) maxBlock, (juce::uint32) channels };
        Reference reference;
        DryDelay delay;
        reference.prepare (spec);
        reference.setMaximumDelayInSamples (maxDelay);
        delay.prepare (spec);
        delay.setMaximumDelayInSamples (maxDelay);
        ASSERT_EQ (delay.getMaximumDelayInSamples(), reference.getMaximumDelayInSamples());

        const auto what = "delays from " + std::to_string (c.delays.front()) + ", blocks from " + std::to_string (c.blocks.front());
        int position = 0;
        for (size_t b = 0; position < 1000 * (int) c.delays.size(); ++b)
        {
            // The delay is picked by where a block starts, so a change waits for the first block
            // that begins at or after a multiple of 1000.
            const int d = c.delays[(size_t) position / 1000];
            // The reference is kept within its maximum here, while DryDelay gets the raw value and
            // must do its own limiting: 68 has to play as 48.
            reference.setDelay ((float) std::min (d, maxDelay));
            delay.setDelay (d);

            const int n = c.blocks[b % c.blocks.size()];
            juce::AudioBuffer<float> mine (channels, n), theirs (channels, n);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    mine.setSample (ch, i, dist (rng));
            theirs.makeCopyOf (mine);

            juce::dsp::AudioBlock<float> theirsBlock (theirs);
            reference.process (juce::dsp::ProcessContextReplacing<float> (theirsBlock));
            delay.process (juce::dsp::AudioBlock<float> (mine));
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (mine.getSample (ch, i), theirs.getSample (ch, i)) << what << ", sample " << position + i << ", channel " << ch;
            position += n;
        }

        reference.reset();
        // The noise reached up to 1000, so any sample that survived would stand out against the
        // single 1.0. The delay is not set again, so both must also agree on which delay holds
        // after a reset.
        delay.reset();
        juce::AudioBuffer<float> mine (channels, 64), theirs (channels, 64);
        mine.clear();
        theirs.clear();
        mine.setSample (0, 0, 1.0f);
        theirs.setSample (0, 0, 1.0f);
        juce::dsp::AudioBlock<float> theirsBlock (theirs);
        reference.process (juce::dsp::ProcessContextReplacing<float> (theirsBlock));
        delay.process (juce::dsp::AudioBlock<float> (mine));
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (mine.getSample (0, i), theirs.getSample (0, i)) << what << ": after a reset, sample " << i;
    }
}
