#include "editor/MeterComponent.h"

#include "editor/EditorResources.h"

MeterComponent::MeterComponent (MeterLevel& level)
    : bar (level.outputLevel, 1.0f)
{
    bar.filmStrip = EditorResources::getImage (Artwork::levelBar);
    bar.numFrames = (size_t) Artwork::levelBar.frames;
    bar.startTimer (16);
    addAndMakeVisible (bar);
}

void MeterComponent::resized()
{
    bar.setBounds (getLocalBounds());
}
