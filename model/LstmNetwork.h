#pragma once

#include "model/LstmKernel.h"

#include <Eigen/Core>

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

// LSTM layer with N inputs and 40 units; all storage inline, sized at compile time.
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
    alignas (32) Eigen::Matrix<float, units, 1> h = Eigen::Matrix<float, units, 1>::Zero();
    alignas (32) Eigen::Matrix<float, units, 1> c = Eigen::Matrix<float, units, 1>::Zero();

    void reset()
    {
        h.setZero();
        c.setZero();
    }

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

// The fixed network of every model: LSTM(N, 40) then dense 40 -> 1.
template <int N>
struct LstmNetwork
{
    static constexpr int inputs = N;

    LstmLayer<N> lstm;
    DenseLayer dense;

    void reset() { lstm.reset(); }

    lstm::NetworkView view()
    {
        return { lstm.inputWeights.data(), lstm.recurrentWeights.data(), lstm.bias.data(),
                 dense.weights.data(),     dense.bias,                   lstm.h.data(),
                 lstm.c.data() };
    }
};
} // namespace obrant
