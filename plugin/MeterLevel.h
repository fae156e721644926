#pragma once

#include <atomic>

// One channel's meter readings, written by the audio thread and read by the editor's timers.
struct MeterLevel
{
    std::atomic<float> spareLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
};
