/*
 * Renders generated signals through whole processors and compares the output, the reported
 * latency, the meters and the learned auto-gain with what the settings call for. A test sets
 * parameters, prepares the processor and then renders, and since a processor keeps its state
 * between render calls, a first render often serves to settle ramps before the one that is
 * measured. Many checks compare two processors fed the same signal, or the output with a delayed
 * copy of the input. ProcessorProbe gives access to the inner stages and publishes a changed
 * latency where a test has no message thread to do it.
 */
#include "RenderTestSupport.h"
#include "tests/support/ProcessorProbe.h"

#include "editor/FilmStripComponent.h"
#include "plugin/BlockRms.h"
#include "plugin/VoicingTable.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace
{
struct RateCase
{
    double sampleRate;
    bool ultra;
};

// Both Ultra modes are listed at 44.1 and 48 kHz, where the mode changes the oversampling and so
// the latency; at the other rates one mode will do.
const RateCase rateCases[] = {
    { 22050.0, false },
    { 32000.0, true },
    { 44100.0, false },
    { 44100.0, true },
    { 48000.0, false },
    { 48000.0, true },
    { 96000.0, true },
    { 192000.0, false },
};

// Ultra is set before prepare, so the chain starts in the mode under test and the latency reported
// after prepare already belongs to it, with no switch to wait for.
std::unique_ptr<VirivevozAudioProcessor> preparedProcessor (const RateCase& rc, int blockSize, int channels = 2)
{
    auto p = makeProcessor (channels);
    setParameter (*p, "ultraButton", rc.ultra ? 1.0f : 0.0f);
    prepare (*p, rc.sampleRate, blockSize);
    return p;
}

// Requires out[i] to equal gain * in[i - delay] within the tolerance. A tolerance of 0 asks for
// bit-exact samples. Just the worst sample of a channel is reported, so a broken path gives one
// message per channel instead of thousands.
void expectDelayedCopy (const std::vector<std::vector<float>>& in, const std::vector<std::vector<float>>& out,
                        int delay, float gain, size_t from, float tolerance, const std::string& what)
{
    for (size_t c = 0; c < in.size(); ++c)
    {
        float worst = 0.0f;
        size_t worstAt = 0;
        // Starting at the delay keeps the index into the input from going below zero: with a delay
        // of 4 and from at 0, the first comparison is out[4] with in[0].
        for (size_t i = std::max (from, (size_t) delay); i < in[c].size(); ++i)
        {
            const auto err = std::abs (out[c][i] - gain * in[c][i - (size_t) delay]);
            if (err > worst)
                worst = err, worstAt = i;
        }
        EXPECT_LE (worst, tolerance) << what << ": channel " << c << " strays from the input delayed by "
                                     << delay << " samples, worst at sample " << worstAt;
    }
}
} // namespace

TEST (RenderChain, PowerOffPassesTheInputThroughTheReportedLatencyAndParksTheMeters)
{
    for (const auto& rc : rateCases)
    {
        const auto what = "at " + std::to_string ((int) rc.sampleRate) + " Hz, ultra " + std::to_string (rc.ultra);
        auto p = preparedProcessor (rc, 512);
        // Meters are moving before the switch.
        const auto signal = Signal { Signal::noise, 0.5f }.make (2, 40 * 512);
        render (*p, signal, 512);
        ASSERT_GT (p->levelLeft.outputLevel.load(), 0.0f) << what;

        setParameter (*p, "powerButton", 0.0f);
        // Past the 10 ms crossfade to the bypass.
        render (*p, Signal { Signal::noise, 0.5f, 0, 0, 9 }.make (2, (int) (0.01 * rc.sampleRate) + 512), 512);
        // Taken after the power switch has been rendered, so the comparison at the end covers just
        // blocks that ran with power off.
        const int countdownBefore = p->switchCountdown.load();
        const auto input = Signal { Signal::noise, 0.5f, 0, 0, 7 }.make (2, 20 * 512);
        const auto output = render (*p, input, 512);

        const int latency = p->getLatencySamples();
        EXPECT_EQ (latency, ProcessorProbe::modelStage (*p).latencySamples (rc.ultra)) << what;
        // The first samples, as many as the latency, still belong to the previous render and are
        // skipped by the helper. From there the bypass must be bit-exact.
        expectDelayedCopy (input, output, latency, 1.0f, 0, 0.0f, what);
        // The reduction meter holds a linear gain, so its rest is 1 (0 dB of reduction), while the
        // level meters rest at 0.
        EXPECT_EQ (p->reductionMeter.load(), 1.0f) << what;
        for (auto* level : { &p->levelLeft, &p->levelRight })
        {
            EXPECT_EQ (level->outputLevel.load(), 0.0f) << what;
            EXPECT_EQ (level->spareLevel.load(), 0.0f) << what;
        }
        EXPECT_EQ (p->switchCountdown.load(), countdownBefore) << what << ": power off must freeze the fade";
    }
}

