#include "plugin/PluginProcessor.h"
#include "plugin/StateReader.h"

#include <algorithm>
#include <cmath>

#include "editor/PluginEditor.h"
#include "presets/ProcessorPresetManager.h"

namespace
{
// JUCE stores a NaN the host sends as the value itself, and an editor slider bound to it then
// updates itself forever, as NaN never equals itself. Every value a parameter takes passes its
// range's snapping, so that is where a NaN becomes the default; finite values snap to the step
// exactly as JUCE's own snapping does.
juce::NormalisableRange<float> rangeWithoutNaN (float min, float max, float step, float def)
{
    juce::NormalisableRange<float> range (min, max, nullptr, nullptr, [step, def] (float start, float end, float v) {
        if (std::isnan (v))
            return def;
        v = start + step * std::floor ((v - start) / step + 0.5f);
        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    });
    range.interval = step;
    return range;
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float min, float max,
                                                      float step, float def, const char* unit = "")
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 0 }, name, rangeWithoutNaN (min, max, step, def), def,
        juce::AudioParameterFloatAttributes().withLabel (unit));
}

// A step index 0 to 5, stored and snapped as before (a float from 0 to 5 in steps of 1, so saved
// states, automation and a NaN from a host keep their meaning), that hosts list as steps and show
// and accept as the labels printed beside the knob.
class SteppedParameter : public juce::AudioParameterFloat
{
public:
    SteppedParameter (const char* id, const char* name, const juce::StringArray& labelsIn, int def)
        : AudioParameterFloat (juce::ParameterID { id, 0 }, name,
                               rangeWithoutNaN (0.0f, (float) labelsIn.size() - 1.0f, 1.0f, (float) def),
                               (float) def,
                               juce::AudioParameterFloatAttributes()
                                   .withStringFromValueFunction ([labelsIn] (float value, int) {
                                       return std::isfinite (value) ? labelsIn[juce::jlimit (0, labelsIn.size() - 1, juce::roundToInt (value))]
                                                                    : juce::String();
                                   })
                                   .withValueFromStringFunction ([labelsIn] (const juce::String& text) {
                                       const auto index = labelsIn.indexOf (text.trim(), true);
                                       return index >= 0 ? (float) index : text.getFloatValue();
                                   })),
          numSteps (labelsIn.size())
    {
    }

    bool isDiscrete() const override { return true; }
    int getNumSteps() const override { return numSteps; }

private:
    const int numSteps;
};

std::unique_ptr<juce::AudioParameterFloat> makeSteps (const char* id, const char* name, const juce::StringArray& labels,
                                                      int def)
{
    return std::make_unique<SteppedParameter> (id, name, labels, def);
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool def)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, def);
}

const juce::Identifier paramType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };

float defaultOf (const juce::RangedAudioParameter& param)
{
    return param.convertFrom0to1 (param.getDefaultValue());
}

// A host can hand a parameter NaN, and a project or preset can hold NaN or an infinity; JUCE
// would pass either on to the audio thread. Such a value becomes the parameter's default, which
// is what the render chain plays in its place.
void mendNonFiniteValues (juce::ValueTree& state, juce::AudioProcessor& processor)
{
    for (auto child : state)
    {
        const auto* value = child.getPropertyPointer (valueProperty);
        if (! child.hasType (paramType) || value == nullptr || std::isfinite ((float) *value))
            continue;
        const auto id = child.getProperty (idProperty).toString();
        for (auto* param : processor.getParameters())
            if (auto* ranged = static_cast<juce::RangedAudioParameter*> (param); ranged->getParameterID() == id)
                child.setProperty (valueProperty, defaultOf (*ranged), nullptr);
    }
}

// The preset properties on the root and one "PARAM" child per parameter.
StateReader::Shape stateShape (juce::AudioProcessor& processor, const ProcessorPresetManager& presets)
{
    StateReader::Shape shape;
    shape.rootProperties = { presets.currentPresetId, presets.presetModifiedId, CompareSlots::slotId, CompareSlots::otherId };
    shape.childType = paramType;
    shape.childKey = idProperty;
    shape.childProperties = { idProperty, valueProperty };
    for (auto* param : processor.getParameters())
        shape.childKeyValues.add (static_cast<juce::RangedAudioParameter*> (param)->getParameterID());
    return shape;
}

bool writeChecked (const juce::ValueTree& tree, juce::MemoryBlock& destData)
{
    {
        juce::MemoryOutputStream stream (destData, false);
        tree.writeToStream (stream);
    }
    return StateReader::isWellFormed (destData.getData(), destData.getSize());
}

// The tree cut down to what a state holds, with every string made valid UTF-8.
juce::ValueTree mended (const juce::ValueTree& tree, const StateReader::Shape& shape)
{
    const auto text = [] (const juce::var& v) { return v.isString() ? juce::var (StateReader::withStrictUtf8 (v.toString())) : v; };
    const auto copyProperties = [&] (const juce::ValueTree& from, juce::ValueTree& to, const juce::Array<juce::Identifier>& names) {
        for (const auto& name : names)
            if (const auto* v = from.getPropertyPointer (name))
                to.setProperty (name, text (*v), nullptr);
    };

    juce::ValueTree result (StateReader::withStrictUtf8 (tree.getType().toString()));
    copyProperties (tree, result, shape.rootProperties);
    for (const auto& child : tree)
    {
        if (! child.hasType (shape.childType))
            continue;
        juce::ValueTree c (shape.childType);
        copyProperties (child, c, shape.childProperties);
        result.appendChild (c, nullptr);
    }
    return result;
}
} // namespace

