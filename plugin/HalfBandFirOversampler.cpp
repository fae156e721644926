/*
 * Raises a block to a multiple of its sample rate and brings it back through a chain of symmetric
 * half-band FIR filters, each stage doubling the rate. On the way up a stage reads the buffer of
 * the stage before it; on the way down the same buffers are reused in reverse, so the caller has
 * to process the last one in place in between. Past samples sit at the front of linear histories
 * that shift once per block. initProcessing must run before the first block, because it sizes
 * those histories and clears them.
 */
#include "plugin/HalfBandFirOversampler.h"

#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// A design of length 7 has half = 3: taps takes fir[0] and fir[2], centre takes fir[3], and
// historyLength is 3, because the four even coefficients read the current sample and three older
// ones.
HalfBandFirOversampler::Filter::Filter (const juce::dsp::FIR::Coefficients<float>& design)
{
    const auto* fir = design.getRawCoefficients();
    const auto length = design.getFilterOrder() + 1;
    const auto half = length / 2;
    // A half-band design has odd length, zeros at every odd distance from the centre but the
    // first, and its centre at an odd index; the sums below depend on all three.
    jassert (length % 2 == 1 && half % 2 == 1);

    order = design.getFilterOrder();
    historyLength = order / 2;
    // The coefficients past the centre mirror these, so convolve adds the two mirrored samples
    // first and multiplies once.
    for (size_t k = 0; k < half; k += 2)
        taps.push_back (fir[k]);
    centre = fir[half];
}

// downOddDelay is how many pairs the centre tap lags behind. With historyLength 3 it reads sample
// 2i - 3, the odd one of pair i - 2, and 3 / 2 + 1 = 2. It is computed from down, which has to
// stay declared before it.
HalfBandFirOversampler::Stage::Stage (size_t channels, float transitionUp, float stopbandUp, float transitionDown, float stopbandDown)
    : up (*juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionUp, stopbandUp)),
      down (*juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionDown, stopbandDown)),
      numChannels (channels),
      downOddDelay (down.historyLength / 2 + 1)
{
}

HalfBandFirOversampler::HalfBandFirOversampler (size_t channels, size_t numStages) : numChannels (channels)
{
    jassert (channels > 0 && numStages > 0);
    size_t factor = 1;
    for (size_t n = 0; n < numStages; ++n)
    {
        // juce::dsp::Oversampling's normal-quality choices for each stage
        const auto twUp = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.15f * (n == 0 ? 0.5f : 1.0f);
        // The stopband loosens by 8 dB per stage: the up filters use width 0.06 and -70 dB, then
        // 0.12 and -62 dB.
        stages.push_back (std::make_unique<Stage> (channels, twUp, -70.0f + 8.0f * (float) n, twDown, -60.0f + 8.0f * (float) n));

        const auto& stage = *stages.back();
        factor *= 2;
        // A linear-phase filter delays by half its order at the rate it runs at; dividing by the
        // factor so far turns that into input samples. Orders of 6 and 6 in the first stage give
        // 12 * 0.5 / 2 = 3.
        uncompensatedLatency += (float) (stage.up.order + stage.down.order) * 0.5f / (float) factor;
    }

    fractionalDelay = ThiranDelay::toWholeSamples (uncompensatedLatency);
}

void HalfBandFirOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    auto inputLength = maximumNumberOfSamplesBeforeOversampling;
    const auto channels = (int) numChannels;
    for (auto& stage : stages)
    {
        stage->buffer.setSize (channels, (int) (inputLength * 2), false, false, true);
        stage->upHistory.setSize (channels, (int) (stage->up.historyLength + inputLength), false, false, true);
        stage->downHistory.setSize (channels, (int) (stage->down.historyLength + inputLength), false, false, true);
        stage->downOddHistory.setSize (channels, (int) (stage->downOddDelay + inputLength), false, false, true);
        // Each stage is fed by the doubled output of the one before: blocks of 512 need buffers of
        // 1024 and then 2048.
        inputLength *= 2;
    }

    delay.prepare ((int) numChannels, fractionalDelay);
    // The setSize calls neither keep nor clear old contents, so the histories are undefined until
    // this runs.
    reset();
}

void HalfBandFirOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage->buffer.clear();
        stage->upHistory.clear();
        stage->downHistory.clear();
        stage->downOddHistory.clear();
    }
    delay.reset();
}

// history holds historyLength old samples and then numSamples new ones, oldest first, so output i
// uses entries i to i + historyLength. An outStride of 2 leaves the odd slots for the centre tap.
void HalfBandFirOversampler::convolve (const Filter& filter, const float* history, float* out, size_t outStride, size_t numSamples) noexcept
{
    const auto* taps = filter.taps.data();
    const auto numTaps = filter.taps.size();
    const auto last = filter.historyLength;
    size_t i = 0;

#if defined(__SSE2__)
    // Sixteen outputs side by side in four registers; each still adds its terms in order.
    for (; i + 16 <= numSamples; i += 16)
    {
        auto s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
        for (size_t t = 0; t < numTaps; ++t)
        {
            // The pointers close in on each other as t grows: with historyLength 3 they pair
            // entries 0 and 3, then 1 and 2. Their offsets are arbitrary, hence the unaligned
            // loads.
            const auto* early = history + i + t;
            const auto* late = history + i + last - t;
            const auto c = _mm_set1_ps (taps[t]);
            s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (early), _mm_loadu_ps (late)), c));
            s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (early + 4), _mm_loadu_ps (late + 4)), c));
            s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (early + 8), _mm_loadu_ps (late + 8)), c));
            s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (early + 12), _mm_loadu_ps (late + 12)), c));
        }
        alignas (16) float sums[16];
        _mm_store_ps (sums, s0);
        _mm_store_ps (sums + 4, s1);
        _mm_store_ps (sums + 8, s2);
        _mm_store_ps (sums + 12, s3);
        for (size_t j = 0; j < 16; ++j)
            out[(i + j) * outStride] = sums[j];
    }
