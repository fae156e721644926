#include "model/RTNeuralLSTM.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>

namespace
{
using json = nlohmann::json;
using Rows = std::vector<std::vector<float>>;

// No trained network comes near this (the bank's largest weight is 3000); refusing anything
// beyond it keeps every sum in the network, and the chain after it, far inside float range for
// the loudest input the chain lets through. A value that overflows float on conversion, or an
// infinity from an overflowing literal, is beyond it too.
constexpr double maxWeightMagnitude = 1.0e6;

[[noreturn]] void badShape (const std::string& key, const std::string& expected)
{
    throw obrant::ModelFormatError ("\"" + key + "\" must be " + expected);
}

// The library's own messages, so every type fault reads alike.
[[noreturn]] void badType (const json& value, const char* expected)
{
    throw json::type_error::create (302, std::string ("type must be ") + expected + ", but is " + value.type_name(), &value);
}

const json& readArray (const json& value)
{
    if (! value.is_array())
        badType (value, "array");
    return value;
}

// A boolean is not a weight, although the library would read true as 1.
float readWeight (const json& value, const std::string& key)
{
    if (! value.is_number())
        badType (value, "number");
    const auto weight = value.get<double>();
    if (! (std::abs (weight) <= maxWeightMagnitude))
    {
        std::ostringstream message;
        message << "\"" << key << "\" holds " << weight << ", outside the +-1e6 a network can use";
        throw obrant::ModelFormatError (message.str());
    }
    return (float) weight;
}

std::vector<float> readNumbers (const json& array, const std::string& key, size_t size, const std::string& shape)
{
    if (readArray (array).size() != size)
        badShape (key, shape);
    std::vector<float> values;
    values.reserve (size);
    for (const auto& value : array)
        values.push_back (readWeight (value, key));
    return values;
}

// A shape mismatch is rejected before anything is indexed.
Rows readRows (const json& dict, const std::string& key, size_t rows, size_t columns)
{
    const auto shape = std::to_string (rows) + " rows of " + std::to_string (columns) + " numbers";
    const auto& value = readArray (dict.at (key));
    if (value.size() != rows)
        badShape (key, shape);
    Rows result;
    for (const auto& row : value)
        result.push_back (readNumbers (row, key, columns, shape));
    return result;
}

std::vector<float> readVector (const json& dict, const std::string& key, size_t size)
{
    return readNumbers (dict.at (key), key, size, std::to_string (size) + " numbers");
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

// Reads everything before it touches the network, so a refused document leaves it as it was.
// Fresh parameters, so instances sharing the old ones keep them.
template <int N>
void loadNetwork (obrant::LstmNetwork<N>& net, const json& doc)
{
    const auto& dict = doc.at ("state_dict");
    constexpr size_t rows = obrant::lstm::gateRows;
    constexpr size_t units = obrant::lstm::hiddenSize;

    const auto inputWeights = readRows (dict, "rec.weight_ih_l0", rows, N);
    const auto recurrentWeights = readRows (dict, "rec.weight_hh_l0", rows, units);
    const auto biasIh = readVector (dict, "rec.bias_ih_l0", rows);
    const auto biasHh = readVector (dict, "rec.bias_hh_l0", rows);
    const auto denseWeights = readRows (dict, "lin.weight", 1, units);
    const auto denseBias = readVector (dict, "lin.bias", 1)[0];

    auto p = std::make_shared<obrant::LstmParameters<N>>();
    p->lstm.setInputWeightsFromTorch (inputWeights);
    p->lstm.setRecurrentWeightsFromTorch (recurrentWeights);
    p->lstm.setBiasFromTorch (biasIh, biasHh);
    for (size_t j = 0; j < units; ++j)
        p->dense.weights ((Eigen::Index) j) = denseWeights[0][j];
    p->dense.bias = denseBias;
    p->analyse();
    net.parameters = std::move (p);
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

    const auto inputs = readInputSize (doc);
    switch (inputs)
    {
        case 1: loadNetwork (net1, doc); break;
        case 2: loadNetwork (net2, doc); break;
        case 3: loadNetwork (net3, doc); break;
        // Any other count would load no weights at all.
        default: throw obrant::ModelFormatError ("\"input_size\" must be 1, 2 or 3, not " + std::to_string (inputs));
    }
    input_size = inputs;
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

void RT_LSTM::processPair (RT_LSTM& left, RT_LSTM& right, const float* const* inData, float* const* outData, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto& shared = *left.net1.parameters;
    if (left.input_size == 1 && right.input_size == 1 && right.net1.parameters.get() == &shared && shared.plan.kernel != nullptr)
    {
        shared.plan.kernel->processSparsePair (left.net1.view(), right.net1.view(), shared.plan, inData, outData, numSamples);
        return;
    }
    left.process (inData[0], outData[0], numSamples);
    right.process (inData[1], outData[1], numSamples);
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
