#include "model/RTNeuralLSTM.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace
{
using json = nlohmann::json;
using Rows = std::vector<std::vector<float>>;

[[noreturn]] void badShape (const std::string& key, const std::string& expected)
{
    throw obrant::ModelFormatError ("\"" + key + "\" must be " + expected);
}

// A shape mismatch is rejected before anything is indexed.
Rows readRows (const json& dict, const std::string& key, size_t rows, size_t columns)
{
    auto value = dict.at (key).get<Rows>();
    if (value.size() != rows)
        badShape (key, std::to_string (rows) + " rows of " + std::to_string (columns) + " numbers");
    for (const auto& row : value)
        if (row.size() != columns)
            badShape (key, std::to_string (rows) + " rows of " + std::to_string (columns) + " numbers");
    return value;
}

std::vector<float> readVector (const json& dict, const std::string& key, size_t size)
{
    auto value = dict.at (key).get<std::vector<float>>();
    if (value.size() != size)
        badShape (key, std::to_string (size) + " numbers");
    return value;
}

int readInputSize (const json& doc)
{
    const auto& field = doc.at (json::json_pointer ("/model_data/input_size"));
    if (field.is_boolean())
        return field.get<bool>() ? 1 : 0;

    // Read through double so an absurd number cannot overflow the conversion to int.
    const double value = field.get<double>();
    if (! (value > -2147483648.0 && value < 2147483648.0))
        throw obrant::ModelFormatError ("\"input_size\" is out of range");
    return (int) value;
}

// Fresh parameters, so instances sharing the old ones keep them. They are installed before
// they are filled: what a failing document already set stays, as with weights loaded in place
// (and the plan stays the dense step's).
template <int N>
void loadNetwork (obrant::LstmNetwork<N>& net, const json& doc)
{
    const auto& dict = doc.at ("state_dict");
    constexpr size_t rows = obrant::lstm::gateRows;
    constexpr size_t units = obrant::lstm::hiddenSize;
    auto p = std::make_shared<obrant::LstmParameters<N>> (net.weights());
    p->plan = {};
    net.parameters = p;

    p->lstm.setInputWeightsFromTorch (readRows (dict, "rec.weight_ih_l0", rows, N));
    p->lstm.setRecurrentWeightsFromTorch (readRows (dict, "rec.weight_hh_l0", rows, units));
    const auto biasIh = readVector (dict, "rec.bias_ih_l0", rows);
    const auto biasHh = readVector (dict, "rec.bias_hh_l0", rows);
    p->lstm.setBiasFromTorch (biasIh, biasHh);

    const auto denseWeights = readRows (dict, "lin.weight", 1, units);
    for (size_t j = 0; j < units; ++j)
        p->dense.weights ((Eigen::Index) j) = denseWeights[0][j];
    p->dense.bias = readVector (dict, "lin.bias", 1)[0];

    p->analyse();
}
} // namespace

RT_LSTM::RT_LSTM()
{
    // Picks the kernel here, so the one-time CPU check never runs on the audio thread.
    obrant::lstm::activeKernel();
}

void RT_LSTM::load_json (const juce::MemoryBlock& jsonData)
{
    load_json (jsonData.getData(), jsonData.getSize());
}

void RT_LSTM::load_json (const void* text, std::size_t size)
{
    const auto* begin = static_cast<const char*> (text);
    const auto doc = json::parse (begin, begin + size, nullptr, true, false);

    input_size = readInputSize (doc);
    switch (input_size)
    {
        case 1: loadNetwork (net1, doc); break;
        case 2: loadNetwork (net2, doc); break;
        case 3: loadNetwork (net3, doc); break;
        default: break;
    }
}

void RT_LSTM::reset()
{
    if (input_size == 1)
        net1.reset();
    else
        net2.reset();
}

void RT_LSTM::useDenseStep()
{
    auto p = std::make_shared<obrant::LstmParameters<1>> (net1.weights());
    p->analyse (false);
    net1.parameters = std::move (p);
}

void RT_LSTM::process (const float* inData, float* outData, int numSamples)
{
    if (numSamples <= 0)
        return;
    net1.processWithSkip (inData, outData, numSamples);
}

void RT_LSTM::process (const float* inData, float condition, float* outData, int numSamples)
{
    // An empty block only records the value; a ramp step over zero samples would be infinite.
    if (numSamples <= 0)
    {
        lastCondition = condition;
        return;
    }

    if (condition != lastCondition)
    {
        conditionStep = (condition - lastCondition) / (float) numSamples;
        conditionRamping = true;
    }
    else
    {
        conditionRamping = false;
    }

    const auto& kernel = obrant::lstm::activeKernel();
    const auto view = net2.view();
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = inData[i];
        net2Input[0] = x;
        net2Input[1] = conditionRamping ? lastCondition + conditionStep * (float) (i + 1) : condition;
        outData[i] = kernel.step2 (view, net2Input) + x;
    }
    lastCondition = condition;
}
