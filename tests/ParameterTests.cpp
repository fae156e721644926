/*
 * Pins down what hosts, saved projects and the render chain see of the processor's twelve
 * parameters. A table in host index order holds the expected IDs, names, ranges and defaults; some
 * tests walk it by index, others look a parameter up by its ID. Values come in two scales: hosts
 * send normalised numbers from 0 to 1, while the table, the saved states and parameterValue use
 * plain units such as dB or Hz. Each test builds its own processor, so a value set in one cannot
 * reach another.
 */
#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// One expected parameter; its position in the table is its host index.
struct ParameterRow
{
    const char* id;
    const char* name;
    // In plain units, not normalised. The step must not be 0, even for a switch, because the grid
    // test divides by it.
    float min, max, step, def;
    bool isSwitch;
    const char* unit;
};

// Host index order: automation bindings in saved projects depend on it.
const ParameterRow parameterTable[] = {
    { "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f, false, "dB" },
    { "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f, false, "dB" },
    { "drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f, false, "%" },
    { "driveKnob", "Drive", 0.01f, 1.0f, 0.0001f, 0.01f, false, "" },
    { "outPKnob", "Output", -10.0f, 10.0f, 0.0001f, 0.0f, false, "dB" },
    { "RatioKnob", "Ratio", 0.0f, 5.0f, 1.0f, 3.0f, false, "" },
    { "DecayKnob", "Decay Time", 0.0f, 5.0f, 1.0f, 3.0f, false, "" },
    { "lpKnob", "Low Pass", 8000.0f, 20000.0f, 0.1f, 20000.0f, false, "Hz" },
    { "hpKnob", "High Pass Filter", 20.0f, 110.0f, 0.1f, 20.0f, false, "Hz" },
    { "ultraButton", "Ultra Mode", 0.0f, 1.0f, 1.0f, 0.0f, true, "" },
    { "powerButton", "Power Switch", 0.0f, 1.0f, 1.0f, 1.0f, true, "" },
    { "AGButton", "AUTOGAIN", 0.0f, 1.0f, 1.0f, 1.0f, true, "" },
};

// The index must be one of the host indices, and the parameter there must be a ranged one: the
// cast's result is dereferenced unchecked.
juce::RangedAudioParameter& parameterAt (VirivevozAudioProcessor& p, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index]);
}

using testsupport::parameterValue;
using testsupport::setParameter;
} // namespace

TEST (Parameters, HostSeesTheTwelveInOrderWithNamesRangesDefaultsAndLabels)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    const auto& params = processor.getParameters();
    // Stops the test on a mismatch, since the loop below indexes both the parameters and the table
    // up to 12.
    ASSERT_EQ (params.size(), 12);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = parameterTable[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterIndex(), i) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id) << "index " << i;
        // JUCE uses the version hint when it orders Audio Unit parameters, so a changed hint could
        // move them in a host.
        EXPECT_EQ (p->getVersionHint(), 0) << row.id;
        EXPECT_EQ (p->getName (100), row.name) << row.id;
        EXPECT_EQ (p->getLabel(), row.unit) << row.id;
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter) << row.id;
        EXPECT_TRUE (p->isAutomatable()) << row.id;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr, row.isSwitch) << row.id;

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.min) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.max) << row.id;
        if (! row.isSwitch)
        {
            EXPECT_FLOAT_EQ (range.interval, row.step) << row.id;
            EXPECT_FLOAT_EQ (range.skew, 1.0f) << row.id;
            EXPECT_FALSE (range.symmetricSkew) << row.id;
        }
        // The default has to agree in three places: the value a new processor starts with, the
        // default reported to the host, and the plain value read by ID.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), row.def) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.def) << row.id;
        EXPECT_FLOAT_EQ (parameterValue (processor, row.id), row.def) << row.id;
    }
}

