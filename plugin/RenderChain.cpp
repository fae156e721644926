#include "plugin/PluginProcessor.h"

#include "plugin/InputSafety.h"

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

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // Some hosts send more samples than they prepared for; render such a block as the slices
    // a well-behaved host would have sent.
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= preparedBlockSize)
    {
        renderBlock (buffer);
        return;
    }

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                        start, std::min (preparedBlockSize, numSamples - start));
        renderBlock (slice);
    }
}

void VirivevozAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    const int inputs = getTotalNumInputChannels(), outputs = getTotalNumOutputChannels();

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
    toneFilters.process (block);
    metering.updateReduction (buffer, outputs, reductionMeter, p.drive, p.inTrim);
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
    ParameterSnapshot p;
    p.inTrim = intrimValue->load();
    p.outTrim = outtrimValue->load();
    p.mix = drymixValue->load();
    p.drive = driveValue->load();
    p.output = outPValue->load();
    p.ratio = (int) ratioValue->load();
    p.decay = (int) decayValue->load();
    p.lowPass = lpValue->load();
    p.highPass = hpValue->load();
    p.power = powerValue->load() != 0.0f;
    p.ultra = ultraValue->load() != 0.0f;
    p.autoGain = agValue->load() != 0.0f;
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
