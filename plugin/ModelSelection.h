#pragma once

#include "model/ModelBank.h"
#include "plugin/FadeSequence.h"
#include "plugin/ModelStage.h"
#include "plugin/VoicingTable.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Chooses the pair of networks for the ATTACK and RELEASE steps and runs the fade that hides a
// change. The new pair and the settings that go with it (voicing, oversampling mode) take over
// in the silence of the swap, not when the control moves.
class ModelSelection
{
public:
    struct Setting
    {
        int ratio = 3, decay = 3;
        bool ultra = false;
    };

    // The banks and the countdown the editor also writes belong to the processor.
    ModelSelection (obrant::ModelBank& left, obrant::ModelBank& right, std::atomic<int>& countdown) noexcept;

    // The pair of the stored setting plays at once, from its first sample, with no fade pending.
    void prepare (double sampleRate, const Setting& stored) noexcept;

    // The first block after a preparation: a host may have restored another setting since, and
    // its pair starts at once, with its voicing and mode.
    void begin (const Setting&) noexcept;

    // Starts the fade towards the setting's pair when it differs from the last one seen.
    void follow (const Setting&) noexcept;

    struct Outcome
    {
        bool faded = false; // the fade scaled or silenced some of the block
        bool swapped = false; // the new pair took over in this block
    };

    // This block's share of the fade, on the wet block after the networks.
    Outcome applyFade (juce::dsp::AudioBlock<float> block) noexcept;

    // The setting the pair in play was chosen for.
    const Setting& active() const noexcept { return activeSetting; }
    bool isAssigned() const noexcept { return assigned; }
    ModelStage::Models models (float drive) const noexcept { return { currentLeft, currentRight, isConditioned(), drive }; }
    const RT_LSTM* current (int channel) const noexcept { return channel == 0 ? currentLeft : currentRight; }
    const RT_LSTM* pending (int channel) const noexcept { return channel == 0 ? pendingLeft : pendingRight; }

private:
    // Both steps index the banks.
    static bool isValid (const Setting& s) noexcept
    {
        return s.ratio >= 0 && s.ratio < VoicingTable::numSteps && s.decay >= 0 && s.decay < VoicingTable::numSteps;
    }
    void choose (int ratio, int decay) noexcept;
    void takePending() noexcept;
    // The pair in play takes the drive as a second input.
    bool isConditioned() const noexcept { return currentLeft != nullptr && currentLeft->input_size >= 2; }

    obrant::ModelBank& banksLeft;
    obrant::ModelBank& banksRight;
    std::atomic<int>& switchCountdown;
    FadeSequence fadeSequence;
    double sampleRate = 44100.0;

    RT_LSTM* currentLeft = nullptr;
    RT_LSTM* currentRight = nullptr;
    RT_LSTM* pendingLeft = nullptr;
    RT_LSTM* pendingRight = nullptr;
    bool assigned = false;
    bool updatePending = true; // a change was seen and its pair not chosen yet
    Setting last { 0, 0, false };
    Setting activeSetting;
};
