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
        int row; // first of its rows
        int termCount; // its hidden-state terms, next in line, in the order the dense step adds them
    };

    // Null: the network keeps the dense step.
    const Kernel* kernel = nullptr;

    // Lane k of a term reads h[termIndex + k], from the hidden state between zero padding of
    // width floats on both sides; an index of hiddenSize + width + width * s reads the s-th
    // value of splatUnits in every lane. Lanes without a weight there read anything finite.
    int gateVectorCount = 0;
    GateVector gateVectors[maxVectors] {};
    int termIndex[maxTerms] {};
    alignas (32) float termWeights[gateRows * hiddenSize] {}; // width floats per term
    int splatCount = 0;
    short splatUnits[hiddenSize] {};

    // The vectors of units whose cell and hidden value are updated, by their first unit; the
    // others feed nothing that reaches the output.
    int unitVectorCount = 0;
    short unitVectors[hiddenSize / 4] {};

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
