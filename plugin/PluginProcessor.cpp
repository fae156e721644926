#include "plugin/PluginProcessor.h"
#include "plugin/StateReader.h"

#include <cmath>

#include "editor/PluginEditor.h"
#include "presets/ProcessorPresetManager.h"

namespace
{
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                      float min, float max, float step, float def)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 0 }, name, juce::NormalisableRange<float> (min, max, step, 1.0f), def,
        juce::AudioParameterFloatAttributes().withLabel (id));
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool def)
{
    return std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { id, 0 }, name, def, juce::AudioParameterBoolAttributes().withLabel (id));
}
} // namespace

VirivevozAudioProcessor::VirivevozAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    obrant::ModelBank::fillFromEmbedded (modelsLeft, modelsRight);

    parameterTree = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Obrant", generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *parameterTree,
                                                              ProcessorPresetManager::userPresetDirectory());

    auto raw = [this] (const char* id) { return parameterTree->getRawParameterValue (id); };
    outtrimValue = raw ("outtrimKnob");
    intrimValue = raw ("intrimKnob");
    drymixValue = raw ("drymixKnob");
    driveValue = raw ("driveKnob");
    outPValue = raw ("outPKnob");
    ratioValue = raw ("RatioKnob");
    decayValue = raw ("DecayKnob");
    lpValue = raw ("lpKnob");
    hpValue = raw ("hpKnob");
    powerValue = raw ("powerButton");
    ultraValue = raw ("ultraButton");
    agValue = raw ("AGButton");
}

VirivevozAudioProcessor::~VirivevozAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VirivevozAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloat ("intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f));
    layout.add (makeFloat ("outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f));
    layout.add (makeFloat ("drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f));
    layout.add (makeFloat ("driveKnob", "Drive", 0.01f, 1.0f, 0.0001f, 0.01f));
    layout.add (makeFloat ("outPKnob", "Output", -10.0f, 10.0f, 0.0001f, 0.0f));
    layout.add (makeFloat ("RatioKnob", "Ratio", 0.0f, 5.0f, 1.0f, 3.0f));
    layout.add (makeFloat ("DecayKnob", "Decay Time", 0.0f, 5.0f, 1.0f, 3.0f));
    layout.add (makeFloat ("lpKnob", "Low Pass", 8000.0f, 20000.0f, 0.1f, 20000.0f));
    layout.add (makeFloat ("hpKnob", "High Pass Filter", 20.0f, 110.0f, 0.1f, 20.0f));
    layout.add (makeSwitch ("ultraButton", "Ultra Mode", false));
    layout.add (makeSwitch ("powerButton", "Power Switch", true));
    layout.add (makeSwitch ("AGButton", "AUTOGAIN", true));
    return layout;
}

bool VirivevozAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* VirivevozAudioProcessor::createEditor()
{
    return new VirivevozAudioProcessorEditor (*this);
}

void VirivevozAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The tree only receives parameter changes from a message-thread timer; copyState flushes
    // them first, so a change made just before the save (or in a host without a running message
    // loop) is not lost.
    juce::MemoryOutputStream stream (destData, false);
    parameterTree->copyState().writeToStream (stream);
}

void VirivevozAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Host projects and preset files arrive here; corrupt bytes must not reach JUCE's reader.
    auto tree = StateReader::read (data, static_cast<size_t> (sizeInBytes));
    if (! tree.isValid())
        return;

    // JUCE binds a parameter to any child carrying its ID. One without such a child would be reset
    // to its default when JUCE appends the missing child; it keeps its value instead, in a child
    // appended here. A value that is not a finite number would reach the audio thread as it is,
    // so such a tree is treated as corrupt.
    for (auto* param : getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        bool found = false;
        for (const auto& child : tree)
        {
            if (child.getProperty ("id").toString() != id)
                continue;
            found = true;
            if (const auto* value = child.getPropertyPointer ("value"))
                if (! std::isfinite ((float) *value))
                    return;
        }

        if (! found)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", parameterTree->getRawParameterValue (id)->load(), nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    parameterTree->replaceState (tree);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VirivevozAudioProcessor();
}
