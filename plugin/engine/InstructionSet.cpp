/*
 * Returns avx2Fma only when this build has that path and the processor reports both AVX2 and FMA,
 * else baseline.
 */
#include "InstructionSet.h"

InstructionSet bestInstructionSet() noexcept
{
   #if TAMBERLIN_AVX2_PATH
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();

    return available ? InstructionSet::avx2Fma : InstructionSet::baseline;
   #else
    return InstructionSet::baseline;
   #endif
}
