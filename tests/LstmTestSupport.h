/*
 * Gives the LSTM tests their kernels, models, input signals and reference results. A document is
 * read as text and can then go two ways: into the float model under test, or into a plain
 * double-precision evaluation of the same weights. Both the evaluator and the signal generator
 * keep state between calls, so a signal may be produced and checked piece by piece, but a fresh
 * run needs a fresh object.
 */
#pragma once

#include "model/RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lstmtest
{
// The baseline kernel is always there and comes first; the wider ones are added only when their
// getter returns one. The list holds plain pointers and owns nothing.
inline std::vector<const obrant::lstm::Kernel*> availableKernels()
{
    std::vector<const obrant::lstm::Kernel*> kernels { &obrant::lstm::baselineKernel() };
    if (auto* avx2 = obrant::lstm::avx2Kernel())
        kernels.push_back (avx2);
    if (auto* avx512 = obrant::lstm::avx512Kernel())
        kernels.push_back (avx512);
    return kernels;
}

// lstm*_model.json and lstm*_io.json come from /usr/bin/python3 -m tools.lstm_fixture,
// model_outputs.json from /usr/bin/python3 -m tools.train fixture.
inline std::string fixturePath (const std::string& name)
{
    return std::string (OBRANT_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened throws, so a
// missing fixture ends the test with its path; an empty file gives an empty string.
inline std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::unique_ptr<RT_LSTM> loadModel (const std::string& text)
{
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (text.data(), text.size());
    return model;
}

struct ReferenceRun
{
    std::vector<float> input;
    std::vector<double> expected;
    std::vector<std::pair<int, float>> blocks; // conditioned fixtures only
};

// A missing "input" or "expected" throws through at(), whereas "blocks" may be absent and then
// leaves the list empty.
inline ReferenceRun readReferenceRun (const std::string& name)
{
    const auto doc = nlohmann::json::parse (readText (fixturePath (name + "_io.json")));
    ReferenceRun run;
    run.input = doc.at ("input").get<std::vector<float>>();
    run.expected = doc.at ("expected").get<std::vector<double>>();
    if (doc.contains ("blocks"))
        for (const auto& b : doc.at ("blocks"))
            run.blocks.emplace_back (b.at (0).get<int>(), b.at (1).get<float>());
    return run;
}

// The document's network evaluated in double precision straight from PyTorch's layout: an
// independent check on gate order, transposition, bias sum and the fast activations. Zero
// weights are skipped, which changes no sum.
class DoubleReference
{
public:
    explicit DoubleReference (const std::string& text)
    {
        // Every weight goes through float first, as the float model stores it.
        auto asFloat = [] (const nlohmann::json& v) { return (double) v.get<float>(); };
        const auto sd = nlohmann::json::parse (text).at ("state_dict");
        for (int r = 0; r < 160; ++r)
        {
            wih[r] = asFloat (sd.at ("rec.weight_ih_l0").at ((size_t) r).at (0));
            for (int j = 0; j < 40; ++j)
                if (const double w = asFloat (sd.at ("rec.weight_hh_l0").at ((size_t) r).at ((size_t) j)); w != 0.0)
                    whh[r].push_back ({ j, w });
            // Each bias is rounded to float on its own, but the sum is taken in double and not
            // rounded again.
            bias[r] = asFloat (sd.at ("rec.bias_ih_l0").at ((size_t) r)) + asFloat (sd.at ("rec.bias_hh_l0").at ((size_t) r));
        }
        for (int j = 0; j < 40; ++j)
            dense[j] = asFloat (sd.at ("lin.weight").at (0).at ((size_t) j));
        denseBias = asFloat (sd.at ("lin.bias").at (0));
    }

    // Advances the network by one sample, so samples must come in order and from one signal per
    // object.
    double step (double x)
    {
        double z[160];
        // All 160 sums are finished before h changes, so each row sees the previous sample's h.
        // Folding this into the loop below would mix old and new values.
        for (int r = 0; r < 160; ++r)
        {
            z[r] = bias[r] + wih[r] * x;
            for (const auto& [j, w] : whh[r])
                z[r] += w * h[j];
        }
        double y = denseBias;
        for (int u = 0; u < 40; ++u)
        {
            // Unit 3 takes its gates from rows 3, 43, 83 and 123, the order in which PyTorch
            // stacks them.
            const double i = logistic (z[u]), f = logistic (z[40 + u]);
            const double g = std::tanh (z[80 + u]), o = logistic (z[120 + u]);
            c[u] = f * c[u] + i * g;
            h[u] = o * std::tanh (c[u]);
            y += dense[u] * h[u];
        }
        // The input is added to the network's output, to match the skip path of the float step.
        return y + x;
    }

private:
    static double logistic (double v) { return 1.0 / (1.0 + std::exp (-v)); }

    double wih[160] {}, bias[160] {}, dense[40] {};
    std::vector<std::pair<int, double>> whh[160];
    double denseBias = 0.0;
    double h[40] {}, c[40] {};
};

// Programme-like material at 96 kHz: the level sweeps between -40 and +3 dBFS, so units
// saturate and recover.
class Programme
{
public:
    explicit Programme (unsigned seed) : rng (seed) {}

    void fill (float* x, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The count runs on across calls, so filling in small blocks gives the same signal as
            // one long fill.
            const double t = (double) n++ / 96000.0;
            // The sine moves the level around a middle of -18.5 dBFS, where it starts: +1 gives 3
            // and -1 gives -40. One sweep takes about 2.7 s, so short runs see only part of it.
            const double level = std::pow (10.0, (-40.0 + 43.0 * (0.5 + 0.5 * std::sin (2.0 * M_PI * 0.37 * t))) / 20.0);
            x[i] = (float) (level * (0.7 * std::sin (2.0 * M_PI * 220.0 * t) + 0.2 * std::sin (2.0 * M_PI * 3100.0 * t) + 0.1 * noise (rng)));
        }
    }

private:
    std::mt19937 rng;
    std::normal_distribution<float> noise { 0.0f, 1.0f };
    long n = 0;
};
} // namespace lstmtest
