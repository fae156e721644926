/*
 * Feeds the output level to a film strip that is polled every 16 ms.
 */
#include "editor/MeterComponent.h"

MeterComponent::MeterComponent (MeterLevel& level)
    : bar (level.outputLevel, 1.0f)
{
    bar.setStrip (Artwork::levelBar);
    bar.startTimer (16);
    addAndMakeVisible (bar);
}

void MeterComponent::resized()
{
    bar.setBounds (getLocalBounds());
}
