#pragma once

#include <cstddef>
#include <vector>

// A sliding window of the most recent samples' squares, kept as a running sum in single
// precision. Rounding in the subtract-and-add can leave the sum a hair below zero once the
// window holds silence, so the sum is clamped at zero: the level never turns into NaN. After a
// loud stretch the rounding left over is loud too (a +60 dBFS burst left a -16 dBFS reading in
// silence for good), so the sum is added up afresh once per lap of the window.
class RunningRms
{
public:
    RunningRms();

    // Allocates the window (windowMs of samples, 300 ms unless told): call from prepareToPlay only.
    void prepare (double sampleRate, float windowMilliseconds = 300.0f);
    void reset() noexcept;

    void push (float x) noexcept
    {
        auto& slot = window[(size_t) writePosition];
        sum -= slot * slot;
        slot = x;
        sum += x * x;
        if (sum < 0.0f)
            sum = 0.0f;
        if (++writePosition >= length)
        {
            writePosition = 0;
            resum();
        }
    }

    void push (const float* samples, int numSamples) noexcept;

    float getSumOfSquares() const noexcept { return sum; }
    int getLength() const noexcept { return length; }
    // sqrt(sum / L); 0 for an empty window.
    float getLevel() const noexcept;

private:
    void resum() noexcept;

    float sampleRate = 44100.0f;
    float windowMs = 300.0f;
    int length = 0;
    std::vector<float> window;
    float sum = 0.0f;
    int writePosition = 0;
};
