#include "editor/MeterComponent.h"

#include "editor/EditorResources.h"

MeterComponent::MeterComponent (MeterLevel& level)
    : bar (level.outputLevel, 1.0f)
{
    bar.filmStrip = EditorResources::getImage ("temp_binary_data_195_png");
    bar.numFrames = 38;
    bar.startTimer (16);
    addAndMakeVisible (bar);
}

void MeterComponent::resized()
{
    bar.setBounds (getLocalBounds());
}
