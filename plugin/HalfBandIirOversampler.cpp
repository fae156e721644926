/*
 * Doubles and restores the sample rate with two parallel chains of first-order all-pass sections
 * per channel, both running at the lower rate. Going up, each input sample feeds both chains and
 * their results become the even and odd samples of buffer; going down, even and odd samples feed
 * one chain each and the results are averaged. Channels are taken in pairs, with a single-channel
 * version for one left over. Section states carry over from block to block, and initProcessing
 * must run before the first block to size buffer and clear them.
 */
#include "plugin/HalfBandIirOversampler.h"

#include <algorithm>
#include <cmath>

namespace
{
using Design = juce::dsp::FilterDesign<float>;

// juce::dsp::Oversampling's normal-quality choices for a single stage.
Design::IIRPolyphaseAllpassStructure upDesign()
{
    return Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (0.12f * 0.5f, -70.0f);
}

Design::IIRPolyphaseAllpassStructure downDesign()
{
    return Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (0.15f * 0.5f, -60.0f);
}

// One first-order all-pass section, exactly as JUCE writes it.
inline float allpass (float alpha, float& state, float input) noexcept
{
    // The state carries x - alpha * y from the sample before, so the section computes y[n] = alpha
    // * x[n] + x[n-1] - alpha * y[n-1] with one stored value. It has to be read here before the
    // next line replaces it.
    const auto output = alpha * input + state;
    state = input - alpha * output;
    return output;
}

// One sample through both paths of each channel, d through the direct path's stages and e
// through the delayed path's; the stages the two have in common run side by side.
template <int channels>
inline void runPaths (const float* alpha, int stages, int direct, float* const* state, float* d, float* e) noexcept
{
    // With 5 sections, 3 of them direct, common is 2: two rounds advance both paths, then the
    // third direct section runs alone. Sections of one path must keep their order, as each takes
    // the previous one's output, but the paths share nothing and can interleave freely.
    const int common = std::min (direct, stages - direct);
    for (int n = 0; n < common; ++n)
        for (int ch = 0; ch < channels; ++ch)
        {
            d[ch] = allpass (alpha[n], state[ch][n], d[ch]);
            e[ch] = allpass (alpha[direct + n], state[ch][direct + n], e[ch]);
        }
    for (int n = common; n < direct; ++n)
        for (int ch = 0; ch < channels; ++ch)
            d[ch] = allpass (alpha[n], state[ch][n], d[ch]);
    for (int n = direct + common; n < stages; ++n)
        for (int ch = 0; ch < channels; ++ch)
            e[ch] = allpass (alpha[n], state[ch][n], e[ch]);
}
} // namespace

HalfBandIirOversampler::Chains::Chains (const Design::IIRPolyphaseAllpassStructure& structure)
{
    for (int i = 0; i < structure.directPath.size(); ++i)
        alpha.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    // Entry 0 is the pure delay and gets no section: going up, writing this path to the odd slots
    // provides it, and going down, downDelay does.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        alpha.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    const auto stages = (int) alpha.size();
    // An odd total gives the direct path the extra section, 5 splitting into 3 and 2. alpha and
    // state are both indexed by this split, so it has to agree with the lengths of the two lists
    // appended above.
    directStages = stages - stages / 2;
}

HalfBandIirOversampler::HalfBandIirOversampler (size_t channels)
    : numChannels (channels), upChains (upDesign()), downChains (downDesign()), downDelay (channels, 0.0f)
{
    jassert (channels > 0);
    // The state size depends on channels and sections, not on the block length, so it is set once
    // here.
    upChains.state.setSize ((int) channels, (int) upChains.alpha.size());
    downChains.state.setSize ((int) channels, (int) downChains.alpha.size());

    // The library works the latency out from the designs' phase; asking it keeps the figure
    // exactly its own.
    uncompensatedLatency = juce::dsp::Oversampling<float> (channels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, false)
                               .getLatencyInSamples();

    // The library object is built without integer latency, so its figure can carry a fraction;
    // this is the delay that fills it up to a whole sample.
    fractionalDelay = ThiranDelay::toWholeSamples (uncompensatedLatency);
}

void HalfBandIirOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    buffer.setSize ((int) numChannels, (int) (2 * maximumNumberOfSamplesBeforeOversampling), false, false, true);
    delay.prepare ((int) numChannels, fractionalDelay);
    reset();
}

void HalfBandIirOversampler::reset() noexcept
{
    buffer.clear();
    upChains.state.clear();
    downChains.state.clear();
    std::fill (downDelay.begin(), downDelay.end(), 0.0f);
    delay.reset();
}

