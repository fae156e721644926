#include "editor/KnobLookAndFeels.h"

#include "editor/EditorResources.h"

#include <cmath>

FilmStripKnobLook::FilmStripKnobLook (const char* resourceName, int frames, int k)
    : filmStrip (EditorResources::getImage (resourceName)), numFrames (frames), multiplier (k)
{
}

int FilmStripKnobLook::frameFor (const juce::Slider& slider) const
{
    // Linear in the value on purpose: the strips were rendered for linear ranges.
    const double start = slider.getMinimum();
    const double end = slider.getMaximum();
    const double p = (slider.getValue() - start) / (end - start);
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

CustomLookAndFeelBI::CustomLookAndFeelBI() : FilmStripKnobLook ("temp_binary_data_206_png", 130, 128) {}
CustomLookAndFeelREV::CustomLookAndFeelREV() : FilmStripKnobLook ("temp_binary_data_207_png", 60, 58) {}
CustomLookAndFeelKn::CustomLookAndFeelKn() : FilmStripKnobLook ("temp_binary_data_208_png", 60, 58) {}
CustomLookAndFeelA::CustomLookAndFeelA() : FilmStripKnobLook ("temp_binary_data_186_png", 60, 59) {}
CustomLookAndFeelC::CustomLookAndFeelC() : FilmStripKnobLook ("temp_binary_data_189_png", 60, 58) {}
CustomLookAndFeelD::CustomLookAndFeelD() : FilmStripKnobLook ("temp_binary_data_192_png", 6, 5) {}
CustomLookAndFeelE::CustomLookAndFeelE() : FilmStripKnobLook ("temp_binary_data_185_png", 6, 5) {}
CustomLookAndFeelF::CustomLookAndFeelF() : FilmStripKnobLook ("temp_binary_data_190_png", 60, 59) {}
