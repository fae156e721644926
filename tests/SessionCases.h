#pragma once

// The sessions of the battery, each against the same programme on an instance that plays it
// plainly. The tests run them briefly; obrantcomp-session runs them at every rate and block size.

#include "SessionSupport.h"

#include <string>

namespace session
{
inline std::string describe (double rate, const Blocks& blocks, int channels)
{
    return juce::String (rate / 1000.0, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".").toStdString()
           + " kHz, blocks " + blocks.name() + (channels == 1 ? ", mono" : ", stereo");
}

// What comes before the steady tone whose level is judged.
enum class Intro
{
    silence,
    nearSilentNoise,
    gaps,
    stopAndStart,
    modelSwitching,
    modelSwitchingWithAutoGainOff,
};

inline const char* introName (Intro intro)
{
    switch (intro)
    {
        case Intro::silence: return "silence";
        case Intro::nearSilentNoise: return "-100 dBFS noise";
        case Intro::gaps: return "tone 0.7 s on, 0.3 s off";
        case Intro::stopAndStart: return "transport stop and start";
        case Intro::modelSwitching: return "ATTACK changed every 8 blocks";
        case Intro::modelSwitchingWithAutoGainOff: return "ATTACK changed every 8 blocks with AG off, then AG on";
    }
    return "?";
}

struct LevelCase
{
    Intro intro;
    double rate;
    Blocks blocks;
    int channels;
    bool autoGain;
    float drive = 0.01f; // COMPRESS 0.1, the default; with AG off the tone then sits near -96 dBFS

    std::string name() const
    {
        return std::string (introName (intro)) + ", " + describe (rate, blocks, channels) + (autoGain ? ", AG on" : ", AG off")
               + ", COMPRESS " + juce::String (drive * 10.0f, 1).toStdString();
    }
};

struct LevelResult
{
    double sessionDb, freshDb;
};

// The intro, then `settle` seconds of a -14 dBFS 1 kHz tone; the fresh instance gets the tone for
// as long as the session has heard it in all.
inline LevelResult runLevelCase (const LevelCase& c, double introSeconds, double settle = 1.5)
{
    const auto programme = tone (c.rate);
    Host host (c.channels, c.rate, c.blocks);
    host.set ("driveKnob", c.drive);
    host.set ("AGButton", c.autoGain && c.intro != Intro::modelSwitchingWithAutoGainOff ? 1.0f : 0.0f);
    host.start();

    double toneHeard = 0.0;
    const auto switchAttack = [&host] (long, int block) {
        if (block % 8 == 0)
            host.set ("RatioKnob", (block / 8) % 2 == 0 ? 2.0f : 3.0f);
    };
    switch (c.intro)
    {
        case Intro::silence:
            host.play (silence(), introSeconds);
            break;
        case Intro::nearSilentNoise:
            host.play (noise (-100.0), introSeconds);
            break;
        case Intro::gaps:
            host.play (gated (programme, c.rate, 0.7, 0.3), std::floor (introSeconds));
            toneHeard = 0.7 * std::floor (introSeconds);
            break;
        case Intro::stopAndStart:
            host.play (programme, introSeconds / 2);
            host.play (silence(), 0.25);
            host.stop();
            host.start();
            toneHeard = introSeconds / 2;
            break;
        case Intro::modelSwitching:
        case Intro::modelSwitchingWithAutoGainOff:
            host.play (programme, introSeconds, nullptr, switchAttack);
            host.set ("RatioKnob", 3.0f);
            host.set ("AGButton", c.autoGain ? 1.0f : 0.0f);
            // The last change fades for 12 blocks, which with large blocks is seconds long, and
            // after it auto-gain needs a few seconds to glide to the new setting's level, the
            // fresh instance's as well.
            settle += 13.0 * c.blocks.maximum() / c.rate + (c.autoGain ? 4.0 : 0.0);
            break;
    }

    Channels out;
    host.play (programme, settle, &out);

    Host fresh (c.channels, c.rate, c.blocks);
    fresh.set ("driveKnob", c.drive);
    fresh.set ("AGButton", c.autoGain ? 1.0f : 0.0f);
    fresh.start();
    Channels reference;
    if (c.intro == Intro::modelSwitching || c.intro == Intro::modelSwitchingWithAutoGainOff)
    {
        // The same fade on the same model, as an AG click gives it: the networks run through it
        // while auto-gain leaves it out, as in the session.
        const auto first = c.blocks.maximum() / c.rate;
        fresh.play (programme, first, &reference);
        fresh.plugin().switchCountdown = 12;
        fresh.play (programme, settle - first, &reference);
    }
    else
    {
        fresh.play (programme, toneHeard + settle, &reference);
    }
    return { tailDb (out, c.rate), tailDb (reference, c.rate) };
}

// What is switched on every block.
enum class Switched
{
    attack,
    release,
    ultra,
    autoGain,
    power,
};

inline const char* switchedName (Switched s)
{
    switch (s)
    {
        case Switched::attack: return "ATTACK";
        case Switched::release: return "RELEASE";
        case Switched::ultra: return "ultra";
        case Switched::autoGain: return "AG";
        case Switched::power: return "POWER";
    }
    return "?";
}

struct ClickCase
{
    Switched what;
    double rate;
    Blocks blocks;
    int channels;

