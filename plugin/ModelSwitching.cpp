/*
 * Compares a block's parameters with the last ones seen and fades from one pair of networks to the
 * next. detectModelChange only fills the pending pointers and restarts the countdown;
 * applyFadeStep makes them current once the fade reports the swap due. Until then the old pair and
 * the active values stay in use together.
 */
#include "plugin/PluginProcessor.h"

#include "plugin/FadeSequence.h"
#include "plugin/VoicingTable.h"

void VirivevozAudioProcessor::selectModels (int ratio, int decay)
{
    const auto slot = (size_t) VoicingTable::modelSlot (ratio, decay);
    pendingModelLeft = &modelsLeft[slot];
    pendingModelRight = &modelsRight[slot];
    modelAssigned = true;
}

void VirivevozAudioProcessor::detectModelChange (const Snapshot& p)
{
    if (p.ultra != lastUltra)
    {
        modelUpdatePending = true;
        lastUltra = p.ultra;
    }
    if (p.decay != lastDecay)
    {
        modelUpdatePending = true;
        lastDecay = p.decay;
    }
    if (p.ratio != lastRatio)
    {
        modelUpdatePending = true;
        lastRatio = p.ratio;
    }

    if (! modelUpdatePending)
        return;

    modelUpdatePending = false;
    // An out-of-range ratio keeps the pair in play and starts no fade.
    if (p.ratio < 0 || p.ratio > 5)
        return;

    selectModels (p.ratio, p.decay);
    fadeSequence.restart (switchCountdown);
}

bool VirivevozAudioProcessor::applyFadeStep (juce::dsp::AudioBlock<float> block)
{
    const auto outcome = fadeSequence.process (block, switchCountdown);
    if (outcome.swapDue)
    {
        // The new models take over on silent steps, so their first reaction to the live audio
        // is never heard. The subsonic filter forgets the old model's output.
        currentModelLeft = pendingModelLeft;
        currentModelRight = pendingModelRight;
        subsonicFilter.reset();
        // Read from the new left model, so this has to follow the pointer swap; a null model
        // counts as unconditioned.
        modelConditioned = currentModelLeft != nullptr && currentModelLeft->input_size >= 2;
        activeRatio = lastRatio;
        activeDecay = lastDecay;
        activeUltra = lastUltra;
    }
    return outcome.faded;
}
