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
}

void BlockRmsHistory::reset() noexcept
{
    std::fill (values.begin(), values.end(), 0.0f);
    writePosition = 0;
}

float BlockRmsHistory::push (float blockRms) noexcept
{
    const auto n = values.size();
    if (n == 0)
        return 0.0f;

    values[writePosition] = blockRms * blockRms;
    writePosition = (unsigned) ((writePosition + 1) % n);

    double sum = 0.0;
    for (auto v : values)
        sum += v;
    return 8.0f * std::sqrt ((float) (sum / (double) n));
}
