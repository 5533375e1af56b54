#pragma once

/** The instruction sets the engine's inner loops are built for: the baseline
    of the target (SSE2 on x86-64), and AVX2 with FMA where the compiler can
    build that path. The module picks at run time from the processor it finds
    itself on, so it still loads and runs where AVX2 is missing. The two give
    the same results up to the rounding that fused multiply-adds save. */
enum class InstructionSet
{
    baseline,
    avx2Fma
};

/** avx2Fma when this build has that path and the processor runs it, else
    baseline. The processor is asked once. */
InstructionSet bestInstructionSet() noexcept;

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 #define TAMBERLIN_AVX2_PATH 1
 /** Builds one function for AVX2 with FMA; what it inlines is built so too. */
 #define TAMBERLIN_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
 /** The same for a loop that also takes in every call it makes, so that the
    AVX2 instructions of the templates it uses land in it. */
 #define TAMBERLIN_TARGET_AVX2_FMA_FLATTEN __attribute__ ((target ("avx2,fma"), flatten))
 /** A body shared by both builds of a loop, inlined into each. */
 #define TAMBERLIN_INLINE_BODY inline __attribute__ ((always_inline))
#else
 #define TAMBERLIN_AVX2_PATH 0
 #define TAMBERLIN_TARGET_AVX2_FMA
 #define TAMBERLIN_TARGET_AVX2_FMA_FLATTEN
 #define TAMBERLIN_INLINE_BODY inline
#endif
