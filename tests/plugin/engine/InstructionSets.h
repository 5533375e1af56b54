#pragma once

// Every build of the engine's inner loops that this processor runs, so that a
// test holds each of them to the same reference.

#include "InstructionSet.h"

#include <vector>

namespace engine_test
{
    inline std::vector<InstructionSet> runnableInstructionSets()
    {
        std::vector<InstructionSet> sets { InstructionSet::baseline };

        if (bestInstructionSet() != InstructionSet::baseline)
            sets.push_back (bestInstructionSet());

        return sets;
    }

    inline const char* nameOf (InstructionSet set)
    {
        return set == InstructionSet::baseline ? "baseline" : "AVX2+FMA";
    }
}
