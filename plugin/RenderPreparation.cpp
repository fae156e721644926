#include "plugin/PluginProcessor.h"

#include "plugin/ButterworthDesigns.h"
#include "plugin/CookbookBiquads.h"

namespace
{
// Gains glide over 100 ms, long enough not to zip on a turned knob; OUTPUT glides over 300 ms
// so a level change with auto-gain settles without a jump.
constexpr double gainRampSeconds = 0.1;
constexpr double outputRampSeconds = 0.3;
// Room for the largest oversampler latency at any rate (38 samples at 48 kHz) with margin.
constexpr double maximumDryDelaySeconds = 0.1;

void assignDesign (VirivevozAudioProcessor::IIRFilter& filter, const BiquadCoefficients& design)
{
    assignBiquadInPlace (*filter.state, design);
}
} // namespace

void VirivevozAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The render call slices blocks to this size, so it must hold at least one sample.
    const int samplesPerBlock = std::max (1, maximumBlockSize);
    const auto fs = (float) sampleRate;
    const auto channels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) channels };

    // The tone designs are placeholders: the first block redesigns both.
    assignDesign (subsonicFilter, ButterworthDesigns::highPass (20.0f, fs));
    assignDesign (ultrasonicFilter, ButterworthDesigns::lowPass (20000.0f, fs));
    assignDesign (lowToneFilter, CookbookBiquads::peaking (2.0f, 80.0f, 0.1f, fs));
    assignDesign (highToneFilter, CookbookBiquads::highShelf (1.0f, 8000.0f, 0.1f, fs));

    dryDelay.prepare (spec);
    dryDelay.reset();
    dryDelay.setMaximumDelayInSamples ((int) (maximumDryDelaySeconds * sampleRate));
    for (auto* filter : { &subsonicFilter, &ultrasonicFilter, &lowToneFilter, &highToneFilter })
        filter->prepare (spec);

    highPassStage.prepare (sampleRate, channels);
    lowPassStage.prepare (sampleRate, channels);

    meterHistoryLeft.prepare (sampleRate, samplesPerBlock);
    meterHistoryRight.prepare (sampleRate, samplesPerBlock);

    const auto ratio = (int) ratioValue->load();
    const auto decay = (int) decayValue->load();
    if (ratio >= 0 && ratio <= 5)
    {
        selectModels (ratio, decay);
        currentModelLeft = pendingModelLeft;
        currentModelRight = pendingModelRight;
        modelConditioned = currentModelLeft->input_size >= 2;
        switchCountdown = 0;
    }

    modelStage.prepare (sampleRate, channels, samplesPerBlock);

    for (auto* gain : { &inputTrimGain, &driveGain, &outputTrimGain, &dryGain, &outputGain, &compensationGain, &wetGain })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gain == &outputGain ? outputRampSeconds : gainRampSeconds);
    }

    dryBuffer.setSize (channels, samplesPerBlock);
    inputCopy.setSize (channels, samplesPerBlock);
    bypassBuffer.setSize (channels, samplesPerBlock);
    powerFade.reset (sampleRate, powerFadeSeconds);
    powerFade.setCurrentAndTargetValue (powerValue->load() != 0.0f ? 1.0f : 0.0f);

    if (currentModelLeft != nullptr)
        currentModelLeft->reset();
    if (currentModelRight != nullptr)
        currentModelRight->reset();

    lowPassStage.reset();
    highPassStage.reset();

    // The host hears the latency of the mode that will run, and the dry path gets the same.
    dryDelaySamples = modelStage.latencySamples (ultraValue->load() != 0.0f);
    dryDelay.setDelay (dryDelaySamples);
    latencyPublisher.publishNow (dryDelaySamples);

    inputRms.prepare (sampleRate);
    outputRms.prepare (sampleRate);

    reductionMeter = 1.0f;

    preparedSampleRate = sampleRate;
    preparedBlockSize = samplesPerBlock;
    fadeSequence.prepare (sampleRate);
    autoGain.prepare (sampleRate);
    activeUltra = ultraValue->load() != 0.0f;
    startPending = true;
    prepared = true;
}

// The first block after a preparation. Hosts may restore a state between prepareToPlay and it,
// so the settings are taken here, and the sound starts at once at their models and levels: a
// fade here made the first seconds of an offline bounce with large blocks silent, and nothing
// has been heard that a fade would hide.
void VirivevozAudioProcessor::beginPlayback (const Snapshot& p)
{
    startPending = false;
    if (p.ratio >= 0 && p.ratio <= 5)
    {
        selectModels (p.ratio, p.decay);
        if (currentModelLeft != pendingModelLeft || currentModelRight != pendingModelRight)
        {
            currentModelLeft = pendingModelLeft;
            currentModelRight = pendingModelRight;
            currentModelLeft->reset();
            currentModelRight->reset();
        }
        modelConditioned = currentModelLeft->input_size >= 2;
        switchCountdown = 0;
    }
    lastRatio = p.ratio;
    lastDecay = p.decay;
    lastUltra = p.ultra;
    activeRatio = p.ratio;
    activeDecay = p.decay;
    activeUltra = p.ultra;
    modelUpdatePending = false;
    fadeSequence.prepare (preparedSampleRate);

    setGainTargets (p);
    for (auto* gain : { &inputTrimGain, &driveGain, &outputTrimGain, &dryGain, &outputGain, &compensationGain, &wetGain })
        gain->reset();
}

void VirivevozAudioProcessor::releaseResources()
{
    for (auto* filter : { &subsonicFilter, &ultrasonicFilter, &highToneFilter, &lowToneFilter })
        filter->reset();
    lowPassStage.reset();
    highPassStage.reset();
    dryDelay.reset();
    reductionMeter = 1.0f;
    prepared = false;
}
