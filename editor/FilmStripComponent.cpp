#include "editor/FilmStripComponent.h"

#include <algorithm>

FilmStripComponent::FilmStripComponent (std::atomic<float>& valueToShow, float drawOpacity)
    : value (valueToShow), opacity (drawOpacity)
{
}

int FilmStripComponent::frameForReading (float reading, size_t frames) noexcept
{
    if (frames == 0)
        return 0;

    const auto v = std::max (0.0f, reading);
    // Capped before the conversion: a huge reading would overflow the int.
    const auto scaled = std::min (v * (float) frames, (float) frames);
    return std::min ((int) scaled, (int) frames - 1);
}

int FilmStripComponent::currentFrame() const noexcept
{
    return frameForReading (value.load(), numFrames);
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    paintedStrip = filmStrip;

    if (filmStrip.isNull() || numFrames == 0)
    {
        paintedFrame = -1;
        return;
    }

    const auto k = currentFrame();
    const auto frameHeight = filmStrip.getHeight() / (int) numFrames;
    paintedFrame = k;

    g.setOpacity (opacity);
    g.drawImage (filmStrip, 0, 0, getWidth(), getHeight(),
                 0, k * frameHeight, filmStrip.getWidth(), frameHeight);
}

void FilmStripComponent::timerCallback()
{
    if (filmStrip.isNull() || numFrames == 0)
    {
        if (paintedStrip.isValid())
            repaint();

        return;
    }

    if (currentFrame() != paintedFrame || filmStrip != paintedStrip)
        repaint();
}
