// The step that follows a network's structure must give exactly the dense step's floats.

#include "LstmTestSupport.h"
#include "RenderTestSupport.h"
#include "model/LstmSparsePlan.h"
#include "model/ModelBank.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace lstmtest;
using obrant::LstmParameters;
using obrant::lstm::Kernel;

namespace
{
// Seconds of programme per shipped document; OBRANT_LSTM_SECONDS=10 gives the long check,
// which also measures every document against double precision, not only the first and the
// six AUTO ones (those drift most).
double checkSeconds()
{
    // The variable is read again on each call. atof gives 0 for text that is not a number, so
    // unset, unreadable, zero and negative values alike fall back to a quarter of a second.
    const char* text = std::getenv ("OBRANT_LSTM_SECONDS");
    const double seconds = text != nullptr ? std::atof (text) : 0.0;
    return seconds > 0.0 ? seconds : 0.25;
}

// Takes document 0 and the last of each run of six: 5, 11, 17 and so on. From ten seconds up,
// every index passes.
bool measuredAgainstDouble (size_t k)
{
    return checkSeconds() >= 10.0 || k == 0 || k % 6 == 5;
}

// Compares bits, not values: 0.0f and -0.0f count as different, while two NaNs with the same bits
// count as equal. The sizes are compared first, so memcmp cannot read past the shorter vector.
bool sameFloats (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Uses the same bitwise test as sameFloats, so the index reported is the one that made it fail.
// Returns a.size() when nothing differs; b must be at least as long as a.
size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    size_t i = 0;
    while (i < a.size() && std::memcmp (&a[i], &b[i], sizeof (float)) == 0)
        ++i;
    return i;
}

// One kernel run two ways over the same input, each with its own state; the structured one
// in uneven blocks, so its state must also carry across blocks exactly.
struct TwoWays
{
    // The plan is built in the body because h and c are declared after it: by then they are zeroed
    // and can be handed to view(). Network and kernel are held by reference, so both must outlive
    // this object.
    TwoWays (const LstmParameters<1>& p, const Kernel& k) : parameters (p), kernel (k)
    {
        plan = obrant::lstm::makeSparsePlan (parameters.view (h[0], c[0]), kernel, &cost);
    }

    // The dense step takes the whole input in one call on state 0, the structured step takes it in
    // random blocks of 1 to 700 samples on state 1. Neither state is cleared here, so a second
    // call carries on from where the first ended.
    void run (const std::vector<float>& in, std::vector<float>& dense, std::vector<float>& sparse)
    {
        dense.resize (in.size());
        sparse.resize (in.size());
        kernel.processWithSkip (parameters.view (h[0], c[0]), in.data(), dense.data(), (int) in.size());
        for (size_t start = 0; start < in.size();)
        {
            // The draw is cut to what is left, so the last block ends exactly at the end of the
            // input.
            const int n = (int) std::min<size_t> (in.size() - start, (size_t) blockSize (rng));
            kernel.processSparse (parameters.view (h[1], c[1]), plan, in.data() + start, sparse.data() + start, n);
            start += (size_t) n;
        }
    }

