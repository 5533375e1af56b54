// Costs of the engine's DSP blocks, reported (not asserted). Also runs the
// framework's own oversampler at the same factors, so the ratio of the two is
// measured on the same machine in the same run.

#include "AntialiasedShaper.h"
#include "DelayRing.h"
#include "HalfBandOversampler.h"
#include "MakeupTable.h"
#include "ShaperTable.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    // Every call into the oversampler takes one whole block of the largest size it accepts, and a
    // run is 64 such blocks, so each timed iteration moves exactly numSamples host samples.
    constexpr int blockSize = HalfBandOversampler::maxBlockSize;
    constexpr int numBlocks = 64;
    constexpr int numSamples = blockSize * numBlocks;
    constexpr double sampleRate = 48000.0;

    // A few partials at about -12 dBFS: something like programme, not silence.
    std::vector<float> testSignal (int length)
    {
        std::vector<float> x (static_cast<std::size_t> (length));

        for (int n = 0; n < length; ++n)
        {
            // The sample index is divided by the fixed 48 kHz rate, so the partials sit at 220,
            // 1870 and 7300 Hz whatever the stage count, and the sum never exceeds 0.15 + 0.07 +
            // 0.03 = 0.25 in magnitude.
            const auto t = n / sampleRate;
            x[static_cast<std::size_t> (n)] = static_cast<float> (0.15 * std::sin (2.0 * M_PI * 220.0 * t)
                                                                  + 0.07 * std::sin (2.0 * M_PI * 1870.0 * t)
                                                                  + 0.03 * std::sin (2.0 * M_PI * 7300.0 * t));
        }

        return x;
    }

    benchmark::Counter perSample (double samplesPerIteration)
    {
        // With kIsIterationInvariantRate the library multiplies the value by the iteration count
        // and divides by the elapsed time, giving samples per second; kInvert turns that into
        // seconds per sample. Example: 1000 iterations of 100000 samples in 2 s give 5e7 samples
        // per second, reported as 20 ns per sample.
        return benchmark::Counter (samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    float driveGainFor (float drive)
    {
        // The 0..1 drive is bent and then mapped linearly onto -18..+18 dB. Drive 0.5: 0.5 - 0.5 *
        // 0.18 = 0.41, then 36 * 0.41 - 18 = -3.24 dB, a gain of about 0.689. Drive 1 gives d = 1,
        // +18 dB, about 7.94; drive 0 gives -18 dB, about 0.126. The clamp holds any out-of-range
        // drive at these two ends.
        const auto d = std::clamp (drive - (1.0f - drive) * (drive * 0.36f), 0.0f, 1.0f);
        return std::pow (10.0f, (36.0f * d - 18.0f) * 0.05f);
    }

    void roundTrip (HalfBandOversampler& os, const float* in, float* out)
    {
        // Each block goes up and straight back down before the next one, as a host callback would
        // run it, so filter state carries across block boundaries; each output block lands at the
        // same offset as its input.
        for (int b = 0; b < numBlocks; ++b)
        {
            os.upsample (in + b * blockSize, blockSize);
            os.downsample (out + b * blockSize, blockSize);
        }
    }

    struct JuceOversampler
    {
        // One channel, a factor given as the number of two-times stages (1, 2, 3 for 2x, 4x, 8x),
        // maximum quality, and integer latency turned off.
        explicit JuceOversampler (int stages)
            : oversampling (1, static_cast<size_t> (stages), juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false)
        {
            // Allocates the internal buffers for blocks of up to blockSize host samples, so
            // nothing is allocated inside the timed loop.
            oversampling.initProcessing (blockSize);
        }

        void roundTrip (const float* in, float* out)
        {
            for (int b = 0; b < numBlocks; ++b)
            {
                // The framework's oversampler works in place: the input block is first copied into
                // out, and processSamplesDown later writes the result back over that same block.
                std::copy (in + b * blockSize, in + (b + 1) * blockSize, out + b * blockSize);
                float* channels[] = { out + b * blockSize };
                juce::dsp::AudioBlock<float> block (channels, 1, blockSize);
                auto up = oversampling.processSamplesUp (block);
                // Nothing is done at the top rate in either round trip; this keeps the upsampled
                // data observable so the upsampling work cannot be dropped by the optimiser.
                benchmark::DoNotOptimize (up.getChannelPointer (0));
                oversampling.processSamplesDown (block);
            }
        }

        juce::dsp::Oversampling<float> oversampling;
    };
}

//==============================================================================
static void halfBandOversamplerRoundTrip (benchmark::State& state)
{
    const auto stages = static_cast<int> (state.range (0));
    HalfBandOversampler os;
    os.prepare (stages);
    const auto in = testSignal (numSamples);
    std::vector<float> out (numSamples);

    for (auto _ : state)
    {
        roundTrip (os, in.data(), out.data());
        // Marks the output as used after every pass so the round trip is not removed as dead code.
        benchmark::DoNotOptimize (out.data());
    }

    state.counters["per_host_sample"] = perSample (numSamples);
    // Latency is reported beside the cost, so the two oversamplers can be compared on both in one
    // table.
    state.counters["latency"] = os.latencySamples;
}
// DenseRange (1, 3) registers three runs, at 2x, 4x and 8x.
BENCHMARK (halfBandOversamplerRoundTrip)->ArgName ("stages")->DenseRange (1, 3);

static void juceOversamplingRoundTrip (benchmark::State& state)
{
    const auto stages = static_cast<int> (state.range (0));
    JuceOversampler os (stages);
    const auto in = testSignal (numSamples);
    std::vector<float> out (numSamples);

    for (auto _ : state)
    {
        os.roundTrip (in.data(), out.data());
        benchmark::DoNotOptimize (out.data());
    }

    state.counters["per_host_sample"] = perSample (numSamples);
    // With integer latency off, the framework can report a fractional latency here.
    state.counters["latency"] = os.oversampling.getLatencyInSamples();
}
BENCHMARK (juceOversamplingRoundTrip)->ArgName ("stages")->DenseRange (1, 3);

// Both oversamplers timed alternately in one loop: the ratio is what the framework's
// oversampler (equiripple half-band FIR, maximum quality) costs per ours.
static void oversamplerCostRelativeToJuce (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto stages = static_cast<int> (state.range (0));
    HalfBandOversampler ours;
    ours.prepare (stages);
    JuceOversampler theirs (stages);
    const auto in = testSignal (numSamples);
    std::vector<float> out (numSamples);
    // Accumulated separately so each oversampler's share of every iteration is kept apart.
    clock::duration oursTime {}, theirsTime {};

    for (auto _ : state)
    {
        // Each iteration times ours first and then theirs on the same input, so slow drifts in
        // clock speed or cache state fall on both.
        const auto t0 = clock::now();
        roundTrip (ours, in.data(), out.data());
        benchmark::DoNotOptimize (out.data());
        const auto t1 = clock::now();
        theirs.roundTrip (in.data(), out.data());
        benchmark::DoNotOptimize (out.data());
        const auto t2 = clock::now();
        oursTime += t1 - t0;
        theirsTime += t2 - t1;
    }

    // Host samples processed by each oversampler over the whole run, the divisor for both
    // per-sample costs.
    const auto samples = static_cast<double> (state.iterations()) * numSamples;
    state.counters["ours_ns"] = std::chrono::duration<double, std::nano> (oursTime).count() / samples;
    state.counters["juce_ns"] = std::chrono::duration<double, std::nano> (theirsTime).count() / samples;
    // Total time of theirs over total time of ours: 2.5 means the framework's oversampler took two
    // and a half times as long.
    state.counters["juce_per_ours"] = std::chrono::duration<double> (theirsTime).count() / std::chrono::duration<double> (oursTime).count();
}
BENCHMARK (oversamplerCostRelativeToJuce)->ArgName ("stages")->DenseRange (1, 3);

//==============================================================================
namespace
{
    constexpr int shaperChunk = 16 * 8;   // one control period at 8x

    // The drive stage's controls held at one drive gain in one mode, or fading
    // to Sat from Tape or from a blend of Tape and Tube.
    AntialiasedShaper::Controls driveControls (float drive, int mode, int sourceMode = -2)
    {
        AntialiasedShaper::Controls c;
        // Start and end are equal, so the gain does not ramp across a chunk.
        c.driveGainStart = c.driveGainEnd = driveGainFor (drive);
        // One makeup gain for each of the three modes, indexed 0 to 2, all taken at the same drive
        // gain.
        c.makeupStart = c.makeupEnd = { MakeupTable::makeupGain (c.driveGainStart, 0), MakeupTable::makeupGain (c.driveGainStart, 1),
                                        MakeupTable::makeupGain (c.driveGainStart, 2) };
        c.targetMode = mode;
        // -2 is the default meaning "same as the target"; any other value, such as -1 for the
        // blend, is passed through unchanged.
        c.sourceMode = sourceMode == -2 ? mode : sourceMode;
        // Half Tape, half Tube, no Sat: the weights used when the source is the blend.
        c.modeWeights = { 0.5, 0.5, 0.0 };
        return c;
    }

    // Both channels through the stage in chunks of one control period; fade stays where it is given.
    void shape (AntialiasedShaper& shaper, std::vector<float>& left, std::vector<float>& right,
                const AntialiasedShaper::Controls& controls, float fade)
    {
        // A ramp from 1/128 up to exactly 1 at the chunk's last sample.
        float position[shaperChunk];

        for (int i = 0; i < shaperChunk; ++i)
            position[i] = static_cast<float> (i + 1) / static_cast<float> (shaperChunk);

        // Only whole chunks are processed; any trailing remainder shorter than shaperChunk is left
        // as it is.
        for (std::size_t start = 0; start + shaperChunk <= left.size(); start += shaperChunk)
        {
            float* up[2] = { left.data() + start, right.data() + start };
            // A fresh copy for every chunk, so whatever process does to its fade argument does not
            // carry into the next chunk.
            auto f = fade;
            shaper.process (up, shaperChunk, position, controls, f);
        }
    }

    // The test signal at 8x, taken up by the oversampler: the shaper's input.
    std::vector<float> oversampledSignal()
    {
        HalfBandOversampler os;
        // Three stages give the 8x rate, matching the blockSize * 8 samples taken from each block
        // below.
        os.prepare (3);
        const auto in = testSignal (numSamples);
        std::vector<float> oversampled;

        for (int b = 0; b < numBlocks; ++b)
        {
            const auto* top = os.upsample (in.data() + b * blockSize, blockSize);
            // The samples are copied out at once, because the next upsample call reuses the
            // oversampler's own buffer; the result holds numSamples * 8 samples.
            oversampled.insert (oversampled.end(), top, top + blockSize * 8);
        }

        return oversampled;
    }

    // Times the stage on the oversampled test signal, per stereo oversampled sample.
    void timeShaper (benchmark::State& state, const AntialiasedShaper::Controls& controls, float fade)
    {
        const auto in = oversampledSignal();
        AntialiasedShaper shaper;
        // Building the shared tables here keeps their one-off cost out of the first timed
        // iteration.
        ShaperTable::forMode (0);   // the shared tables are built before the timing, as the engine's preparation does

        for (auto _ : state)
        {
            // process works in place, so each iteration starts from fresh copies of the input; the
            // copy is inside the timed region.
            auto left = in, right = in;
            shape (shaper, left, right, controls, fade);
            benchmark::DoNotOptimize (left.data());
        }

        // in.size() is counted once for the two channels, so the figure is per stereo oversampled
        // sample.
        state.counters["per_oversampled_sample"] = perSample (static_cast<double> (in.size()));
    }
}

// Per stereo oversampled sample: both channels of the drive stage as the engine runs it.
static void antialiasedShaperStep (benchmark::State& state)
{
    const auto mode = static_cast<int> (state.range (0));
    // The second argument is a percentage: 25 gives a drive of 0.25.
    const auto drive = static_cast<float> (state.range (1)) / 100.0f;
    timeShaper (state, driveControls (drive, mode), 1.0f);
}
// Three modes times two drives: six runs.
BENCHMARK (antialiasedShaperStep)->ArgNames ({ "mode", "drive%" })->ArgsProduct ({ { 0, 1, 2 }, { 25, 100 } });

// The same halfway through a fade to Sat, from Tape or from a blend.
static void antialiasedShaperFade (benchmark::State& state)
{
    const bool fromBlend = state.range (0) != 0;
    // Target Sat (2) with the source Tape (0) or the blend (-1), held at the fade's midpoint.
    timeShaper (state, driveControls (0.5f, 2, fromBlend ? -1 : 0), 0.5f);
}
BENCHMARK (antialiasedShaperFade)->ArgName ("fromBlend")->DenseRange (0, 1);

// The drive stage as the engine runs it, per stereo host sample: up, shape and reconstruct, down.
static void driveStagePerHostSample (benchmark::State& state)
{
    const auto stages = static_cast<int> (state.range (0));
    // Drive 0.5 in mode 0, which by driveGainFor is a gain of about 0.689.
    const auto controls = driveControls (0.5f, 0);
    HalfBandOversampler os[2];
    os[0].prepare (stages);
    os[1].prepare (stages);
    AntialiasedShaper shaper;
    ShaperTable::forMode (0);
    const auto in = testSignal (numSamples);
    std::vector<float> out (numSamples);
    float position[shaperChunk];

    // A ramp across one block at the top rate, ending at exactly 1 on its last sample.
    for (int i = 0; i < blockSize * os[0].getFactor(); ++i)
        position[i] = static_cast<float> (i + 1) / static_cast<float> (blockSize * os[0].getFactor());

    for (auto _ : state)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            float* top[2];
            // Both channels get the same host input; top receives each channel's top-rate buffer.
            HalfBandOversampler::upsampleStereo (os[0], os[1], in.data() + b * blockSize, in.data() + b * blockSize, blockSize, top);
            // The fade is reset to 1 for every block, so the stage stays in steady state.
            auto fade = 1.0f;
            shaper.process (top, blockSize * os[0].getFactor(), position, controls, fade);
            HalfBandOversampler::downsampleStereo (os[0], os[1], out.data() + b * blockSize, out.data() + b * blockSize, blockSize);
        }

        benchmark::DoNotOptimize (out.data());
    }

    state.counters["per_host_sample"] = perSample (numSamples);
}
BENCHMARK (driveStagePerHostSample)->ArgName ("stages")->DenseRange (1, 3);

