/*
 * Tests the LSTM inference code against recorded reference runs, against a double-precision model
 * and against its own rules for state. The accuracy tests load a model from JSON, feed it input in
 * blocks and bound the largest absolute error, several of them once for each kernel this CPU can
 * run. The network state lives in the model and advances with each sample, so models are not
 * shared between runs that must start alike. The RtLstm tests then cover pass-through, empty
 * blocks, the condition ramp, reset and in-place use.
 */
#include "LstmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace lstmtest;

namespace
{
// The float output is widened to double before subtracting, so the comparison adds no float
// rounding. want must be at least as long as got.
double maxAbsDiff (const std::vector<float>& got, const std::vector<double>& want)
{
    double worst = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max (worst, std::abs ((double) got[i] - want[i]));
    return worst;
}

} // namespace

TEST (LstmReference, OneInputMatchesPyTorchInAnyBlockSplit)
{
    const auto text = readText (fixturePath ("lstm1_model.json"));
    const auto run = readReferenceRun ("lstm1");
    const int blockSizes[] = { 1, 7, 64, 333, 4096 };

    for (auto* kernel : availableKernels())
        for (int blockSize : blockSizes)
        {
            // A new model for each pairing starts from a clear state. One kept from the previous
            // block size would carry its memory into this run.
            auto model = loadModel (text);
            // out begins as a copy of the input and is then overwritten block by block, so this
            // also exercises processing in place.
            std::vector<float> out = run.input;
            for (size_t start = 0; start < out.size(); start += (size_t) blockSize)
            {
                const int n = (int) std::min ((size_t) blockSize, out.size() - start);
                kernel->processWithSkip (model->net1.view(), out.data() + start, out.data() + start, n);
            }
            EXPECT_LT (maxAbsDiff (out, run.expected), 2e-5) << kernel->name << ", block " << blockSize;
        }
}

TEST (LstmReference, PlainProcessRunsTheActiveKernel)
{
    const auto run = readReferenceRun ("lstm1");
    auto model = loadModel (readText (fixturePath ("lstm1_model.json")));
    std::vector<float> out (run.input.size());
    // This goes through the model's own entry point instead of naming a kernel, in a single block
    // over the whole run.
    model->process (run.input.data(), out.data(), (int) out.size());
    EXPECT_LT (maxAbsDiff (out, run.expected), 2e-5);
}

TEST (LstmReference, ConditionedProcessMatchesPyTorchWithTheRamp)
{
    const auto run = readReferenceRun ("lstm2");
    auto model = loadModel (readText (fixturePath ("lstm2_model.json")));
    ASSERT_EQ (model->input_size, 2);

    std::vector<float> out (run.input.size());
    size_t start = 0;
    // The recorded split has to be followed here. A change of condition is ramped over the block
    // it arrives with, so other block lengths would give other ramps and another output.
    for (auto [count, condition] : run.blocks)
    {
        model->process (run.input.data() + start, condition, out.data() + start, count);
        start += (size_t) count;
    }
    ASSERT_EQ (start, out.size());
    EXPECT_LT (maxAbsDiff (out, run.expected), 2e-5);
}

TEST (LstmReference, KernelsAgreeOnTheTwoInputStep)
{
    auto reference = loadModel (readText (fixturePath ("lstm2_model.json")));
    const auto kernels = availableKernels();
    if (kernels.size() < 2)
        GTEST_SKIP() << "this CPU runs only the baseline kernel";

    std::vector<std::unique_ptr<RT_LSTM>> models;
    // step2 advances the state of the model it is given, so each kernel works on its own copy of
    // the same loaded model.
    for (size_t k = 0; k < kernels.size(); ++k)
        models.push_back (std::make_unique<RT_LSTM> (*reference));

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        // The first input is audio in -1 to 1. The second is moved into 0 to 1 for the condition:
        // a draw of -0.4 becomes 0.3.
        const float x[2] = { sample (rng), 0.5f + 0.5f * sample (rng) };
        const float y0 = kernels[0]->step2 (models[0]->net2.view(), x);
        for (size_t k = 1; k < kernels.size(); ++k)
            ASSERT_NEAR (kernels[k]->step2 (models[k]->net2.view(), x), y0, 2e-5) << kernels[k]->name << " at " << i;
    }
}

