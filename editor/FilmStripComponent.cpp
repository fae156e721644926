/*
 * Maps a published reading to a frame of the strip and redraws as little as possible when that
 * frame changes. The timer tick reads the value, chooses the frame, and invalidates the pixels
 * that differ on the way there. Painting draws the frame already chosen, not the latest reading,
 * so a partial repaint continues the same picture as the untouched area around it.
 */
#include "editor/FilmStripComponent.h"

#include "editor/EditorResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

FilmStripComponent::FilmStripComponent (std::atomic<float>& valueToShow, float drawOpacity)
    : value (valueToShow), opacity (drawOpacity)
{
}

void FilmStripComponent::setStrip (const Artwork::Strip& strip)
{
    // Nothing is repainted here: the next paint or timer tick notices that the image is no longer
    // the one last shown.
    filmStrip = EditorResources::getImage (strip);
    numFrames = (size_t) strip.frames;
}

int FilmStripComponent::frameForReading (float reading, size_t frames, bool nearest) noexcept
{
    // Without frames the cap below would give frame -1.
    if (frames == 0)
        return 0;

    // The order of the arguments matters: for a NaN reading the comparison is false and std::max
    // returns its first argument, so frame 0 results.
    const auto v = std::max (0.0f, reading);
    // Capped before the conversion: a huge reading would overflow the int.
    const auto scaled = std::min (v * (float) frames + (nearest ? 0.5f : 0.0f), (float) frames);
    // With 10 frames, 0.48 scales to 4.8 and gives frame 4, or 5.3 and frame 5 when nearest is
    // set; 1.0 scales to 10 and is held at frame 9.
    return std::min ((int) scaled, (int) frames - 1);
}

int FilmStripComponent::currentFrame() const noexcept
{
    return frameForReading (value.load(), numFrames, nearestFrame);
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (filmStrip.isNull() || numFrames == 0)
        return;

    // Until the timer has chosen a frame for this strip, the reading decides.
    if (shownFrame < 0 || shownStrip != filmStrip)
    {
        shownStrip = filmStrip;
        shownFrame = currentFrame();
    }

    const auto frameHeight = filmStrip.getHeight() / (int) numFrames;
    g.setOpacity (opacity);
    g.drawImage (filmStrip, 0, 0, getWidth(), getHeight(),
                 0, shownFrame * frameHeight, filmStrip.getWidth(), frameHeight);
}

void FilmStripComponent::timerCallback()
{
    if (filmStrip != shownStrip || filmStrip.isNull() || numFrames == 0)
    {
        if (filmStrip != shownStrip)
        {
            shownStrip = filmStrip;
            stepChanges.assign (numFrames, {});
            stepKnown.assign (numFrames, false);
            shownFrame = filmStrip.isNull() ? -1 : currentFrame();
            repaint();
        }
        return;
    }

    const int k = currentFrame();

    if (k == shownFrame)
        return;

    const auto changed = shownFrame < 0 ? juce::Rectangle<int> (0, 0, filmStrip.getWidth(), filmStrip.getHeight() / (int) numFrames)
                                        : changedAlongTheWay (shownFrame, k);
    // Stored before any repaint is asked for, since paint draws this frame. If the pixels turn out
    // equal, the frame still advances without drawing.
    shownFrame = k;

    if (changed.isEmpty())
        return;

    // From strip pixels to component units, widened by a pixel for the resampler's reach.
    const auto sx = (float) getWidth() / (float) filmStrip.getWidth();
    const auto sy = (float) getHeight() / (float) (filmStrip.getHeight() / (int) numFrames);
    const auto area = juce::Rectangle<float> ((float) changed.getX() * sx, (float) changed.getY() * sy,
                                              (float) changed.getWidth() * sx, (float) changed.getHeight() * sy);
    // Strip columns 100 to 110 at a scale of 0.5 become 50 to 55, then 48.5 to 56.5 with the
    // margin, and 48 to 57 in whole pixels.
    repaint (area.expanded (std::max (sx, sy) + 1.0f).getSmallestIntegerContainer().getIntersection (getLocalBounds()));
}

juce::Rectangle<int> FilmStripComponent::changedAlongTheWay (int a, int b)
{
    if (stepKnown.size() != numFrames)
    {
        stepChanges.assign (numFrames, {});
        stepKnown.assign (numFrames, false);
    }

    juce::Rectangle<int> area;

    // The direction does not matter: from 7 to 4 uses the steps 4-5, 5-6 and 6-7. A pixel equal
    // across every step is equal at both ends, so the union misses no change, though it can be
    // larger than needed.
    for (int k = std::min (a, b); k < std::max (a, b); ++k)
    {
        if (! stepKnown[(size_t) k])
        {
            stepChanges[(size_t) k] = changedArea (k, k + 1);
            stepKnown[(size_t) k] = true;
        }

        area = area.isEmpty() ? stepChanges[(size_t) k] : area.getUnion (stepChanges[(size_t) k]);
    }

    return area;
}

// Both frame numbers must lie within the strip; they are not checked here.
juce::Rectangle<int> FilmStripComponent::changedArea (int a, int b) const
{
    if (filmStrip.isNull() || numFrames == 0)
        return {};

    const int frameHeight = filmStrip.getHeight() / (int) numFrames;
    const int width = filmStrip.getWidth();
    const juce::Image::BitmapData pixels (filmStrip, juce::Image::BitmapData::readOnly);
    const int stride = pixels.pixelStride;
    const size_t rowBytes = (size_t) (width * stride);

    int left = width, right = -1, top = frameHeight, bottom = -1;

    for (int y = 0; y < frameHeight; ++y)
    {
        const auto* rowA = pixels.getLinePointer (a * frameHeight + y);
        const auto* rowB = pixels.getLinePointer (b * frameHeight + y);

        if (std::memcmp (rowA, rowB, rowBytes) == 0)
            continue;

        top = std::min (top, y);
        bottom = y;

        auto same = [&] (int x) { return std::memcmp (rowA + x * stride, rowB + x * stride, (size_t) stride) == 0; };
        int x0 = 0;
        // Only columns outside the range found so far are compared, as those inside cannot widen
        // it.
        while (x0 < left && same (x0))
            ++x0;
        int x1 = width - 1;
        while (x1 > right && same (x1))
            --x1;

        left = std::min (left, x0);
        right = std::max (right, x1);
    }

    if (bottom < 0)
        return {};

    // The edges are inclusive, hence the added one: columns 3 to 5 are 3 wide.
    return { left, top, right - left + 1, bottom - top + 1 };
}