#endif

    // Takes what the wide loop left, such as the last 8 of 40 samples, or the whole block without
    // SSE2.
    for (; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (size_t t = 0; t < numTaps; ++t)
            sum += (history[i + t] + history[i + last - t]) * taps[t];
        out[i * outStride] = sum;
    }
}

namespace
{
// Keeps the last `keep` entries of a history for the next block.
void carryOver (float* history, size_t keep, size_t numSamples) noexcept
{
    // The ranges overlap when the block is shorter than the history, which memcpy does not allow:
    // with keep 3 and one new sample, entries 1 to 3 move to 0 to 2.
    std::memmove (history, history + numSamples, keep * sizeof (float));
}
} // namespace

void HalfBandFirOversampler::processUp (Stage& stage, const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto numSamples = input.getNumSamples();
    const auto keep = stage.up.historyLength;
    // the centre tap reads the input that sits just past the middle of the history
    const auto centreOffset = (keep + 1) / 2;
    jassert (numSamples * 2 <= (size_t) stage.buffer.getNumSamples());

    for (size_t channel = 0; channel < input.getNumChannels(); ++channel)
    {
        const auto* x = input.getChannelPointer (channel);
        auto* history = stage.upHistory.getWritePointer ((int) channel);
        auto* out = stage.buffer.getWritePointer ((int) channel);

        // The filter acts as if a zero followed each input sample; doubling makes up for the level
        // those zeros take away.
        for (size_t i = 0; i < numSamples; ++i)
            history[keep + i] = 2.0f * x[i];

        convolve (stage.up, history, out, 2, numSamples);
        // Odd outputs meet only the centre tap. With keep 3 the offset is 2, so the input read is
        // the one before x[i].
        for (size_t i = 0; i < numSamples; ++i)
            out[2 * i + 1] = history[i + centreOffset] * stage.up.centre;

        carryOver (history, keep, numSamples);
    }
}

void HalfBandFirOversampler::processDown (Stage& stage, const juce::dsp::AudioBlock<float>& twiceRate, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();
    const auto keep = stage.down.historyLength;
    const auto oddDelay = stage.downOddDelay;
    const auto centre = stage.down.centre;

    for (size_t channel = 0; channel < output.getNumChannels(); ++channel)
    {
        const auto* in = twiceRate.getChannelPointer (channel);
        auto* history = stage.downHistory.getWritePointer ((int) channel);
        auto* odd = stage.downOddHistory.getWritePointer ((int) channel);
        auto* out = output.getChannelPointer (channel);

        for (size_t i = 0; i < numSamples; ++i)
        {
            history[keep + i] = in[2 * i];
            odd[oddDelay + i] = in[2 * i + 1];
        }

        convolve (stage.down, history, out, 1, numSamples);
        // Must follow convolve, which overwrites out. odd[i] is the odd sample from oddDelay pairs
        // back.
        juce::FloatVectorOperations::addWithMultiply (out, odd, centre, (int) numSamples);

        carryOver (history, keep, numSamples);
        carryOver (odd, oddDelay, numSamples);
    }
}

juce::dsp::AudioBlock<float> HalfBandFirOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    processUp (*stages.front(), inputBlock);
    auto numSamples = inputBlock.getNumSamples() * 2;
    for (size_t n = 1; n < stages.size(); ++n)
    {
        const juce::dsp::AudioBlock<const float> previous (stages[n - 1]->buffer);
        processUp (*stages[n], previous.getSubBlock (0, numSamples).getSubsetChannelBlock (0, inputBlock.getNumChannels()));
        numSamples *= 2;
    }
    return juce::dsp::AudioBlock<float> (stages.back()->buffer).getSubBlock (0, numSamples);
}

void HalfBandFirOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    const auto channels = outputBlock.getNumChannels();
    // The length after the last stage's filter: 512 output samples and two stages give 512 << 1 =
    // 1024.
    auto numSamples = outputBlock.getNumSamples() << (stages.size() - 1);
    for (size_t n = stages.size() - 1; n > 0; --n)
    {
        const auto twiceRate = juce::dsp::AudioBlock<float> (stages[n]->buffer).getSubsetChannelBlock (0, channels);
        // Overwrites the signal this stage held on the way up, which has already been consumed.
        auto lower = juce::dsp::AudioBlock<float> (stages[n - 1]->buffer).getSubBlock (0, numSamples).getSubsetChannelBlock (0, channels);
        processDown (*stages[n], twiceRate, lower);
        numSamples /= 2;
    }
    const auto twiceRate = juce::dsp::AudioBlock<float> (stages.front()->buffer).getSubsetChannelBlock (0, channels);
    processDown (*stages.front(), twiceRate, outputBlock);

    // Runs at the original rate, the one fractionalDelay is counted in.
    if (fractionalDelay > 0.0f)
        delay.process (outputBlock);
}
