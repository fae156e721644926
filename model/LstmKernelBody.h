#pragma once

// The LSTM step, written once over a small vector policy V (width, load, loadu, store, splat, sub, mul,
// madd, min, max, div, lowBitsToExponent, sum). Each kernel translation unit instantiates it
// with its own policy type from an anonymous namespace, so the instantiations never merge
// across instruction sets; keep standard-library templates out of here for the same reason.

#include "model/LstmKernel.h"
#include "model/LstmSparsePlan.h"

#if defined(__GNUC__)
    #define OBRANT_KERNEL_INLINE inline __attribute__ ((always_inline))
#else
    #define OBRANT_KERNEL_INLINE inline
#endif

namespace obrant::lstm::body
{
// 1 / (1 + e^x): the logistic of -x, from a single-precision exp and an exact division. The
// result is within about one float rounding of the true value and free of bias, which matters
// because a forget gate near 1 integrates its own error for thousands of samples. A relative
// error e of the exp reaches the result as s (1 - s) e, tiny where the gate saturates, so a
// short range reduction and polynomial suffice. Clamped to +-80 so 2^n stays normal.
template <class V>
inline typename V::Vec inverseOnePlusExp (typename V::Vec x)
{
    x = V::min (V::max (x, V::splat (-80.0f)), V::splat (80.0f));

    // Adding 1.5 * 2^23 rounds x / ln 2 to an integer n and leaves n + 127 in the low mantissa
    // bits, ready to be shifted into the exponent field of 2^n.
    const auto magic = V::splat (12582912.0f + 127.0f);
    const auto shifted = V::madd (x, V::splat (1.44269504088896341f), magic);
    const auto r = V::madd (V::sub (shifted, magic), V::splat (-0.693147180559945309f), x);

    // e^r on |r| <= ln 2 / 2: degree-5 minimax fit, 9e-8 relative error.
    const auto one = V::splat (1.0f);
    auto p = V::madd (V::splat (8.290315046906471e-3f), r, V::splat (4.189793020486832e-2f));
    p = V::madd (p, r, V::splat (1.666763573884964e-1f));
    p = V::madd (p, r, V::splat (4.999915063381195e-1f));
    p = V::madd (p, r, V::splat (9.999997019767761e-1f));
    p = V::madd (p, r, one);
    return V::div (one, V::madd (p, V::lowBitsToExponent (shifted), one));
}

// tanh(x) = 2 logistic(2x) - 1, from a value already scaled to -2x.
template <class V>
inline typename V::Vec tanhFromMinusTwoX (typename V::Vec minusTwoX)
{
    return V::madd (V::splat (2.0f), inverseOnePlusExp<V> (minusTwoX), V::splat (-1.0f));
}

// The cell update of one vector of units from the gate activations, exactly as the dense step
// does it; returns the hidden values.
template <class V>
OBRANT_KERNEL_INLINE typename V::Vec updateCells (const float* a, float* cells, int u)
{
    const auto i = V::load (a + u);
    const auto f = V::load (a + hiddenSize + u);
    const auto g = V::madd (V::splat (2.0f), V::load (a + 2 * hiddenSize + u), V::splat (-1.0f));
    const auto o = V::load (a + 3 * hiddenSize + u);
    const auto c = V::madd (f, V::load (cells + u), V::mul (i, g));
    V::store (cells + u, c);
    return V::mul (o, tanhFromMinusTwoX<V> (V::mul (c, V::splat (-2.0f))));
}

// One time step of the N-input network; updates h and c and returns the dense output.
// Inlined into the sample loop, so the view's pointers stay in registers across samples.
template <class V, int N>
OBRANT_KERNEL_INLINE float step (const NetworkView& view, const float* x)
{
    // A local copy: the stores to h and c could otherwise alias the view's own pointers.
    const NetworkView net = view;
    constexpr int w = V::width;
    // Ten accumulators and one broadcast fit the 16 vector registers of SSE2 and AVX2.
    constexpr int blockVectors = 10;
    constexpr int blockRows = blockVectors * w;
    static_assert (gateRows % blockRows == 0, "gate rows must split into whole blocks");
    static_assert (hiddenSize % w == 0, "hidden units must fill whole vectors");

    // 1 / (1 + e^row) of every gate row: with the stored scaling, each logistic gate and
    // (1 + tanh) / 2 of the cell candidate.
    alignas (32) float a[gateRows];

    // Unrolling this loop only lengthens the live ranges (measured).
#pragma GCC unroll 1
    for (int r0 = 0; r0 < gateRows; r0 += blockRows)
    {
        typename V::Vec acc[blockVectors];
        for (int k = 0; k < blockVectors; ++k)
            acc[k] = V::load (net.bias + r0 + k * w);

        for (int n = 0; n < N; ++n)
        {
            const auto xn = V::splat (x[n]);
            const float* col = net.inputWeights + n * gateRows + r0;
            for (int k = 0; k < blockVectors; ++k)
                acc[k] = V::madd (V::load (col + k * w), xn, acc[k]);
        }

        // Fully unrolled, GCC hoists all 40 broadcasts and spills; half is the measured optimum.
#pragma GCC unroll 20
        for (int j = 0; j < hiddenSize; ++j)
        {
            const auto hj = V::splat (net.h[j]);
            const float* col = net.recurrentWeights + j * gateRows + r0;
            for (int k = 0; k < blockVectors; ++k)
                acc[k] = V::madd (V::load (col + k * w), hj, acc[k]);
        }

        // Activated here, so this block's divisions overlap the next block's multiply-adds.
        for (int k = 0; k < blockVectors; ++k)
            V::store (a + r0 + k * w, inverseOnePlusExp<V> (acc[k]));
    }

    auto y = V::splat (0.0f);
    for (int u = 0; u < hiddenSize; u += w)
    {
        const auto h = updateCells<V> (a, net.c, u);
        V::store (net.h + u, h);
        y = V::madd (V::load (net.denseWeights + u), h, y);
    }
    return V::sum (y) + net.denseBias;
}

template <class V>
void processWithSkip (const NetworkView& net, const float* in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float x = in[i];
        out[i] = step<V, 1> (net, &x) + x;
    }
}

