#include "BinaryData.h"
#include "LstmTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Documents are numbered 0 to 35. The auto release test also relies on them forming six groups of
// six.
constexpr int numDocuments = 36;
constexpr double networkRate = 96000.0;

std::string resourceName (int k)
{
    // The index is padded to two digits, so 3 gives "model_03_json" and 12 gives "model_12_json".
    char name[32];
    std::snprintf (name, sizeof (name), "model_%02d_json", k);
    return name;
}

std::string embeddedDocument (int k)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName (k).c_str(), size);
    // A name that BinaryData doesn't know yields a null pointer; it becomes an empty string, which
    // callers can assert on before parsing.
    return data != nullptr ? std::string (data, (size_t) size) : std::string();
}

// Joins the (seconds, dBFS) segments into one 1 kHz sine. A level of -40 dB gives a peak amplitude
// of 0.01, and 0.1 s gives 9600 samples.
std::vector<float> toneBurst (const std::vector<std::pair<double, double>>& segments)
{
    std::vector<float> x;
    for (const auto& [seconds, levelDb] : segments)
    {
        const auto amplitude = std::pow (10.0, levelDb / 20.0);
        const auto n = (int) (seconds * networkRate);
        for (int i = 0; i < n; ++i)
        {
            // Time is taken from the whole signal so far, not from the segment, so the sine keeps
            // its phase where the level steps.
            const auto t = (double) x.size() / networkRate;
            x.push_back ((float) (amplitude * std::sin (2.0 * M_PI * 1000.0 * t)));
        }
    }
    return x;
}

// Ratio of output to input energy over the samples from "from" up to, but not including, "to".
// Both sums cover the same samples, so the window length cancels out: half the amplitude gives
// about -6 dB. The window must lie inside both buffers and the input there must not be silent.
double gainDb (const std::vector<float>& in, const std::vector<float>& out, double from, double to)
{
    double pin = 0.0, pout = 0.0;
    for (auto i = (size_t) (from * networkRate); i < (size_t) (to * networkRate); ++i)
    {
        pin += (double) in[i] * in[i];
        pout += (double) out[i] * out[i];
    }
    return 10.0 * std::log10 (pout / pin);
}
} // namespace

TEST (TrainedModels, EveryDocumentIsAOneInputLstm40)
{
    // Compared by position as well as by value, which is why the document is parsed as
    // ordered_json: a plain json object would sort its keys.
    const std::vector<std::pair<std::string, nlohmann::ordered_json>> modelData {
        { "model", "SimpleRNN" },
        { "input_size", 1 },
        { "skip", 1 },
        { "output_size", 1 },
        { "unit_type", "LSTM" },
        { "num_layers", 1 },
        { "hidden_size", 40 },
        { "bias_fl", true },
    };
    // Name, rows and columns; 0 columns stands for a flat list of numbers. The 160 rows are the
    // four LSTM gates times 40 hidden units.
    const std::vector<std::tuple<std::string, size_t, size_t>> shapes {
        { "rec.weight_ih_l0", 160, 1 },
        { "rec.weight_hh_l0", 160, 40 },
        { "rec.bias_ih_l0", 160, 0 },
        { "rec.bias_hh_l0", 160, 0 },
        { "lin.weight", 1, 40 },
        { "lin.bias", 1, 0 },
    };

    for (int k = 0; k < numDocuments; ++k)
    {
        SCOPED_TRACE (resourceName (k));
        const auto text = embeddedDocument (k);
        ASSERT_FALSE (text.empty()) << "document is not embedded";
        const auto doc = nlohmann::ordered_json::parse (text);

        ASSERT_EQ (doc.size(), 2u);
        EXPECT_EQ (doc.begin().key(), "model_data");
        const auto& md = doc.at ("model_data");
        // This must stop the test on a mismatch, because the loop below indexes modelData by the
        // document's own entries.
        ASSERT_EQ (md.size(), modelData.size());
        size_t index = 0;
        for (const auto& [key, value] : md.items())
        {
            EXPECT_EQ (key, modelData[index].first);
            EXPECT_EQ (value, modelData[index].second) << key;
            ++index;
        }

        const auto& sd = doc.at ("state_dict");
        ASSERT_EQ (sd.size(), shapes.size());
        index = 0;
        for (const auto& [key, value] : sd.items())
        {
            const auto& [name, rows, cols] = shapes[index++];
            EXPECT_EQ (key, name);
            ASSERT_TRUE (value.is_array()) << key;
            ASSERT_EQ (value.size(), rows) << key;
            for (const auto& row : value)
            {
                if (cols == 0)
                {
                    ASSERT_TRUE (row.is_number()) << key;
                    EXPECT_TRUE (std::isfinite (row.get<double>())) << key;
                    continue;
                }
                ASSERT_TRUE (row.is_array()) << key;
                ASSERT_EQ (row.size(), cols) << key;
                for (const auto& v : row)
                    EXPECT_TRUE (v.is_number() && std::isfinite (v.get<double>())) << key;
            }
        }

        // The same text also goes through the runtime's own loader, which is separate from the
        // JSON checks above.
        RT_LSTM model;
        model.load_json (text.data(), text.size());
        EXPECT_EQ (model.input_size, 1);
    }
}