    const LstmParameters<1>& parameters;
    const Kernel& kernel;
    obrant::lstm::SparsePlan plan;
    obrant::lstm::SparseCost cost;
    // Row 0 is the dense run's state, row 1 the structured run's. A row is 40 floats or 160 bytes,
    // five times 32, so row 1 is aligned to 32 bytes as well.
    alignas (32) float h[2][40] {}, c[2][40] {};
    std::mt19937 rng { 5 };
    std::uniform_int_distribution<int> blockSize { 1, 700 };
};

// The densities are chances drawn weight by weight or row by row, so a network only comes near
// them, except at 0.0 and 1.0, which are exact. worthIt is the verdict expected from the plan's
// cost.
struct Structure
{
    const char* name;
    double recurrentDensity; // share of recurrent weights that are not zero
    double inputDensity; // share of rows that read the input
    double constantRows; // share of rows with no weight at all
    double denseDensity; // share of units the output reads
    bool banded; // recurrent weights only on three diagonals, as the shipped networks have
    bool worthIt;
};

// Random weights of the given structure, as the loader would store them.
std::shared_ptr<LstmParameters<1>> makeNetwork (const Structure& s, unsigned seed)
{
    // One generator feeds all the draws in a fixed order, so a structure and seed repeat the same
    // network. Adding or moving a draw changes all the weights after it.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> chance (0.0, 1.0);
    std::normal_distribution<float> weight (0.0f, 1.0f);
    auto p = std::make_shared<LstmParameters<1>>();
    auto& lstm = p->lstm;
    for (int r = 0; r < 160; ++r)
    {
        const float scale = obrant::LstmLayer<1>::gateScale (r);
        // The bias is set before the test for a constant row, so such a row still has a value of
        // its own though it reads neither the input nor the recurrent state.
        lstm.bias (r) = scale * 2.0f * weight (rng);
        if (chance (rng) < s.constantRows)
            continue;
        if (chance (rng) < s.inputDensity)
            lstm.inputWeights (r, 0) = scale * 3.0f * weight (rng);
        // The 160 rows are four blocks of 40, one row per unit in each: row 95 belongs to unit 15.
        const int u = r % 40;
        for (int j = 0; j < 40; ++j)
        {
            // Unit 20 reads units 20, 13 and 6. For unit 3 the other two columns would be -4 and
            // -11, which j never reaches, so the first units have fewer than three.
            const bool onBand = j == u || j == u - 7 || j == u - 14;
            if ((! s.banded || onBand) && chance (rng) < s.recurrentDensity)
                lstm.recurrentWeights (r, j) = scale * 0.4f * weight (rng);
        }
    }
    for (int u = 0; u < 40; ++u)
        if (chance (rng) < s.denseDensity)
            p->dense.weights (u) = weight (rng);
    p->dense.bias = 0.1f;
    return p;
}
} // namespace

// Bit equality is asked of the structures whose plan does not pay as well: the cost only decides
// whether a plan is worth using, not whether it is right.
TEST (LstmStructure, EveryStructureRunsExactlyAsTheDenseStep)
{
    const Structure structures[] = {
        { "dense", 1.0, 1.0, 0.0, 1.0, false, false },
        { "half the weights zero", 0.5, 1.0, 0.0, 1.0, false, false },
        { "a few recurrent weights", 0.03, 0.5, 0.4, 0.5, false, true },
        { "three diagonals", 1.0, 0.3, 0.3, 0.4, true, true },
        { "no recurrent weights", 0.0, 1.0, 0.0, 1.0, false, true },
        { "only constant rows", 0.0, 0.0, 1.0, 1.0, false, true },
        { "the output reads nothing", 0.2, 1.0, 0.0, 0.0, false, true },
    };

    // 20000 samples are about 0.21 s at the generator's 96 kHz, in which the level climbs from
    // -18.5 to about -8.5 dBFS.
    Programme programme (3);
    std::vector<float> input (20000);
    programme.fill (input.data(), (int) input.size());

    for (const auto& structure : structures)
    {
        const auto network = makeNetwork (structure, 17);
        for (auto* kernel : availableKernels())
        {
            const auto where = std::string (structure.name) + ", " + kernel->name;
            TwoWays twoWays (*network, *kernel);
            // A plan must come back even where the cost speaks against it. This has to stop the
            // test, since the run below hands the plan to processSparse.
            ASSERT_NE (twoWays.plan.kernel, nullptr) << where;
            EXPECT_EQ (twoWays.cost.worthIt(), structure.worthIt) << where << ": " << twoWays.cost.sparse << " against " << twoWays.cost.dense;

            std::vector<float> dense, sparse;
            twoWays.run (input, dense, sparse);
            EXPECT_TRUE (sameFloats (dense, sparse)) << where << ": first difference at sample " << firstDifference (dense, sparse);
        }
    }
}

