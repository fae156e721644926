/*
 * Tries the stages around the networks one at a time: the dry path, the gains, the filters, the
 * choice of networks and the meters. The tests prepare a stage, hand it settings or blocks, and
 * compare the result with values worked out in the test or with a reference filter run over the
 * same input. The gain stages want their targets set before they are reset, which makes the
 * targets current at once; targets set after that start a glide. Filters, delay lines and meters
 * carry state from block to block, so the order of the blocks matters.
 */
#include "plugin/ChainGains.h"
#include "plugin/DryPath.h"
#include "plugin/InputFilters.h"
#include "plugin/Metering.h"
#include "plugin/ModelSelection.h"
#include "plugin/ToneFilters.h"

#include "plugin/BiquadCoefficients.h"
#include "plugin/ButterworthDesigns.h"
#include "plugin/VoicingTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>

namespace
{
// One generator runs through the channels in turn, so they hold different noise and a mix-up of
// channels shows. The seed makes the sequence repeat, but the standard leaves the distribution's
// arithmetic to the library, so tests compare with the buffer and not with stored numbers.
juce::AudioBuffer<float> noiseBuffer (int channels, int length, unsigned seed, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

juce::AudioBuffer<float> constantBuffer (int channels, int length, float value)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, length);
    return buffer;
}

juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& source, int start, int length)
{
    juce::AudioBuffer<float> part (source.getNumChannels(), length);
    for (int c = 0; c < source.getNumChannels(); ++c)
        part.copyFrom (c, 0, source, c, start, length);
    return part;
}

float dB (float decibels) { return std::pow (10.0f, decibels / 20.0f); }

// The units differ: drive is a gain as it stands (0.5 halves), mix is a percentage, and output and
// the two trims are in decibels.
ParameterSnapshot settings (bool autoGain, float drive, float output, float mix, float inTrim = 0.0f, float outTrim = 0.0f)
{
    ParameterSnapshot p {};
    p.inTrim = inTrim;
    p.outTrim = outTrim;
    p.mix = mix;
    p.drive = drive;
    p.output = output;
    p.lowPass = 20000.0f;
    p.highPass = 20.0f;
    p.ratio = 3;
    p.decay = 3;
    p.power = true;
    p.autoGain = autoGain;
    return p;
}
} // namespace

TEST (DryPath, MixAddsTheInputDelayedByTheLatencyAtTheDryShare)
{
    struct Case
    {
        double fs;
        int latency;
        float wetPercent;
    };
    const Case cases[] = { { 48000.0, 0, 0.0f }, { 48000.0, 3, 70.0f }, { 44100.0, 38, 100.0f }, { 96000.0, 3, 25.0f } };
    constexpr int block = 64, blocks = 4;
    for (const auto& c : cases)
    {
        const auto what = std::to_string ((int) c.fs) + " Hz, latency " + std::to_string (c.latency) + ", wet "
                          + std::to_string ((int) c.wetPercent) + " %";
        DryPath dry;
        dry.prepare ({ c.fs, (juce::uint32) block, 2 }, true);
        dry.setLatency (c.latency);
        EXPECT_EQ (dry.getLatency(), c.latency) << what;
        dry.setMix (c.wetPercent);
        // Makes the share from setMix current at once. Without it the dry gain could still be
        // gliding during the first blocks, and the fixed share expected below would not match.
        dry.resetGain();

        const auto input = noiseBuffer (2, block * blocks, 7);
        const float share = 1.0f - c.wetPercent / 100.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const auto in = slice (input, b * block, block);
            dry.capture (in);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    ASSERT_EQ (dry.captured().getSample (ch, i), in.getSample (ch, i)) << what << ": the copy must be the block as it came";

            auto wet = constantBuffer (2, block, 0.25f);
            // mixInto adds to the wet buffer without scaling it: the constant 0.25 stays at full
            // size even at 0 % wet, because the wet share is applied by ChainGains.
            dry.mixInto (wet, false);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    // Position in the whole input: with a latency of 3, sample 0 of block 1 comes
                    // from 64 - 3 = 61, so the delay line has to carry the end of block 0 over.
                    // Positions before the start are silence.
                    const int from = b * block + i - c.latency;
                    const float delayed = from < 0 ? 0.0f : input.getSample (ch, from);
                    ASSERT_NEAR (wet.getSample (ch, i), 0.25f + share * delayed, 1.0e-6f)
                        << what << ", channel " << ch << ", sample " << b * block + i;
                }
        }
    }
}

