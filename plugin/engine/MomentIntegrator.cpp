#include "MomentIntegratorSteps.h"

ShaperMoments MomentIntegrator::segmentMoments (double a, double b, int mode, MomentCache& cache) noexcept
{
    // Once built, the tables cost one once-only check here. They are built when
    // the engine is prepared, so this never allocates on the audio thread.
    return segmentMoments (a, b, mode, ShaperTable::forMode (mode), cache);
}

ShaperMoments MomentIntegrator::segmentMoments (double a, double b, int mode, const ShaperTable& table, MomentCache& cache) noexcept
{
    return moment_detail::segmentMoments (a, b, mode, table, cache);
}