//==============================================================================
static void makeupGain (benchmark::State& state)
{
    const auto mode = static_cast<int> (state.range (0));
    // Building the table before the loop keeps its construction out of the timing.
    MakeupTable::get();
    float g = 0.2f;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (MakeupTable::makeupGain (g, mode));
        // g grows by 0.1% per iteration and restarts at 0.2 once it reaches 7.9: about 3678 steps,
        // covering most of driveGainFor's 0.126 to 7.94 range.
        g = g < 7.9f ? g * 1.001f : 0.2f;
    }
}
BENCHMARK (makeupGain)->ArgName ("mode")->DenseRange (0, 2);

static void delayRingWriteRead (benchmark::State& state)
{
    DelayRing ring;
    ring.prepare (124);
    const auto in = testSignal (numSamples);

    for (auto _ : state)
    {
        for (auto x : in)
        {
            ring.write (x);
            // Each input sample costs one write and one read at a fixed offset; per_sample covers
            // that pair.
            benchmark::DoNotOptimize (ring.read (112));
        }
    }

    state.counters["per_sample"] = perSample (numSamples);
}
BENCHMARK (delayRingWriteRead);

//==============================================================================
namespace
{
    template <typename T>
    double bytesOf (const std::vector<T>& v)  { return static_cast<double> (v.size() * sizeof (T)); }

