/*
 * Cleans up and voices the model output with four filters in series, two of fixed design and two
 * redesigned from the voicing table. Preparation sets the sample rate that later redesigns use, so
 * it has to come first. Each block then calls applyVoicing before process.
 */
#include "plugin/ToneFilters.h"

#include "plugin/BiquadCoefficients.h"
#include "plugin/ButterworthDesigns.h"
#include "plugin/CookbookBiquads.h"
#include "plugin/VoicingTable.h"

namespace
{
// The edges of hearing: the networks' DC and anything they make above the audible band go.
constexpr float fixedHighPassHz = 20.0f;
constexpr float fixedLowPassHz = 20000.0f;
} // namespace

void ToneFilters::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const auto fs = (float) spec.sampleRate;

    // The tone designs are placeholders: the first block redesigns both.
    assignBiquadInPlace (*subsonic.state, ButterworthDesigns::highPass (fixedHighPassHz, fs));
    assignBiquadInPlace (*ultrasonic.state, ButterworthDesigns::lowPass (fixedLowPassHz, fs));
    assignBiquadInPlace (*lowTone.state, CookbookBiquads::peaking (2.0f, 80.0f, 0.1f, fs));
    assignBiquadInPlace (*highTone.state, CookbookBiquads::highShelf (1.0f, 8000.0f, 0.1f, fs));

    // The channels of a filter share one coefficient object, so a later redesign reaches all of
    // them without another prepare.
    for (auto* filter : { &subsonic, &ultrasonic, &lowTone, &highTone })
        filter->prepare (spec);
}

void ToneFilters::reset() noexcept
{
    for (auto* filter : { &subsonic, &ultrasonic, &highTone, &lowTone })
        filter->reset();
}

float ToneFilters::applyVoicing (int ratio, int decay, bool ultra) noexcept
{
    return VoicingTable::apply (ratio, decay, ultra, sampleRate, *lowTone.state, *highTone.state);
}

void ToneFilters::process (juce::dsp::AudioBlock<float> block) noexcept
{
    // The context reads and writes the same block, so each filter works on the previous one's
    // result.
    const juce::dsp::ProcessContextReplacing<float> context (block);
    subsonic.process (context);
    ultrasonic.process (context);
    lowTone.process (context);
    highTone.process (context);
}

std::array<const ToneFilters::Design*, 4> ToneFilters::designs() const noexcept
{
    // The pointers stay owned by the filters, and later redesigns show through them.
    return { subsonic.state.get(), ultrasonic.state.get(), lowTone.state.get(), highTone.state.get() };
}
