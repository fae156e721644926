#pragma once

// The per-sample LSTM step, built once per instruction set and chosen at start-up.
// This header stays free of Eigen and JUCE: the AVX2 translation unit includes it, and no
// template shared with the baseline code may be compiled there.

namespace obrant::lstm
{
constexpr int hiddenSize = 40;
constexpr int gateRows = 4 * hiddenSize;

// Raw view of one LSTM-40 + dense network. Every matrix is column-major with 160 rows in the
// order input, forget, cell candidate, output gate. The kernel evaluates every gate as
// 1 / (1 + e^row), so the logistic gates' rows are stored negated and the cell candidate's
// scaled by -2 (tanh z = 2 logistic(2z) - 1); both scalings are exact in floating point.
struct NetworkView
{
    const float* inputWeights; // 160 x N
    const float* recurrentWeights; // 160 x 40
    const float* bias; // 160, both PyTorch biases summed
    const float* denseWeights; // 40
    float denseBias;
    float* h; // 40
    float* c; // 40
};

struct SparsePlan;

struct Kernel
{
    const char* name;
    int width; // floats per vector

    // One-input network over a block: out[i] = net(in[i]) + in[i]; in and out may alias.
    void (*processWithSkip) (const NetworkView&, const float* in, float* out, int count);

    // The same through a plan made for this kernel (see LstmSparsePlan.h): bit-identical to
    // processWithSkip for finite input, doing only the work the network's structure needs.
    void (*processSparse) (const NetworkView&, const SparsePlan&, const float* in, float* out, int count);

    // Both channels of a stereo pair, each with its own state, through one plan: in[k] and out[k]
    // are channel k's (each pair may alias). Every channel gets exactly processSparse's floats.
    void (*processSparsePair) (const NetworkView& left, const NetworkView& right, const SparsePlan&, const float* const* in,
                               float* const* out, int count);

    // Two-input network, one time step; returns the dense output.
    float (*step2) (const NetworkView&, const float* x);

    // The activations exactly as the step evaluates them, for accuracy checks.
    void (*tanh) (const float* x, float* y, int count);
    void (*logistic) (const float* x, float* y, int count);

    // 1 / (1 + e^x) of stored gate rows, exactly as the step activates them.
    void (*gate) (const float* x, float* y, int count);
};

const Kernel& baselineKernel();

// Null when the CPU (or the build) has no AVX2 and FMA.
const Kernel* avx2Kernel();

// The AVX2 kernel's floats with a stereo pair in one 512-bit register; null without AVX-512.
const Kernel* avx512Kernel();

// The fastest kernel this CPU runs, chosen once. OBRANT_LSTM_KERNEL set to "sse2" or "avx2"
// picks a slower one, so a bench can stand in for a CPU without the wider instructions.
const Kernel& activeKernel();
} // namespace obrant::lstm
