/*
 * Builds the two-channel curve integration twice: once on pair quads, and, when the AVX2 path is
 * compiled in, once on vector quads. The caller picks one at run time by the instruction set it
 * passes.
 */
#include "AntialiasedShaperPaths.h"

namespace
{
    void integrateBaseline (const DoublePair (&p)[5], const shaper_detail::DriveTerms& drive, DoublePair (&contribution)[4]) noexcept
    {
        shaper_detail::paths::integrate<PairQuad> (p, drive, contribution);
    }

   #if TAMBERLIN_AVX2_PATH
    TAMBERLIN_TARGET_AVX2_FMA_FLATTEN
    void integrateAvx2 (const DoublePair (&p)[5], const shaper_detail::DriveTerms& drive, DoublePair (&contribution)[4]) noexcept
    {
        shaper_detail::paths::integrate<VectorQuad> (p, drive, contribution);
    }
   #endif
}

void shaper_detail::stereoContribution (const DoublePair (&p)[5], const DriveTerms& drive, DoublePair (&contribution)[4],
                                        InstructionSet set) noexcept
{
   #if TAMBERLIN_AVX2_PATH
    // Any other set, and any build without the AVX2 path, falls through to the pair-quad build
    // below.
    if (set == InstructionSet::avx2Fma)
        return integrateAvx2 (p, drive, contribution);
   #endif

    integrateBaseline (p, drive, contribution);
}