namespace
{
// A stereo pair through one plan in one pass against each channel on its own: the same floats,
// with the pair's blocks split differently from the single channel's.
void expectPairMatchesSingles (const LstmParameters<1>& parameters, const Kernel& kernel, const std::string& where, int samples)
{
    // Different seeds give the channels different noise, so a step that mixed up the two channels
    // would show.
    std::vector<float> input[2] = { std::vector<float> ((size_t) samples), std::vector<float> ((size_t) samples) };
    Programme (21).fill (input[0].data(), samples);
    Programme (22).fill (input[1].data(), samples);
    for (auto& x : input[1])
        x *= 3.0f; // the right channel hotter, so the two states part

    TwoWays alone (parameters, kernel);
    ASSERT_NE (alone.plan.kernel, nullptr) << where;
    std::vector<float> expected[2], dense;
    // The structured state is cleared after each channel. Otherwise the second channel's expected
    // output would start from the first one's final state, while the pair below starts both from
    // zero. The dense output is not looked at here.
    for (int ch = 0; ch < 2; ++ch)
    {
        alone.run (input[ch], dense, expected[ch]);
        std::fill (std::begin (alone.h[1]), std::end (alone.h[1]), 0.0f);
        std::fill (std::begin (alone.c[1]), std::end (alone.c[1]), 0.0f);
    }

    alignas (32) float h[2][40] {}, c[2][40] {};
    // Input and output are separate buffers here; the test of processPair below covers running in
    // place.
    std::vector<float> output[2] = { input[0], input[1] };
    std::mt19937 rng (9);
    std::uniform_int_distribution<int> blockSize (1, 900);
    for (int start = 0; start < samples;)
    {
        const int n = std::min (samples - start, blockSize (rng));
        const float* in[] = { input[0].data() + start, input[1].data() + start };
        float* out[] = { output[0].data() + start, output[1].data() + start };
        // Both channels use the one plan built for the single runs, but each view carries its own
        // h and c.
        kernel.processSparsePair (parameters.view (h[0], c[0]), parameters.view (h[1], c[1]), alone.plan, in, out, n);
        start += n;
    }
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (sameFloats (output[ch], expected[ch]))
            << where << ", channel " << ch << ": first difference at sample " << firstDifference (output[ch], expected[ch]);
}
} // namespace

TEST (LstmStructure, AStereoPairInOnePassGivesEachChannelItsOwnFloats)
{
    const Structure structures[] = {
        { "dense", 1.0, 1.0, 0.0, 1.0, false, false },
        { "a few recurrent weights", 0.03, 0.5, 0.4, 0.5, false, true },
        { "three diagonals", 1.0, 0.3, 0.3, 0.4, true, true },
        { "only constant rows", 0.0, 0.0, 1.0, 1.0, false, true },
    };
    // The network is made once per structure, so all kernels are checked on the same weights.
    for (const auto& structure : structures)
    {
        const auto network = makeNetwork (structure, 23);
        for (auto* kernel : availableKernels())
            expectPairMatchesSingles (*network, *kernel, std::string (structure.name) + ", " + kernel->name, 6000);
    }

    const auto docs = obrant::ModelBank::embeddedDocuments();
    for (size_t k = 0; k < docs.size(); ++k)
    {
        // The text is built from pointer and length, so it does not depend on a terminating zero.
        auto model = loadModel (std::string (static_cast<const char*> (docs[k].data), docs[k].size));
        for (auto* kernel : availableKernels())
            expectPairMatchesSingles (model->net1.weights(), *kernel, "document " + std::to_string (k) + ", " + kernel->name, 9600);
    }
}

