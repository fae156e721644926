#include "plugin/PluginProcessor.h"

#include "plugin/VoicingTable.h"

void VirivevozAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The render call slices blocks to this size, so it must hold at least one sample.
    const int samplesPerBlock = std::max (1, maximumBlockSize);
    const auto channels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) channels };
    const bool ultra = ultraValue->load() != 0.0f;

    toneFilters.prepare (spec);
    dryPath.prepare (spec, powerValue->load() != 0.0f);
    inputFilters.prepare (sampleRate, channels);
    inputFilters.reset();
    metering.prepare (sampleRate, samplesPerBlock);
    modelSelection.prepare (sampleRate, { (int) ratioValue->load(), (int) decayValue->load(), ultra });
    modelStage.prepare (sampleRate, channels, samplesPerBlock);
    gains.prepare (spec);

    // The host hears the latency of the mode that will run, and the dry path gets the same.
    const int latency = modelStage.latencySamples (ultra);
    dryPath.setLatency (latency);
    latencyPublisher.publishNow (latency);

    reductionMeter = 1.0f;
    preparedBlockSize = samplesPerBlock;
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