TEST (Parameters, NormalisedValuesFromTheHostSnapToTheStepGrid)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    // The fixed seed makes a failing value come up again on the next run.
    juce::Random random (1234);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = parameterTable[i];
        auto& p = parameterAt (processor, i);

        for (int trial = 0; trial < 200; ++trial)
        {
            // Include values outside 0..1, which careless hosts do send.
            const float normalised = trial < 2 ? (trial == 0 ? -0.5f : 1.5f) : random.nextFloat();
            p.setValueNotifyingHost (normalised);

            const float plain = parameterValue (processor, row.id);
            ASSERT_GE (plain, row.min) << row.id << " at " << normalised;
            ASSERT_LE (plain, row.max) << row.id << " at " << normalised;
            // The grid point itself, within float rounding of the larger of the two magnitudes.
            const double k = std::round (((double) plain - row.min) / row.step);
            const double gridPoint = row.min + k * row.step;
            // Float rounding grows with magnitude, so the tolerance does too. Near 20000 Hz it is
            // about 0.0095, still far below the 0.1 Hz step, so a value between two grid points
            // cannot pass.
            const double tolerance = 4.0 * FLT_EPSILON * std::max ({ 1.0, std::abs (gridPoint), (double) std::abs (row.min) });
            ASSERT_NEAR (plain, gridPoint, tolerance) << row.id << " = " << plain << " is off the grid";
        }
    }

    // The model row and column index a table, so nothing between whole numbers may get through.
    for (const auto* id : { "RatioKnob", "DecayKnob" })
    {
        auto& p = *processor.getParameterTree().getParameter (id);
        // In steps of 1/97, n * 5 does not land halfway between two whole numbers, so the expected
        // rounding is never in doubt: 30/97 gives 1.55 and must read 2.
        for (float n = 0.0f; n <= 1.0f; n += 1.0f / 97.0f)
        {
            p.setValueNotifyingHost (n);
            const float plain = parameterValue (processor, id);
            ASSERT_EQ (plain, std::round (plain)) << id << " at " << n;
            EXPECT_EQ (plain, std::round (n * 5.0f)) << id << " at " << n;
        }
    }
}

TEST (Parameters, ValueTextHasTheDecimalsOfTheStep)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // The step sets the decimals: 0.0001 gives four, as in 0.5000, and 0.1 gives one, as in
    // 12000.0. Trailing zeros stay.
    const Case cases[] = {
        { "driveKnob", 0.5f, "0.5000" },
        { "intrimKnob", -3.0f, "-3.0" },
        { "drymixKnob", 50.0f, "50.000" },
        { "outPKnob", 1.25f, "1.2500" },
        { "lpKnob", 12000.0f, "12000.0" },
        { "hpKnob", 64.3f, "64.3" },
        { "outtrimKnob", 12.0f, "12.0" },
    };

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();

    auto& processor = *processorOwner;
    for (const auto& c : cases)
    {
        setParameter (processor, c.id, c.plain);
        EXPECT_EQ (testsupport::parameter (processor, c.id).getCurrentValueAsText(), c.text) << c.id;
    }
}

TEST (Parameters, SwitchesShowOnAndOffAndAcceptTheUsualWords)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    for (const auto* id : { "ultraButton", "powerButton", "AGButton" })
    {
        auto& p = *processor.getParameterTree().getParameter (id);
        // getText and getValueForText work on the normalised scale, which for a switch is the same
        // as its plain 0 or 1.
        EXPECT_EQ (p.getText (1.0f, 100), "On") << id;
        EXPECT_EQ (p.getText (0.0f, 100), "Off") << id;

        // The mixed spellings check that case does not matter.
        for (const auto* word : { "on", "yes", "true", "On", "TRUE" })
            EXPECT_EQ (p.getValueForText (word), 1.0f) << id << " \"" << word << "\"";
        for (const auto* word : { "off", "no", "false", "Off" })
            EXPECT_EQ (p.getValueForText (word), 0.0f) << id << " \"" << word << "\"";

        // The render chain reads switches as plain 0 or 1.
        p.setValueNotifyingHost (0.7f);
        EXPECT_EQ (parameterValue (processor, id), 1.0f) << id;
        p.setValueNotifyingHost (0.2f);
        EXPECT_EQ (parameterValue (processor, id), 0.0f) << id;
    }
}

TEST (Parameters, AttackAndReleaseAreSixStepsShownAndTypedAsThePanelsLabels)
{
    struct Case
    {
        const char* id;
        std::vector<juce::String> labels;
    };
    // A label's place in the list is its step index, so AUTO is step 5. The micro sign takes two
    // bytes in UTF-8 and needs CharPointer_UTF8, because a juce::String made from a plain char
    // pointer expects ASCII.
    const Case cases[] = {
        { "RatioKnob", { juce::CharPointer_UTF8 ("50\xc2\xb5s"), juce::CharPointer_UTF8 ("500\xc2\xb5s"), "10ms", "50ms", "75ms", "100ms" } },
        { "DecayKnob", { "50ms", "100ms", "200ms", "300ms", "400ms", "AUTO" } },
    };

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    for (const auto& c : cases)
    {
        auto& p = testsupport::parameter (processor, c.id);
        // Hosts list a discrete parameter's steps (VST3 kIsList, LV2 scale points) only when it says so.
        EXPECT_TRUE (p.isDiscrete()) << c.id;
        // Two-state parameters are the boolean ones; a host that took this for one could offer a
        // toggle and leave the middle steps out of reach.
        EXPECT_FALSE (p.isBoolean()) << c.id;
        // The range 0 to 5 in whole steps has six values, both ends included.
        EXPECT_EQ (p.getNumSteps(), 6) << c.id;
        EXPECT_EQ (p.getAllValueStrings().size(), 6) << c.id;
        for (int step = 0; step < 6; ++step)
        {
            setParameter (processor, c.id, (float) step);
            EXPECT_EQ (parameterValue (processor, c.id), (float) step) << c.id;
            EXPECT_EQ (p.getCurrentValueAsText(), c.labels[(size_t) step]) << c.id << " step " << step;
            EXPECT_EQ (p.getAllValueStrings()[step], c.labels[(size_t) step]) << c.id;
            // Typed text comes back normalised, so it is converted once more to compare steps:
            // 300ms is step 3, which is 0.6 normalised and 3 again in plain units.
            EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.labels[(size_t) step])), (float) step)
                << c.id << " \"" << c.labels[(size_t) step] << "\"";
        }
    }
}