    std::string name() const { return std::string (switchedName (what)) + " switched every block, " + describe (rate, blocks, channels); }
};

struct ClickResult
{
    float switchedJump, steadyJump;
    bool finite;
};

// The same -14 dBFS 1 kHz tone on two instances, past the first 0.1 s; one has the control
// switched before every block.
inline ClickResult runClickCase (const ClickCase& c, double seconds)
{
    const auto programme = tone (c.rate);
    const char* id = c.what == Switched::attack     ? "RatioKnob"
                     : c.what == Switched::release  ? "DecayKnob"
                     : c.what == Switched::ultra    ? "ultraButton"
                     : c.what == Switched::autoGain ? "AGButton"
                                                    : "powerButton";
    const float values[2][2] = { { 3.0f, 2.0f }, { 1.0f, 0.0f } };
    const auto& pair = values[c.what == Switched::attack || c.what == Switched::release ? 0 : 1];
    const auto first = c.what == Switched::ultra ? pair[1] : pair[0];
    const auto second = c.what == Switched::ultra ? pair[0] : pair[1];

    Host steady (c.channels, c.rate, c.blocks), switched (c.channels, c.rate, c.blocks);
    Channels steadyOut, switchedOut;
    for (auto* host : { &steady, &switched })
    {
        host->start();
        host->play (programme, 0.1);
    }
    steady.play (programme, seconds, &steadyOut);
    switched.play (programme, seconds, &switchedOut,
                   [&] (long, int block) { switched.set (id, block % 2 == 0 ? second : first); });
    return { largestJump (switchedOut), largestJump (steadyOut), allFinite (switchedOut) };
}

struct StartCase
{
    double rate;
    Blocks blocks;
    int channels;
    bool reprepared;

    std::string name() const { return (reprepared ? "re-prepared, " : "fresh, ") + describe (rate, blocks, channels); }
};

struct StartResult
{
    double secondsTo90Percent;
};

// A tone from the first sample of a fresh (or stopped and restarted) instance: how long until
// the output reaches 90 % of the level it settles at.
inline StartResult runStartCase (const StartCase& c)
{
    const auto programme = tone (c.rate);
    Host host (c.channels, c.rate, c.blocks);
    host.start();
    if (c.reprepared)
    {
        host.play (programme, 1.0);
        host.stop();
        host.start();
    }
    Channels out;
    const auto seconds = std::max (0.6, 3.0 * c.blocks.maximum() / c.rate);
    host.play (programme, seconds, &out);
    const auto steadyRms = dbToGain (tailDb (out, c.rate));
    return { timeToReach (out, c.rate, steadyRms) };
}
} // namespace session
