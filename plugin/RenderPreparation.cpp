#include "plugin/PluginProcessor.h"

#include "plugin/VoicingTable.h"

namespace
{
// The rates the chain plays at. Below 8 kHz the controls and filters lose their meaning (the
// low-pass and the 8 kHz shelf are pinned below Nyquist, the networks' times stretch twelvefold
// and more); above 768 kHz, the highest rate hardware offers, the windows and delays sized by
// the rate would grow without bound. Zero, negative and non-finite rates are not rates at all.
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;
} // namespace

void VirivevozAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    if (! (sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
    {
        // Nothing is sized for such a rate, so the render call leaves the audio untouched, as
        // POWER off does with nothing to delay.
        releaseResources();
        parkMeters();
        latencyPublisher.publishNow (0);
        return;
    }

    // The render call slices blocks to this size, so it must hold at least one sample.
    const int samplesPerBlock = std::max (1, maximumBlockSize);
    const auto channels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) channels };
    const auto p = readParameters();

    toneFilters.prepare (spec);
    dryPath.prepare (spec, p.power);
    inputFilters.prepare (sampleRate, channels);
    inputFilters.reset();
    metering.prepare (sampleRate, samplesPerBlock);
    modelSelection.prepare (sampleRate, { p.ratio, p.decay, p.ultra });
    modelStage.prepare (sampleRate, channels, samplesPerBlock);
    gains.prepare (spec);

    // The host hears the latency of the mode that will run, and the dry path gets the same.
    const int latency = modelStage.latencySamples (p.ultra);
    dryPath.setLatency (latency);
    latencyPublisher.publishNow (latency);

    reductionMeter = 1.0f;
    preparedBlockSize = samplesPerBlock;
    preparedChannels = channels;
    autoGain.prepare (sampleRate);
    startPending = true;
    prepared = true;
}

// The first block after a preparation. Hosts may restore a state between prepareToPlay and it,
// so the settings are taken here, and the sound starts at once at their models and levels: a
// fade here made the first seconds of an offline bounce with large blocks silent, and nothing
// has been heard that a fade would hide.
void VirivevozAudioProcessor::beginPlayback (const ParameterSnapshot& p)
{
    startPending = false;
    modelSelection.begin ({ p.ratio, p.decay, p.ultra });

    gains.setInputTargets (p);
    const auto makeupDb = VoicingTable::lookup (p.ratio, p.decay).makeupDb;
    gains.setTargetsAfterModel (p, ChainGains::fixedCompensationDb (makeupDb, p.drive), autoGain.getOffset());
    dryPath.setMix (p.mix);
    gains.reset();
    dryPath.resetGain();
}

void VirivevozAudioProcessor::releaseResources()
{
    toneFilters.reset();
    inputFilters.reset();
    dryPath.release();
    reductionMeter = 1.0f;
    prepared = false;
}