TEST (Parameters, SavedStepsReadBackAsTheSameSteps)
{
    // States written before the steps had labels hold the plain step index as a float.
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    juce::ValueTree state ("Obrant");
    // The values are plain step indices held as text. Were they taken as normalised, 1 would
    // select the last Ratio step and not the second.
    for (auto [id, value] : { std::pair { "RatioKnob", "1" }, std::pair { "DecayKnob", "5" } })
        state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    juce::MemoryBlock blob;
    {
        // The stream trims the memory block to the bytes written only when it is destroyed, so
        // this scope has to close before the block's size is read.
        juce::MemoryOutputStream stream (blob, false);
        state.writeToStream (stream);
    }
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (parameterValue (processor, "RatioKnob"), 1.0f);
    EXPECT_EQ (parameterValue (processor, "DecayKnob"), 5.0f);
    EXPECT_EQ (testsupport::parameter (processor, "DecayKnob").getCurrentValueAsText(), "AUTO");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // Reading the blob straight back as a ValueTree also fixes the saved format: a binary tree
    // with the parameters as direct children of its root.
    const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    // Plain again, so a saved state can be loaded the same way as the one above; a normalised
    // value would be 0.2 here.
    EXPECT_EQ ((double) tree.getChildWithProperty ("id", "RatioKnob").getProperty ("value"), 1.0);
    EXPECT_EQ ((double) tree.getChildWithProperty ("id", "DecayKnob").getProperty ("value"), 5.0);
}

// The knobs snap a NaN from the host to their default; every number they take, normalised or
// plain, lands on exactly the value JUCE's own range with the same step gives.
TEST (Parameters, KnobsTurnANaNIntoTheirDefaultAndSnapEveryNumberAsJuceDoes)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    for (int index = 0; index < 12; ++index)
    {
        const auto& row = parameterTable[index];
        if (row.isSwitch)
            continue;
        auto& param = parameterAt (processor, index);
        // A stock JUCE parameter with the same range, step and default serves as the reference. It
        // is not added to the processor.
        juce::AudioParameterFloat juceOwn (juce::ParameterID { row.id, 0 }, row.name,
                                           juce::NormalisableRange<float> (row.min, row.max, row.step, 1.0f), row.def);
        // AudioParameterFloat overrides getDefaultValue as a private member, so the comparison
        // goes through the base class, where it is public.
        juce::RangedAudioParameter& reference = juceOwn;

        long differences = 0;
        // Runs from -0.005 to 1.005 in steps of 0.000005, so values just outside both ends are
        // compared as well.
        for (int i = -1000; i <= 201000; ++i)
        {
            const float normalised = (float) i / 200000.0f;
            // Stretches the sweep about 5 % of the range past each end: at normalised 0, a knob
            // from -12 to 12 gets -13.2.
            const float plain = row.min + (row.max - row.min) * (1.1f * normalised - 0.05f);
            // Exact comparison on purpose, since a difference in the last bit counts too.
            // Mismatches are tallied, so a broken knob gives one failure and not thousands.
            differences += param.convertFrom0to1 (normalised) != reference.convertFrom0to1 (normalised) ? 1 : 0;
            differences += param.convertTo0to1 (plain) != reference.convertTo0to1 (plain) ? 1 : 0;
        }
        EXPECT_EQ (differences, 0) << row.id;
        EXPECT_EQ (param.getDefaultValue(), reference.getDefaultValue()) << row.id;

        // Every ordered comparison with NaN is false, so an ordinary clamp would let it through to
        // the stored value. The checks below cover the normalised value, the plain value, the text
        // and the direct conversion.
        param.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ (param.getValue(), param.getDefaultValue()) << row.id;
        EXPECT_EQ (parameterValue (processor, row.id), row.def) << row.id;
        EXPECT_EQ (param.getCurrentValueAsText(), param.getText (param.getDefaultValue(), 0)) << row.id;
        EXPECT_EQ (param.convertTo0to1 (std::numeric_limits<float>::quiet_NaN()), param.getDefaultValue()) << row.id;
    }
}