// The step of processWithSkip restricted to what the plan lists. Every sum keeps the dense
// step's order and only drops products with a zero weight, so each result is the same float.
template <class V>
void processSparse (const NetworkView& view, const SparsePlan& plan, const float* in, float* out, int count)
{
    const NetworkView net = view;
    constexpr int w = V::width;

    // The hidden state between zeros, so a window may reach past either end, then a copy of
    // each value that terms read in every lane.
    alignas (32) float state[(unsigned) (w + hiddenSize + w + hiddenSize * w)] = {};
    float* const h = state + w;
    float* const splats = h + hiddenSize + w;
    for (int u = 0; u < hiddenSize; ++u)
        h[u] = net.h[u];
    const short* const splatsEnd = plan.splatUnits + plan.splatCount;
    auto spread = [&] {
        float* to = splats;
        for (const short* u = plan.splatUnits; u != splatsEnd; ++u, to += w)
            V::store (to, V::splat (h[*u]));
    };
    spread();

    alignas (32) float a[gateRows];
    for (int r = 0; r < gateRows; ++r)
        a[r] = plan.constantActivations[r];

    const auto* const gatesEnd = plan.gateVectors + plan.gateVectorCount;
    const short* const unitsEnd = plan.unitVectors + plan.unitVectorCount;
    for (int n = 0; n < count; ++n)
    {
        const float x = in[n];
        const auto xs = V::splat (x);
        const float* weights = plan.termWeights;
        const int* index = plan.termIndex;

        // A row without input weight adds 0 * x, which changes no sum of finite values.
        for (const auto* gv = plan.gateVectors; gv != gatesEnd; ++gv)
        {
            auto acc = V::madd (V::load (net.inputWeights + gv->row), xs, V::load (net.bias + gv->row));
            for (const int* const end = index + gv->termCount; index != end; ++index, weights += w)
                acc = V::madd (V::load (weights), V::loadu (h + *index), acc);
            V::store (a + gv->row, inverseOnePlusExp<V> (acc));
        }

        auto y = V::splat (0.0f);
        for (const short* u = plan.unitVectors; u != unitsEnd; ++u)
        {
            const auto hv = updateCells<V> (a, net.c, *u);
            V::store (h + *u, hv);
            y = V::madd (V::load (net.denseWeights + *u), hv, y);
        }
        spread();
        out[n] = V::sum (y) + net.denseBias + x;
    }

    for (int u = 0; u < hiddenSize; ++u)
        net.h[u] = h[u];
}