// The stage's entry point takes the one-pass step only where it is the same network.
TEST (LstmStructure, APairOfDifferentNetworksRunsEachOnItsOwn)
{
    const auto docs = obrant::ModelBank::embeddedDocuments();
    auto left = loadModel (std::string (static_cast<const char*> (docs[0].data), docs[0].size));
    auto right = loadModel (std::string (static_cast<const char*> (docs[35].data), docs[35].size));
    // The copies are taken before anything is processed, so each starts in the same state as the
    // model it is compared with.
    auto leftAlone = std::make_unique<RT_LSTM> (*left);
    auto rightAlone = std::make_unique<RT_LSTM> (*right);

    std::vector<float> x[2] = { std::vector<float> (3000), std::vector<float> (3000) };
    Programme (4).fill (x[0].data(), 3000);
    Programme (5).fill (x[1].data(), 3000);
    // These copies must be made before any processing: both sides run in place and overwrite their
    // input.
    auto expectedLeft = x[0], expectedRight = x[1];
    leftAlone->process (expectedLeft.data(), expectedLeft.data(), 3000);
    rightAlone->process (expectedRight.data(), expectedRight.data(), 3000);

    float* io[] = { x[0].data(), x[1].data() };
    RT_LSTM::processPair (*left, *right, io, io, 3000);
    EXPECT_TRUE (sameFloats (x[0], expectedLeft));
    EXPECT_TRUE (sameFloats (x[1], expectedRight));
}

TEST (LstmStructure, TheLoaderKeepsADenseDocumentOnTheDenseStep)
{
    // A null plan.kernel is how a loaded network says that it stays on the dense step.
    auto model = loadModel (readText (fixturePath ("lstm1_model.json")));
    EXPECT_EQ (model->net1.weights().plan.kernel, nullptr);
}

// Every document in the bank, whatever it holds: the loaded instance must take the structured
// step and give the dense step's output bit for bit, on every kernel. Both are also measured
// against double precision (these networks amplify float rounding, so that is a loose bound).
TEST (LstmStructure, ShippedDocumentsRunExactlyAsTheDenseStep)
{
    const auto docs = obrant::ModelBank::embeddedDocuments();
    // The default of 0.25 s gives 24000 samples, the ten-second check 960000.
    const int samples = (int) (checkSeconds() * 96000.0);
    const auto kernels = availableKernels();
    double worstAgainstDouble = 0.0;

    for (size_t k = 0; k < docs.size(); ++k)
    {
        ASSERT_NE (docs[k].data, nullptr) << "document " << k;
        const std::string text (static_cast<const char*> (docs[k].data), docs[k].size);
        auto model = loadModel (text);
        // The plan has to belong to the very kernel that is active, hence the comparison of
        // addresses.
        EXPECT_EQ (model->net1.weights().plan.kernel, &obrant::lstm::activeKernel()) << "document " << k << " runs the dense step";

        std::vector<float> input ((size_t) samples);
        Programme ((unsigned) k).fill (input.data(), samples);
        // Left empty for documents that are not measured, which the kernel loop below takes as its
        // sign to skip the comparison. It is filled once per document, since the exact run does
        // not depend on the kernel.
        std::vector<double> reference;
        if (measuredAgainstDouble (k))
        {
            DoubleReference exact (text);
            for (float x : input)
                reference.push_back (exact.step (x));
        }

        for (auto* kernel : kernels)
        {
            // The plan is built afresh for each kernel, because the one in the loaded model was
            // made for the active kernel only.
            TwoWays twoWays (model->net1.weights(), *kernel);
            std::vector<float> dense, sparse;
            twoWays.run (input, dense, sparse);
            EXPECT_TRUE (sameFloats (dense, sparse)) << "document " << k << ", " << kernel->name << ": first difference at sample " << firstDifference (dense, sparse);

            if (reference.empty())
                continue;
            double worst = 0.0;
            // Measuring the structured output is enough: where the check above passed, the dense
            // output is the same bit for bit.
            for (size_t i = 0; i < input.size(); ++i)
                worst = std::max (worst, std::abs ((double) sparse[i] - reference[i]));
            worstAgainstDouble = std::max (worstAgainstDouble, worst);
            std::printf ("document %2zu, %s: %.3g from double precision\n", k, kernel->name, worst);
        }
    }
    std::printf ("largest difference from double precision over %.1f s: %.3g\n", checkSeconds(), worstAgainstDouble);
    // One bound for the worst sample over all measured documents and kernels; the printed lines
    // tell which of them came closest to it.
    EXPECT_LT (worstAgainstDouble, 2e-3);
}

