#pragma once

#include "InstructionSet.h"

#include <vector>

struct DoublePair;

/** One 2x stage of the oversampler: a linear-phase half-band FIR run in
    polyphase form.

    Only the odd taps are stored and computed; the centre tap is a plain delay.
    The histories are doubled rings, so the newest 2a samples always lie
    contiguous and the FIR loop needs no wrap check. Up and down paths each
    delay the signal by 2a - 1 samples of the stage's high rate.
*/
class HalfBandStage
{
public:
    /** Copies of each tap the stereo FIR sums keep side by side: one per lane of a quad. */
    static constexpr int tapRepeats = 4;

    /** Designs the Kaiser-windowed half-band filter of half length a, sizes
        the rings and resets. Allocates. */
    void design (int newHalfLength);

    /** Zeroes the four rings and their positions; coefficients and sizes stay. */
    void reset() noexcept;

    /** Takes over the up path's rings and positions from other, as far as
        both hold samples; the down path stays as it is. */
    void startUpPathInStepWith (const HalfBandStage& other) noexcept;

    /** Doubles the rate: numInputs samples in, 2 * numInputs samples out. */
    void upsample (const float* input, float* output, int numInputs) noexcept;

    /** Halves the rate: 2 * numOutputs samples in (even, odd pairs), numOutputs out.
        input and output may be the same buffer. */
    void downsample (const float* input, float* output, int numOutputs) noexcept;

    /** Both channels of a stereo pair at once (stages of the same half length),
        with the same results as a stage each up to the rounding of the sums.
        Input and output may be the same buffers when going down. The FIR
        sums run in the given instruction set's build. */
    static void upsampleStereo (HalfBandStage& left, HalfBandStage& right, const float* const* input,
                                float* const* output, int numInputs, InstructionSet set = bestInstructionSet()) noexcept;
    static void downsampleStereo (HalfBandStage& left, HalfBandStage& right, const float* const* input,
                                  float* const* output, int numOutputs, InstructionSet set = bestInstructionSet()) noexcept;

    int getHalfLength() const noexcept                       { return halfLength; }
    const std::vector<float>& getCoefficients() const noexcept { return coefficients; }

    /** True when both rings, their positions and the centre-tap delays hold
        what other's hold: the two go on alike from here. */
    bool holdsTheSameHistoryAs (const HalfBandStage& other) const noexcept;

private:
    /** Moves the up path's rings on by input x; returns the centre tap's output. */
    float stepUp (float x) noexcept;

    /** Moves the down path's rings on by one even, odd pair; returns the centre tap's odd input. */
    float stepDown (float even, float odd) noexcept;

    /** The same for n inputs of the up path, and for n pairs of the down path
        with the centre tap's outputs written to delayed. */
    void pushUp (const float* input, int n) noexcept;
    void pushDown (const float* input, float* delayed, int n) noexcept;

    /** The window of both stages' up or down path with n new samples (the
        newest 2a - 1 of the ring, then the new ones, both channels side by
        side, widened) and its FIR sums; false, doing nothing, when the two
        stages cannot share one. */
    static bool windowSums (const HalfBandStage& left, const HalfBandStage& right, bool upPath, const float* const* input, int n,
                            DoublePair* window, DoublePair* sums, InstructionSet set) noexcept;

    int halfLength = 0;                 // a: the number of coefficient pairs
    std::vector<float> coefficients;    // 2a odd taps, symmetric
    std::vector<float> upHistory;       // 4a: the last 2a inputs, kept twice
    std::vector<float> downHistory;     // 4a: the last 2a even inputs, kept twice
    int upPos = 0;
    int downPos = 0;
    std::vector<float> upDelay;         // a + 1, of which the up step uses a
    int upDelayPos = 0;
    std::vector<float> downDelay;       // a + 1
    int downDelayPos = 0;
    std::vector<double> wideCoefficients;   // the coefficients widened, for the FIR sums
    std::vector<double> repeatedCoefficients; // the first a widened coefficients, each tapRepeats times, one per vector lane
};
