#pragma once

// What the structure of a loaded one-input network leaves to compute, worked out once at load.
// Plain arrays only: the kernels read it, and the AVX2 unit must not instantiate library templates.

#include "model/LstmKernel.h"

namespace obrant::lstm
{
struct SparsePlan
{
    static constexpr int maxWidth = 8;
    static constexpr int maxVectors = gateRows / 4; // at the narrowest kernel
    static constexpr int maxTerms = maxVectors * hiddenSize;

    // One vector of gate rows evaluated every step, all others being constant.
    struct GateVector
    {
        short row;       // first of its rows
        short firstTerm; // its hidden-state terms, in the order the dense step adds them
        short termCount;
        bool broadcast; // each term reads one hidden value; otherwise a window of them
        bool input;     // whether any of its rows reads the input sample
    };

    // Null: the network keeps the dense step.
    const Kernel* kernel = nullptr;

    int gateVectorCount = 0;
    GateVector gateVectors[maxVectors] {};

    // Per term: the hidden column a broadcast term reads, or the unit whose value the window's
    // first lane reads (lane k reads unit termIndex + k; rows with no weight there read zeros).
    short termIndex[maxTerms] {};
    alignas (32) float termWeights[gateRows * hiddenSize] {}; // width floats per term

    // The vectors of units whose cell and hidden value are updated, by their first unit; the
    // others feed nothing that reaches the output.
    int unitVectorCount = 0;
    short unitVectors[hiddenSize / 4] {};
    bool unitVectorFeedsOutput[hiddenSize / 4] {};

    // Every gate row's activation from its bias alone: the value of each constant row.
    alignas (32) float constantActivations[gateRows] {};
};

// Instruction estimates of one step, both ways counted alike.
struct SparseCost
{
    int sparse = 0;
    int dense = 0;

    // Not worth a second way of computing the same thing unless it saves a third.
    bool worthIt() const { return 3 * sparse <= 2 * dense; }
};

// Analyses a one-input network for the given kernel (kernel stays null for a kernel whose
// vectors the plan cannot hold).
SparsePlan makeSparsePlan (const NetworkView& network, const Kernel& kernel, SparseCost* cost = nullptr);
} // namespace obrant::lstm
