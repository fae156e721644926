#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>

// Shows the frame of a vertical film strip that belongs to a reading published by another
// thread (the render chain's meter atomics).
class FilmStripComponent : public juce::Component,
                           public juce::Timer
{
public:
    FilmStripComponent (std::atomic<float>& value, float opacity);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // The frame a reading maps to: trunc(max(0, v) x numFrames), at most the last frame.
    static int frameForReading (float reading, size_t numFrames) noexcept;

    // The frame the current reading maps to.
    int currentFrame() const noexcept;

    juce::Image filmStrip;
    size_t numFrames = 0;

private:

    std::atomic<float>& value;
    float opacity;

    // The frame last drawn, and the strip it was drawn from; the timer repaints only when the
    // reading has moved to another frame, which keeps an open window cheap.
    int paintedFrame = -1;
    juce::Image paintedStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