// A turned MIX moves the wet share one way and the dry share the other over the same glide, so
// a signal common to both paths keeps its level through the change.
TEST (DryPath, TheDryShareGlidesInStepWithTheWetShare)
{
    struct Case
    {
        float from, to;
    };
    const Case cases[] = { { 100.0f, 0.0f }, { 0.0f, 100.0f }, { 30.0f, 80.0f } };
    constexpr double fs = 1000.0; // the 0.1 s glide is 100 samples
    constexpr int block = 200;
    for (const auto& c : cases)
    {
        const auto what = "MIX " + std::to_string ((int) c.from) + " to " + std::to_string ((int) c.to);
        ChainGains gains;
        gains.prepare ({ fs, (juce::uint32) block, 1 });
        DryPath dry;
        dry.prepare ({ fs, (juce::uint32) block, 1 }, true);
        dry.setLatency (0);

        // Auto-gain on at full COMPRESS with no make-up: the wet gains are the wet share alone.
        auto p = settings (true, 1.0f, 0.0f, c.from);
        const auto compensation = ChainGains::fixedCompensationDb (0.0f, 1.0f);
        gains.setTargetsAfterModel (p, compensation, 0.0f);
        dry.setMix (c.from);
        // Both gains settle at the old MIX here; the targets set after this start the two glides
        // at the same sample.
        gains.reset();
        dry.resetGain();

        p.mix = c.to;
        gains.setTargetsAfterModel (p, compensation, 0.0f);
        dry.setMix (c.to);

        auto wet = constantBuffer (1, block, 1.0f);
        gains.processWet (juce::dsp::AudioBlock<float> (wet));
        // The first 100 turns percent into a share, the second spreads it over the 100 samples of
        // the glide. For 30 to 80 that is 0.005 a sample; sample 49 has already taken 50 steps,
        // since the first sample moves too, and so reads 0.3 + 0.25 = 0.55.
        const float step = (c.to - c.from) / 100.0f / 100.0f;
        EXPECT_NEAR (wet.getSample (0, 49), c.from / 100.0f + 50.0f * step, 1.0e-4f) << what << ": the wet share glides";
        dry.capture (constantBuffer (1, block, 1.0f));
        dry.mixInto (wet, false);
        for (int i = 0; i < block; ++i)
            ASSERT_NEAR (wet.getSample (0, i), 1.0f, 1.0e-5f) << what << ", sample " << i << ": wet and dry shares out of step";
    }
}

// POWER off fades over 10 ms from the processed sound to the delayed input; after that only the
// delay runs, continuing the same delay line, so the bypass lines up with what came before.
TEST (DryPath, PowerOffCrossfadesToTheDelayedInputThenBypassesThroughTheSameDelay)
{
    constexpr double fs = 48000.0;
    constexpr int block = 96, latency = 3, blocks = 8;
    const int fadeSamples = (int) std::lround (DryPath::powerFadeSeconds * fs);
    // 10 ms at 48 kHz are 480 samples, or five blocks of 96. The fade has to end on a block edge,
    // because the loop treats a block as either wholly fading or wholly bypassed.
    ASSERT_EQ (fadeSamples % block, 0);

    DryPath dry;
    dry.prepare ({ fs, (juce::uint32) block, 1 }, true);
    dry.setLatency (latency);
    dry.setMix (100.0f); // the dry share is 0: only the bypass copy carries the input
    dry.resetGain();
    EXPECT_FALSE (dry.isCrossfading());
    EXPECT_FALSE (dry.isBypassed());

    const auto input = noiseBuffer (1, block * blocks, 11);
    dry.setPower (false);
    for (int b = 0; b < blocks; ++b)
    {
        auto buffer = slice (input, b * block, block);
        const bool fading = b * block < fadeSamples;
        EXPECT_EQ (dry.isCrossfading(), fading) << "block " << b;
        EXPECT_EQ (dry.isBypassed(), ! fading) << "block " << b;
        if (dry.isBypassed())
        {
            dry.bypass (buffer);
        }
        else
        {
            // capture has to see the input before the buffer is cleared, for both the dry share
            // and the bypass share are made from what it took.
            dry.capture (buffer);
            buffer.clear(); // a silent wet path shows the bypass share alone
            // The true marks a block whose crossfade follows; tests without a crossfade pass
            // false. The mix is completed first, since the fade leads from the whole processed
            // sound to the input.
            dry.mixInto (buffer, true);
            dry.crossfadeWithBypass (buffer);
        }

        for (int i = 0; i < block; ++i)
        {
            const int n = b * block + i;
            const float delayed = n < latency ? 0.0f : input.getSample (0, n - latency);
            // Sample 0 already has 1/480 of the input and sample 479 all of it, so the change to
            // the plain bypass at sample 480 makes no jump.
            const float bypassShare = n < fadeSamples ? (float) (n + 1) / (float) fadeSamples : 1.0f;
            // The fade's steps add up in single precision.
            ASSERT_NEAR (buffer.getSample (0, i), bypassShare * delayed, 5.0e-5f * std::abs (delayed) + 1.0e-7f) << "sample " << n;
        }
    }
}

