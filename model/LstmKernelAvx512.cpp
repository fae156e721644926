// Compiled with -mavx512f -mavx512dq -mavx2 -mfma; only reached after the CPU check in
// LstmKernel.cpp. One channel runs exactly the AVX2 kernel's code; a stereo pair puts its two
// channels' 8 lanes side by side in one register, so each activation serves both.
#include "model/LstmKernelBody.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX2__) && defined(__FMA__)
    #include "model/LstmVectorsAvx2.h"

namespace obrant::lstm
{
namespace
{
struct Avx512Pair
{
    using Vec = __m512;
    static constexpr int width = 8;

    static Vec join (__m256 l, __m256 r) { return _mm512_insertf32x8 (_mm512_castps256_ps512 (l), r, 1); }

    static Vec splat (float x) { return _mm512_set1_ps (x); }
    static Vec splat (float l, float r) { return join (_mm256_set1_ps (l), _mm256_set1_ps (r)); }
    static Vec shared (const float* p) { return _mm512_broadcast_f32x8 (_mm256_loadu_ps (p)); }
    static Vec load (const float* l, const float* r) { return join (_mm256_loadu_ps (l), _mm256_loadu_ps (r)); }
    static Vec loadu (const float* l, const float* r) { return load (l, r); }
    static void store (float* l, float* r, Vec v)
    {
        _mm256_storeu_ps (l, _mm512_castps512_ps256 (v));
        _mm256_storeu_ps (r, _mm512_extractf32x8_ps (v, 1));
    }
    static void storeSplats (float* l, float* r, float xl, float xr)
    {
        _mm256_storeu_ps (l, _mm256_set1_ps (xl));
        _mm256_storeu_ps (r, _mm256_set1_ps (xr));
    }
    static Vec madd (Vec a, Vec b, Vec c) { return _mm512_fmadd_ps (a, b, c); }
    static Vec sub (Vec a, Vec b) { return _mm512_sub_ps (a, b); }
    static Vec lowBitsToExponent (Vec x) { return _mm512_castsi512_ps (_mm512_slli_epi32 (_mm512_castps_si512 (x), 23)); }
    static Vec mul (Vec a, Vec b) { return _mm512_mul_ps (a, b); }
    static Vec min (Vec a, Vec b) { return _mm512_min_ps (a, b); }
    static Vec max (Vec a, Vec b) { return _mm512_max_ps (a, b); }
    static Vec div (Vec a, Vec b) { return _mm512_div_ps (a, b); }

    // Each half summed as the AVX2 kernel sums its one register.
    static void sum (Vec v, float& l, float& r)
    {
        l = Avx2Fma::sum (_mm512_castps512_ps256 (v));
        r = Avx2Fma::sum (_mm512_extractf32x8_ps (v, 1));
    }
};
} // namespace

const Kernel* avx512KernelIfBuilt()
{
    static const Kernel kernel = body::makeKernel<Avx2Fma, Avx512Pair> ("avx512");
    return &kernel;
}
} // namespace obrant::lstm
#else
namespace obrant::lstm
{
const Kernel* avx512KernelIfBuilt()
{
    return nullptr;
}
} // namespace obrant::lstm
#endif
