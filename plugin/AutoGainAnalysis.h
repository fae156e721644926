#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Compares the level entering the chain with the wet level, block by block, and every 200 blocks
// moves the offset 5 % of the way towards the mean difference. The offset and the sums survive
// re-preparation on purpose.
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
//
// The offset moves once per stretch of programme as long as 200 blocks of 512 samples at 48 kHz,
// whatever blocks the host sends; each block weighs as much as it lasts. Counted in blocks, it
// learned 500 times faster with 1-sample blocks than with 512 and took minutes per step with
// 65536, so a bounce did not sound like the playback.
class AutoGainAnalysis
{
public:
    static constexpr int blocksPerUpdate = 200;
    static constexpr double secondsPerUpdate = blocksPerUpdate * 512.0 / 48000.0;
    // Input block RMS below this is not programme: silence, dither, a noise floor.
    static constexpr double signalThresholdDb = -60.0;
    // -100 dB, the floor of every level reading.
    static constexpr double wetFloor = 1.0e-5;

    // Only the stretch between updates depends on the rate; the sums and the offset are kept.
    void prepare (double sampleRate) noexcept;

    // Both buffers as the chain holds them; the wet one after the fade step. fixedGainDb is the
    // compensation the wet block will get whatever the offset is.
    void measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& wet,
                  float fixedGainDb = 0.0f) noexcept;

    // The same from the two channel-averaged block RMS values of a block of numSamples.
    void measureLevels (double inputRms, double wetRms, float fixedGainDb, int numSamples) noexcept;

    float getOffset() const noexcept { return offset; }
    int getBlockCount() const noexcept { return blockCount; }

private:
    double inputSum = 0.0; // block levels in dB, each times its length
    double outputSum = 0.0;
    long samplesCounted = 0;
    long samplesPerUpdate = 102400; // 48 kHz until prepared
    int blockCount = 0;
    float smoothing = 0.05f;
    float offset = 0.0f;
};
