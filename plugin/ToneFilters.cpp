/*
 * Runs the wet signal through four second-order filters in series, in place, for one or two
 * channels. prepare designs all four and clears their states; applyVoicing later rewrites only the
 * two tone designs, and process picks up whatever the designs hold at the start of each block. The
 * designs are shared between these steps without a lock, so applyVoicing and process have to run
 * one after the other.
 */
#include "plugin/ToneFilters.h"

#include "plugin/BiquadCoefficients.h"
#include "plugin/ButterworthDesigns.h"
#include "plugin/CookbookBiquads.h"
#include "plugin/VoicingTable.h"

#include <algorithm>
#include <type_traits>

namespace
{
// The edges of hearing: the networks' DC and anything they make above the audible band go.
constexpr float fixedHighPassHz = 20.0f;
constexpr float fixedLowPassHz = 20000.0f;
} // namespace

void ToneFilters::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // Limits the count to the size of the state arrays; process leaves further channels of a block
    // untouched.
    numChannels = std::min (maxChannels, (int) spec.numChannels);
    const auto fs = (float) spec.sampleRate;

    // The tone designs are placeholders: the first block redesigns both.
    assignBiquadInPlace (*biquads[0].design, ButterworthDesigns::highPass (fixedHighPassHz, fs));
    assignBiquadInPlace (*biquads[1].design, ButterworthDesigns::lowPass (fixedLowPassHz, fs));
    assignBiquadInPlace (*lowTone().design, CookbookBiquads::peaking (2.0f, 80.0f, 0.1f, fs));
    assignBiquadInPlace (*highTone().design, CookbookBiquads::highShelf (1.0f, 8000.0f, 0.1f, fs));
    reset();
}

void ToneFilters::reset() noexcept
{
    for (auto& biquad : biquads)
        biquad.clearState();
}

void ToneFilters::forgetModelOutput() noexcept
{
    // The other three states are kept, so their recursions carry on without a break.
    subsonic().clearState();
}

float ToneFilters::applyVoicing (int ratio, int decay, bool ultra) noexcept
{
    return VoicingTable::apply (ratio, decay, ultra, sampleRate, *lowTone().design, *highTone().design);
}

void ToneFilters::process (juce::dsp::AudioBlock<float> block) noexcept
{
    const int channels = std::min (numChannels, (int) block.getNumChannels());
    const auto numSamples = block.getNumSamples();
    constexpr int count = (int) std::tuple_size_v<decltype (biquads)>;

    // Five values for each filter, already divided by a0, in the order b0, b1, b2, a1, a2. They
    // are copied once for each block, so a redesign takes effect at the next block and not in the
    // middle of one.
    float b0[count], b1[count], b2[count], a1[count], a2[count];
    for (int k = 0; k < count; ++k)
    {
        const auto* c = biquads[(size_t) k].design->getRawCoefficients();
        b0[k] = c[0];
        b1[k] = c[1];
        b2[k] = c[2];
        a1[k] = c[3];
        a2[k] = c[4];
    }

    // Locals, so the states stay in registers: the samples could alias the members.
    float lv1[count][maxChannels], lv2[count][maxChannels];
    float* samples[maxChannels] {};
    for (int ch = 0; ch < channels; ++ch)
    {
        samples[ch] = block.getChannelPointer ((size_t) ch);
        for (int k = 0; k < count; ++k)
        {
            lv1[k][ch] = biquads[(size_t) k].state[ch][0];
            lv2[k][ch] = biquads[(size_t) k].state[ch][1];
        }
    }

    // The channel count arrives as a type, so the inner loops have a length fixed at compile time
    // and can be unrolled.
    const auto run = [&] (auto channelCount) {
        constexpr int numChannelsRun = decltype (channelCount)::value;
        for (size_t i = 0; i < numSamples; ++i)
        {
            float x[numChannelsRun];
            for (int ch = 0; ch < numChannelsRun; ++ch)
                x[ch] = samples[ch][i];
            // Filters outside, channels inside: x carries the output of filter k into filter k + 1
            // within the same sample.
            for (int k = 0; k < count; ++k)
                for (int ch = 0; ch < numChannelsRun; ++ch)
                {
                    const auto input = x[ch];
                    const auto output = (input * b0[k]) + lv1[k][ch];
                    // Transposed direct form II. The first state takes in the second one's old
                    // value, so it has to be updated before the second is overwritten.
                    lv1[k][ch] = (input * b1[k]) - (output * a1[k]) + lv2[k][ch];
                    lv2[k][ch] = (input * b2[k]) - (output * a2[k]);
                    x[ch] = output;
                }
            for (int ch = 0; ch < numChannelsRun; ++ch)
                samples[ch][i] = x[ch];
        }
    };
    // With no channels neither version runs, and the loop below writes nothing back.
    if (channels == 2)
        run (std::integral_constant<int, 2> {});
    else if (channels == 1)
        run (std::integral_constant<int, 1> {});

    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < count; ++k)
        {
            // Decaying states would otherwise shrink into denormal numbers, which are slow to
            // compute with on many processors.
            juce::dsp::util::snapToZero (lv1[k][ch]);
            juce::dsp::util::snapToZero (lv2[k][ch]);
            biquads[(size_t) k].state[ch][0] = lv1[k][ch];
            biquads[(size_t) k].state[ch][1] = lv2[k][ch];
        }
}

std::array<const ToneFilters::Design*, 4> ToneFilters::designs() const noexcept
{
    // The pointers are borrowed. Redesigns write into the same objects, so the pointers stay valid
    // while this object lives, but the values behind them change.
    return { biquads[0].design.get(), biquads[1].design.get(), biquads[2].design.get(), biquads[3].design.get() };
}
