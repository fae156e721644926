/*
 * Picks the widest LSTM kernel that both CPU and build support, trying AVX-512, then AVX2, then
 * the baseline, and hands callers that one choice.
 */
#include "model/LstmKernel.h"

#include <cstdlib>
#include <cstring>

namespace obrant::lstm
{
const Kernel* avx2KernelIfBuilt();
const Kernel* avx512KernelIfBuilt();

const Kernel* avx2Kernel()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return supported ? avx2KernelIfBuilt() : nullptr;
#else
    return nullptr;
#endif
}

const Kernel* avx512Kernel()
{
#if defined(__x86_64__) || defined(__i386__)
    // The AVX-512 unit runs AVX2 and FMA code for single channels, so it needs those too.
    static const bool supported = avx2Kernel() != nullptr && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
    return supported ? avx512KernelIfBuilt() : nullptr;
#else
    return nullptr;
#endif
}

namespace
{
const Kernel& fastestKernel()
{
    const char* asked = std::getenv ("OBRANT_LSTM_KERNEL");
    // Any other value, or none, leaves both flags false and restricts nothing.
    const bool upToAvx2 = asked != nullptr && std::strcmp (asked, "avx2") == 0;
    const bool baselineOnly = asked != nullptr && std::strcmp (asked, "sse2") == 0;
    if (! upToAvx2 && ! baselineOnly && avx512Kernel() != nullptr)
        return *avx512Kernel();
    if (! baselineOnly && avx2Kernel() != nullptr)
        return *avx2Kernel();
    return baselineKernel();
}
} // namespace

const Kernel& activeKernel()
{
    // Initialised once, on the first call, even with several threads; later changes to the
    // environment variable have no effect.
    static const Kernel& kernel = fastestKernel();
    return kernel;
}
} // namespace obrant::lstm