TEST (RenderChain, MixZeroGivesTheAlignedDrySignalScaledByTheOutputTrim)
{
    for (const auto& rc : rateCases)
    {
        const auto what = "at " + std::to_string ((int) rc.sampleRate) + " Hz, ultra " + std::to_string (rc.ultra);
        auto p = preparedProcessor (rc, 256);
        setParameter (*p, "drymixKnob", 0.0f);
        setParameter (*p, "outtrimKnob", -6.0f);
        // A drive other than 1 would show up in the level if the dry path went through the wet
        // gains.
        setParameter (*p, "driveKnob", 0.7f);

        const auto input = Signal { Signal::noise, 0.5f }.make (2, (int) (0.4 * rc.sampleRate));
        const auto output = render (*p, input, 256);
        // Past the 0.1 s ramps of the dry gain and the output trim.
        const auto settled = (size_t) (0.15 * rc.sampleRate);
        // At 48 kHz this compares samples 7200 to 19199 with the input scaled by about 0.501, the
        // gain of -6 dB.
        expectDelayedCopy (input, output, p->getLatencySamples(), juce::Decibels::decibelsToGain (-6.0f),
                           settled, 1.0e-6f, what);
    }
}

TEST (RenderChain, MixHundredLeavesNoDryOnceTheDryRampHasSettled)
{
    const double fs = 44100.0;
    // Just fromDry leaves the default mix; wetOnly keeps it throughout and is the reference for a
    // chain without dry signal.
    auto fromDry = makeProcessor();
    auto wetOnly = makeProcessor();
    setParameter (*fromDry, "drymixKnob", 0.0f);
    for (auto* p : { fromDry.get(), wetOnly.get() })
    {
        setParameter (*p, "driveKnob", 0.4f);
        prepare (*p, fs, 512);
    }

    // Both processors must hear the same history, because the later comparison is exact and the
    // wet path carries filter and model state from block to block.
    const auto first = Signal { Signal::noise, 0.3f }.make (2, 40 * 512);
    render (*fromDry, first, 512);
    render (*wetOnly, first, 512);

    setParameter (*fromDry, "drymixKnob", 100.0f);
    const auto second = Signal { Signal::noise, 0.3f, 0, 0, 3 }.make (2, 40 * 512);
    const auto a = render (*fromDry, second, 512);
    const auto b = render (*wetOnly, second, 512);

    // The ramp takes 4410 samples at 44.1 kHz; the extra one starts the comparison just after its
    // end.
    const auto rampEnd = (size_t) (0.1 * fs) + 1;
    for (size_t c = 0; c < 2; ++c)
    {
        // Shows that the two really differed during the ramp; otherwise the exact match that
        // follows would prove nothing about the dry gain.
        EXPECT_GT (maxAbsDifference (a[c], b[c]), 1.0e-3f) << "the dry share should still be ramping out at first";
        // Exact equality requires the dry gain to end at exactly zero, not merely close to it.
        EXPECT_EQ (maxAbsDifference (a[c], b[c], rampEnd), 0.0f) << "channel " << c << " still carries dry signal";
    }
}

namespace
{
// Largest jump between neighbouring samples over the channels. The loop starts at 1 or later
// because each sample is compared with the one before it.
float largestStep (const std::vector<std::vector<float>>& signal, size_t from)
{
    float worst = 0.0f;
    for (const auto& channel : signal)
        for (size_t i = std::max<size_t> (from, 1); i < channel.size(); ++i)
            worst = std::max (worst, std::abs (channel[i] - channel[i - 1]));
    return worst;
}
} // namespace

// Automated MIX must glide like the other gains: a wet share that jumps zippers.
TEST (RenderChain, MixChangesGlideWithoutAStep)
{
    const struct
    {
        float from, to;
    } cases[] = { { 100.0f, 0.0f }, { 0.0f, 100.0f }, { 100.0f, 40.0f } };
    const double fs = 48000.0;
    const int blockSize = 256;
    // A 1 kHz sine is smooth: at amplitude 0.3 its own largest step is about 0.3 * 2 * pi * 1000 /
    // 48000 = 0.039, so a sudden gain change stands out against it.
    const auto input = Signal { Signal::sine, 0.3f, 1000.0, fs }.make (2, 60 * blockSize);

    for (const auto& c : cases)
    {
        const auto what = "MIX " + std::to_string ((int) c.from) + " to " + std::to_string ((int) c.to);
        // The yardstick is the larger step of the two settled mixes, each measured on its own
        // processor after 20 blocks, so neither end of the change can be mistaken for a jump.
        float steadyStep = 0.0f;
        for (const auto mix : { c.from, c.to })
        {
            auto steady = makeProcessor();
            setParameter (*steady, "drymixKnob", mix);
            prepare (*steady, fs, blockSize);
            steadyStep = std::max (steadyStep, largestStep (render (*steady, input, blockSize), 20 * blockSize));
        }

        auto p = makeProcessor();
        setParameter (*p, "drymixKnob", c.from);
        prepare (*p, fs, blockSize);
        std::vector<std::vector<float>> first (2), second (2);
        // The input is cut at sample 20 * 256 = 5120, where the mix will change. Both parts go
        // through the same processor, so the sine and the chain's state run on across the cut.
        for (size_t ch = 0; ch < 2; ++ch)
        {
            first[ch].assign (input[ch].begin(), input[ch].begin() + 20 * blockSize);
            second[ch].assign (input[ch].begin() + 20 * blockSize, input[ch].end());
        }
        auto out = render (*p, first, blockSize);
        setParameter (*p, "drymixKnob", c.to);
        const auto after = render (*p, second, blockSize);
        // The outputs are joined again so that a step exactly at the change, between the last
        // sample of one render and the first of the next, is measured too.
        for (size_t ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), after[ch].begin(), after[ch].end());

        // Measuring from sample 2560 leaves out the start-up but includes settled signal before
        // the change at 5120. The glide may exceed the settled step by 20 percent.
        EXPECT_LE (largestStep (out, 10 * blockSize), 1.2f * steadyStep) << what << ": the change steps";
    }
}

