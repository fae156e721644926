#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Learns the level gap between the input and the wet signal, so that auto-gain can hand the wet
// path back at the level that went in. The gap is the ratio of the input's energy to the wet
// signal's over the programme heard, each block counted for as long as it lasts and older
// programme fading out with memorySeconds: from a fresh start it rests on everything heard so
// far, so it settles within the first seconds, and later it follows the programme without
// chasing every phrase. A short burst must not rule it (a +60 dBFS click in a tone moved a plain
// sum of energies for minutes), so no block weighs more than loudestShare times the mean power
// so far, and blocks peaking above largestPeak, with the ringing after them, are left out. The
// offset auto-gain applies glides towards the gap at glideDbPerSecond of programme, so the level
// never jumps, not even while the first blocks disagree. Both survive re-preparation.
//
// The wet level is taken with the fixed part of the compensation that auto-gain applies anyway
// (make-up and the drive term), so the offset only corrects what that leaves. Measured without
// it, the offset also grows to undo the drive and the make-up, which are compensated already,
// and the output climbs far above the input (34 dB louder after a minute at default settings).
//
// Only blocks with signal count. In silence the wet level sits on the -100 dB floor plus the
// fixed compensation, 30-40 dB "above" the input, and hosts play silence all the time: counted,
// it would mute the next region. The caller also leaves out blocks the model fade scaled.
// A wet block on that floor while the input has signal measures nothing either: the filters took
// it all (DC, content at Nyquist such as a broken plug-in's +-1e38), and counted, a tone after
// 20 s of DC came out 26 dB too loud.
class AutoGainAnalysis
{
public:
    // Long enough to average over phrases, short enough to follow a new setting within seconds.
    static constexpr double memorySeconds = 5.0;
    // About as fast as a hand on a fader: a 20 dB gap is made up within 3.5 s, never as a jump.
    static constexpr double glideDbPerSecond = 6.0;
    // After a new network has taken over, what was learned of the old one counts as this much
    // programme, so the new setting's gap takes over within a few seconds.
    static constexpr double secondsKeptOnChange = 1.0;
    // How much more than the mean input power one block may weigh: a burst from a broken plug-in
    // upstream must not outweigh the programme around it.
    static constexpr double loudestShare = 30.0;
    // Input block RMS below this is not programme: silence, dither, a noise floor.
    static constexpr double signalThresholdDb = -60.0;
    // No setting takes 50 dB more than the compensation gives back: a wet block that much below
    // the input is one whose content the filters took out, not one the networks reduced.
    static constexpr double largestGap = 1.0e-5; // as a share of the input's energy
    // No programme peaks at +24 dBFS: a block that does holds a broken plug-in's burst, and it and
    // the networks' and filters' ringing after it teach nothing. Counted, the ringing alone, wet
    // louder than the input for 60 ms, took 1 dB off a tone 1 s later.
    static constexpr float largestPeak = 16.0f;
    static constexpr double holdOffSeconds = 0.2;
    // -100 dB, the floor of every level reading.
    static constexpr double wetFloor = 1.0e-5;

    // Only the rate changes; what was learned is kept.
    void prepare (double sampleRate) noexcept;

    // Both buffers as the chain holds them; the wet one after the fade step. fixedGainDb is the
    // compensation the wet block will get whatever the offset is.
    void measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& wet,
                  float fixedGainDb = 0.0f) noexcept;

    // The same from the two channel-averaged block RMS values of a block of numSamples.
    void measureLevels (double inputRms, double wetRms, float fixedGainDb, int numSamples, float inputPeak = 0.0f) noexcept;

    // Another network now plays: keeps the gap learned so far, but lets the new one's outweigh it soon.
    void settingChanged() noexcept;

    // The offset auto-gain applies, in dB.
    float getOffset() const noexcept { return offset; }
    // The gap learned so far (input over wet energy, in dB), which the offset glides towards.
    double getGap() const noexcept;
    // Seconds of programme the gap rests on (at most about memorySeconds).
    double getWeight() const noexcept { return time; }

private:
    void glide (int numSamples) noexcept;

    double sampleRate = 48000.0;
    // Seconds of programme and the energies of the input and the wet signal over them, each block
    // counted at its input's power (limited) and the wet's share of it, fading with memorySeconds.
    double time = 0.0, inputEnergy = 0.0, wetEnergy = 0.0;
    double age = 0.0; // seconds of programme since the start or the last change of setting, as far as it matters
    long holdOff = 0; // samples still to leave out after a burst
    float offset = 0.0f;
};