// The clip and the outputs come from the training tools (PyTorch), exported with the documents.
TEST (TrainedModels, InferenceMatchesPyTorch)
{
    const auto fixture = nlohmann::json::parse (lstmtest::readText (lstmtest::fixturePath ("model_outputs.json")));
    const auto input = fixture.at ("input").get<std::vector<float>>();
    // With no models in the fixture the loop would compare nothing and the test would pass.
    ASSERT_FALSE (fixture.at ("models").empty());

    for (const auto& [name, expectedJson] : fixture.at ("models").items())
    {
        SCOPED_TRACE (name);
        const auto expected = expectedJson.get<std::vector<double>>();
        ASSERT_EQ (expected.size(), input.size());
        // Drops the six characters of "model_" and reads the rest as decimal, so "model_07"
        // selects document 7.
        const auto text = embeddedDocument (std::stoi (name.substr (6)));
        ASSERT_FALSE (text.empty());
        const auto model = lstmtest::loadModel (text);

        std::vector<float> out (input.size());
        model->process (input.data(), out.data(), (int) input.size());

        double worst = 0.0;
        size_t where = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (const auto d = std::abs ((double) out[i] - expected[i]); d > worst)
                worst = d, where = i;
        // An absolute limit on the worst single sample, 80 dB below full scale.
        EXPECT_LE (worst, 1.0e-4) << "largest difference at sample " << where;
    }
}

// A 1 kHz tone at the network rate steps from -40 dBFS to -5 dBFS (well above the threshold) and
// back: every setting must reduce the loud part and give the gain back once the release is over.
TEST (TrainedModels, EveryModelCompressesABurstAndRecovers)
{
    const auto x = toneBurst ({ { 0.1, -40.0 }, { 0.4, -5.0 }, { 2.5, -40.0 } });
    for (int k = 0; k < numDocuments; ++k)
    {
        SCOPED_TRACE (resourceName (k));
        const auto text = embeddedDocument (k);
        ASSERT_FALSE (text.empty());
        const auto model = lstmtest::loadModel (text);
        std::vector<float> y (x.size());
        // host-sized blocks: the state must carry across calls
        for (size_t start = 0; start < x.size(); start += 512)
            model->process (x.data() + start, y.data() + start, (int) std::min<size_t> (512, x.size() - start));

        // The burst runs from 0.1 s to 0.5 s. The windows skip the first 50 ms of settling, take
        // the last 100 ms of the burst, the 20 ms right after it, and the last 100 ms of the clip.
        const auto quietBefore = gainDb (x, y, 0.05, 0.1);
        const auto loud = gainDb (x, y, 0.4, 0.5);
        const auto earlyAfter = gainDb (x, y, 0.5, 0.52);
        const auto quietAfter = gainDb (x, y, 2.9, 3.0);

        EXPECT_NEAR (quietBefore, 0.0, 1.0) << "quiet input must pass at unity";
        EXPECT_LT (loud, quietBefore - 8.0) << "loud part not reduced";
        EXPECT_LT (earlyAfter, quietAfter - 3.0) << "gain came back at once: no release";
        EXPECT_NEAR (quietAfter, quietBefore, 1.0) << "gain did not recover after the burst";
    }
}