// Drive 0.1 is -20 dB, and -0.9 x -20 gives +18 dB. Drive 0.5 is -6.0206 dB, which gives +5.42 dB;
// with 2.5 of make-up, -1.5 of offset and -4 of OUTPUT the sum is +2.42 dB, halved in amplitude by
// the 50 % mix. With auto-gain off, the make-up of 2.5 and the offset of 3 must leave no trace:
// only drive 0.5 and +0.5 dB remain.
TEST (ChainGains, WetGainsFollowTheCompensationLawWithAndWithoutAutoGain)
{
    struct Case
    {
        bool autoGain;
        float drive, output, mix, outTrim, makeupDb, offsetDb;
        float expectedWet; // wet share x OUTPUT x compensation
    };
    // AG on: compensation = makeup - 0.9 x the dB of drive + the offset. AG off: drive, and +0.5 dB.
    const Case cases[] = {
        { true, 1.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f, 1.0f },
        { true, 0.1f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f, dB (18.0f) },
        { true, 0.5f, -4.0f, 50.0f, 3.0f, 2.5f, -1.5f, 0.5f * dB (-4.0f) * dB (2.5f + 0.9f * 6.0206f - 1.5f) },
        { false, 0.5f, 0.0f, 100.0f, 0.0f, 2.5f, 3.0f, 0.5f * dB (0.5f) },
        { false, 0.2f, 6.0f, 30.0f, -6.0f, 0.0f, 0.0f, 0.3f * 0.2f * dB (6.5f) },
    };
    for (const auto& c : cases)
    {
        const auto what = std::string (c.autoGain ? "AG on" : "AG off") + ", drive " + std::to_string (c.drive) + ", output "
                          + std::to_string (c.output) + ", mix " + std::to_string (c.mix);
        const auto p = settings (c.autoGain, c.drive, c.output, c.mix, 0.0f, c.outTrim);
        ChainGains gains;
        gains.prepare ({ 48000.0, 32, 2 });
        gains.setTargetsAfterModel (p, ChainGains::fixedCompensationDb (c.makeupDb, c.drive), c.offsetDb);
        gains.reset();

        auto wet = constantBuffer (2, 32, 1.0f);
        gains.processWet (juce::dsp::AudioBlock<float> (wet));
        auto trimmed = constantBuffer (2, 32, 1.0f);
        gains.processOutputTrim (juce::dsp::AudioBlock<float> (trimmed));
        for (int ch = 0; ch < 2; ++ch)
            for (const int i : { 0, 31 })
            {
                EXPECT_NEAR (wet.getSample (ch, i), c.expectedWet, 1.0e-4f * c.expectedWet) << what;
                EXPECT_NEAR (trimmed.getSample (ch, i), dB (c.outTrim), 1.0e-5f) << what;
            }
    }
}

