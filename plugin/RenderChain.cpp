#include "plugin/PluginProcessor.h"

#include "plugin/InputSafety.h"

#include <cmath>

namespace
{
ModelSelection::Setting settingOf (const ParameterSnapshot& p) noexcept
{
    return { p.ratio, p.decay, p.ultra };
}
} // namespace

void VirivevozAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! prepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // A host may change the layout without preparing again, or send more channels than it
    // prepared for: the chain renders the channels it holds state for and passes the others
    // through.
    const int channels = std::min (buffer.getNumChannels(), preparedChannels);
    const int numSamples = buffer.getNumSamples();
    if (channels == 0 || numSamples == 0)
        return;

    if (numSamples <= preparedBlockSize && channels == buffer.getNumChannels())
    {
        renderBlock (buffer);
        return;
    }

    // Some hosts send more samples than they prepared for; render such a block as the slices
    // a well-behaved host would have sent.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), channels, start,
                                        std::min (preparedBlockSize, numSamples - start));
        renderBlock (slice);
    }
}

void VirivevozAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    // The input and output layouts are always the same, so every channel is both.
    const int inputs = buffer.getNumChannels(), outputs = buffer.getNumChannels();

    makeInputSafe (buffer);
    const auto p = readParameters();
    if (startPending && p.power)
        beginPlayback (p);
    const auto active = modelSelection.active();
    const auto makeupDb = toneFilters.applyVoicing (active.ratio, active.decay, active.ultra);

    const int latency = modelStage.latencySamples (active.ultra);
    dryPath.setLatency (latency);
    latencyPublisher.request (latency);

    // POWER crossfades with the bypass, so switching it never clicks; once the fade has reached
    // the bypass nothing but the dry delay runs, and nothing else advances.
    dryPath.setPower (p.power);
    if (dryPath.isBypassed())
    {
        dryPath.bypass (buffer);
        parkMeters();
        return;
    }
    const bool crossfading = dryPath.isCrossfading();

    modelSelection.follow (settingOf (p));
    dryPath.capture (buffer);
    gains.processInput (block, p);
    inputFilters.process (buffer, p.highPass, p.lowPass, outputs);
    metering.pushInput (buffer, inputs);
    runModels (block, p.drive);
    metering.updateReduction (buffer, outputs, reductionMeter);
    toneFilters.process (block);
    const auto fade = modelSelection.applyFade (block);
    if (fade.swapped)
    {
        toneFilters.forgetModelOutput();
        autoGain.settingChanged();
    }
    const auto fixedCompensationDb = ChainGains::fixedCompensationDb (makeupDb, p.drive);
    if (! fade.faded)
        autoGain.measure (dryPath.captured(), buffer, fixedCompensationDb);
    gains.setTargetsAfterModel (p, fixedCompensationDb, autoGain.getOffset());
    dryPath.setMix (p.mix);
    gains.processWet (block);
    dryPath.mixInto (buffer, crossfading);
    gains.processOutputTrim (block);
    if (crossfading)
        dryPath.crossfadeWithBypass (buffer);
    metering.updateOutput (buffer, outputs, levelLeft.outputLevel, levelRight.outputLevel);
}

ParameterSnapshot VirivevozAudioProcessor::readParameters() const noexcept
{
    const auto read = [] (const std::atomic<float>* raw, float fallback) noexcept {
        const auto value = raw->load();
        return std::isfinite (value) ? value : fallback;
    };
    const auto& d = defaults;

    ParameterSnapshot p;
    p.inTrim = read (intrimValue, d.inTrim);
    p.outTrim = read (outtrimValue, d.outTrim);
    p.mix = read (drymixValue, d.mix);
    p.drive = read (driveValue, d.drive);
    p.output = read (outPValue, d.output);
    p.ratio = (int) read (ratioValue, (float) d.ratio);
    p.decay = (int) read (decayValue, (float) d.decay);
    p.lowPass = read (lpValue, d.lowPass);
    p.highPass = read (hpValue, d.highPass);
    p.power = read (powerValue, d.power ? 1.0f : 0.0f) != 0.0f;
    p.ultra = read (ultraValue, d.ultra ? 1.0f : 0.0f) != 0.0f;
    p.autoGain = read (agValue, d.autoGain ? 1.0f : 0.0f) != 0.0f;
    return p;
}

void VirivevozAudioProcessor::runModels (juce::dsp::AudioBlock<float> block, float drive) noexcept
{
    const auto models = modelSelection.models (drive);
    modelStage.process (block, modelSelection.active().ultra, modelSelection.isAssigned() ? &models : nullptr);
}

void VirivevozAudioProcessor::parkMeters() noexcept
{
    reductionMeter = 1.0f;
    for (auto* level : { &levelLeft, &levelRight })
    {
        level->spareLevel = 0.0f;
        level->outputLevel = 0.0f;
    }
}
