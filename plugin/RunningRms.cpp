#include "plugin/RunningRms.h"

#include <algorithm>
#include <cmath>

RunningRms::RunningRms()
{
    prepare (44100.0);
}

void RunningRms::prepare (double newSampleRate, float windowMilliseconds)
{
    sampleRate = (float) newSampleRate;
    windowMs = windowMilliseconds;
    // sampleRate * windowMs is exact in single precision for every common rate, so whole
    // windows come out exactly (13230 at 44.1 kHz).
    length = std::max (1, (int) (sampleRate * windowMs / 1000.0f));
    window.assign ((size_t) length, 0.0f);
    sum = 0.0f;
    writePosition = 0;
}

void RunningRms::reset() noexcept
{
    std::fill (window.begin(), window.end(), 0.0f);
    sum = 0.0f;
    writePosition = 0;
}

// Up to the end of the lap at a time: the squares that leave and those that enter are summed in
// four independent partial sums each, instead of one running sum updated sample by sample, and
// the window's sum takes their difference once. The reading differs from push (x) only by float
// rounding, and is the same at every lap's end, where the sum is added up afresh either way.
void RunningRms::push (const float* samples, int numSamples) noexcept
{
    while (numSamples > 0 && length > 0)
    {
        const int n = std::min (numSamples, length - writePosition);
        float* const slots = window.data() + writePosition;
        float leaving[4] {}, entering[4] {};
        int i = 0;
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < 4; ++k)
            {
                leaving[k] += slots[i + k] * slots[i + k];
                entering[k] += samples[i + k] * samples[i + k];
                slots[i + k] = samples[i + k];
            }
        for (; i < n; ++i)
        {
            leaving[0] += slots[i] * slots[i];
            entering[0] += samples[i] * samples[i];
            slots[i] = samples[i];
        }
        const auto added = (entering[0] + entering[1]) + (entering[2] + entering[3]);
        const auto removed = (leaving[0] + leaving[1]) + (leaving[2] + leaving[3]);
        sum = std::max (0.0f, sum + (added - removed));

        samples += n;
        numSamples -= n;
        writePosition += n;
        if (writePosition >= length)
        {
            writePosition = 0;
            resum();
        }
    }
}

void RunningRms::resum() noexcept
{
    sum = 0.0f;
    for (const auto v : window)
        sum += v * v;
}

float RunningRms::getLevel() const noexcept
{
    return length > 0 ? std::sqrt (sum / (float) length) : 0.0f;
}