TEST (ChainGains, InputTrimAndCompressMultiplyAndEveryGainGlidesOverItsRamp)
{
    constexpr double fs = 1000.0; // 0.1 s = 100 samples, 0.3 s = 300
    ChainGains gains;
    gains.prepare ({ fs, 400, 1 });
    auto p = settings (true, 0.5f, 0.0f, 100.0f, 6.0f);
    gains.setInputTargets (p);
    // The compensation is worked out for a drive of 1 although the snapshot holds 0.5. That makes
    // it 0 dB, so the wet gain is 1 and later moves with OUTPUT alone.
    gains.setTargetsAfterModel (p, ChainGains::fixedCompensationDb (0.0f, 1.0f), 0.0f);
    gains.reset();

    auto in = constantBuffer (1, 400, 1.0f);
    gains.processInput (juce::dsp::AudioBlock<float> (in), p);
    EXPECT_NEAR (in.getSample (0, 0), dB (6.0f) * 0.5f, 1.0e-5f);
    EXPECT_NEAR (in.getSample (0, 399), dB (6.0f) * 0.5f, 1.0e-5f);

    // From here: input trim 0 dB (100 samples), OUTPUT +6 dB (300 samples).
    p.inTrim = 0.0f;
    p.output = 6.0f;
    gains.setTargetsAfterModel (p, ChainGains::fixedCompensationDb (0.0f, 1.0f), 0.0f);
    in = constantBuffer (1, 400, 1.0f);
    // There is no setInputTargets before this call: processInput picks up the new trim from p
    // itself and starts the glide.
    gains.processInput (juce::dsp::AudioBlock<float> (in), p);
    auto wet = constantBuffer (1, 400, 1.0f);
    gains.processWet (juce::dsp::AudioBlock<float> (wet));

    // +6 dB is a gain of 1.9953, so the trim falls by 0.00995 a sample and OUTPUT climbs by
    // 0.00332. At sample 49 the trim has taken 50 steps and stands at 1.4976, which the drive of
    // 0.5 turns into 0.7488.
    const float trimStep = (1.0f - dB (6.0f)) / 100.0f, outputStep = (dB (6.0f) - 1.0f) / 300.0f;
    EXPECT_NEAR (in.getSample (0, 49), 0.5f * (dB (6.0f) + 50.0f * trimStep), 1.0e-4f) << "input trim half-way";
    EXPECT_NEAR (in.getSample (0, 99), 0.5f, 1.0e-5f) << "input trim done after 0.1 s";
    EXPECT_NEAR (wet.getSample (0, 99), 1.0f + 100.0f * outputStep, 1.0e-4f) << "OUTPUT a third of the way";
    EXPECT_LT (wet.getSample (0, 298), dB (6.0f) - 1.0e-4f) << "OUTPUT still gliding before 0.3 s";
    EXPECT_NEAR (wet.getSample (0, 299), dB (6.0f), 1.0e-5f) << "OUTPUT done after 0.3 s";
}

TEST (InputFilters, FilterTheFirstTwoChannelsTheProcessorHasAndPassTheRest)
{
    struct Case
    {
        int bufferChannels, processorChannels;
    };
    // The row { 2, 1 } has a second channel that the processor does not, and { 3, 3 } a third
    // channel past the limit of two; both must come out as they went in.
    const Case cases[] = { { 1, 1 }, { 2, 2 }, { 2, 1 }, { 3, 3 } };
    constexpr double fs = 44100.0;
    constexpr float highPass = 110.0f, lowPass = 8000.0f;
    for (const auto& c : cases)
    {
        const auto what = std::to_string (c.bufferChannels) + " channels in a processor of " + std::to_string (c.processorChannels);
        InputFilters filters;
        filters.prepare (fs, c.processorChannels);
        OnePoleTptFilter referenceHigh, referenceLow;
        referenceHigh.prepare (fs, c.processorChannels);
        referenceLow.prepare (fs, c.processorChannels);
        referenceHigh.setCutoff (highPass);
        referenceLow.setCutoff (lowPass);

        const auto input = noiseBuffer (c.bufferChannels, 256, 5);
        auto buffer = input;
        filters.process (buffer, highPass, lowPass, c.processorChannels);
        const int filtered = std::min ({ 2, c.bufferChannels, c.processorChannels });
        for (int ch = 0; ch < c.bufferChannels; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                // The reference must run the high-pass before the low-pass, because the comparison
                // is for equal floats and the other order could round differently. Doing one whole
                // channel after another is fine, as each channel index has its own filter memory.
                auto expected = input.getSample (ch, i);
                if (ch < filtered)
                    expected = referenceLow.processLowPass (ch, referenceHigh.processHighPass (ch, expected));
                ASSERT_EQ (buffer.getSample (ch, i), expected) << what << ", channel " << ch << ", sample " << i;
            }
    }
}