TEST (RenderChain, WetGainsFollowDriveOutputTrimsAndAutoGain)
{
    // With pass-through networks the chain is linear, so each setting scales the output of the
    // reference setting (auto-gain off, drive 1, every level at 0 dB) by its gain law.
    struct Case
    {
        bool autoGain;
        float drive, output, inTrim, outTrim;
        double expectedDb;
    };
    const double makeupDb = 3.56908; // Ratio 3, Decay 3
    const Case cases[] = {
        { false, 0.5f, 0.0f, 0.0f, 0.0f, 40.0 * std::log10 (0.5) }, // drive before and after the model
        { false, 1.0f, -4.0f, 0.0f, 0.0f, -4.0 },
        { false, 1.0f, 0.0f, 6.0f, -3.0f, 3.0 },
        { true, 1.0f, 0.0f, 0.0f, 0.0f, makeupDb - 0.5 },
        { true, 0.25f, 2.0f, 0.0f, 0.0f, makeupDb - 0.5 + 2.0 + 2.0 * std::log10 (0.25) }, // drive^0.1
    };

    // Each call builds its own processor, so no filter state or learned offset passes from one
    // case to the next. The models are replaced and the parameters set before prepare.
    auto renderWith = [] (bool autoGain, float drive, float output, float inTrim, float outTrim) {
        auto p = makeProcessor (2, false);
        usePassThroughModels (*p);
        setParameter (*p, "AGButton", autoGain ? 1.0f : 0.0f);
        setParameter (*p, "driveKnob", drive);
        setParameter (*p, "outPKnob", output);
        setParameter (*p, "intrimKnob", inTrim);
        setParameter (*p, "outtrimKnob", outTrim);
        prepare (*p, 48000.0, 512);
        // Quiet enough (-61 dBFS RMS) that auto-gain learns nothing and only the gain laws act.
        return render (*p, Signal { Signal::noise, 0.0015f }.make (2, 48 * 512), 512);
    };

    const auto reference = renderWith (false, 1.0f, 0.0f, 0.0f, 0.0f);
    // The render lasts 48 * 512 = 24576 samples, about 0.51 s, so some 7800 samples are left to
    // compare after sample 16800.
    const auto settled = (size_t) (0.35 * 48000.0); // past the 0.3 s output ramp
    for (const auto& tc : cases)
    {
        const auto out = renderWith (tc.autoGain, tc.drive, tc.output, tc.inTrim, tc.outTrim);
        const auto gain = (float) std::pow (10.0, tc.expectedDb / 20.0);
        float peak = 0.0f, worst = 0.0f;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = settled; i < out[c].size(); ++i)
            {
                peak = std::max (peak, std::abs (reference[c][i]));
                // The output is held against the scaled reference sample by sample, so a wrong
                // delay or filter fails as surely as a wrong gain.
                worst = std::max (worst, std::abs (out[c][i] - gain * reference[c][i]));
            }
        // Float rounding in the 20 Hz filters differs once the input is scaled.
        EXPECT_LT (worst, 1.0e-3f * peak) << "auto-gain " << tc.autoGain << ", drive " << tc.drive << ", output "
                                          << tc.output << ", trims " << tc.inTrim << "/" << tc.outTrim;
    }
}

// A host block larger than the prepared size has to be cut up inside the processor. The expected
// result is that of a host sending those pieces itself, bit for bit, with settings changed on the
// way.
TEST (RenderChain, LongerBlocksThanPreparedRenderLikeTheirSlices)
{
    const int prepared = 256;
    auto whole = makeProcessor();
    auto sliced = makeProcessor();
    for (auto* p : { whole.get(), sliced.get() })
        prepare (*p, 48000.0, prepared);

    for (int round = 0; round < 3; ++round)
    {
        // A setting change between host blocks reaches both at the same sample.
        for (auto* p : { whole.get(), sliced.get() })
        {
            setParameter (*p, "DecayKnob", (float) round);
            // Ultra is on in round 1 alone, so the rounds cover switching it on and off again.
            setParameter (*p, "ultraButton", round == 1 ? 1.0f : 0.0f);
        }
        const auto input = Signal { Signal::noise, 0.4f, 0, 0, (unsigned) round + 10 }.make (2, 4 * 1000);
        const auto a = render (*whole, input, 1000);
        // A block of 1000 falls into 256 + 256 + 256 + 232 samples, which is the pattern the
        // second host sends.
        const auto b = render (*sliced, input, { prepared, prepared, prepared, 1000 - 3 * prepared });
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (maxAbsDifference (a[c], b[c]), 0.0f) << "round " << round << ", channel " << c;
    }
    // The meters must agree as well, so they have to be fed per slice and not per host block.
    EXPECT_EQ (whole->levelLeft.outputLevel.load(), sliced->levelLeft.outputLevel.load());
    EXPECT_EQ (whole->reductionMeter.load(), sliced->reductionMeter.load());
}

