#include "plugin/PluginProcessor.h"

#include "plugin/BlockRms.h"
#include "plugin/InputSafety.h"
#include "plugin/OutputMeters.h"
#include "plugin/ReductionReading.h"
#include "plugin/VoicingTable.h"

#include <cmath>

namespace
{
using Context = juce::dsp::ProcessContextReplacing<float>;

float decibelsToGain (float dB) noexcept { return juce::Decibels::decibelsToGain (dB, -100.0f); }
float gainToDecibels (float gain) noexcept { return juce::Decibels::gainToDecibels (gain, -100.0f); }

// The reduction meter's exponent grows with how hard COMPRESS and the input trim drive the
// networks (0.21 at the defaults, 0.86 at full COMPRESS and unity trim), so the needle shows
// more reduction as the compression deepens.
constexpr double meterDriveWeight = 3.3;
constexpr double meterExponentScale = 0.2;

// Auto-gain gives back a little less than the decibels COMPRESS takes away: with less drive the
// networks also compress less, so giving back all of it would overshoot.
constexpr float driveCompensationShare = 0.9f;
// The learned offset is applied 1.2 times over, as the voicing was tuned; it is learned against
// the fixed part alone, so the weight does not feed back into what it learns.
constexpr float learnedOffsetWeight = 1.2f;
// With auto-gain off the wet path only gets this lift on top of OUTPUT.
constexpr float uncompensatedLiftDb = 0.5f;

// The part of the auto-gain compensation that does not depend on the learned offset.
float fixedCompensationFor (float makeupDb, float drive) noexcept
{
    return makeupDb - gainToDecibels (std::pow (drive, driveCompensationShare));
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

    makeInputSafe (buffer);
    inputCopy.makeCopyOf (buffer, true);
    const auto p = readParameters();
    if (startPending && p.power)
        beginPlayback (p);
    driveAmount = (float) (((double) p.drive * meterDriveWeight + (double) decibelsToGain (p.inTrim)) * meterExponentScale);
    const auto makeupDb = VoicingTable::apply (activeRatio, activeDecay, activeUltra, preparedSampleRate,
                                               *lowToneFilter.state, *highToneFilter.state);

    dryDelaySamples = modelStage.latencySamples (activeUltra);
    dryDelay.setDelay (dryDelaySamples);
    latencyPublisher.request (dryDelaySamples);

    // POWER crossfades with the bypass, so switching it never clicks; once the fade has reached
    // the bypass nothing but the dry delay runs.
    powerFade.setTargetValue (p.power ? 1.0f : 0.0f);
    if (! p.power && ! powerFade.isSmoothing())
    {
        bypass (buffer);
        return;
    }
    const bool crossfading = powerFade.isSmoothing();

    detectModelChange (p);
    dryBuffer.makeCopyOf (buffer, true);
    applyInputGains (block, p);
    applyUserFilters (buffer, p);
    pushInputWindow (buffer);
    runModelStage (block, p);
    applyFixedAndToneFilters (block);
    pushOutputWindow (buffer);
    reductionMeter = nextReductionReading (reductionMeter.load(), inputRms, outputRms, driveAmount, reductionSmoothing);
    const bool faded = applyFadeStep (block);
    const auto fixedCompensationDb = fixedCompensationFor (makeupDb, p.drive);
    if (! faded)
        autoGain.measure (inputCopy, buffer, fixedCompensationDb);
    setGainTargetsAfterModel (p, fixedCompensationDb);
    mixWetAndDry (buffer, crossfading);
    outputTrimGain.process (Context (block));
    if (crossfading)
        crossfadeWithBypass (buffer);
    updateOutputMeters (buffer, getTotalNumOutputChannels(), meterHistoryLeft, meterHistoryRight,
                        levelLeft.outputLevel, levelRight.outputLevel);
}

VirivevozAudioProcessor::Snapshot VirivevozAudioProcessor::readParameters() const noexcept
{
    Snapshot p;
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

// Power off passes the audio through the dry delay, so the track keeps the latency the host
// compensates for; nothing else advances.
void VirivevozAudioProcessor::bypass (juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    dryDelay.process (block);
    parkMeters();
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

void VirivevozAudioProcessor::setGainTargets (const Snapshot& p)
{
    setInputGainTargets (p);
    setGainTargetsAfterModel (p, fixedCompensationFor (VoicingTable::lookup (p.ratio, p.decay).makeupDb, p.drive));
}

void VirivevozAudioProcessor::setInputGainTargets (const Snapshot& p)
{
    driveGain.setGainLinear (p.drive);
    inputTrimGain.setGainLinear (decibelsToGain (p.inTrim));
}

void VirivevozAudioProcessor::applyInputGains (juce::dsp::AudioBlock<float> block, const Snapshot& p)
{
    setInputGainTargets (p);
    inputTrimGain.process (Context (block));
    driveGain.process (Context (block));
}

void VirivevozAudioProcessor::applyUserFilters (juce::AudioBuffer<float>& buffer, const Snapshot& p)
{
    highPassStage.setCutoff (p.highPass);
    lowPassStage.setCutoff (p.lowPass);

    const int filtered = std::min (2, std::min (buffer.getNumChannels(), getTotalNumOutputChannels()));
    for (int channel = 0; channel < filtered; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        highPassStage.processHighPass (channel, samples, buffer.getNumSamples());
        lowPassStage.processLowPass (channel, samples, buffer.getNumSamples());
    }
}

void VirivevozAudioProcessor::runModelStage (juce::dsp::AudioBlock<float> block, const Snapshot& p)
{
    if (! modelAssigned)
    {
        modelStage.process (block, activeUltra, nullptr);
        return;
    }

    const ModelStage::Models models { currentModelLeft, currentModelRight, modelConditioned, p.drive };
    modelStage.process (block, activeUltra, &models);
}

void VirivevozAudioProcessor::applyFixedAndToneFilters (juce::dsp::AudioBlock<float> block)
{
    const Context context (block);
    subsonicFilter.process (context);
    ultrasonicFilter.process (context);
    lowToneFilter.process (context);
    highToneFilter.process (context);
}

void VirivevozAudioProcessor::pushInputWindow (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < getTotalNumInputChannels(); ++channel)
        inputRms.push (buffer.getReadPointer (channel), buffer.getNumSamples());
}

void VirivevozAudioProcessor::pushOutputWindow (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
        outputRms.push (buffer.getReadPointer (channel), buffer.getNumSamples());
}

void VirivevozAudioProcessor::setGainTargetsAfterModel (const Snapshot& p, float fixedCompensationDb)
{
    dryGain.setGainLinear (1.0f - p.mix / 100.0f);
    if (p.autoGain)
    {
        compensationGain.setGainLinear (decibelsToGain (fixedCompensationDb + learnedOffsetWeight * autoGain.getOffset()));
        outputGain.setGainLinear (decibelsToGain (p.output));
    }
    else
    {
        compensationGain.setGainLinear (decibelsToGain (gainToDecibels (p.drive)));
        outputGain.setGainLinear (decibelsToGain (p.output + uncompensatedLiftDb));
    }
    wetGain.setGainLinear (p.mix / 100.0f);
    outputTrimGain.setGainLinear (decibelsToGain (p.outTrim));
}

void VirivevozAudioProcessor::mixWetAndDry (juce::AudioBuffer<float>& buffer, bool keepBypass)
{
    juce::dsp::AudioBlock<float> wet (buffer);
    juce::dsp::AudioBlock<float> dry (dryBuffer);

    dryDelay.process (dry);
    // The delayed input is what the bypass plays.
    if (keepBypass)
        for (int channel = 0; channel < std::min (dryBuffer.getNumChannels(), bypassBuffer.getNumChannels()); ++channel)
            bypassBuffer.copyFrom (channel, 0, dryBuffer, channel, 0, std::min (dryBuffer.getNumSamples(), bypassBuffer.getNumSamples()));
    wetGain.process (Context (wet));
    outputGain.process (Context (wet));
    compensationGain.process (Context (wet));
    dryGain.process (Context (dry));

    const int numSamples = std::min (buffer.getNumSamples(), dryBuffer.getNumSamples());
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.addFrom (channel, 0, dryBuffer, channel, 0, numSamples);
}

void VirivevozAudioProcessor::crossfadeWithBypass (juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (buffer.getNumChannels(), bypassBuffer.getNumChannels());
    const int numSamples = std::min (buffer.getNumSamples(), bypassBuffer.getNumSamples());
    for (int i = 0; i < numSamples; ++i)
    {
        const auto processed = powerFade.getNextValue();
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            out[i] = processed * out[i] + (1.0f - processed) * bypassBuffer.getSample (channel, i);
        }
    }
}