TEST (ToneFilters, PreparedWithTheFixedDesignsAndTheVoicingRedesignsOnlyTheToneFilters)
{
    // The sizes are compared first with an ASSERT, so a shorter set is not read past its end.
    // Inside a lambda the ASSERT leaves only the lambda, and it needs the void return type.
    const auto expectSame = [] (const juce::dsp::IIR::Coefficients<float>& a, const juce::dsp::IIR::Coefficients<float>& b,
                                const std::string& what) {
        ASSERT_EQ (a.coefficients.size(), b.coefficients.size()) << what;
        for (int i = 0; i < a.coefficients.size(); ++i)
            EXPECT_EQ (a.coefficients[i], b.coefficients[i]) << what << ", coefficient " << i;
    };

    for (const double fs : { 44100.0, 96000.0 })
    {
        const auto at = " at " + std::to_string ((int) fs);
        ToneFilters filters;
        filters.prepare ({ fs, 64, 2 });
        juce::dsp::IIR::Coefficients<float> highPass, lowPass;
        assignBiquadInPlace (highPass, ButterworthDesigns::highPass (20.0f, (float) fs));
        assignBiquadInPlace (lowPass, ButterworthDesigns::lowPass (20000.0f, (float) fs));
        expectSame (*filters.designs()[0], highPass, "the 20 Hz high-pass" + at);
        expectSame (*filters.designs()[1], lowPass, "the 20 kHz low-pass" + at);

        for (const auto& [ratio, decay, ultra] : { std::tuple { 0, 5, false }, std::tuple { 4, 1, true } })
        {
            juce::dsp::IIR::Coefficients<float> lowTone, highTone;
            // apply writes the two tone designs into the objects passed in and returns the make-up
            // in decibels, so one call gives the expected values for both.
            const auto makeup = VoicingTable::apply (ratio, decay, ultra, fs, lowTone, highTone);
            EXPECT_EQ (filters.applyVoicing (ratio, decay, ultra), makeup) << at;
            EXPECT_EQ (makeup, VoicingTable::lookup (ratio, decay).makeupDb) << at;
            expectSame (*filters.designs()[2], lowTone, "the low tone filter" + at);
            expectSame (*filters.designs()[3], highTone, "the high shelf" + at);
            expectSame (*filters.designs()[0], highPass, "the high-pass after a voicing" + at);
            expectSame (*filters.designs()[1], lowPass, "the low-pass after a voicing" + at);
        }
    }
}

// The four run in one pass; each must still give juce::dsp::IIR::Filter's floats, block by
// block (its state is snapped to zero at each block's end), through a change of voicing.
TEST (ToneFilters, GiveExactlyTheLibraryFiltersFloatsOnMonoAndStereo)
{
    using Duplicated = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    constexpr double fs = 48000.0;
    for (const int channels : { 1, 2 })
    {
        ToneFilters filters;
        filters.prepare ({ fs, 700, (juce::uint32) channels });
        Duplicated reference[4];
        for (auto& r : reference)
            r.prepare ({ fs, 700, (juce::uint32) channels });

        std::mt19937 rng (12);
        std::uniform_int_distribution<int> blockSize (1, 700);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        for (int block = 0; block < 60; ++block)
        {
            if (block % 20 == 0)
                filters.applyVoicing (block / 20, 5 - block / 20, block == 40);
            // The coefficients are copied into the object each reference already shares among its
            // channels, so the design changes while the filter memory stays.
            for (size_t k = 0; k < 4; ++k)
                *reference[k].state = *filters.designs()[k];

            // Quiet stretches take the states through the range the library snaps to zero
            // where it snaps (not on x86, which flushes denormals instead).
            const float level = block % 7 == 3 || block % 7 == 4 ? 1.0e-9f : 1.0f;
            // Lengths from 1 to 700 stay within the 700 samples prepared for. They matter because
            // the library snaps its state at the end of a block, so a reference run over other
            // block lengths could differ in the last bits.
            juce::AudioBuffer<float> buffer (channels, blockSize (rng));
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, level * noise (rng));
            auto expected = buffer;

            filters.process (juce::dsp::AudioBlock<float> (buffer));
            juce::dsp::AudioBlock<float> expectedBlock (expected);
            for (auto& r : reference)
                r.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i))
                        << channels << " channels, block " << block << ", channel " << ch << ", sample " << i;
        }
    }
}

// After a long DC only the high-pass still remembers anything (it took the DC out); forgetting
// the model output lets a new DC step through as it does through fresh filters.
TEST (ToneFilters, ForgettingTheModelOutputClearsTheHighPassMemory)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr double fs = 48000.0;
    constexpr int block = 480;
    const auto run = [] (ToneFilters& filters, float value) {
        auto buffer = constantBuffer (1, block, value);
        filters.process (juce::dsp::AudioBlock<float> (buffer));
        return buffer;
    };

    ToneFilters settled, forgotten, fresh;
    for (auto* f : { &settled, &forgotten, &fresh })
    {
        f->prepare ({ fs, block, 1 });
        f->applyVoicing (3, 3, false);
    }
    for (int b = 0; b < 400; ++b) // 4 s of DC
    {
        run (settled, 1.0f);
        run (forgotten, 1.0f);
    }
    forgotten.forgetModelOutput();

    const auto afterForgetting = run (forgotten, 1.0f);
    const auto fromFresh = run (fresh, 1.0f);
    const auto stillSettled = run (settled, 1.0f);
    float worst = 0.0f, peak = 0.0f;
    for (int i = 0; i < block; ++i)
    {
        worst = std::max (worst, std::abs (afterForgetting.getSample (0, i) - fromFresh.getSample (0, i)));
        peak = std::max (peak, std::abs (fromFresh.getSample (0, i)));
        // The control: with its memory kept, the high-pass blocks the continuing DC, so what
        // afterForgetting lets through must come from the forgetting.
        EXPECT_LT (std::abs (stillSettled.getSample (0, i)), 1.0e-3f) << "the settled filters pass no DC, sample " << i;
    }
    // Guards the comparison below: two silent outputs would agree perfectly, so the fresh filters
    // must first be seen to pass a good part of the step.
    EXPECT_GT (peak, 0.5f);
    // What is left is the float residue of 4 s of DC in the other filters.
    EXPECT_LT (worst, 1.0e-4f) << "after forgetting, a DC step must pass as through fresh filters";
}