    double tableBytes (const ShaperTable& t)
    {
        return bytesOf (t.segments) + bytesOf (t.pyramid) + bytesOf (t.localPrefix[0]) + bytesOf (t.localPrefix[1])
             + bytesOf (t.localCoefficients[0]) + bytesOf (t.localCoefficients[1]) + bytesOf (t.globalPrefix)
             + bytesOf (t.globalCoefficients);
    }
}

// What the first preparation in a process pays: all three shaper tables and the makeup table.
static void tableBuild (benchmark::State& state)
{
    double bytes = 0.0;

    for (auto _ : state)
    {
        // Reset every iteration, so the reported figure is the size of one build, not the total
        // over all iterations.
        bytes = 0.0;

        for (int mode = 0; mode < 3; ++mode)
        {
            // create builds a new table every time, unlike the shared forMode used by the other
            // benchmarks.
            const auto table = ShaperTable::create (mode);
            bytes += tableBytes (table);
            benchmark::DoNotOptimize (table.segments.data());
        }

        MakeupTable makeup;
        makeup.build();
        benchmark::DoNotOptimize (makeup.referenceRms);
    }

    state.counters["MiB"] = bytes / (1024.0 * 1024.0);
}
// A fixed five iterations, reported in milliseconds, since each iteration is a full build.
BENCHMARK (tableBuild)->Unit (benchmark::kMillisecond)->Iterations (5);