// A block size of 0 given to prepare must not leave the chain without working buffers: a block of
// 300 samples arrives all the same and has to come out finite.
TEST (RenderChain, PreparedForNoSamplesStillRendersWhatArrives)
{
    auto p = makeProcessor();
    prepare (*p, 48000.0, 0);
    const auto output = render (*p, Signal {}.make (2, 300), 300);
    for (const auto& channel : output)
        EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x); }));
}

// Renders the same noise twice, once with NaN and infinities and once with zeros in their places.
// Exact equality shows that a bad sample leaves no trace in the filters, models or delay, where a
// NaN would otherwise keep feeding back.
TEST (RenderChain, NonFiniteInputIsTreatedAsSilence)
{
    for (const bool power : { true, false })
    {
        auto poisoned = makeProcessor();
        auto clean = makeProcessor();
        for (auto* p : { poisoned.get(), clean.get() })
        {
            setParameter (*p, "powerButton", power ? 1.0f : 0.0f);
            // At half mix both the dry and the wet path reach the output, so a bad value getting
            // through either one is seen.
            setParameter (*p, "drymixKnob", 50.0f);
            prepare (*p, 44100.0, 512);
        }

        auto cleanInput = Signal { Signal::noise, 0.4f }.make (2, 30 * 512);
        auto badInput = cleanInput;
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };
        for (size_t k = 0; k < 3; ++k)
            for (size_t c = 0; c < 2; ++c)
            {
                // The bad values land in the sixth block at samples 2560, 2660 and 2760 of channel
                // 0, and one sample later in channel 1, so the channels are hit separately.
                const auto at = 5 * 512 + 100 * k + c;
                badInput[c][at] = bad[k];
                cleanInput[c][at] = 0.0f;
            }

        const auto a = render (*poisoned, badInput, 512);
        const auto b = render (*clean, cleanInput, 512);
        for (size_t c = 0; c < 2; ++c)
        {
            // Finiteness is checked by itself because NaN compares false with any number, and a
            // difference found by comparisons can miss it.
            EXPECT_TRUE (std::all_of (a[c].begin(), a[c].end(), [] (float x) { return std::isfinite (x); }))
                << "power " << power;
            EXPECT_EQ (maxAbsDifference (a[c], b[c]), 0.0f) << "power " << power << ", channel " << c;
        }
        EXPECT_TRUE (std::isfinite (poisoned->reductionMeter.load()));
    }
}

TEST (RenderChain, EveryRateAndBlockSizeStaysFiniteAndBounded)
{
    const double rates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
    const int blockSizes[] = { 1, 7, 64, 512, 3000, 8192 };
    // One processor goes through the whole list, so each prepare also has to replace the sizes and
    // state of the rate and block size before it.
    auto p = makeProcessor();
    setParameter (*p, "driveKnob", 1.0f);
    setParameter (*p, "intrimKnob", 12.0f);
    // 20 kHz lies above Nyquist at the two lowest rates, 11025 Hz for 22050 and 16000 Hz for
    // 32000, so the chain has to keep its cut-off below that limit itself.
    setParameter (*p, "lpKnob", 20000.0f);

    for (const auto fs : rates)
        for (const auto blockSize : blockSizes)
            for (const bool ultra : { false, true })
            {
                // Ultra changes the oversampling only at 44.1 and 48 kHz; elsewhere one mode per
                // block size is enough.
                const bool oversampled = fs == 44100.0 || fs == 48000.0;
                // Even block sizes run with Ultra and odd ones without. That makes 6 rates * 6
                // sizes = 36 runs, plus 2 * 6 * 2 = 24 at the oversampled rates.
                if (! oversampled && ultra != ((blockSize & 1) == 0))
                    continue;
                const auto what = std::to_string ((int) fs) + " Hz, block " + std::to_string (blockSize) + ", ultra " + std::to_string (ultra);
                setParameter (*p, "ultraButton", ultra ? 1.0f : 0.0f);
                prepare (*p, fs, blockSize);
                // Publishes the latency of the mode just prepared before it is compared, since no
                // message loop runs here to do it.
                ProcessorProbe::publishLatency (*p);
                EXPECT_EQ (p->getLatencySamples(), ProcessorProbe::modelStage (*p).latencySamples (ultra)) << what;
                if (! oversampled)
                {
                    EXPECT_EQ (p->getLatencySamples(), 0) << what << ": nothing oversamples here";
                }

                // Long enough for the filters to blow up if a cut-off sat at or past Nyquist; the
                // tiny blocks only need to show they run.
                const auto length = blockSize < 64 ? 2048 : std::max (blockSize * 3, (int) (0.1 * fs));
                const auto input = Signal { Signal::noise, 1.0f, 0, 0, (unsigned) blockSize }.make (2, length);
                const auto output = render (*p, input, blockSize);
                float peak = 0.0f;
                bool finite = true;
                for (const auto& channel : output)
                    for (const auto x : channel)
                    {
                        finite = finite && std::isfinite (x);
                        peak = std::max (peak, std::abs (x));
                    }
                EXPECT_TRUE (finite) << what;
                // A loose ceiling: full-scale noise with 12 dB of input trim may come out loud,
                // but an unstable filter grows far past 50.
                EXPECT_LT (peak, 50.0f) << what;
                const auto r = p->reductionMeter.load();
                EXPECT_TRUE (r >= 0.0f && r <= 1.0f) << what << ": reduction " << r;
            }
}

