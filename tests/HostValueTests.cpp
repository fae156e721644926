// What a host may hand the processor that no well-behaved host would: parameter values that are
// not numbers, sample rates the chain cannot run at, and buffers that do not match what was
// prepared. None of them may crash the host, fill the output with NaN or lose the project.
#include "HostMisuseCases.h"
#include "RenderTestSupport.h"
#include "tests/support/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <limits>

using namespace rendertest;
using namespace hostmisuse;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct ParameterCase
{
    const char* id;
    float edited; // plain, away from the default, with POWER on so the chain runs
};

const ParameterCase parameterCases[] = {
    { "intrimKnob", -3.0f },
    { "outtrimKnob", 2.0f },
    { "drymixKnob", 70.0f },
    { "driveKnob", 0.5f },
    { "outPKnob", -2.0f },
    { "RatioKnob", 1.0f },
    { "DecayKnob", 4.0f },
    { "lpKnob", 12000.0f },
    { "hpKnob", 60.0f },
    { "ultraButton", 1.0f },
    { "powerButton", 1.0f },
    { "AGButton", 0.0f },
};

void setEditedValues (juce::AudioProcessor& p)
{
    for (const auto& pc : parameterCases)
        setParameter (p, pc.id, pc.edited);
}

// A host's value for a parameter, as the normalised value it sends, and the normalised value the
// chain must play instead.
struct BadValue
{
    const char* what;
    float sent;
    enum
    {
        theDefault,
        rangeStart,
        rangeEnd
    } plays;
};

const BadValue badValues[] = {
    { "NaN", notANumber, BadValue::theDefault },
    { "+inf", inf, BadValue::rangeEnd },
    { "-inf", -inf, BadValue::rangeStart },
    { "1e30", 1.0e30f, BadValue::rangeEnd },
    { "-1e30", -1.0e30f, BadValue::rangeStart },
};

float playedValue (const juce::RangedAudioParameter& param, const BadValue& bad)
{
    switch (bad.plays)
    {
        case BadValue::theDefault: return param.getDefaultValue();
        case BadValue::rangeStart: return 0.0f;
        case BadValue::rangeEnd: return 1.0f;
    }
    return 0.0f;
}