VirivevozAudioProcessor::VirivevozAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    obrant::ModelBank::fillFromEmbedded (modelsLeft, modelsRight);

    parameterTree = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Obrant", generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *parameterTree, stateLock,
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

    const auto defaultValue = [this] (const char* id) { return defaultOf (*parameterTree->getParameter (id)); };
    defaults.inTrim = defaultValue ("intrimKnob");
    defaults.outTrim = defaultValue ("outtrimKnob");
    defaults.mix = defaultValue ("drymixKnob");
    defaults.drive = defaultValue ("driveKnob");
    defaults.output = defaultValue ("outPKnob");
    defaults.lowPass = defaultValue ("lpKnob");
    defaults.highPass = defaultValue ("hpKnob");
    defaults.ratio = (int) defaultValue ("RatioKnob");
    defaults.decay = (int) defaultValue ("DecayKnob");
    defaults.power = defaultValue ("powerButton") != 0.0f;
    defaults.ultra = defaultValue ("ultraButton") != 0.0f;
    defaults.autoGain = defaultValue ("AGButton") != 0.0f;
}

VirivevozAudioProcessor::~VirivevozAudioProcessor() = default;

const juce::StringArray& VirivevozAudioProcessor::attackLabels()
{
    static const juce::StringArray labels { juce::String (juce::CharPointer_UTF8 ("50\xc2\xb5s")),
                                            juce::String (juce::CharPointer_UTF8 ("500\xc2\xb5s")),
                                            "10ms", "50ms", "75ms", "100ms" };
    return labels;
}

const juce::StringArray& VirivevozAudioProcessor::releaseLabels()
{
    static const juce::StringArray labels { "50ms", "100ms", "200ms", "300ms", "400ms", "AUTO" };
    return labels;
}

juce::AudioProcessorValueTreeState::ParameterLayout VirivevozAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloat ("intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f, "dB"));
    layout.add (makeFloat ("outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f, "dB"));
    layout.add (makeFloat ("drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f, "%"));
    layout.add (makeFloat ("driveKnob", "Drive", 0.01f, 1.0f, 0.0001f, 0.01f));
    layout.add (makeFloat ("outPKnob", "Output", -10.0f, 10.0f, 0.0001f, 0.0f, "dB"));
    layout.add (makeSteps ("RatioKnob", "Ratio", attackLabels(), 3));
    layout.add (makeSteps ("DecayKnob", "Decay Time", releaseLabels(), 3));
    layout.add (makeFloat ("lpKnob", "Low Pass", 8000.0f, 20000.0f, 0.1f, 20000.0f, "Hz"));
    layout.add (makeFloat ("hpKnob", "High Pass Filter", 20.0f, 110.0f, 0.1f, 20.0f, "Hz"));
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
    // loop) is not lost. Hosts save from any thread: see ProcessorPresetManager on the lock.
    const juce::ScopedLock locked (stateLock);
    auto state = parameterTree->copyState();
    mendNonFiniteValues (state, *this);
    if (writeChecked (state, destData))
        return;

    // JUCE writes a string that holds bytes which are not UTF-8 (a file name can) with the wrong
    // length, and such bytes would not be read back: a state this build cannot restore never
    // leaves. Should the name still not fit, the parameters at least are kept.
    auto repaired = mended (state, stateShape (*this, *presetManager));
    if (writeChecked (repaired, destData))
        return;
    repaired.removeAllProperties (nullptr);
    writeChecked (repaired, destData);
}

void VirivevozAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const juce::ScopedLock locked (stateLock);

    // Host projects and preset files arrive here; corrupt bytes must not reach JUCE's reader, and
    // anything a state of this plug-in cannot hold is dropped rather than carried along.
    auto tree = StateReader::read (data, static_cast<size_t> (sizeInBytes), stateShape (*this, *presetManager));
    if (! tree.isValid())
        return;

    // One bad value costs that setting alone, never the rest of the project.
    mendNonFiniteValues (tree, *this);

    // JUCE binds a parameter to any child carrying its ID. One without such a child would be reset
    // to its default when JUCE appends the missing child; it keeps its value instead, in a child
    // appended here.
    for (auto* param : getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        const bool found = std::any_of (tree.begin(), tree.end(), [&] (const juce::ValueTree& child) {
            return child.getProperty (idProperty).toString() == id;
        });

        if (! found)
        {
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, id, nullptr);
            child.setProperty (valueProperty, parameterTree->getRawParameterValue (id)->load(), nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    const auto restoring = presetManager->restoringState();
    parameterTree->replaceState (tree);

    // A value off its parameter's steps or range would be copied back into the tree only once
    // that parameter changes, so the next save would differ from this one. The values are mended
    // in a copy that then takes the tree's place: the tree's timer may be writing into it on the
    // message thread, guarded only by the lock of copyState and replaceState.
    auto held = parameterTree->copyState();
    bool anyMended = false;
    for (auto* param : getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        auto child = held.getChildWithProperty (idProperty, id);
        const double value = parameterTree->getRawParameterValue (id)->load();
        const auto* stored = child.getPropertyPointer (valueProperty);
        if (stored == nullptr || ! stored->isDouble() || (double) *stored != value)
        {
            child.setProperty (valueProperty, value, nullptr);
            anyMended = true;
        }
    }
    if (anyMended)
        parameterTree->replaceState (held);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VirivevozAudioProcessor();
}
