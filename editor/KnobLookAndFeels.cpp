/*
 * Turns a slider's value into a frame of a film strip. drawRotarySlider asks frameFor for the
 * frame, which passes a step through the virtual frameForStep so that a subclass can reorder its
 * strip. The subclasses below choose the strip and the highest step.
 */
#include "editor/KnobLookAndFeels.h"

#include "editor/EditorResources.h"

#include <cmath>

FilmStripKnobLook::FilmStripKnobLook (const Artwork::Strip& strip, int k)
    : filmStrip (EditorResources::getImage (strip)), numFrames (strip.frames), multiplier (k)
{
}

// The slider's range must not be empty, since its length is the divisor.
int FilmStripKnobLook::frameFor (const juce::Slider& slider) const
{
    // Linear in the value on purpose: the strips were rendered for linear ranges.
    const double start = slider.getMinimum();
    const double end = slider.getMaximum();
    const double p = (slider.getValue() - start) / (end - start);
    // Rounding up makes the knob leave step 0 as soon as it leaves its minimum: with a multiplier
    // of 5, p = 0.1 gives step 1.
    return frameForStep ((int) std::ceil (p * multiplier));
}

void FilmStripKnobLook::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float,
                                          float, float, juce::Slider& slider)
{
    if (filmStrip.isNull())
        return;

    const int frame = frameFor (slider);
    const int sourceY = (frame * filmStrip.getHeight()) / numFrames;
    g.drawImage (filmStrip, 0, 0, width, height,
                 0, sourceY, filmStrip.getWidth(), filmStrip.getHeight() / numFrames);
}

// With 128 steps the centre is step 64, which becomes frame 0; step 0 becomes frame 64 and step
// 128 stays 128.
CustomLookAndFeelBI::CustomLookAndFeelBI() : FilmStripKnobLook (Artwork::trimRing, 128) {}
CustomLookAndFeelREV::CustomLookAndFeelREV() : FilmStripKnobLook (Artwork::lowPassRing, 58) {}
CustomLookAndFeelKn::CustomLookAndFeelKn() : FilmStripKnobLook (Artwork::highPassRing, 58) {}
CustomLookAndFeelA::CustomLookAndFeelA() : FilmStripKnobLook (Artwork::driveKnob, 59) {}
CustomLookAndFeelC::CustomLookAndFeelC() : FilmStripKnobLook (Artwork::outputKnob, 58) {}
CustomLookAndFeelD::CustomLookAndFeelD() : FilmStripKnobLook (Artwork::releaseKnob, 5) {}
CustomLookAndFeelE::CustomLookAndFeelE() : FilmStripKnobLook (Artwork::attackKnob, 5) {}
CustomLookAndFeelF::CustomLookAndFeelF() : FilmStripKnobLook (Artwork::mixKnob, 59) {}