// Two channels side by side in two registers, for kernels with no register that holds both.
// The pair policy P adds to V's operations: shared (one array in both channels), load and store
// of two arrays, a splat of two values and a sum into two floats.
template <class V>
struct Pair
{
    using One = typename V::Vec;
    struct Vec
    {
        One l, r;
    };
    static constexpr int width = V::width;

    static Vec splat (float x) { return { V::splat (x), V::splat (x) }; }
    static Vec splat (float l, float r) { return { V::splat (l), V::splat (r) }; }
    static Vec shared (const float* p)
    {
        const auto v = V::load (p);
        return { v, v };
    }
    static Vec load (const float* l, const float* r) { return { V::load (l), V::load (r) }; }
    static Vec loadu (const float* l, const float* r) { return { V::loadu (l), V::loadu (r) }; }
    static void store (float* l, float* r, Vec v)
    {
        V::store (l, v.l);
        V::store (r, v.r);
    }
    static void storeSplats (float* l, float* r, float xl, float xr)
    {
        V::store (l, V::splat (xl));
        V::store (r, V::splat (xr));
    }
    static Vec madd (Vec a, Vec b, Vec c) { return { V::madd (a.l, b.l, c.l), V::madd (a.r, b.r, c.r) }; }
    static Vec sub (Vec a, Vec b) { return { V::sub (a.l, b.l), V::sub (a.r, b.r) }; }
    static Vec mul (Vec a, Vec b) { return { V::mul (a.l, b.l), V::mul (a.r, b.r) }; }
    static Vec min (Vec a, Vec b) { return { V::min (a.l, b.l), V::min (a.r, b.r) }; }
    static Vec max (Vec a, Vec b) { return { V::max (a.l, b.l), V::max (a.r, b.r) }; }
    static Vec div (Vec a, Vec b) { return { V::div (a.l, b.l), V::div (a.r, b.r) }; }
    static Vec lowBitsToExponent (Vec x) { return { V::lowBitsToExponent (x.l), V::lowBitsToExponent (x.r) }; }
    static void sum (Vec v, float& l, float& r)
    {
        l = V::sum (v.l);
        r = V::sum (v.r);
    }
};

