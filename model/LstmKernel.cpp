/*
 * Picks the process's kernel by asking the CPU for AVX2 and FMA together, falling back to the
 * baseline.
 */
#include "model/LstmKernel.h"

namespace obrant::lstm
{
const Kernel* avx2KernelIfBuilt();

const Kernel* avx2Kernel()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return supported ? avx2KernelIfBuilt() : nullptr;
#else
    return nullptr;
#endif
}

const Kernel& activeKernel()
{
    // Both candidates are function-local statics, so this reference never dangles.
    static const Kernel& kernel = avx2Kernel() != nullptr ? *avx2Kernel() : baselineKernel();
    return kernel;
}
} // namespace obrant::lstm