TEST (RenderChain, UltraSwitchMovesTheDryDelayAndTheReportedLatencyTogetherAtTheSwap)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        auto p = makeProcessor();
        // With the mix at 0 the output is the dry path alone, so its delay can be read directly
        // from the samples.
        setParameter (*p, "drymixKnob", 0.0f);
        prepare (*p, fs, 256);
        const int latency2x = p->getLatencySamples();
        // Ultra is off after prepare, so the starting latency must be that of the normal
        // oversampler; the later comparisons build on it.
        ASSERT_EQ (latency2x, ProcessorProbe::oversamplerLatency (*p, false));

        render (*p, Signal {}.make (2, 256 * 40), 256);
        setParameter (*p, "ultraButton", 1.0f);
        const auto input = Signal { Signal::noise, 0.5f, 0, 0, 5 }.make (2, 256 * 40);
        const auto output = render (*p, input, 256);
        // By the end of the render the dry path has already taken the new delay, while the latency
        // the host sees stays at the old value until it is published.
        EXPECT_EQ (ProcessorProbe::dryPath (*p).getLatency(), ProcessorProbe::oversamplerLatency (*p, true));
        EXPECT_EQ (p->getLatencySamples(), latency2x) << "the audio thread must leave the host call to the message thread";
        ProcessorProbe::publishLatency (*p);
        EXPECT_EQ (p->getLatencySamples(), ProcessorProbe::dryPath (*p).getLatency());
        // If both modes had the same latency, the checks above could pass without anything having
        // moved.
        EXPECT_NE (p->getLatencySamples(), latency2x);
        // The mode changes with the models, at the swap in the fifth block of the sequence; the
        // dry path runs at the new delay from then on.
        expectDelayedCopy (input, output, ProcessorProbe::dryPath (*p).getLatency(), 1.0f, 5 * 256, 1.0e-6f, "after the swap at " + std::to_string ((int) fs));
    }
}

TEST (RenderChain, OutputMetersReadOneAtRmsOneEighth)
{
    struct Case
    {
        int channels;
        float rms;
        float expected;
    };
    // The meter reads eight times the RMS: 0.125 * 8 = 1 and 0.0625 * 8 = 0.5.
    const Case cases[] = { { 2, 0.125f, 1.0f }, { 2, 0.0625f, 0.5f }, { 1, 0.125f, 1.0f } };

    for (const auto& tc : cases)
    {
        // 48 samples a period, ten periods a block: every block holds whole periods.
        auto p = makeProcessor (tc.channels);
        // Mix 0 keeps the compressor out of the reading, so the level at the output is the level
        // of the generated sine.
        setParameter (*p, "drymixKnob", 0.0f);
        prepare (*p, 48000.0, 480);
        // A sine's peak is sqrt (2) times its RMS, so an RMS of 0.125 needs an amplitude of about
        // 0.177. One second, 100 blocks, gives the meters time to settle.
        const auto input = Signal { Signal::sine, tc.rms * std::sqrt (2.0f), 1000.0, 48000.0 }.make (tc.channels, 48000);
        render (*p, input, 480);

        EXPECT_NEAR (p->levelLeft.outputLevel.load(), tc.expected, 1.0e-3f) << tc.channels << " channels, rms " << tc.rms;
        if (tc.channels == 1)
        {
            EXPECT_EQ (p->levelRight.outputLevel.load(), p->levelLeft.outputLevel.load()) << "mono shows channel 0 on both sides";
        }
        EXPECT_NEAR (p->levelRight.outputLevel.load(), tc.expected, 1.0e-3f) << tc.channels << " channels, rms " << tc.rms;
        EXPECT_EQ (p->levelLeft.spareLevel.load(), 0.0f);
        EXPECT_EQ (p->levelRight.spareLevel.load(), 0.0f);
    }
}

