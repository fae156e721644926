// Compiled with -mavx2 -mfma; only reached after the CPU check in LstmKernel.cpp.
#include "model/LstmKernelBody.h"

#if defined(__AVX2__) && defined(__FMA__)
    #include "model/LstmVectorsAvx2.h"

namespace obrant::lstm
{
const Kernel* avx2KernelIfBuilt()
{
    static const Kernel kernel = body::makeKernel<Avx2Fma> ("avx2");
    return &kernel;
}
} // namespace obrant::lstm
#else
namespace obrant::lstm
{
// Keeps the symbol defined in builds without these instruction sets; the null sends activeKernel
// to the baseline.
const Kernel* avx2KernelIfBuilt()
{
    return nullptr;
}
} // namespace obrant::lstm
#endif
