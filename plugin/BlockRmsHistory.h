#pragma once

#include <vector>

// A ring of the squared block RMS values of the last 300 ms of blocks, for the output meters.
class BlockRmsHistory
{
public:
    // N = blocks in 300 ms at the prepared block size; 0 when one block is longer than that.
    static int lengthFor (double sampleRate, int blockSize) noexcept;

    // Allocates: call from prepareToPlay only.
    void prepare (double sampleRate, int blockSize);
    void reset() noexcept;

    // Stores blockRms squared and returns the meter reading 8 * sqrt(mean of all N entries),
    // counting the zeros left from preparation until the ring has filled (0 when N is 0).
    // 8x puts a sustained RMS of 0.125 at a reading of 1.
    float push (float blockRms) noexcept;

    int size() const noexcept { return (int) values.size(); }

private:
    unsigned writePosition = 0;
    std::vector<float> values;
    double sum = 0.0;
};
