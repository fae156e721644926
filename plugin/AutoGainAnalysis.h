#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Compares the level entering the chain with the wet level (before the wet, output and
// compensation gains), block by block, and every 200 blocks moves the offset 5 % of the way
// towards the mean difference. The offset and the sums survive re-preparation on purpose.
class AutoGainAnalysis
{
public:
    static constexpr int blocksPerUpdate = 200;

    // Both buffers as the chain holds them; the wet one after the fade step.
    void measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& wet) noexcept;

    // The same from the two channel-averaged block RMS values.
    void measureLevels (double inputRms, double wetRms) noexcept;

    float getOffset() const noexcept { return offset; }
    int getBlockCount() const noexcept { return blockCount; }

private:
    float inputSum = 0.0f;
    float outputSum = 0.0f;
    int blockCount = 0;
    float smoothing = 0.05f;
    float offset = 0.0f;
};
