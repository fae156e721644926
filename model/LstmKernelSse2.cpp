/*
 * Supplies the four-lane kernel used when the AVX2 one is unavailable. The preprocessor selects
 * one of two vector policies, SSE2 intrinsics or plain float arrays, and the alias Baseline lets
 * the rest of the code ignore which. makeKernel instantiates the shared step with that policy and
 * fills the function table. Both policies must offer the same operations, so one added for the
 * step belongs in each.
 */
#include "model/LstmKernelBody.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#else
    #include <cstdint>
    #include <cstring>
#endif

namespace obrant::lstm
{
namespace
{
#if defined(__SSE2__)
struct Sse2
{
    using Vec = __m128;
    static constexpr int width = 4;

    // Eigen keeps every weight and state array 16-byte aligned.
    static Vec load (const float* p) { return _mm_load_ps (p); }
    // Needed for the sparse step's windows of hidden values, which can start at any float, not
    // just a multiple of four.
    static Vec loadu (const float* p) { return _mm_loadu_ps (p); }
    static void store (float* p, Vec v) { _mm_store_ps (p, v); }
    static Vec splat (float x) { return _mm_set1_ps (x); }
    // Rounds after the multiply and again after the add.
    static Vec madd (Vec a, Vec b, Vec c) { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static Vec sub (Vec a, Vec b) { return _mm_sub_ps (a, b); }
    static Vec lowBitsToExponent (Vec x) { return _mm_castsi128_ps (_mm_slli_epi32 (_mm_castps_si128 (x), 23)); }
    static Vec mul (Vec a, Vec b) { return _mm_mul_ps (a, b); }
    static Vec min (Vec a, Vec b) { return _mm_min_ps (a, b); }
    static Vec max (Vec a, Vec b) { return _mm_max_ps (a, b); }
    static Vec div (Vec a, Vec b) { return _mm_div_ps (a, b); }

    static float sum (Vec v)
    {
        // Adds lanes 2 and 3 onto 0 and 1, then those two sums: (0 + 2) + (1 + 3).
        v = _mm_add_ps (v, _mm_movehl_ps (v, v));
        v = _mm_add_ss (v, _mm_shuffle_ps (v, v, 1));
        return _mm_cvtss_f32 (v);
    }
};
using Baseline = Sse2;
const char* const baselineName = "sse2";
#else
// Portable four-lane fallback for non-x86 builds; the compiler maps it to its own SIMD.
struct Generic
{
    struct Vec
    {
        float v[4];
    };
    static constexpr int width = 4;

    static Vec load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    static Vec loadu (const float* p) { return load (p); }
    static void store (float* p, Vec a)
    {
        for (int k = 0; k < 4; ++k)
            p[k] = a.v[k];
    }
    static Vec splat (float x) { return { { x, x, x, x } }; }
    template <class F>
    static Vec map (Vec a, Vec b, F f)
    {
        Vec r;
        for (int k = 0; k < 4; ++k)
            r.v[k] = f (a.v[k], b.v[k]);
        return r;
    }
    static Vec madd (Vec a, Vec b, Vec c)
    {
        Vec r;
        for (int k = 0; k < 4; ++k)
            r.v[k] = a.v[k] * b.v[k] + c.v[k];
        return r;
    }
    static Vec mul (Vec a, Vec b)
    {
        return map (a, b, [] (float p, float q) { return p * q; });
    }
    static Vec sub (Vec a, Vec b)
    {
        return map (a, b, [] (float p, float q) { return p - q; });
    }
    // memcpy reads the float's bits without breaking aliasing rules, and the unsigned shift simply
    // drops the high bits: a low part of 127 becomes 127 << 23, which is 1.0f.
    static Vec lowBitsToExponent (Vec a)
    {
        Vec r;
        for (int k = 0; k < 4; ++k)
        {
            uint32_t bits;
            std::memcpy (&bits, &a.v[k], 4);
            bits <<= 23;
            std::memcpy (&r.v[k], &bits, 4);
        }
        return r;
    }
    static Vec min (Vec a, Vec b)
    {
        // A comparison with NaN is false, so a NaN in the first operand is kept.
        return map (a, b, [] (float p, float q) { return q < p ? q : p; });
    }
    static Vec max (Vec a, Vec b)
    {
        return map (a, b, [] (float p, float q) { return p < q ? q : p; });
    }
    static Vec div (Vec a, Vec b)
    {
        return map (a, b, [] (float p, float q) { return p / q; });
    }
    // Pairs the lanes as the SSE2 sum does, since float addition depends on order.
    static float sum (Vec a) { return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]); }
};
using Baseline = Generic;
const char* const baselineName = "generic";
#endif
} // namespace

const Kernel& baselineKernel()
{
    // One static object, because a sparse plan stores the kernel's address and calls through it
    // later.
    static const Kernel kernel = body::makeKernel<Baseline> (baselineName);
    return kernel;
}
} // namespace obrant::lstm
