/*
 * Holds the tone settings for each pair of ratio and decay steps and turns them into filter
 * coefficients. A lookup picks the entry, and apply designs a low filter and a high shelf from it,
 * writing both into coefficient objects the caller owns. The make-up gain is handed back rather
 * than built into the filters, so the caller has to apply it.
 */
#include "plugin/VoicingTable.h"

#include "plugin/CookbookBiquads.h"

#include <algorithm>

namespace
{
// [ratio][decay]
constexpr Voicing voicings[VoicingTable::numSteps][VoicingTable::numSteps] = {
    { { 0.91413f, 2.69247f, 1.8528f, 0.3818f },
      { 2.88332f, 1.68671f, 1.26577f, 0.3818f },
      { 2.35069f, 1.68671f, 1.48355f, 0.3818f },
      { 3.35973f, 1.68671f, 1.3f, 0.3818f },
      { 4.01394f, 1.91378f, 1.3f, 0.3818f },
      { 1.90628f, 1.91378f, 1.515f, 0.3818f } },
    { { 2.43648f, 1.6086f, 1.26492f, 0.3818f },
      { 4.03622f, 1.37201f, 1.3f, 0.3818f },
      { 2.14771f, 1.54906f, 1.5644f, 0.3818f },
      { 3.25276f, 1.54906f, 1.3f, 0.3818f },
      { 4.52068f, 1.58227f, 1.1f, 0.3818f },
      { 2.40071f, 1.61659f, 1.1f, 0.3818f } },
    { { 4.0675f, 1.0f, 1.19641f, 0.3818f },
      { 4.05596f, 1.0f, 1.0f, 0.3818f },
      { 4.49261f, 1.0f, 1.0f, 0.3818f },
      { 4.2395f, 1.0f, 1.0f, 0.3818f },
      { 5.10171f, 1.0f, 1.0f, 0.3818f },
      { -2.26733f, 1.61659f, 1.37f, 0.3818f } },
    { { 3.21496f, 1.0f, 1.0f, 0.3818f },
      { 3.89362f, 1.0f, 1.0f, 0.3818f },
      { 4.37223f, 1.0f, 1.0f, 0.3818f },
      { 3.56908f, 1.41107f, 1.0f, 0.3818f },
      { 3.36938f, 1.0f, 1.0f, 0.3818f },
      { 2.05899f, 1.58922f, 1.38224f, 0.3818f } },
    { { 4.59148f, 1.0f, 1.0f, 0.3818f },
      { 3.76679f, 1.30374f, 1.0f, 1.16053f },
      { 4.01101f, 1.53337f, 1.0f, 1.16053f },
      { 6.31206f, 1.0f, 1.0f, 0.3818f },
      { 4.42099f, 1.25993f, 1.0f, 0.3818f },
      { 2.08783f, 1.0f, 1.0f, 0.3818f } },
    { { 3.80914f, 1.0f, 1.0f, 0.3818f },
      { 4.9639f, 1.0f, 1.0f, 0.3818f },
      { 5.65687f, 1.0f, 1.0f, 0.3818f },
      { 6.02802f, 1.0f, 1.0f, 0.3818f },
      { 5.70896f, 1.0f, 1.0f, 0.3818f },
      { 2.88989f, 1.0f, 1.0f, 0.3818f } },
};
} // namespace

namespace VoicingTable
{
const Voicing& lookup (int ratio, int decay) noexcept
{
    // Clamping keeps any pair of integers inside the table. A ratio of -1 with a decay of 2 reads
    // row 0, column 2, the entry that starts with 2.35069. The reference points into constant
    // data, so it stays valid.
    return voicings[std::clamp (ratio, 0, numSteps - 1)][std::clamp (decay, 0, numSteps - 1)];
}

float apply (int ratio, int decay, bool ultra, double sampleRate,
             juce::dsp::IIR::Coefficients<float>& lowTone,
             juce::dsp::IIR::Coefficients<float>& highTone) noexcept
{
    const auto& voicing = lookup (ratio, decay);
    const auto fs = (float) sampleRate;

    // The shelf is used only without ultra and strictly above 48 kHz. At 96 kHz, turning ultra on
    // switches to the peaking filter, while at exactly 48 kHz both modes use the peaking filter.
    const auto lowDesign = (! ultra && sampleRate > 48000.0)
                               ? CookbookBiquads::lowShelf (lowShelfGain, lowToneFrequency, lowToneQ, fs)
                               : CookbookBiquads::peaking (lowPeakGain, lowToneFrequency, lowToneQ, fs);
    // Only the gain depends on the mode; the shelf's Q and frequency are the same in both.
    const auto shelfGain = ultra ? voicing.highShelfGainUltra : voicing.highShelfGain;

    assignBiquadInPlace (lowTone, lowDesign);
    assignBiquadInPlace (highTone, CookbookBiquads::highShelf (shelfGain, highShelfFrequency,
                                                               voicing.highShelfQ, fs));
    // The render call combines this with the drive into the fixed compensation. Playback start
    // looks the value up directly, without redesigning the filters.
    return voicing.makeupDb;
}
} // namespace VoicingTable