bool allFinite (const std::vector<std::vector<float>>& audio)
{
    for (const auto& channel : audio)
        for (const auto x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}

juce::ValueTree savedTree (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

class HostParameterValue : public ::testing::TestWithParam<ParameterCase>
{
};
} // namespace

// The host sets a bad value for one parameter while the others sit at edited values, then sets
// the edited value back. The chain must play what a twin given the legal value plays, sample for
// sample (so nothing non-finite reaches any state that outlives the block), and a project saved
// meanwhile must reopen with every setting.
TEST_P (HostParameterValue, AValueThatIsNotALegalNumberPlaysAsItsDefaultOrNearestEndAndIsSavedSo)
{
    const auto& pc = GetParam();
    const int blockSize = 512;
    const auto input = Signal { Signal::noise, 0.3f, 0, 0, 5 }.make (2, 40 * blockSize);

    for (const auto& bad : badValues)
    {
        const auto what = std::string (pc.id) + " set to " + bad.what;
        auto poisoned = makeProcessor();
        auto twin = makeProcessor();
        auto& param = testsupport::parameter (*poisoned, pc.id);
        auto& twinParam = testsupport::parameter (*twin, pc.id);
        std::vector<std::vector<float>> outputs[2];
        for (auto* p : { poisoned.get(), twin.get() })
        {
            setEditedValues (*p);
            prepare (*p, 48000.0, blockSize);
        }

        const auto part = [&] (int from, int to) {
            std::vector<std::vector<float>> slice (2);
            for (size_t c = 0; c < 2; ++c)
                slice[c].assign (input[c].begin() + from * blockSize, input[c].begin() + to * blockSize);
            return slice;
        };
        const auto append = [] (std::vector<std::vector<float>>& to, const std::vector<std::vector<float>>& audio) {
            to.resize (audio.size());
            for (size_t c = 0; c < audio.size(); ++c)
                to[c].insert (to[c].end(), audio[c].begin(), audio[c].end());
        };

        for (int k = 0; k < 2; ++k)
            append (outputs[k], render (k == 0 ? *poisoned : *twin, part (0, 8), blockSize));

        param.setValueNotifyingHost (bad.sent);
        twinParam.setValueNotifyingHost (playedValue (twinParam, bad));
        for (int k = 0; k < 2; ++k)
            append (outputs[k], render (k == 0 ? *poisoned : *twin, part (8, 16), blockSize));

        // Saved while the bad value is in place.
        const auto saved = savedTree (*poisoned);
        ASSERT_TRUE (saved.isValid()) << what;
        for (const auto& child : saved)
            EXPECT_TRUE (std::isfinite ((float) child.getProperty ("value"))) << what << ": saved "
                                                                              << child.getProperty ("id").toString();
        const auto savedValue = (float) saved.getChildWithProperty ("id", pc.id).getProperty ("value");
        EXPECT_EQ (savedValue, twinParam.convertFrom0to1 (playedValue (twinParam, bad))) << what;

        setParameter (*poisoned, pc.id, pc.edited);
        setParameter (*twin, pc.id, pc.edited);
        for (int k = 0; k < 2; ++k)
            append (outputs[k], render (k == 0 ? *poisoned : *twin, part (16, 40), blockSize));

        EXPECT_TRUE (allFinite (outputs[0])) << what;
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (maxAbsDifference (outputs[0][c], outputs[1][c]), 0.0f)
                << what << ": channel " << c << " differs from a twin given the legal value";

        // The project saved meanwhile reopens with every setting, the bad one as it played.
        auto reopened = std::make_unique<VirivevozAudioProcessor>();
        {
            juce::MemoryBlock atTheTime;
            juce::MemoryOutputStream stream (atTheTime, false);
            saved.writeToStream (stream);
            stream.flush();
            reopened->setStateInformation (atTheTime.getData(), (int) atTheTime.getSize());
        }
        for (const auto& other : parameterCases)
        {
            const auto expected = std::string (other.id) == pc.id ? savedValue : other.edited;
            EXPECT_FLOAT_EQ (testsupport::parameterValue (*reopened, other.id), expected) << what << ": reopened " << other.id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryParameter, HostParameterValue, ::testing::ValuesIn (parameterCases),
                          [] (const auto& info) { return std::string (info.param.id); });

TEST (HostSampleRate, ARateTheChainCannotRunPassesTheAudioThroughAndEveryOtherRuns)
{
    const int blockSize = 256;
    for (const auto& rc : rateCases)
    {
        const auto what = describeRate (rc.sampleRate);
        auto p = makeProcessor();
        setParameter (*p, "driveKnob", 1.0f);
        // Meters that have moved, so a pass-through can be seen to park them.
        prepare (*p, 48000.0, blockSize);
        render (*p, Signal { Signal::noise, 0.5f }.make (2, 20 * blockSize), blockSize);

        prepare (*p, rc.sampleRate, blockSize);
        ProcessorProbe::publishLatency (*p);
        const auto input = Signal { Signal::sine, 0.5f, 100.0, 8000.0, 3 }.make (2, 40 * blockSize);
        const auto output = render (*p, input, blockSize);

        EXPECT_TRUE (allFinite (output)) << what;
        if (! rc.runs)
        {
            EXPECT_EQ (output, input) << what << ": not passed through untouched";
            EXPECT_EQ (p->getLatencySamples(), 0) << what;
            EXPECT_EQ (p->reductionMeter.load(), 1.0f) << what;
            EXPECT_EQ (p->levelLeft.outputLevel.load(), 0.0f) << what;
            EXPECT_EQ (p->levelRight.outputLevel.load(), 0.0f) << what;
            continue;
        }

        // Full COMPRESS on a loud tone: the chain audibly works, and is not silent.
        double in = 0.0, out = 0.0;
        for (size_t i = input[0].size() / 2; i < input[0].size(); ++i)
        {
            in += (double) input[0][i] * input[0][i];
            out += (double) output[0][i] * output[0][i];
        }
        EXPECT_NE (output, input) << what;
        EXPECT_GT (out, 0.01 * in) << what << ": the output is more than 20 dB below the input";
        EXPECT_LT (out, 100.0 * in) << what << ": the output is more than 20 dB above the input";
    }
}

// A host that prepares at a rate the chain cannot run, then at one it can, hears the chain as if
// the first preparation had never happened.
TEST (HostSampleRate, APassThroughLeavesNothingBehindForTheNextPreparation)
{
    const int blockSize = 512;
    const auto input = Signal { Signal::noise, 0.3f, 0, 0, 21 }.make (2, 30 * blockSize);
    for (const double bad : { 0.0, -44100.0, (double) notANumber, 1000.0 })
    {
        auto fresh = makeProcessor();
        auto recovered = makeProcessor();
        prepare (*recovered, bad, blockSize);
        render (*recovered, input, blockSize);
        prepare (*recovered, 44100.0, blockSize);
        prepare (*fresh, 44100.0, blockSize);
        const auto a = render (*fresh, input, blockSize);
        const auto b = render (*recovered, input, blockSize);
        EXPECT_EQ (a, b) << "after a preparation at " << describeRate (bad);
    }
}

// The channels the chain was prepared for are processed as a twin prepared for exactly those
// would process them; any others pass through untouched.
TEST (HostBuffer, ChannelsBeyondThePreparationPassThroughAndThePreparedOnesPlayOn)
{
    const int prepared = 256;
    for (const auto& bc : bufferCases)
    {
        auto p = makeProcessor (bc.preparedChannels);
        prepare (*p, 48000.0, prepared);
        ASSERT_TRUE (setLayout (*p, bc.layoutChannels)) << bc.what;

        const int processed = std::min (bc.preparedChannels, bc.bufferChannels);
        auto twin = makeProcessor (processed);
        prepare (*twin, 48000.0, prepared);

        const auto input = Signal { Signal::noise, 0.3f, 0, 0, 8 }.make (bc.bufferChannels, 30 * bc.numSamples);
        const auto output = render (*p, input, bc.numSamples);
        const auto expected = render (*twin, std::vector<std::vector<float>> (input.begin(), input.begin() + processed), bc.numSamples);

        EXPECT_TRUE (allFinite (output)) << bc.what;
        for (int c = 0; c < bc.bufferChannels; ++c)
        {
            if (c < processed)
                EXPECT_EQ (output[(size_t) c], expected[(size_t) c]) << bc.what << ": channel " << c << " is not processed as prepared";
            else
                EXPECT_EQ (output[(size_t) c], input[(size_t) c]) << bc.what << ": channel " << c << " is not passed through";
        }
    }
}

// Empty buffers change nothing: the stream around them plays as if they had not come.
TEST (HostBuffer, BuffersWithNoChannelsOrNoSamplesChangeNothing)
{
    const int blockSize = 256;
    const auto input = Signal { Signal::noise, 0.3f, 0, 0, 4 }.make (2, 20 * blockSize);
    auto p = makeProcessor();
    auto twin = makeProcessor();
    for (auto* q : { p.get(), twin.get() })
        prepare (*q, 48000.0, blockSize);

    const auto first = std::vector<std::vector<float>> { { input[0].begin(), input[0].begin() + 10 * blockSize },
                                                         { input[1].begin(), input[1].begin() + 10 * blockSize } };
    const auto second = std::vector<std::vector<float>> { { input[0].begin() + 10 * blockSize, input[0].end() },
                                                          { input[1].begin() + 10 * blockSize, input[1].end() } };
    auto a = render (*p, first, blockSize);
    juce::MidiBuffer midi;
    for (const auto& [channels, samples] : { std::pair { 0, 0 }, std::pair { 0, blockSize }, std::pair { 2, 0 }, std::pair { 1, 0 } })
    {
        juce::AudioBuffer<float> empty (channels, samples);
        empty.clear();
        p->processBlock (empty, midi);
    }
    const auto b = render (*p, second, blockSize);
    EXPECT_EQ (a, render (*twin, first, blockSize));
    EXPECT_EQ (b, render (*twin, second, blockSize));
}
