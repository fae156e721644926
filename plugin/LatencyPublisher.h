#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

// setLatencySamples calls the host wrapper's listeners synchronously, under a lock, and the
// VST3 wrapper posts a message from there, so the audio thread must not call it. The render
// call only records the latency it runs with; the message thread tells the host.
class LatencyPublisher : private juce::Timer
{
public:
    explicit LatencyPublisher (juce::AudioProcessor& processorToUpdate);
    ~LatencyPublisher() override;

    // Audio thread: lock-free.
    void request (int samples) noexcept { requested.store (samples, std::memory_order_relaxed); }

    // Preparation thread, no render call running: the host sees the value at once.
    void publishNow (int samples);

    // Message thread: reports the last requested value if the host has not seen it yet.
    void publishPending();

private:
    void timerCallback() override { publishPending(); }

    juce::AudioProcessor& processor;
    std::atomic<int> requested { 0 };

    // The processor's own latency is a plain int that the preparation thread writes: the timer
    // compares against this copy instead, and the two never tell the host at the same time.
    std::mutex publishing;
    int published = 0; // guarded by publishing
};