TEST (LstmActivations, ErrorAgainstExactFunctionsIsBounded)
{
    std::vector<float> x;
    // A step of 1/4096 is a power of two, so the repeated addition stays exact and the sweep hits
    // both ends: 40 * 4096 + 1 = 163841 points.
    for (double v = -20.0; v <= 20.0; v += 1.0 / 4096.0)
        x.push_back ((float) v);
    // Added by hand are values the sweep cannot reach: signed zero, tiny inputs, and huge or
    // infinite ones where the functions must settle at their limits.
    for (float v : { 0.0f, -0.0f, 1e-30f, -1e-30f, 1e-6f, 3.0e38f, -3.0e38f, INFINITY, -INFINITY })
        x.push_back (v);

    for (auto* kernel : availableKernels())
    {
        std::vector<float> t (x.size()), s (x.size());
        kernel->tanh (x.data(), t.data(), (int) x.size());
        kernel->logistic (x.data(), s.data(), (int) x.size());

        double worstTanh = 0.0, worstLogistic = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            worstTanh = std::max (worstTanh, std::abs (t[i] - std::tanh ((double) x[i])));
            worstLogistic = std::max (worstLogistic, std::abs (s[i] - 1.0 / (1.0 + std::exp (-(double) x[i]))));
        }
        // About two and one float roundings near 1: the approximations add next to nothing.
        EXPECT_LT (worstTanh, 2.5e-7) << kernel->name;
        EXPECT_LT (worstLogistic, 1.2e-7) << kernel->name;
    }
}

// Ten seconds at 96 kHz of programme-like material: the recurrence must not drift away from
// the exact network.
TEST (LstmReference, LongRunStaysWithinToleranceOfDoublePrecision)
{
    const auto text = readText (fixturePath ("lstm1_model.json"));
    // Built from the same JSON text as the models under test, so the weights are the same and only
    // the arithmetic differs.
    DoubleReference reference (text);
    const auto kernels = availableKernels();
    std::vector<std::unique_ptr<RT_LSTM>> models;
    for (size_t k = 0; k < kernels.size(); ++k)
        models.push_back (loadModel (text));

    constexpr int sampleRate = 96000, blockSize = 512;
    Programme programme (11);
    std::vector<float> block (blockSize), out (blockSize);
    std::vector<double> expected (blockSize), worst (kernels.size(), 0.0);
    // 10 * 96000 / 512 is 1875 blocks, and the extra one brings the run to 960512 samples.
    for (int b = 0; b < 10 * sampleRate / blockSize + 1; ++b)
    {
        programme.fill (block.data(), blockSize);
        // The reference also has state, so it is stepped once per sample, outside the kernel loop,
        // and its result is shared by all kernels.
        for (size_t i = 0; i < block.size(); ++i)
            expected[i] = reference.step (block[i]);
        for (size_t k = 0; k < kernels.size(); ++k)
        {
            // out is reused by each kernel, so its error must be taken before the next one
            // overwrites it.
            kernels[k]->processWithSkip (models[k]->net1.view(), block.data(), out.data(), blockSize);
            for (size_t i = 0; i < block.size(); ++i)
                worst[k] = std::max (worst[k], std::abs (out[i] - expected[i]));
        }
    }
    for (size_t k = 0; k < kernels.size(); ++k)
        EXPECT_LT (worst[k], 2e-5) << kernels[k]->name;
}

