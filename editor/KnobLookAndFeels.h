#pragma once

#include "ArtworkCatalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A rotary slider drawn as one frame of a pre-rendered film strip. Frame i = ceil(p x K) of the
// knob's linear position p, K being the highest frame the knob reaches.
class FilmStripKnobLook : public juce::LookAndFeel_V4
{
public:
    FilmStripKnobLook (const Artwork::Strip& strip, int multiplier);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    // The frame drawn for the slider's current value.
    int frameFor (const juce::Slider&) const;

    juce::Image filmStrip;
    const int numFrames;
    const int multiplier;

protected:
    virtual int frameForStep (int step) const { return step; }
};

class CustomLookAndFeelBI : public FilmStripKnobLook
{
public:
    CustomLookAndFeelBI();

protected:
    // Bipolar strip: 1-64 light the arc towards the left end, 65-129 towards the right, so the
    // lower half of the range runs backwards from the centre.
    int frameForStep (int step) const override { return step >= 65 ? step : 64 - step; }
};

class CustomLookAndFeelREV : public FilmStripKnobLook
{
public:
    CustomLookAndFeelREV();
};

class CustomLookAndFeelKn : public FilmStripKnobLook
{
public:
    CustomLookAndFeelKn();
};

class CustomLookAndFeelA : public FilmStripKnobLook
{
public:
    CustomLookAndFeelA();
};

class CustomLookAndFeelC : public FilmStripKnobLook
{
public:
    CustomLookAndFeelC();
};

class CustomLookAndFeelD : public FilmStripKnobLook
{
public:
    CustomLookAndFeelD();
};

class CustomLookAndFeelE : public FilmStripKnobLook
{
public:
    CustomLookAndFeelE();
};

class CustomLookAndFeelF : public FilmStripKnobLook
{
public:
    CustomLookAndFeelF();
};
