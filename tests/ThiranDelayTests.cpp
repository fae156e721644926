/*
 * Feeds identical noise through ThiranDelay and JUCE's Thiran line, block by block in place, and
 * compares the results as raw bytes.
 */
#include "plugin/ThiranDelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

// The oversamplers' fractional delay must be the library's delay line, float for float, at every
// delay either oversampler may ask for and a few beyond.
TEST (ThiranDelay, GivesJuceThiranDelayLinesFloatsAtEveryDelay)
{
    // JUCE moves a whole sample into the fraction when that is below 0.618 and the delay is at
    // least one: 1.25 runs as 0 + 1.25, 1.9 as 1 + 0.9.
    for (const float delay : { 0.0f, 0.3f, 0.618f, 0.7f, 1.0f, 1.25f, 1.617f, 1.9f, 3.4f })
        for (const int channels : { 1, 2 })
        {
            juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> reference { 8 };
            reference.prepare ({ 48000.0, 1024, (juce::uint32) channels });
            reference.setDelay (delay);
            ThiranDelay mine;
            mine.prepare (channels, delay);

            std::mt19937 rng (3);
            std::uniform_int_distribution<int> blockSize (1, 1024);
            std::normal_distribution<float> noise (0.0f, 0.5f);
            for (int b = 0; b < 40; ++b)
            {
                // Both lines carry history between blocks, so they must be reset at the same
                // point, here with history already built up.
                if (b == 20)
                {
                    reference.reset();
                    mine.reset();
                }
                juce::AudioBuffer<float> ours (channels, blockSize (rng));
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < ours.getNumSamples(); ++i)
                        ours.setSample (ch, i, noise (rng));
                // Copied before processing, which overwrites ours.
                auto theirs = ours;
                mine.process (juce::dsp::AudioBlock<float> (ours));
                juce::dsp::AudioBlock<float> theirsBlock (theirs);
                reference.process (juce::dsp::ProcessContextReplacing<float> (theirsBlock));
                // Comparing bytes is stricter than ==: 0.0 and -0.0 would fail.
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (std::memcmp (ours.getReadPointer (ch), theirs.getReadPointer (ch), (size_t) ours.getNumSamples() * sizeof (float)), 0)
                        << "delay " << delay << ", " << channels << " channels, block " << b << ", channel " << ch;
            }
        }
}