TEST (RtLstm, FreshInstancePassesInputThroughBothOperations)
{
    RT_LSTM model;
    EXPECT_EQ (model.input_size, 1);
    const std::vector<float> in { 0.0f, 1.0f, -0.5f, 0.25f, 3.0f, -1e-3f };
    // The 99 appears nowhere in the input, so a sample that process failed to write would break
    // the comparison.
    std::vector<float> out (in.size(), 99.0f);
    model.process (in.data(), out.data(), (int) in.size());
    EXPECT_EQ (out, in);
    std::fill (out.begin(), out.end(), 99.0f);
    model.process (in.data(), 0.7f, out.data(), (int) in.size());
    EXPECT_EQ (out, in);
}

TEST (RtLstm, EmptyBlocks)
{
    auto model = loadModel (readText (fixturePath ("lstm1_model.json")));
    float out = 42.0f;
    const float in = 0.5f;
    // A count of zero or below must leave the output alone, which the 42 shows.
    model->process (&in, &out, 0);
    model->process (&in, &out, -3);
    EXPECT_EQ (out, 42.0f);

    // The ramp fields are set by hand to values that can be recognised afterwards. An empty
    // conditioned block stores its new target in lastCondition but leaves the step and the flag as
    // they were.
    model->conditionRamping = true;
    model->conditionStep = 0.25f;
    model->process (&in, 0.6f, &out, 0);
    EXPECT_EQ (out, 42.0f);
    EXPECT_EQ (model->lastCondition, 0.6f);
    EXPECT_EQ (model->conditionStep, 0.25f);
    EXPECT_TRUE (model->conditionRamping);
}

TEST (RtLstm, ConditionRampsOnceThenHolds)
{
    auto model = loadModel (readText (fixturePath ("lstm2_model.json")));
    // The ramp starts from here: (0.6 - 0.2) / 4 gives a step of 0.1, so the four samples see
    // about 0.3, 0.4, 0.5 and 0.6.
    model->lastCondition = 0.2f;
    const float in[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    float out[4];

    model->process (in, 0.6f, out, 4);
    EXPECT_TRUE (model->conditionRamping);
    EXPECT_NEAR (model->conditionStep, 0.1f, 1e-7f);
    EXPECT_NEAR (model->net2Input[1], 0.6f, 1e-7f); // the last sample reaches the target
    EXPECT_EQ (model->lastCondition, 0.6f);

    model->process (in, 0.6f, out, 4);
    // The target has not moved, so the condition is held. It is now compared exactly, whereas the
    // ramped value above may carry rounding from the additions.
    EXPECT_FALSE (model->conditionRamping);
    EXPECT_EQ (model->net2Input[1], 0.6f);
}

TEST (RtLstm, StateCarriesOverUntilReset)
{
    for (const char* name : { "lstm1", "lstm2" })
    {
        auto model = loadModel (readText (fixturePath (std::string (name) + "_model.json")));
        std::vector<float> in (256);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * std::sin (0.05f * (float) i);

        // The input size selects the overload, since a two-input model needs the condition as
        // well. The audio is the same on each call.
        auto run = [&] {
            std::vector<float> out (in.size());
            if (model->input_size == 1)
                model->process (in.data(), out.data(), (int) in.size());
            else
                model->process (in.data(), 0.5f, out.data(), (int) in.size());
            return out;
        };
        const auto first = run();
        // Same input, different output: the second run starts from the memory the first one left.
        // For lstm2 it also starts with the condition already at 0.5, where the first run had to
        // ramp up to it.
        const auto second = run();
        EXPECT_NE (first, second) << name;
        model->reset();
        model->lastCondition = 0.0f; // the ramp is not part of the network state
        EXPECT_EQ (run(), first) << name;
    }
}

TEST (RtLstm, InPlaceEqualsOutOfPlace)
{
    const auto text = readText (fixturePath ("lstm1_model.json"));
    const auto run = readReferenceRun ("lstm1");
    // Two models are loaded because the first pass changes the state, and the second must start
    // from the same point for exact equality.
    auto a = loadModel (text), b = loadModel (text);
    std::vector<float> out (run.input.size()), inPlace = run.input;
    a->process (run.input.data(), out.data(), (int) out.size());
    b->process (inPlace.data(), inPlace.data(), (int) inPlace.size());
    EXPECT_EQ (out, inPlace);
}
