#include "plugin/BlockRmsHistory.h"

#include <algorithm>
#include <cmath>

int BlockRmsHistory::lengthFor (double sampleRate, int blockSize) noexcept
{
    if (blockSize <= 0)
        return 0;
    return (int) (300.0f * (float) sampleRate / ((float) blockSize * 1000.0f));
}

void BlockRmsHistory::prepare (double sampleRate, int blockSize)
{
    values.assign ((size_t) std::max (0, lengthFor (sampleRate, blockSize)), 0.0f);
    writePosition = 0;
    sum = 0.0;
}

void BlockRmsHistory::reset() noexcept
{
    std::fill (values.begin(), values.end(), 0.0f);
    writePosition = 0;
    sum = 0.0;
}

float BlockRmsHistory::push (float blockRms) noexcept
{
    const auto n = values.size();
    if (n == 0)
        return 0.0f;

    // A running sum instead of re-adding all N entries per block: at 192 kHz with one-sample
    // blocks N is 57600. Re-adding once per lap of the ring keeps rounding from piling up.
    auto& slot = values[writePosition];
    const auto square = blockRms * blockRms;
    sum += (double) square - (double) slot;
    slot = square;

    if (++writePosition >= n)
    {
        writePosition = 0;
        sum = 0.0;
        for (auto v : values)
            sum += v;
    }

    return 8.0f * std::sqrt ((float) (std::max (0.0, sum) / (double) n));
}
