// Sessions as a host plays them: silence before the first region, gaps, near-silent noise,
// transport stops, settings switched while playing. What a user checks by ear and meter: the
// level a steady programme ends at, clicks, and how fast the sound is there after a start.
// obrantcomp-session runs the same sessions at every rate and block size, for longer.

#include "SessionCases.h"

#include <gtest/gtest.h>

using namespace session;

TEST (Session, SteadyToneEndsAtTheLevelAFreshInstanceGivesIt)
{
    const LevelCase cases[] = {
        { Intro::silence, 48000.0, { 256 }, 2, true },
        { Intro::silence, 44100.0, { 64 }, 1, false, 1.0f },
        { Intro::nearSilentNoise, 48000.0, { 64 }, 2, true },
        { Intro::gaps, 48000.0, { 64 }, 2, true },
        { Intro::gaps, 44100.0, { 64 }, 2, false, 1.0f },
        { Intro::stopAndStart, 96000.0, { 512 }, 2, true },
        { Intro::modelSwitching, 48000.0, { 64 }, 2, true, 1.0f },
        { Intro::modelSwitchingWithAutoGainOff, 48000.0, { 64 }, 1, true, 1.0f },
        { Intro::silence, 44100.0, { 512, true }, 2, true },
    };
    for (const auto& c : cases)
    {
        const auto result = runLevelCase (c, 4.0);
        EXPECT_NEAR (result.sessionDb, result.freshDb, 1.0) << c.name();
    }
}

TEST (Session, FreshAndRepreparedInstancesSoundWithinFiftyMilliseconds)
{
    const StartCase cases[] = {
        { 48000.0, { 512 }, 2, false },
        { 48000.0, { 8192 }, 2, false },
        { 44100.0, { 65536 }, 1, false },
        { 96000.0, { 1 }, 2, false },
        { 48000.0, { 512, true }, 2, true },
        { 44100.0, { 8192 }, 2, true },
    };
    for (const auto& c : cases)
    {
        const auto result = runStartCase (c);
        EXPECT_LE (result.secondsTo90Percent, 0.05) << c.name();
    }
}
TEST (Session, SwitchingEveryBlockNeverClicks)
{
    const ClickCase cases[] = {
        { Switched::attack, 48000.0, { 512 }, 2 },
        { Switched::release, 44100.0, { 64 }, 1 },
        { Switched::attack, 96000.0, { 1 }, 2 },
        { Switched::ultra, 48000.0, { 256 }, 2 },
        { Switched::autoGain, 48000.0, { 64 }, 2 },
        { Switched::power, 48000.0, { 512 }, 2 },
        { Switched::power, 44100.0, { 1 }, 1 },
    };
    for (const auto& c : cases)
    {
        const auto result = runClickCase (c, 0.5);
        EXPECT_TRUE (result.finite) << c.name();
        EXPECT_LE (result.switchedJump, 2.0f * result.steadyJump)
            << c.name() << ": largest step " << result.switchedJump << " against " << result.steadyJump << " without switching";
    }
}

// A bounce with large blocks must sound like the playback with small ones.
TEST (Session, AutoGainLearnsAsFastAtEveryBlockSize)
{
    const double fs = 48000.0;
    const auto programme = tone (fs, -6.0);
    const auto levelAfter = [&] (Blocks blocks) {
        Host host (2, fs, blocks);
        host.set ("driveKnob", 1.0f);
        host.start();
        Channels out;
        host.play (programme, 6.0, &out);
        return tailDb (out, fs);
    };
    const auto reference = levelAfter ({ 512 });
    for (const Blocks blocks : { Blocks { 16 }, Blocks { 4096 }, Blocks { 512, true } })
        EXPECT_NEAR (levelAfter (blocks), reference, 0.5) << "blocks " << blocks.name() << " against 512";
}
