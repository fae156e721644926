#pragma once

#include "model/RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lstmtest
{
inline std::string fixturePath (const std::string& name)
{
    return std::string (OBRANT_SOURCE_DIR) + "/tests/fixtures/" + name;
}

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
} // namespace lstmtest
