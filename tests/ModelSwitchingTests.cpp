#include "RenderTestSupport.h"
#include "tests/support/ProcessorProbe.h"

#include "plugin/FadeSequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rendertest;

TEST (FadeSequence, EachCountdownStepHasItsAction)
{
    using A = FadeStep::Action;
    struct Row
    {
        int countdown;
        A action;
        float start, step;
    };
    const Row rows[] = {
        { 13, A::none, 1.0f, 0.0f },
        { 12, A::ramp, 1.0f, -0.25f },
        { 11, A::ramp, 0.75f, -0.25f },
        { 10, A::ramp, 0.5f, -0.25f },
        { 9, A::ramp, 0.25f, -0.25f },
        { 8, A::swapAndSilence, 0, 0 },
        { 7, A::silence, 0, 0 },
        { 6, A::silence, 0, 0 },
        { 5, A::silence, 0, 0 },
        { 4, A::ramp, 0.0f, 0.25f },
        { 3, A::ramp, 0.25f, 0.25f },
        { 2, A::ramp, 0.5f, 0.25f },
        { 1, A::ramp, 0.75f, 0.25f },
        { 0, A::none, 1.0f, 0.0f },
        { -1, A::none, 1.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        const auto step = FadeStep::forCountdown (row.countdown);
        EXPECT_EQ (step.action, row.action) << "countdown " << row.countdown;
        if (row.action == A::ramp)
        {
            EXPECT_EQ (step.start, row.start) << "countdown " << row.countdown;
            EXPECT_EQ (step.step, row.step) << "countdown " << row.countdown;
        }
    }
}

TEST (FadeSequence, RampEndsOneSampleShortOfTheNextStart)
{
    juce::AudioBuffer<float> buffer (2, 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            buffer.setSample (c, i, 2.0f);
    juce::dsp::AudioBlock<float> block (buffer);
    applyFadeRamp (block, 0.75f, 0.25f);
    const float expected[] = { 0.75f, 0.8125f, 0.875f, 0.9375f };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (buffer.getSample (c, i), 2.0f * expected[i]) << "channel " << c << " sample " << i;
}

namespace
{
constexpr int blockSize = 256;

// Two processors fed the same audio; only `faded` runs a sequence, so faded / steady is the
// sequence's gain.
struct FadePair
{
    std::unique_ptr<VirivevozAudioProcessor> faded = makeProcessor(), steady = makeProcessor();

    FadePair()
    {
        for (auto* p : { faded.get(), steady.get() })
        {
            setParameter (*p, "AGButton", 0.0f); // no offset update may tell the two apart
            setParameter (*p, "driveKnob", 1.0f);
            prepare (*p, 48000.0, blockSize);
        }
        // Past the sequence every new processor starts with.
        const auto warmUp = Signal { Signal::noise, 0.3f }.make (2, 20 * blockSize);
        render (*faded, warmUp, blockSize);
        render (*steady, warmUp, blockSize);
    }

    // Renders one block on both and checks faded = (start + step * i / n) * steady.
    void expectBlockGain (float start, float step, unsigned seed, const std::string& what)
    {
        const auto input = Signal { Signal::noise, 0.3f, 0, 0, seed }.make (2, blockSize);
        const auto a = render (*faded, input, blockSize);
        const auto b = render (*steady, input, blockSize);
        float peak = 0.0f;
        for (const auto& channel : b)
            for (const auto x : channel)
                peak = std::max (peak, std::abs (x));
        ASSERT_GT (peak, 1.0e-3f) << what;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < (size_t) blockSize; ++i)
            {
                const float gain = start + step * (float) i / (float) blockSize;
                ASSERT_NEAR (a[c][i], gain * b[c][i], 2.0e-6f * peak) << what << ", channel " << c << ", sample " << i;
            }
    }
};

struct BlockGain
{
    float start, step;
};

const BlockGain sequenceGains[] = {
    { 1.0f, -0.25f },
    { 0.75f, -0.25f },
    { 0.5f, -0.25f },
    { 0.25f, -0.25f },
    { 0, 0 },
    { 0, 0 },
    { 0, 0 },
    { 0, 0 },
    { 0.0f, 0.25f },
    { 0.25f, 0.25f },
    { 0.5f, 0.25f },
    { 0.75f, 0.25f },
};
} // namespace

TEST (ModelSwitching, EditorStartedSequenceFadesOutSilencesAndFadesBackIn)
{
    FadePair pair;
    pair.faded->switchCountdown = 12;
    for (int b = 0; b < 12; ++b)
    {
        pair.expectBlockGain (sequenceGains[b].start, sequenceGains[b].step, (unsigned) b, "block " + std::to_string (b));
        if (b == 4) // the swap clears the subsonic filter; the steady twin does the same
            ProcessorProbe::forgetModelOutput (*pair.steady);
    }
    EXPECT_EQ (pair.faded->switchCountdown.load(), 0);
    pair.expectBlockGain (1.0f, 0.0f, 99, "after the sequence");
}

// A click on AG or ultra while the sound fades back in fades it out from where it got to: from
// the top of the fade-out it would jump up by half the level.
TEST (ModelSwitching, EditorClickDuringAFadeInFadesOutFromTheGainReached)
{
    FadePair pair;
    pair.faded->switchCountdown = 12;
    for (int b = 0; b < 10; ++b)
    {
        pair.expectBlockGain (sequenceGains[b].start, sequenceGains[b].step, (unsigned) b, "block " + std::to_string (b));
        if (b == 4)
            ProcessorProbe::forgetModelOutput (*pair.steady);
    }
    pair.faded->switchCountdown = 12; // the fade-in is half-way
    pair.expectBlockGain (0.5f, -0.25f, 20, "first block after the click");
    pair.expectBlockGain (0.25f, -0.25f, 21, "second block after the click");
    EXPECT_EQ (pair.faded->switchCountdown.load(), 8);
}

// A start has nothing to hide: a fade here silenced the first seconds of a bounce with large blocks.
TEST (ModelSwitching, BlocksAfterPreparationAreNotFaded)
{
    FadePair pair;
    for (auto* p : { pair.faded.get(), pair.steady.get() })
        prepare (*p, 48000.0, blockSize);
    EXPECT_EQ (pair.faded->switchCountdown.load(), 0);
    pair.expectBlockGain (1.0f, 0.0f, 1, "first block");
    pair.expectBlockGain (1.0f, 0.0f, 2, "second block");
}

TEST (ModelSwitching, NewProcessorStartsItsNetworkAtOnceAndStillFollowsChanges)
{
    auto p = makeProcessor();
    setParameter (*p, "DecayKnob", 2.0f);
    prepare (*p, 44100.0, 512);
    render (*p, Signal {}.make (2, 512), 512);
    EXPECT_EQ (p->switchCountdown.load(), 0) << "the first block must not start a sequence";
    EXPECT_EQ (ProcessorProbe::models (*p).current (0), &p->modelsLeft[45]);

    setParameter (*p, "DecayKnob", 4.0f);
    render (*p, Signal {}.make (2, 512), 512);
    EXPECT_EQ (p->switchCountdown.load(), 11);
    EXPECT_EQ (ProcessorProbe::models (*p).pending (0), &p->modelsLeft[47]);
}

namespace
{
// Renders one block and reports the countdown and the slot of the current left model.
struct SwitchProbe
{
    std::unique_ptr<VirivevozAudioProcessor> p = makeProcessor();
    std::vector<float> silenceLeft, silenceRight;

    SwitchProbe()
    {
        prepare (*p, 44100.0, 512);
        render (*p, Signal {}.make (2, 20 * 512), 512);
    }

    int slot() const { return (int) (ProcessorProbe::models (*p).current (0) - p->modelsLeft.data()); }
    int rightSlot() const { return (int) (ProcessorProbe::models (*p).current (1) - p->modelsRight.data()); }

    void block() { render (*p, Signal {}.make (2, 512), 512); }
};
} // namespace

TEST (ModelSwitching, DecayChangeSwapsToTheNewSlotInTheSixthBlock)
{
    SwitchProbe probe;
    ASSERT_EQ (probe.slot(), 46);
    setParameter (*probe.p, "DecayKnob", 4.0f);
    for (int b = 1; b <= 12; ++b)
    {
        probe.block();
        EXPECT_EQ (probe.p->switchCountdown.load(), 12 - b) << "after block " << b;
        EXPECT_EQ (probe.slot(), b < 5 ? 46 : 47) << "after block " << b;
        EXPECT_EQ (probe.rightSlot(), probe.slot());
    }
}

TEST (ModelSwitching, UltraToggleRunsTheSequenceOnTheSameSlot)
{
    SwitchProbe probe;
    setParameter (*probe.p, "ultraButton", 1.0f);
    probe.block();
    EXPECT_EQ (probe.p->switchCountdown.load(), 11);
    for (int b = 0; b < 11; ++b)
        probe.block();
    EXPECT_EQ (probe.p->switchCountdown.load(), 0);
    EXPECT_EQ (probe.slot(), 46);
}

// A change during a sequence never jumps the wet level back up: a fade-out goes on and its swap
// takes the newest models; after a swap another swap follows in the same silence; a fade-in
// turns into the fade-out from the gain it reached.
TEST (ModelSwitching, ChangesDuringASequenceContinueItWithoutAJump)
{
    struct Case
    {
        int gap; // blocks between the two changes
        int countdownAfterChange; // after the block that reads the second change
        std::vector<int> slotsAfterEachBlock;
    };
    // First change Decay 3 -> 0 (slot 43), then Ratio 3 -> 1 (slot 31).
    const Case cases[] = {
        { 3, 8, { 46, 46, 46, 46, 31, 31, 31, 31, 31 } }, // during the fade-out: one swap, to 31
        { 5, 7, { 46, 46, 46, 46, 43, 31, 31, 31, 31, 31, 31 } }, // after the swap: swaps again at once
        { 9, 8, { 46, 46, 46, 46, 43, 43, 43, 43, 43, 43, 31, 31 } }, // fade-in at 0.25: fades out from there
    };
    for (const auto& tc : cases)
    {
        SwitchProbe probe;
        setParameter (*probe.p, "DecayKnob", 0.0f);
        for (size_t b = 0; b < tc.slotsAfterEachBlock.size(); ++b)
        {
            if ((int) b == tc.gap)
                setParameter (*probe.p, "RatioKnob", 1.0f);
            probe.block();
            EXPECT_EQ (probe.slot(), tc.slotsAfterEachBlock[b]) << "gap " << tc.gap << ", after block " << b + 1;
            if ((int) b == tc.gap)
            {
                EXPECT_EQ (probe.p->switchCountdown.load(), tc.countdownAfterChange) << "gap " << tc.gap;
            }
        }
    }
}

TEST (ModelSwitching, PowerOffFreezesTheSequence)
{
    SwitchProbe probe;
    setParameter (*probe.p, "DecayKnob", 1.0f);
    probe.block();
    probe.block();
    ASSERT_EQ (probe.p->switchCountdown.load(), 10);
    setParameter (*probe.p, "powerButton", 0.0f);
    // The first block crossfades to the bypass (10 ms) and still runs the chain; then it freezes.
    for (int b = 0; b < 5; ++b)
        probe.block();
    EXPECT_EQ (probe.p->switchCountdown.load(), 9);
    EXPECT_EQ (probe.slot(), 46);
    setParameter (*probe.p, "powerButton", 1.0f);
    for (int b = 0; b < 3; ++b)
        probe.block();
    EXPECT_EQ (probe.p->switchCountdown.load(), 6);
    EXPECT_EQ (probe.slot(), 44);
}

// The editor stores 12 from the message thread while the render call is between reading the
// countdown and moving it on: the editor's store must win, or the click is lost and its change
// is heard without a fade.
TEST (ModelSwitching, EditorStoreDuringARenderStepIsNeverLost)
{
    std::atomic<int> countdown { 6 };
    std::atomic<long> allowed { 0 }, steps { 0 };
    std::atomic<bool> stop { false };
    const auto spin = [] (int n) { for (volatile int i = 0; i < n; ++i) {} };

    // One render step at a time, each when the test allows it.
    std::thread render ([&] {
        while (! stop.load())
        {
            if (steps.load() >= allowed.load())
            {
                std::this_thread::yield();
                continue;
            }
            const int acted = countdown.load();
            spin (4000); // the fade step's work on the block, where the editor's click lands
            advanceCountdown (countdown, acted, acted - 1);
            steps.fetch_add (1);
        }
    });
    const auto waitForSteps = [&] {
        while (steps.load() < allowed.load())
            std::this_thread::yield();
    };

    int lost = 0;
    const int clicks = 300;
    for (int click = 0; click < clicks; ++click)
    {
        countdown.store (6); // a sequence half-way through; the render side is idle here
        allowed.fetch_add (1);
        spin (1000 + 37 * (click % 50));
        countdown.store (12);
        waitForSteps();
        allowed.fetch_add (1);
        waitForSteps();
        // Two steps after the click: 11 or 10, whichever of them read it first.
        if (countdown.load() < 10)
            ++lost;
    }
    stop = true;
    render.join();
    EXPECT_EQ (lost, 0) << "of " << clicks << " clicks stored during or just before a render step";
}

// A step lasts a block, but never less than 1.25 ms: with 1-sample blocks the fade took 4
// samples and clicked.
TEST (ModelSwitching, FadesLastMillisecondsWhateverTheBlockSize)
{
    const struct
    {
        double fs;
        int block;
        int fadeOutSamples; // the fade-out, four steps
    } cases[] = { { 48000.0, 1, 240 }, { 48000.0, 16, 240 }, { 96000.0, 64, 480 }, { 44100.0, 256, 1024 }, { 48000.0, 60, 240 } };

    for (const auto& c : cases)
    {
        const auto what = std::to_string ((int) c.fs) + " Hz, blocks of " + std::to_string (c.block);
        auto faded = makeProcessor(), steady = makeProcessor();
        const auto warmUp = Signal { Signal::sine, 0.3f, 1000.0, c.fs }.make (2, (int) (0.2 * c.fs));
        const auto input = Signal { Signal::sine, 0.3f, 1000.0, c.fs }.make (2, (int) (0.1 * c.fs));
        std::vector<std::vector<float>> a, b;
        for (auto* p : { faded.get(), steady.get() })
        {
            setParameter (*p, "AGButton", 0.0f);
            setParameter (*p, "driveKnob", 1.0f);
            prepare (*p, c.fs, c.block);
            render (*p, warmUp, c.block);
        }
        faded->switchCountdown = 12;
        a = render (*faded, input, c.block);
        b = render (*steady, input, c.block);

        // The sequence's gain where the steady output is large enough to divide by.
        int silentFrom = -1, backFrom = -1;
        for (int i = 0; i < (int) a[0].size(); ++i)
        {
            if (std::abs (b[0][(size_t) i]) < 0.05f)
                continue;
            const auto gain = a[0][(size_t) i] / b[0][(size_t) i];
            if (silentFrom < 0 && gain == 0.0f)
                silentFrom = i;
            if (silentFrom >= 0 && backFrom < 0 && gain > 0.999f)
                backFrom = i;
        }
        ASSERT_GE (silentFrom, 0) << what << ": never silent";
        EXPECT_NEAR (silentFrom, c.fadeOutSamples, 0.02 * c.fadeOutSamples + 4) << what << ": fade-out length";
        EXPECT_GE (backFrom, 2 * c.fadeOutSamples + c.fadeOutSamples * 3 / 4) << what << ": back too soon";
    }
}
