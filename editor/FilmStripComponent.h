#pragma once

#include "ArtworkCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>
#include <vector>

// Shows the frame of a vertical film strip that belongs to a reading published by another
// thread (the render chain's meter atomics).
class FilmStripComponent : public juce::Component,
                           public juce::Timer
{
public:
    FilmStripComponent (std::atomic<float>& value, float opacity);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // The frame a reading maps to: trunc(max(0, v) x numFrames), or the nearest frame, round(v x
    // numFrames), at most the last frame.
    static int frameForReading (float reading, size_t numFrames, bool nearest = false) noexcept;

    // The frame the current reading maps to.
    int currentFrame() const noexcept;

    // The part of a frame, in strip pixels, where frames a and b differ (empty if they are equal).
    juce::Rectangle<int> changedArea (int a, int b) const;

    // Shows an embedded strip: its image and its frame count.
    void setStrip (const Artwork::Strip& strip);

    juce::Image filmStrip;
    size_t numFrames = 0;
    // The needle's face prints frame k at the reading k / numFrames, so the nearest frame shows a
    // reading best; truncating put a 19 dB reduction on the 20 dB mark.
    bool nearestFrame = false;

private:
    std::atomic<float>& value;
    float opacity;

    // The frame on screen, chosen at the last timer tick. Each tick repaints only the pixels in
    // which the new frame differs from it, which keeps an open window cheap: most ticks move a
    // needle or a bar end by a few pixels, or nothing at all.
    int shownFrame = -1;
    juce::Image shownStrip;

    // Where each frame differs from the next, worked out once per strip when first needed; a
    // jump over several frames repaints the union of its steps.
    juce::Rectangle<int> changedAlongTheWay (int a, int b);
    std::vector<juce::Rectangle<int>> stepChanges;
    std::vector<bool> stepKnown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