// processSparse for a stereo pair running one network: the same operations in the same order
// for each channel, with each weight loaded once for both and twice the independent work in
// flight between the dependent steps.
template <class P>
void processSparsePair (const NetworkView& left, const NetworkView& right, const SparsePlan& plan, const float* const* in,
                        float* const* out, int count)
{
    const NetworkView net = left;
    float* const cells[2] = { left.c, right.c };
    constexpr int w = P::width;
    constexpr int stateSize = w + hiddenSize + w + hiddenSize * w;

    alignas (64) float state[2][(unsigned) stateSize] = {};
    float* const h[2] = { state[0] + w, state[1] + w };
    float* const splats[2] = { h[0] + hiddenSize + w, h[1] + hiddenSize + w };
    for (int u = 0; u < hiddenSize; ++u)
    {
        h[0][u] = left.h[u];
        h[1][u] = right.h[u];
    }
    const short* const splatsEnd = plan.splatUnits + plan.splatCount;
    auto spread = [&] {
        int offset = 0;
        for (const short* u = plan.splatUnits; u != splatsEnd; ++u, offset += w)
            P::storeSplats (splats[0] + offset, splats[1] + offset, h[0][*u], h[1][*u]);
    };
    spread();

    alignas (64) float a[2][gateRows];
    for (int r = 0; r < gateRows; ++r)
        a[0][r] = a[1][r] = plan.constantActivations[r];

    const auto* const gatesEnd = plan.gateVectors + plan.gateVectorCount;
    const short* const unitsEnd = plan.unitVectors + plan.unitVectorCount;
    for (int n = 0; n < count; ++n)
    {
        const float x[2] = { in[0][n], in[1][n] };
        const auto xs = P::splat (x[0], x[1]);
        const float* weights = plan.termWeights;
        const int* index = plan.termIndex;

        for (const auto* gv = plan.gateVectors; gv != gatesEnd; ++gv)
        {
            auto acc = P::madd (P::shared (net.inputWeights + gv->row), xs, P::shared (net.bias + gv->row));
            for (const int* const end = index + gv->termCount; index != end; ++index, weights += w)
                acc = P::madd (P::shared (weights), P::loadu (h[0] + *index, h[1] + *index), acc);
            P::store (a[0] + gv->row, a[1] + gv->row, inverseOnePlusExp<P> (acc));
        }

        auto y = P::splat (0.0f);
        for (const short* u = plan.unitVectors; u != unitsEnd; ++u)
        {
            const auto gate = [&] (int g) { return P::load (a[0] + g * hiddenSize + *u, a[1] + g * hiddenSize + *u); };
            const auto i = gate (0);
            const auto f = gate (1);
            const auto g = P::madd (P::splat (2.0f), gate (2), P::splat (-1.0f));
            const auto o = gate (3);
            const auto c = P::madd (f, P::load (cells[0] + *u, cells[1] + *u), P::mul (i, g));
            P::store (cells[0] + *u, cells[1] + *u, c);
            const auto hv = P::mul (o, tanhFromMinusTwoX<P> (P::mul (c, P::splat (-2.0f))));
            P::store (h[0] + *u, h[1] + *u, hv);
            y = P::madd (P::shared (net.denseWeights + *u), hv, y);
        }
        spread();
        float yl, yr;
        P::sum (y, yl, yr);
        out[0][n] = yl + net.denseBias + x[0];
        out[1][n] = yr + net.denseBias + x[1];
    }

    for (int u = 0; u < hiddenSize; ++u)
    {
        left.h[u] = h[0][u];
        right.h[u] = h[1][u];
    }
}

template <class V>
float step2 (const NetworkView& net, const float* x)
{
    return step<V, 2> (net, x);
}

enum class Activation
{
    tanh,
    logistic,
    gate // 1 / (1 + e^x) of a stored row
};

template <class V, Activation activation>
void activationBlock (const float* x, float* y, int count)
{
    constexpr int w = V::width;
    for (int i = 0; i < count; i += w)
    {
        alignas (32) float lane[(unsigned) w] {};
        const int n = count - i < w ? count - i : w;
        for (int k = 0; k < n; ++k)
            lane[k] = x[i + k];

        auto v = V::load (lane);
        if (activation == Activation::logistic)
            v = inverseOnePlusExp<V> (V::mul (v, V::splat (-1.0f)));
        else if (activation == Activation::tanh)
            v = tanhFromMinusTwoX<V> (V::mul (v, V::splat (-2.0f)));
        else
            v = inverseOnePlusExp<V> (v);
        V::store (lane, v);

        for (int k = 0; k < n; ++k)
            y[i + k] = lane[k];
    }
}

template <class V, class P = Pair<V>>
Kernel makeKernel (const char* name)
{
    static_assert (P::width == V::width, "a pair runs the single channel's plan");
    return { name,
             V::width,
             processWithSkip<V>,
             processSparse<V>,
             processSparsePair<P>,
             step2<V>,
             activationBlock<V, Activation::tanh>,
             activationBlock<V, Activation::logistic>,
             activationBlock<V, Activation::gate> };
}
} // namespace obrant::lstm::body
