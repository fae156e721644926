#pragma once

#include "model/LstmKernel.h"
#include "model/LstmSparsePlan.h"

#include <Eigen/Core>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrant
{
// A model document that parses but does not have the network's shapes.
struct ModelFormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// LSTM layer weights with N inputs and 40 units; all storage inline, sized at compile time.
// Rows are gate-major (input, forget, cell candidate, output), as PyTorch orders them, and
// carry the kernel's exact scaling (see NetworkView).
template <int N>
struct LstmLayer
{
    static constexpr int units = lstm::hiddenSize;
    static constexpr int rows = lstm::gateRows;

    alignas (32) Eigen::Matrix<float, rows, N> inputWeights = Eigen::Matrix<float, rows, N>::Zero();
    alignas (32) Eigen::Matrix<float, rows, units> recurrentWeights = Eigen::Matrix<float, rows, units>::Zero();
    alignas (32) Eigen::Matrix<float, rows, 1> bias = Eigen::Matrix<float, rows, 1>::Zero();

    static float gateScale (int row) { return row >= 2 * units && row < 3 * units ? -2.0f : -1.0f; }

    // PyTorch's weight_ih_l0: 160 rows of N.
    void setInputWeightsFromTorch (const std::vector<std::vector<float>>& w)
    {
        for (int r = 0; r < rows; ++r)
            for (int n = 0; n < N; ++n)
                inputWeights (r, n) = w[(size_t) r][(size_t) n] * gateScale (r);
    }

    // PyTorch's weight_hh_l0: 160 rows of 40.
    void setRecurrentWeightsFromTorch (const std::vector<std::vector<float>>& w)
    {
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < units; ++j)
                recurrentWeights (r, j) = w[(size_t) r][(size_t) j] * gateScale (r);
    }

    void setBiasFromTorch (const std::vector<float>& biasIh, const std::vector<float>& biasHh)
    {
        for (int r = 0; r < rows; ++r)
            bias (r) = (biasIh[(size_t) r] + biasHh[(size_t) r]) * gateScale (r);
    }
};

struct DenseLayer
{
    alignas (32) Eigen::Matrix<float, lstm::hiddenSize, 1> weights = Eigen::Matrix<float, lstm::hiddenSize, 1>::Zero();
    float bias = 0.0f;
};

// Everything about a network that loading fixes: the weights and, for one input, the plan of
// the step their structure allows. Immutable once made, so every instance of the process that
// runs the same document shares one.
template <int N>
struct LstmParameters
{
    LstmLayer<N> lstm;
    DenseLayer dense;
    lstm::SparsePlan plan; // one input only; otherwise it stays on the dense step

    lstm::NetworkView view (float* h, float* c) const
    {
        return { lstm.inputWeights.data(), lstm.recurrentWeights.data(), lstm.bias.data(), dense.weights.data(),
                 dense.bias, h, c };
    }

    // Works out the plan from the weights; called once they are all set.
    void analyse (bool allowSparse = true)
    {
        plan = {};
        if constexpr (N == 1)
        {
            if (allowSparse)
            {
                float h[lstm::hiddenSize] {}, c[lstm::hiddenSize] {};
                lstm::SparseCost cost;
                plan = lstm::makeSparsePlan (view (h, c), lstm::activeKernel(), &cost);
                if (! cost.worthIt())
                    plan = {};
            }
        }
    }

    // All weights zero: the network outputs 0, so the instance passes its input through.
    static const std::shared_ptr<const LstmParameters>& zero()
    {
        static const std::shared_ptr<const LstmParameters> parameters = [] {
            auto p = std::make_shared<LstmParameters>();
            p->analyse();
            return p;
        }();
        return parameters;
    }
};

// The fixed network of every model: LSTM(N, 40) then dense 40 -> 1. The parameters are shared;
// the recurrent state is the network's own.
template <int N>
struct LstmNetwork
{
    static constexpr int inputs = N;

    std::shared_ptr<const LstmParameters<N>> parameters = LstmParameters<N>::zero();
    alignas (32) Eigen::Matrix<float, lstm::hiddenSize, 1> h = Eigen::Matrix<float, lstm::hiddenSize, 1>::Zero();
    alignas (32) Eigen::Matrix<float, lstm::hiddenSize, 1> c = Eigen::Matrix<float, lstm::hiddenSize, 1>::Zero();

    const LstmParameters<N>& weights() const { return *parameters; }

    void reset()
    {
        h.setZero();
        c.setZero();
    }

    lstm::NetworkView view() { return parameters->view (h.data(), c.data()); }

    // Runs the step the parameters' plan chose (one input only).
    void processWithSkip (const float* in, float* out, int count)
    {
        const auto& p = *parameters;
        if (p.plan.kernel != nullptr)
            p.plan.kernel->processSparse (view(), p.plan, in, out, count);
        else
            lstm::activeKernel().processWithSkip (view(), in, out, count);
    }
};
} // namespace obrant
