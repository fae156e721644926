/*
 * Maps a setting to one network per channel and keeps two pairs of pointers into the banks: the
 * pair in play and the pair waiting for the swap. After prepare, begin settles the first block
 * without a fade; later blocks go through follow, which picks the waiting pair, and applyFade,
 * which puts it in play when the fade sequence says so.
 */
#include "plugin/ModelSelection.h"

ModelSelection::ModelSelection (obrant::ModelBank& left, obrant::ModelBank& right, std::atomic<int>& countdown) noexcept
    : banksLeft (left), banksRight (right), switchCountdown (countdown)
{
}

void ModelSelection::choose (int ratio, int decay) noexcept
{
    // One slot indexes both banks, so left and right stay matched. The steps are not checked here:
    // callers test isValid first.
    const auto slot = VoicingTable::modelSlot (ratio, decay);
    pendingLeft = &banksLeft[slot];
    pendingRight = &banksRight[slot];
    assigned = true;
}

void ModelSelection::takePending() noexcept
{
    currentLeft = pendingLeft;
    currentRight = pendingRight;
}

void ModelSelection::prepare (double newSampleRate, const Setting& stored) noexcept
{
    sampleRate = newSampleRate;
    // An invalid stored setting leaves the earlier pair in place, or none after construction,
    // hence the null checks below.
    if (isValid (stored))
    {
        choose (stored.ratio, stored.decay);
        takePending();
        switchCountdown = 0;
    }
    if (currentLeft != nullptr)
        currentLeft->reset();
    if (currentRight != nullptr)
        currentRight->reset();
    fadeSequence.prepare (sampleRate);
    activeSetting.ultra = stored.ultra;
}

void ModelSelection::begin (const Setting& setting) noexcept
{
    if (isValid (setting))
    {
        choose (setting.ratio, setting.decay);
        // An unchanged pair needs no second reset, as prepare has already cleared it. Both
        // pointers are non-null after takePending, since choose has just set them to bank entries.
        if (currentLeft != pendingLeft || currentRight != pendingRight)
        {
            takePending();
            currentLeft->reset();
            currentRight->reset();
        }
        switchCountdown = 0;
    }
    // Recording the setting and clearing updatePending, which starts out true, stops the next
    // follow from fading towards the pair already playing.
    last = setting;
    activeSetting = setting;
    updatePending = false;
    fadeSequence.prepare (sampleRate);
}

void ModelSelection::follow (const Setting& setting) noexcept
{
    // Ultra counts as a change even though it does not affect the slot: the mode switch needs the
    // same silent swap.
    if (setting.ultra != last.ultra || setting.decay != last.decay || setting.ratio != last.ratio)
    {
        updatePending = true;
        last = setting;
    }

    if (! updatePending)
        return;

    updatePending = false;
    if (! isValid (setting))
        return;

    // A further change during a fade replaces only the waiting pair; the one in play carries on
    // until applyFade swaps it.
    choose (setting.ratio, setting.decay);
    fadeSequence.restart (switchCountdown);
}

ModelSelection::Outcome ModelSelection::applyFade (juce::dsp::AudioBlock<float> block) noexcept
{
    const auto outcome = fadeSequence.process (block, switchCountdown);
    if (! outcome.swapDue)
        return { outcome.faded, false };

    // The new pair takes over on silent steps, so its first reaction to the live audio is never
    // heard.
    takePending();
    activeSetting = last;
    return { outcome.faded, true };
}