// out must not overlap in, because sample i writes slots 2i and 2i + 1, ahead of input not yet
// read.
template <int channels>
void HalfBandIirOversampler::up (const float* const* in, float* const* out, size_t numSamples, int firstChannel) noexcept
{
    const auto* alpha = upChains.alpha.data();
    const int stages = (int) upChains.alpha.size(), direct = upChains.directStages;
    float* state[channels];
    for (int ch = 0; ch < channels; ++ch)
        state[ch] = upChains.state.getWritePointer (firstChannel + ch);

    for (size_t i = 0; i < numSamples; ++i)
    {
        float d[channels], e[channels];
        for (int ch = 0; ch < channels; ++ch)
            d[ch] = e[ch] = in[ch][i];
        runPaths<channels> (alpha, stages, direct, state, d, e);
        for (int ch = 0; ch < channels; ++ch)
        {
            // Both paths pass the signal at full level, so no make-up gain is needed here.
            out[ch][i << 1] = d[ch];
            out[ch][(i << 1) + 1] = e[ch];
        }
    }
}

template <int channels>
void HalfBandIirOversampler::down (const float* const* in, float* const* out, size_t numSamples, int firstChannel) noexcept
{
    const auto* alpha = downChains.alpha.data();
    const int stages = (int) downChains.alpha.size(), direct = downChains.directStages;
    float* state[channels];
    float previous[channels];
    for (int ch = 0; ch < channels; ++ch)
    {
        state[ch] = downChains.state.getWritePointer (firstChannel + ch);
        // Picks up the delayed path's last output from the previous block, so that the first
        // sample of this one joins on without a gap.
        previous[ch] = downDelay[(size_t) (firstChannel + ch)];
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        float d[channels], e[channels];
        for (int ch = 0; ch < channels; ++ch)
        {
            d[ch] = in[ch][i << 1];
            e[ch] = in[ch][(i << 1) + 1];
        }
        runPaths<channels> (alpha, stages, direct, state, d, e);
        for (int ch = 0; ch < channels; ++ch)
        {
            // Uses the delayed path's result from the pair before, so previous may only be
            // replaced afterwards. A steady input of 1 settles to 1 in both paths and gives (1 +
            // 1) * 0.5 = 1.
            out[ch][i] = (previous[ch] + d[ch]) * 0.5f;
            previous[ch] = e[ch];
        }
    }

    for (int ch = 0; ch < channels; ++ch)
        downDelay[(size_t) (firstChannel + ch)] = previous[ch];
}

juce::dsp::AudioBlock<float> HalfBandIirOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    const auto numSamples = inputBlock.getNumSamples();
    const auto channels = std::min (inputBlock.getNumChannels(), numChannels);
    // Three channels run as the pair 0 and 1, then 2 alone with a null second pointer that the
    // one-channel version does not read.
    for (size_t ch = 0; ch < channels;)
    {
        const float* in[] = { inputBlock.getChannelPointer (ch), ch + 1 < channels ? inputBlock.getChannelPointer (ch + 1) : nullptr };
        float* out[] = { buffer.getWritePointer ((int) ch), ch + 1 < channels ? buffer.getWritePointer ((int) ch + 1) : nullptr };
        if (ch + 1 < channels)
            up<2> (in, out, numSamples, (int) ch);
        else
            up<1> (in, out, numSamples, (int) ch);
        ch += 2;
    }
    // Fed with silence, the recursions decay towards ever smaller values; snapping tiny states to
    // zero once per block keeps them out of the slow denormal range.
    for (int ch = 0; ch < (int) channels; ++ch)
        for (int n = 0; n < upChains.state.getNumSamples(); ++n)
            juce::dsp::util::snapToZero (upChains.state.getWritePointer (ch)[n]);

    // buffer is sized for the largest block, so only the part just written is handed out.
    return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, 2 * numSamples).getSubsetChannelBlock (0, channels);
}

void HalfBandIirOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    const auto numSamples = outputBlock.getNumSamples();
    const auto channels = std::min (outputBlock.getNumChannels(), numChannels);
    for (size_t ch = 0; ch < channels;)
    {
        // The input is buffer itself, so the caller's changes must have been made in place in the
        // block that processSamplesUp returned.
        const float* in[] = { buffer.getReadPointer ((int) ch), ch + 1 < channels ? buffer.getReadPointer ((int) ch + 1) : nullptr };
        float* out[] = { outputBlock.getChannelPointer (ch), ch + 1 < channels ? outputBlock.getChannelPointer (ch + 1) : nullptr };
        if (ch + 1 < channels)
            down<2> (in, out, numSamples, (int) ch);
        else
            down<1> (in, out, numSamples, (int) ch);
        ch += 2;
    }
    for (int ch = 0; ch < (int) channels; ++ch)
        for (int n = 0; n < downChains.state.getNumSamples(); ++n)
            juce::dsp::util::snapToZero (downChains.state.getWritePointer (ch)[n]);

    if (fractionalDelay > 0.0f)
    {
        delay.process (outputBlock.getSubsetChannelBlock (0, channels));
    }
}