namespace
{
// Members are initialised in the order they are declared, so the banks and the countdown have to
// stand before selection, which is built on them. It works on this very countdown, so a test can
// set and read the fade from outside.
struct SelectionFixture
{
    std::unique_ptr<obrant::ModelBank> left = std::make_unique<obrant::ModelBank>();
    std::unique_ptr<obrant::ModelBank> right = std::make_unique<obrant::ModelBank>();
    std::atomic<int> countdown { 0 };
    ModelSelection selection { *left, *right, countdown };

    const RT_LSTM* leftSlot (int ratio, int decay) { return &(*left)[VoicingTable::modelSlot (ratio, decay)]; }
    const RT_LSTM* rightSlot (int ratio, int decay) { return &(*right)[VoicingTable::modelSlot (ratio, decay)]; }
};
} // namespace

TEST (ModelSelection, PreparationAndTheFirstBlockPlayTheirSettingAtOnce)
{
    SelectionFixture f;
    f.countdown = 7; // left over from a sequence before the preparation
    f.selection.prepare (48000.0, { 2, 4, false });
    EXPECT_TRUE (f.selection.isAssigned());
    EXPECT_EQ (f.selection.current (0), f.leftSlot (2, 4));
    EXPECT_EQ (f.selection.current (1), f.rightSlot (2, 4));
    EXPECT_EQ (f.countdown.load(), 0);

    // A host restored another setting before the first block.
    f.selection.begin ({ 1, 5, true });
    EXPECT_EQ (f.selection.current (0), f.leftSlot (1, 5));
    EXPECT_EQ (f.selection.current (1), f.rightSlot (1, 5));
    EXPECT_EQ (f.countdown.load(), 0);
    EXPECT_EQ (f.selection.active().ratio, 1);
    EXPECT_EQ (f.selection.active().decay, 5);
    EXPECT_TRUE (f.selection.active().ultra);

    f.selection.follow ({ 1, 5, true });
    EXPECT_EQ (f.countdown.load(), 0) << "the setting in play must not start a fade";
}