// With AG off the measurement still runs: the offset glides to the gap between the input and
// the wet signal with the fixed compensation, at most 6 dB per second.
TEST (RenderChain, AutoGainOffsetGlidesTowardsTheMeasuredGap)
{
    const int blockSize = 256;
    const float drive = 0.5f;
    auto p = makeProcessor();
    setParameter (*p, "AGButton", 0.0f); // keeps the wet gains steady; the measurement still runs
    setParameter (*p, "driveKnob", drive);
    prepare (*p, 48000.0, blockSize);
    // The same 256 samples are sent again and again. They hold 5.33 periods, so the phase jumps at
    // the block borders, but the input level is identical in each block and the gap can settle.
    const auto block = Signal { Signal::sine, 0.3f, 1000.0, 48000.0 }.make (2, blockSize);

    // The wet level is the output over the gains that follow the measurement; the offset compares
    // the input with it plus the compensation auto-gain applies whatever the offset.
    const float wetToOutput = juce::Decibels::decibelsToGain (0.5f) * drive;
    // At drive 0.5 the second term adds 18 * log10 (2) = 5.42 dB to the make-up.
    const double fixedCompensationDb = VoicingTable::lookup (3, 3).makeupDb
                                       - juce::Decibels::gainToDecibels (std::pow (drive, 0.9f), -100.0f);
    const double blockSeconds = blockSize / 48000.0;
    double gap = 0.0;
    float previous = 0.0f;
    // A block lasts 5.33 ms, so 6 s are about 1125 blocks, time enough to glide across a gap of up
    // to 36 dB.
    for (int b = 0; b < (int) (6.0 / blockSeconds); ++b)
    {
        const auto out = render (*p, block, blockSize);
        juce::AudioBuffer<float> in (2, blockSize), wet (2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                in.setSample (c, i, block[(size_t) c][(size_t) i]);
                wet.setSample (c, i, out[(size_t) c][(size_t) i] / wetToOutput);
            }
        // What is missing from the wet signal after its fixed compensation. With the input at -13
        // dB, the wet signal at -25 dB and 9 dB of compensation, the gap would be 3 dB.
        gap = juce::Decibels::gainToDecibels (averageBlockRms (in), -100.0)
              - juce::Decibels::gainToDecibels (averageBlockRms (wet), -100.0) - fixedCompensationDb;
        const float offset = ProcessorProbe::autoGain (*p).getOffset();
        // 6 dB per second allows 0.032 dB in a block of 5.33 ms; the small extra is for rounding.
        ASSERT_LE (std::abs (offset - previous), 6.0 * blockSeconds + 1.0e-4) << "the offset jumped at block " << b;
        previous = offset;
    }
    ASSERT_GT (std::abs (gap), 1.0) << "too small a gap to see the offset move";
    EXPECT_NEAR (ProcessorProbe::autoGain (*p).getOffset(), gap, 0.05) << "the offset has not reached the gap after 6 s";
}

namespace
{
// Programme a compressor works on: a bar of kick, snare and hats at 120 bpm over a held
// three-note chord, with its peaks near -3 dBFS.
std::vector<float> drumsOverAChord (double fs, double seconds)
{
    const auto pi = juce::MathConstants<double>::pi;
    std::vector<float> x ((size_t) (fs * seconds));
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        // beat and eighth are the times since the last hit on the half-second and quarter-second
        // grids. The envelopes restart with them, and kick and snare take turns on the half
        // seconds.
        const double t = (double) i / fs, beat = std::fmod (t, 0.5), eighth = std::fmod (t, 0.25);
        const bool snare = std::fmod (t, 1.0) >= 0.5;
        double v = 0.05 * (std::sin (2 * pi * 220.0 * t) + std::sin (2 * pi * 277.2 * t) + std::sin (2 * pi * 329.6 * t));
        if (! snare)
            v += 0.6 * std::exp (-beat / 0.08) * std::sin (2 * pi * (50.0 + 80.0 * std::exp (-beat / 0.02)) * beat);
        else
            v += 0.35 * std::exp (-beat / 0.05) * (noise (rng) + std::sin (2 * pi * 190.0 * beat));
        v += 0.12 * std::exp (-eighth / 0.01) * noise (rng);
        x[i] = (float) v;
    }
    return x;
}

// Mean power of the samples in [from, to) in dB, where a full-scale sine reads -3 dB. The range
// must not be empty, since its length is the divisor.
double levelDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // The tiny addend keeps the logarithm finite: pure silence reads -300 dB instead of minus
    // infinity.
    return 10.0 * std::log10 (sum / (double) (to - from) + 1.0e-30);
}
} // namespace

// Auto-gain exists for a comparison at the same level: at full COMPRESS, whatever ATTACK and
// RELEASE, the output must come back to the input level within 10 s of programme and never rise
// more than 1 dB above it; silence must teach it nothing.
TEST (RenderChain, AutoGainReachesTheInputLevelWithinTenSecondsAtEverySetting)
{
    constexpr double fs = 48000.0;
    const std::vector<std::vector<float>> input (1, drumsOverAChord (fs, 14.0));
    const std::vector<std::vector<float>> silence (1, std::vector<float> ((size_t) (5.0 * fs)));
    const size_t second = (size_t) fs;

    for (int ratio = 0; ratio < 6; ++ratio)
        for (int decay = 0; decay < 6; ++decay)
        {
            const auto what = "ATTACK step " + std::to_string (ratio) + ", RELEASE step " + std::to_string (decay);
            auto p = makeProcessor (1, false);
            setParameter (*p, "driveKnob", 1.0f);
            setParameter (*p, "RatioKnob", (float) ratio);
            setParameter (*p, "DecayKnob", (float) decay);
            prepare (*p, fs, 512);
            const auto output = render (*p, input, 512)[0];
            // The first hits pass before a slow attack has acted and come out with the make-up alone
            // (+1.4 dB at 100 ms), whatever auto-gain has learned: the level counts from 1 s on.
            for (size_t from = second; from + second <= output.size(); from += second)
            {
                const auto gapDb = levelDb (output, from, from + second) - levelDb (input[0], from, from + second);
                EXPECT_LE (gapDb, 1.0) << what << ": " << gapDb << " dB above the input in second " << from / second;
                if (from >= 10 * second)
                    EXPECT_GE (gapDb, -1.0) << what << ": still " << gapDb << " dB below the input in second " << from / second;
            }

            const auto offset = ProcessorProbe::autoGain (*p).getOffset();
            render (*p, silence, 512);
            // Compared exactly: the offset has to be frozen in silence, since even a slow drift
            // would bring the programme back at another level.
            EXPECT_EQ (ProcessorProbe::autoGain (*p).getOffset(), offset) << what << ": 5 s of silence moved the level";
        }
}

