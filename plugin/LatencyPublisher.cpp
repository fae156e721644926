#include "plugin/LatencyPublisher.h"

LatencyPublisher::LatencyPublisher (juce::AudioProcessor& processorToUpdate)
    : processor (processorToUpdate)
{
    // A latency change comes with the 12-block fade of an Ultra switch (about 140 ms at
    // 44.1 kHz and 512 samples), so polling at 20 Hz tells the host within the fade.
    startTimerHz (20);
}

LatencyPublisher::~LatencyPublisher()
{
    stopTimer();
}

void LatencyPublisher::publishNow (int samples)
{
    requested.store (samples, std::memory_order_relaxed);
    processor.setLatencySamples (samples);
}

void LatencyPublisher::publishPending()
{
    const int samples = requested.load (std::memory_order_relaxed);
    if (samples != processor.getLatencySamples())
        processor.setLatencySamples (samples);
}
