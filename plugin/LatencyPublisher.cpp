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
    const std::lock_guard<std::mutex> lock (publishing);
    requested.store (samples, std::memory_order_relaxed);
    published = samples;
    processor.setLatencySamples (samples);
}

void LatencyPublisher::publishPending()
{
    // The next tick comes soon enough; the message thread never waits for a preparation.
    const std::unique_lock<std::mutex> lock (publishing, std::try_to_lock);
    if (! lock.owns_lock())
        return;

    const int samples = requested.load (std::memory_order_relaxed);
    if (samples != published)
    {
        published = samples;
        processor.setLatencySamples (samples);
    }
}