// Auto-gain must hold the output near the input level, not pile its offset on top of the fixed
// compensation: measured before that compensation, a steady sine at default settings came out
// more than 30 dB louder than it went in within a minute.
TEST (RenderChain, AutoGainHoldsTheOutputNearTheInputLevel)
{
    struct Case
    {
        float drive;
        int ratio, decay;
    };
    // The cases pair low, middle and full drive with different ATTACK and RELEASE steps, so the
    // result does not rest on the default timing alone.
    const Case cases[] = { { 0.01f, 3, 3 }, { 0.3f, 0, 5 }, { 1.0f, 5, 0 } };

    for (const auto& tc : cases)
    {
        auto p = makeProcessor (1, false);
        setParameter (*p, "driveKnob", tc.drive);
        setParameter (*p, "RatioKnob", (float) tc.ratio);
        setParameter (*p, "DecayKnob", (float) tc.decay);
        const int blockSize = 512;
        prepare (*p, 48000.0, blockSize);
        const auto input = Signal { Signal::sine, 0.3f, 1000.0, 48000.0 }.make (1, 48000 * 64);
        const auto output = render (*p, input, blockSize);

        // Second 10 shows that the level has been reached; second 63, the last of the 64, shows
        // that it has not drifted away since.
        for (const size_t second : { 10, 63 })
        {
            const auto from = (size_t) second * 48000, to = from + 48000;
            const double gainDb = levelDb (output[0], from, to) - levelDb (input[0], from, to);
            EXPECT_LT (std::abs (gainDb), 0.5) << "drive " << tc.drive << ", ratio " << tc.ratio << ", decay " << tc.decay
                                               << ": auto-gain left the output " << gainDb << " dB from the input after "
                                               << second << " s";
        }
    }
}

namespace
{
// The decibels the needle's face prints where frame k of its 60 stands: the frame shows the
// reading k / 60, a gain of 10^(-dB / 20), and the last frame the 0 mark.
double faceDb (int frame) { return frame >= 59 ? 0.0 : -20.0 * std::log10 (frame / 60.0); }
} // namespace

