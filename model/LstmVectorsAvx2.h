#pragma once

// The 8-lane vector policy of the LSTM step. Include only from translation units compiled for
// AVX2 and FMA; its anonymous namespace keeps each unit's instantiations to itself.

#include <immintrin.h>

namespace obrant::lstm
{
namespace
{
struct Avx2Fma
{
    using Vec = __m256;
    static constexpr int width = 8;

    static Vec load (const float* p) { return _mm256_loadu_ps (p); }
    static Vec loadu (const float* p) { return _mm256_loadu_ps (p); }
    static void store (float* p, Vec v) { _mm256_storeu_ps (p, v); }
    static Vec splat (float x) { return _mm256_set1_ps (x); }
    static Vec madd (Vec a, Vec b, Vec c) { return _mm256_fmadd_ps (a, b, c); }
    static Vec sub (Vec a, Vec b) { return _mm256_sub_ps (a, b); }
    static Vec lowBitsToExponent (Vec x) { return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_castps_si256 (x), 23)); }
    static Vec mul (Vec a, Vec b) { return _mm256_mul_ps (a, b); }
    static Vec min (Vec a, Vec b) { return _mm256_min_ps (a, b); }
    static Vec max (Vec a, Vec b) { return _mm256_max_ps (a, b); }
    static Vec div (Vec a, Vec b) { return _mm256_div_ps (a, b); }

    static float sum (Vec v)
    {
        __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
        return _mm_cvtss_f32 (s);
    }
};
} // namespace
} // namespace obrant::lstm