TEST (LstmStructure, InstancesShareTheWeightsAndKeepTheirOwnState)
{
    obrant::ModelBank left, right, otherLeft, otherRight;
    obrant::ModelBank::fillFromEmbedded (left, right);
    obrant::ModelBank::fillFromEmbedded (otherLeft, otherRight);
    const int k = 7, slot = obrant::ModelBank::firstSlot + k;
    // Equal addresses mean one set of weights in memory, both between the two sides of a bank pair
    // and between separately filled pairs. The neighbouring slot must differ, or a bank holding
    // one network everywhere would pass.
    EXPECT_EQ (&left[slot].net1.weights(), &right[slot].net1.weights());
    EXPECT_EQ (&left[slot].net1.weights(), &otherLeft[slot].net1.weights());
    EXPECT_NE (&left[slot].net1.weights(), &left[slot + 1].net1.weights());

    const auto doc = obrant::ModelBank::embeddedDocuments()[(size_t) k];
    auto alone = loadModel (std::string (static_cast<const char*> (doc.data), doc.size));
    std::vector<float> loud (3000), quiet (3000);
    Programme (1).fill (loud.data(), (int) loud.size());
    Programme (2).fill (quiet.data(), (int) quiet.size());
    for (auto& x : loud)
        x *= 4.0f;

    auto expected = quiet;
    alone->process (expected.data(), expected.data(), (int) expected.size());
    // The loud signal has to go through before the other instances run: with shared state they
    // would then start from what it left behind and miss the output of the freshly loaded model.
    left[slot].process (loud.data(), loud.data(), (int) loud.size());
    for (auto* model : { &right[slot], &otherLeft[slot] })
    {
        auto out = quiet;
        model->process (out.data(), out.data(), (int) out.size());
        EXPECT_TRUE (sameFloats (out, expected)) << "one instance's state reached another";
    }
}

// The whole plug-in, as a host drives it, with the shipped bank on either step.
TEST (LstmStructure, TheChainRendersTheSameOnEitherStep)
{
    for (bool ultra : { false, true })
    {
        auto structured = rendertest::makeProcessor (2, false);
        auto dense = rendertest::makeProcessor (2, false);
        // Both sides and all slots are switched, so no model in the second processor is left on
        // the structured step.
        for (int slot = 0; slot < obrant::ModelBank::slots; ++slot)
        {
            dense->modelsLeft[slot].useDenseStep();
            dense->modelsRight[slot].useDenseStep();
        }
        // Without a plan here the test would only compare the dense step with itself.
        ASSERT_NE (structured->modelsLeft[obrant::ModelBank::firstSlot].net1.weights().plan.kernel, nullptr);
        for (auto* p : { structured.get(), dense.get() })
        {
            rendertest::setParameter (*p, "ultraButton", ultra ? 1.0f : 0.0f);
            rendertest::setParameter (*p, "driveKnob", 0.8f);
            rendertest::prepare (*p, 48000.0, 480);
        }

        // Each generator keeps its own sample count, so the 100 blocks join into one second of
        // continuous signal at 48 kHz. Programme reckons time at 96 kHz, so its 220 Hz tone comes
        // out at 110 Hz here.
        Programme left (8), right (9);
        juce::AudioBuffer<float> a (2, 480), b (2, 480);
        juce::MidiBuffer midi;
        for (int block = 0; block < 100; ++block)
        {
            left.fill (a.getWritePointer (0), 480);
            right.fill (a.getWritePointer (1), 480);
            // The copy has to come before either call, because processBlock overwrites the buffer
            // it is given.
            b.makeCopyOf (a);
            structured->processBlock (a, midi);
            dense->processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), 480 * sizeof (float)), 0)
                    << "ultra " << ultra << ", block " << block << ", channel " << c;
        }
    }
}