namespace
{
// Time (ms) for the gain of a 1 kHz tone to recover 63 % of the way back after a loud burst
// ends, read from one-period (1 ms) windows.
double recoveryMs (RT_LSTM& model, double burstSeconds)
{
    const double before = 0.3, after = 3.0;
    const auto x = toneBurst ({ { before, -50.0 }, { burstSeconds, -7.0 }, { after, -50.0 } });
    std::vector<float> y (x.size());
    // The caller measures twice with one model, so state left by the previous burst has to go.
    model.reset();
    for (size_t start = 0; start < x.size(); start += 512)
        model.process (x.data() + start, y.data() + start, (int) std::min<size_t> (512, x.size() - start));

    const auto end = before + burstSeconds;
    const auto held = gainDb (x, y, end - 0.005, end);
    const auto recovered = gainDb (x, y, end + after - 0.1, end + after);
    // With -12 dB held and 0 dB recovered, the goal is -12 + 0.63 * 12 = -4.44 dB.
    const auto goal = held + 0.63 * (recovered - held);
    for (double t = end; t + 0.001 <= end + after; t += 0.001)
        if (gainDb (x, y, t, t + 0.001) >= goal)
            return (t - end) * 1000.0;
    // A gain that never reaches the goal gives infinity, which fails the upper limit on the
    // sustained time and the comparison with the short peak.
    return std::numeric_limits<double>::infinity();
}
} // namespace

// The AUTO release depends on the programme: a short peak gives its gain back quickly, a long
// stretch of reduction slowly.
TEST (TrainedModels, AutoReleaseIsQuickAfterShortPeaksAndSlowAfterSustainedReduction)
{
    for (int ratio = 0; ratio < 6; ++ratio)
    {
        // Picks the last document of each group of six: 5, 11, 17, 23, 29 and 35.
        const int k = ratio * 6 + 5;
        SCOPED_TRACE (resourceName (k));
        const auto model = lstmtest::loadModel (embeddedDocument (k));
        const auto shortPeak = recoveryMs (*model, 0.02);
        const auto sustained = recoveryMs (*model, 1.0);
        EXPECT_GT (sustained, 800.0);
        EXPECT_LT (sustained, 2000.0);
        EXPECT_GT (sustained, 2.0 * shortPeak) << "the release does not depend on the programme";
        // With the two fastest attacks a 20 ms peak is reduced in full, so its release shows.
        if (ratio <= 1)
        {
            EXPECT_GT (shortPeak, 50.0);
            EXPECT_LT (shortPeak, 100.0);
        }
    }
}

namespace
{
// Reduction (dB) of the soft-knee 4:1 gain computer the networks imitate: threshold -27 dBFS,
// knee 12 dB.
double staticReductionDb (double levelDb)
{
    const double over = levelDb + 27.0, knee = 12.0, slope = 0.75;
    if (2.0 * over < -knee)
        return 0.0;
    if (2.0 * std::abs (over) <= knee)
        return slope * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    return slope * over;
}
} // namespace

// The chain can put +30 dBFS into a network (trims, drive, hot sources): a settled 1 kHz tone
// up there is reduced along the 4:1 curve at every setting, never let through louder. The colour
// takes about a decibel more at the top, so the bound below the curve is wider than above it.
TEST (TrainedModels, HotInputIsReducedAlongTheStaticCurve)
{
    const double levels[] = { -12.0, 0.0, 6.0, 12.0, 18.0, 24.0, 30.0 };
    for (int k = 0; k < numDocuments; ++k)
    {
        SCOPED_TRACE (resourceName (k));
        const auto model = lstmtest::loadModel (embeddedDocument (k));
        double previous = -1e9;
        for (const double level : levels)
        {
            const auto x = toneBurst ({ { 1.2, level } });
            std::vector<float> y (x.size());
            model->reset();
            for (size_t start = 0; start < x.size(); start += 512)
                model->process (x.data() + start, y.data() + start, (int) std::min<size_t> (512, x.size() - start));
            const auto gain = gainDb (x, y, 1.0, 1.2);
            EXPECT_LE (gain, -staticReductionDb (level) + 1.0) << level << " dBFS is let through louder than the curve";
            EXPECT_GE (gain, -staticReductionDb (level) - 2.5) << level << " dBFS is reduced far below the curve";
            const auto out = level + gain;
            EXPECT_GT (out, previous) << level << " dBFS comes out quieter than a lower level";
            previous = out;
        }
    }
}