TEST (ModelSelection, AChangeFadesOutSwapsAtTheStartOfTheSilenceAndFadesBackIn)
{
    SelectionFixture f;
    f.selection.prepare (48000.0, { 3, 3, false });
    f.selection.begin ({ 3, 3, false });
    f.selection.follow ({ 3, 4, true });
    // follow only asks for the change: it sets the pending pair and starts the countdown. The swap
    // itself happens in applyFade, so until that has run far enough, current and active keep the
    // old setting.
    EXPECT_EQ (f.countdown.load(), FadeCountdown::start);
    EXPECT_EQ (f.selection.pending (0), f.leftSlot (3, 4));
    EXPECT_EQ (f.selection.current (0), f.leftSlot (3, 3)) << "the old pair plays on until the swap";

    // The gain at the first sample of each block. It drops by a quarter a block, is 0 at the
    // starts of blocks 4 to 8, and is back at 1 in block 12, the first that is no longer faded.
    // The input is a constant 1, so the sample read is the gain itself.
    const float startGains[] = { 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    for (int b = 0; b < 13; ++b)
    {
        auto block = constantBuffer (2, 64, 1.0f);
        const auto outcome = f.selection.applyFade (juce::dsp::AudioBlock<float> (block));
        const auto what = "block " + std::to_string (b);
        EXPECT_EQ (outcome.faded, b < 12) << what;
        EXPECT_EQ (outcome.swapped, b == 4) << what;
        EXPECT_FLOAT_EQ (block.getSample (1, 0), startGains[b]) << what;
        // The reads below come after applyFade, so block 4, which makes the swap, already shows
        // the new pair. Its gain starts at 0, which keeps the change from being heard.
        const bool afterSwap = b >= 4;
        EXPECT_EQ (f.selection.current (0), afterSwap ? f.leftSlot (3, 4) : f.leftSlot (3, 3)) << what;
        EXPECT_EQ (f.selection.current (1), afterSwap ? f.rightSlot (3, 4) : f.rightSlot (3, 3)) << what;
        EXPECT_EQ (f.selection.active().decay, afterSwap ? 4 : 3) << what << ": the voicing changes with the pair";
        EXPECT_EQ (f.selection.active().ultra, afterSwap) << what << ": so does the mode";
    }
    EXPECT_EQ (f.countdown.load(), 0);
}

TEST (ModelSelection, ARatioOutsideTheStepsChoosesNothing)
{
    SelectionFixture fresh;
    fresh.selection.prepare (48000.0, { 6, 0, false });
    EXPECT_FALSE (fresh.selection.isAssigned());
    EXPECT_EQ (fresh.selection.current (0), nullptr);

    SelectionFixture f;
    f.selection.prepare (48000.0, { 3, 3, false });
    f.selection.begin ({ 3, 3, false });
    // With a setting already in play, one that has no place among the steps is ignored: the
    // pending pair stays and no fade starts.
    f.selection.follow ({ -1, 2, false });
    EXPECT_EQ (f.countdown.load(), 0);
    EXPECT_EQ (f.selection.pending (0), f.leftSlot (3, 3));
}

TEST (ModelSelection, ATwoInputNetworkIsFedCompressAsItsCondition)
{
    SelectionFixture f;
    (*f.left)[VoicingTable::modelSlot (0, 0)].input_size = 2;
    f.selection.prepare (48000.0, { 3, 3, false });
    f.selection.begin ({ 3, 3, false });
    EXPECT_FALSE (f.selection.models (0.5f).conditioned);

    f.selection.begin ({ 0, 0, false });
    // The change to the left network alone is expected to mark the pair as conditioned; the
    // argument of models is then handed on as the condition. begin switches at once, so no fade
    // has to run first.
    const auto models = f.selection.models (0.5f);
    EXPECT_TRUE (models.conditioned);
    EXPECT_EQ (models.condition, 0.5f);
    EXPECT_EQ (models.left, f.leftSlot (0, 0));
    EXPECT_EQ (models.right, f.rightSlot (0, 0));
}

TEST (Metering, OutputMetersShowChannelZeroTwiceOnAMonoProcessor)
{
    for (const int outputs : { 1, 2 })
    {
        Metering meters;
        meters.prepare (48000.0, 512);
        // Both start at -1, which no level can read, so a meter that is not written cannot pass.
        std::atomic<float> left { -1.0f }, right { -1.0f };
        juce::AudioBuffer<float> block (2, 512);
        for (int b = 0; b < 40; ++b) // 430 ms, past the 300 ms history
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto phase = 2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * 512 + i) / 48000.0;
                // A sine's RMS is its peak divided by the square root of 2, so this channel has an
                // RMS of 1/8 and the other 1/16, which reads 0.5. Because the levels differ,
                // reading channel 1 on a mono processor would be caught.
                block.setSample (0, i, 0.125f * std::sqrt (2.0f) * (float) std::sin (phase));
                block.setSample (1, i, 0.0625f * std::sqrt (2.0f) * (float) std::sin (phase));
            }
            meters.updateOutput (block, outputs, left, right);
        }
        EXPECT_NEAR (left.load(), 1.0f, 0.01f) << outputs << " outputs: RMS 1/8 reads 1";
        EXPECT_NEAR (right.load(), outputs == 1 ? left.load() : 0.5f, 0.01f) << outputs << " outputs";
    }
}

namespace
{
// Feeds a metering stage blocks of a tone before the networks and the same tone times gain after
// them; returns the reading after each block.
std::vector<float> meterTone (Metering& meters, std::atomic<float>& reading, double fs, int block, double seconds,
                              float amplitude, float gain, long& n, int channels = 2)
{
    std::vector<float> readings;
    juce::AudioBuffer<float> in (channels, block), out (channels, block);
    // Runs in whole blocks and so may overshoot: 0.2 s at 8 kHz is 1600 samples, for which blocks
    // of 7 run 229 times and give 1603.
    for (long done = 0; done < (long) (seconds * fs); done += block)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
            {
                // n carries the position from one call to the next, so the tone goes on without a
                // break when a test changes the gain. Adding c shifts the second channel by one
                // radian, so the two do not peak together.
                const auto x = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (n + i) / fs + c);
                in.setSample (c, i, x);
                out.setSample (c, i, gain * x);
            }
        n += block;
        meters.pushInput (in, channels);
        meters.updateReduction (out, channels, reading);
        readings.push_back (reading.load());
    }
    return readings;
}
} // namespace

