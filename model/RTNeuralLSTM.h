#pragma once

#include "model/LstmNetwork.h"

#include <cstddef>

namespace juce
{
class MemoryBlock;
}

// One trained model: LSTM-40 plus dense output, with the input added to the network output.
// RTNeural's name is kept for the interface the code knows; the layers are our own, on Eigen, sized
// at compile time for the trained shapes, so nothing allocates and constant gate rows are skipped.
// Copyable: a copy shares the loaded weights, which never change, and has its own state.
class RT_LSTM
{
public:
    RT_LSTM();

    void reset();

    // Parses a model document; throws nlohmann::json exceptions or obrant::ModelFormatError.
    void load_json (const juce::MemoryBlock& jsonData);
    void load_json (const void* text, std::size_t size);

    // Keeps the one-input network on the dense step whatever its structure, for comparisons.
    void useDenseStep();

    void process (const float* inData, float* outData, int numSamples);

    // A stereo pair's two channels (inData[k] and outData[k] for channel k), in one pass where
    // both run the same one-input network on the structured step, else one after the other;
    // each channel's output is the same either way.
    static void processPair (RT_LSTM& left, RT_LSTM& right, const float* const* inData, float* const* outData, int numSamples);
    void process (const float* inData, float condition, float* outData, int numSamples);

    int input_size = 1;
    float lastCondition = 0.0f;
    float conditionStep = 0.0f;
    bool conditionRamping = false;

    obrant::LstmNetwork<1> net1;
    obrant::LstmNetwork<2> net2;
    obrant::LstmNetwork<3> net3;
    float net2Input[2] = { 0.0f, 0.0f };
};