// Steady 1 kHz tones at full COMPRESS: the needle must stand within 1 dB of the reduction the
// chain applies, read on the dB scale of its face, at rest without reduction and further right
// the more is applied, whatever the rate and the blocks. The reduction is the chain's level drop
// against the same chain 40 dB quieter, where the networks do not compress.
TEST (RenderChain, TheNeedleShowsTheReductionOfSteadyTonesOnItsDecibelScale)
{
    const struct
    {
        double fs;
        int block;
        bool ultra;
    } runs[] = { { 48000.0, 512, false }, { 44100.0, 64, true }, { 96000.0, 4096, false }, { 22050.0, 1000, false } };
    // The levels must rise, because each tone's reduction and frame are compared with those of the
    // tone before it.
    const double levels[] = { -54, -36, -30, -24, -18, -12, -6, 0, 6 };

    for (const auto& run : runs)
    {
        const auto length = (int) (1.0 * run.fs), tail = (int) (0.2 * run.fs);
        // Renders one second of a tone on a fresh processor, so no compression is left over from
        // another level. Returns the level of the last 0.2 s and hands back the meter reading at
        // the end of the render.
        auto outputDb = [&] (double levelDb, float& reading) {
            auto p = makeProcessor (1, false);
            setParameter (*p, "driveKnob", 1.0f);
            setParameter (*p, "AGButton", 0.0f);
            setParameter (*p, "ultraButton", run.ultra ? 1.0f : 0.0f);
            prepare (*p, run.fs, run.block);
            const auto amplitude = (float) std::pow (10.0, levelDb / 20.0);
            const auto out = render (*p, Signal { Signal::sine, amplitude, 1000.0, run.fs }.make (1, length), run.block);
            reading = p->reductionMeter.load();
            double sum = 0.0;
            for (int i = length - tail; i < length; ++i)
                sum += (double) out[0][(size_t) i] * out[0][(size_t) i];
            return 10.0 * std::log10 (sum / tail);
        };

        double previousReduction = -1.0;
        // One past the last frame, and a previous reduction of -1, so the first tone has nothing
        // to fall behind.
        int previousFrame = 60, largeReductions = 0;
        for (const auto level : levels)
        {
            const auto what = std::to_string ((int) run.fs) + " Hz, blocks of " + std::to_string (run.block)
                              + (run.ultra ? ", ultra" : "") + ", tone at " + std::to_string ((int) level) + " dBFS";
            float reading = 0.0f, quietReading = 0.0f;
            // An uncompressed chain gives the 40 dB back exactly. For a tone at -6 dBFS, if the
            // quiet one at -46 came out at -50 and the loud one at -20, the reduction would be -50
            // + 40 + 20 = 10 dB. Gains common to both cancel out.
            const auto reduction = outputDb (level - 40.0, quietReading) + 40.0 - outputDb (level, reading);
            const auto frame = FilmStripComponent::frameForReading (reading, 60, true);
            const auto readingDb = -20.0 * std::log10 (reading);

            // A level-dependent boost would make the measured reduction negative, which the meter
            // cannot show, so the expectation stops at 0 dB.
            EXPECT_NEAR (readingDb, std::max (0.0, reduction), 0.5) << what << ": reduction " << reduction << " dB";
            // The frames get coarse towards high reductions: frame 7 stands at 18.7 dB and frame 6
            // at 20, and below them the steps widen further, too far for a 1 dB tolerance.
            if (reduction >= 1.0 && reduction <= 20.0)
                EXPECT_NEAR (faceDb (frame), reduction, 1.0) << what << ": the needle points at " << faceDb (frame)
                                                             << " dB (frame " << frame << ") for " << reduction << " dB";
            if (reduction < 0.1)
                EXPECT_EQ (frame, 59) << what << ": the needle is off its rest at " << reduction << " dB";
            // Lower frames mean more reduction. Tones whose reduction rose by 0.5 dB or less are
            // left out, as rounding to a frame may go either way there.
            if (reduction > previousReduction + 0.5)
                EXPECT_LE (frame, previousFrame) << what << ": more reduction moved the needle back";
            largeReductions += reduction > 12.0 ? 1 : 0;
            previousReduction = reduction;
            previousFrame = frame;
        }
        // Without at least two tones above 12 dB, the checks of needle position and direction
        // would have covered just the lightly compressed end of the scale.
        EXPECT_GE (largeReductions, 2) << "the tones did not reach the top of the scale at " << run.fs;
    }
}

TEST (RenderPreparation, SizesFollowTheRateAndBlockSize)
{
    struct Case
    {
        double fs;
        int block, window, history, maxDelay;
    };
    // At 44.1 kHz the window is 10 ms, 441 samples, and the longest delay 0.1 s, 4410. The history
    // equals the whole blocks in 0.3 s: 0.3 * 44100 / 512 = 25.8 gives 25, and 0.3 * 48000 / 256 =
    // 56.25 gives 56.
    const Case cases[] = { { 44100.0, 512, 441, 25, 4410 }, { 48000.0, 256, 480, 56, 4800 } };
    for (const auto& tc : cases)
    {
        auto p = makeProcessor();
        // Preparing a second time with the same values must end in the same state, with nothing
        // added up or left over from the first.
        for (int twice = 0; twice < 2; ++twice)
        {
            prepare (*p, tc.fs, tc.block);
            for (const int i : { 0, 1 })
            {
                EXPECT_EQ (ProcessorProbe::metering (*p).getWindowLength (i), tc.window);
                EXPECT_EQ (ProcessorProbe::metering (*p).getHistoryLength (i), tc.history);
            }
            EXPECT_EQ (ProcessorProbe::dryPath (*p).getMaximumDelay(), tc.maxDelay);
            EXPECT_EQ (p->getLatencySamples(), ProcessorProbe::oversamplerLatency (*p, false));
            // Compared by address: the active model has to be the element of the processor's own
            // array, one array for each side.
            EXPECT_EQ (ProcessorProbe::models (*p).current (0), &p->modelsLeft[46]);
            EXPECT_EQ (ProcessorProbe::models (*p).current (1), &p->modelsRight[46]);
            EXPECT_EQ (p->switchCountdown.load(), 0);
            EXPECT_EQ (p->reductionMeter.load(), 1.0f);
        }
    }
}

// Rendering after releaseResources must pass the block through untouched. Unlike power off, it
// adds no delay either, so the output equals the input from the first sample.
TEST (RenderPreparation, AfterReleaseTheBufferAndMetersAreLeftAlone)
{
    auto p = makeProcessor();
    prepare (*p, 44100.0, 512);
    render (*p, Signal {}.make (2, 20 * 512), 512);
    p->releaseResources();
    EXPECT_EQ (p->reductionMeter.load(), 1.0f);
    // Release puts the reduction meter at rest, but the level meter may keep its last value. It is
    // therefore read here and must still be the same after the extra block.
    const float level = p->levelLeft.outputLevel.load();

    const auto input = Signal { Signal::noise, 0.5f, 0, 0, 9 }.make (2, 512);
    const auto output = render (*p, input, 512);
    EXPECT_EQ (output, input);
    EXPECT_EQ (p->levelLeft.outputLevel.load(), level);
    EXPECT_EQ (p->reductionMeter.load(), 1.0f);
}