// The reading is the level drop through the networks as a gain (1 = none), whatever the rate and
// the blocks; it follows a rise within the 10 ms window and falls back with 300 ms.
TEST (Metering, ReductionReadsTheLevelDropThroughTheNetworksAsAGain)
{
    const struct
    {
        double fs;
        int block, channels;
    } runs[] = { { 48000.0, 512, 2 }, { 44100.0, 1, 1 }, { 96000.0, 4096, 2 }, { 8000.0, 7, 2 }, { 192000.0, 333, 1 } };
    for (const auto& run : runs)
        for (const float db : { 0.0f, 1.0f, 6.0f, 12.0f, 20.0f, 30.0f, -6.0f })
        {
            const auto what = std::to_string ((int) run.fs) + " Hz, blocks of " + std::to_string (run.block) + ", "
                              + std::to_string (db) + " dB of reduction";
            Metering meters;
            meters.prepare (run.fs, run.block);
            std::atomic<float> reading { 1.0f };
            long n = 0;
            const auto readings = meterTone (meters, reading, run.fs, run.block, 0.2, 0.3f, std::pow (10.0f, -db / 20.0f), n, run.channels);
            // A louder output than input is shown as no reduction.
            EXPECT_NEAR (reading.load(), std::pow (10.0f, -std::max (0.0f, db) / 20.0f), 2.0e-3f) << what;
            for (const auto r : readings)
                ASSERT_TRUE (r >= 0.0f && r <= 1.0f) << what << ": reading " << r;
        }

    // Rise: a 20 dB reduction is shown within the 10 ms window. Fall: back to none, the needle
    // covers 63 % of its way in 300 ms, and every step of the way is a fall.
    for (const auto& run : runs)
    {
        const auto what = std::to_string ((int) run.fs) + " Hz, blocks of " + std::to_string (run.block);
        Metering meters;
        meters.prepare (run.fs, run.block);
        std::atomic<float> reading { 1.0f };
        long n = 0;
        meterTone (meters, reading, run.fs, run.block, 0.1, 0.3f, 1.0f, n, run.channels);
        const auto blockMs = 1000.0 * run.block / run.fs;
        // One block is added because the reading moves only when a block is finished; the half
        // millisecond on top lets the window fill with reduced signal.
        const auto toRise = 0.0105 + run.block / run.fs;
        meterTone (meters, reading, run.fs, run.block, toRise, 0.3f, 0.1f, n, run.channels);
        EXPECT_NEAR (reading.load(), 0.1f, 2.0e-3f) << what << ": a rise was not shown within 10 ms";
        const auto fall = meterTone (meters, reading, run.fs, run.block, 0.3 - 0.0005, 0.3f, 1.0f, n, run.channels);
        // The reading has 0.9 to go from 0.1 back to 1, and after one time constant 1/e of that is
        // left: 1 - 0.9 x 0.368 = 0.669.
        const auto expected = 1.0 - 0.9 * std::exp (-1.0);
        // The tolerance grows with the block, since the reading moves in steps of one block: 4096
        // samples at 96 kHz last 42.7 ms and add 0.9 x 42.7 / 300 = 0.128 to the 0.01.
        EXPECT_NEAR (reading.load(), expected, 0.01 + 0.9 * blockMs / 300.0) << what << ": 300 ms into the fall";
        // The reading is a gain, so a falling needle means a reading that rises towards 1 or stays
        // where it is.
        for (size_t i = 1; i < fall.size(); ++i)
            ASSERT_GE (fall[i], fall[i - 1]) << what << ": the needle swung back during the fall";
    }
}

TEST (Metering, SilenceAtTheNetworksInputShowsNoReduction)
{
    Metering meters;
    meters.prepare (48000.0, 256);
    std::atomic<float> reading { 1.0f };
    long n = 0;
    meterTone (meters, reading, 48000.0, 256, 0.2, 0.3f, 0.1f, n);
    ASSERT_NEAR (reading.load(), 0.1f, 1.0e-3f);
    // -66 dBFS RMS at the input, reduced 20 dB: too quiet to show anything; the needle falls back.
    meterTone (meters, reading, 48000.0, 256, 2.0, 0.0007f, 0.1f, n);
    // 2 s is more than six time constants, so 0.9 x e^-6.7 leaves about 0.001 and the needle
    // stands near 0.999.
    EXPECT_GT (reading.load(), 0.99f) << "a quiet input left the needle off its rest";
    meterTone (meters, reading, 48000.0, 256, 1.0, 0.0f, 0.0f, n);
    // Both levels are exactly 0 by now. Dividing one by the other would give NaN, which fails
    // EXPECT_GT, so the meter has to handle silence without that division reaching the reading.
    EXPECT_GT (reading.load(), 0.99f);
}
