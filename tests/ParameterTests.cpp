#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float min, max, def;
};

// Host index order: automation bindings in saved projects depend on it.
const ParameterRow parameterTable[] = {
    { "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.0f },
    { "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.0f },
    { "drymixKnob", "Dry Mix", 0.0f, 100.0f, 100.0f },
    { "driveKnob", "Drive", 0.01f, 1.0f, 0.01f },
    { "outPKnob", "Output", -10.0f, 10.0f, 0.0f },
    { "RatioKnob", "Ratio", 0.0f, 5.0f, 3.0f },
    { "DecayKnob", "Decay Time", 0.0f, 5.0f, 3.0f },
    { "lpKnob", "Low Pass", 8000.0f, 20000.0f, 20000.0f },
    { "hpKnob", "High Pass Filter", 20.0f, 110.0f, 20.0f },
    { "ultraButton", "Ultra Mode", 0.0f, 1.0f, 0.0f },
    { "powerButton", "Power Switch", 0.0f, 1.0f, 1.0f },
    { "AGButton", "AUTOGAIN", 0.0f, 1.0f, 1.0f },
};
} // namespace

TEST (Parameters, HostSeesTheTwelveInOrderWithNamesRangesDefaultsAndLabels)
{
    // The model banks make the processor too large for the stack.
    auto processor = std::make_unique<VirivevozAudioProcessor>();
    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 12);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = parameterTable[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id) << "index " << i;
        EXPECT_EQ (p->getName (100), row.name) << row.id;
        EXPECT_EQ (p->getLabel(), row.id) << row.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.min) << row.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.max) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), row.def) << row.id;
    }
}
