// The whole effect through processBlock, as a host runs it: one stereo
// instance in 512-sample blocks. Reported as the real-time factor (audio
// seconds per CPU second of one thread), never asserted. A reference chain
// built only from the framework's own blocks runs in the same process, so the
// ratio of the two carries across machines.

#include "processor/FxProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    // Host block size, used for both prepareToPlay and every processBlock call.
    constexpr int blockSize = 512;

    // The processor base's parameter tree runs timers: it needs the framework.
    // It stays up until the process ends; shutting it down from a static
    // destructor would run after the framework's own statics are gone.
    void ensureFramework()
    {
        // A function-local static is initialised once even when several threads arrive together;
        // later calls only read it.
        static const bool initialised = [] { juce::initialiseJuce_GUI(); return true; }();
        juce::ignoreUnused (initialised);
    }

    std::unique_ptr<quill::FxProcessor> createEffect()
    {
        ensureFramework();
        // The plugin's factory creates the processor; ownership moves into the returned pointer,
        // which is null if the object is not an FxProcessor.
        std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
        auto* effect = dynamic_cast<quill::FxProcessor*> (plugin.release());
        return std::unique_ptr<quill::FxProcessor> (effect);
    }

    void set (quill::FxProcessor& effect, const char* id, float value)
    {
        auto* p = effect.getValueTreeState().getParameter (id);
        // The value is given in the parameter's own units (Hz, dB, a choice index); convertTo0to1
        // maps it to the normalised range setValueNotifyingHost expects.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // A few partials and a little noise at about -12 dBFS, slightly different per channel.
    juce::AudioBuffer<float> programme (int numSamples, double rate)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        // A fixed seed, so every run and every instance gets the same input.
        juce::Random random (7);

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int n = 0; n < numSamples; ++n)
            {
                const auto t = n / rate;
                // The phase offsets (1 rad on 110 Hz, 0.3 rad on 2750 Hz) and the noise, which
                // continues from the left channel's draws into the right's, make the channels
                // differ.
                const auto x = 0.15 * std::sin (2.0 * M_PI * 110.0 * t + channel)
                             + 0.08 * std::sin (2.0 * M_PI * 660.0 * t)
                             + 0.05 * std::sin (2.0 * M_PI * 2750.0 * t + 0.3 * channel)
                             + 0.02 * (random.nextFloat() * 2.0f - 1.0f);
                buffer.setSample (channel, n, static_cast<float> (x));
            }
        }

        return buffer;
    }

    // Broadband noise, uniform in +-0.3 and independent per channel: the drive
    // stage's paths cross segments on most samples.
    juce::AudioBuffer<float> noise (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::Random random (11);

        for (int channel = 0; channel < 2; ++channel)
            for (int n = 0; n < numSamples; ++n)
                buffer.setSample (channel, n, 0.3f * (random.nextFloat() * 2.0f - 1.0f));

        return buffer;
    }

    // Kick, snare and hat hits on sixteenths at 120 beats a minute: sharp
    // attacks that decay into near silence, the hats differing per channel.
    juce::AudioBuffer<float> drums (int numSamples, double rate)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::Random random (13);
        // A sixteenth at 120 beats a minute is a quarter of 0.5 s: 6000 samples at 48 kHz.
        const auto stepLength = static_cast<int> (rate * 0.125);

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int n = 0; n < numSamples; ++n)
            {
                // Position in a 16-step bar, and time in seconds since the current step began.
                const int step = (n / stepLength) % 16;
                const auto t = (n % stepLength) / rate;
                // Drawn on every sample, used or not, so the noise sequence does not depend on
                // which hits sound.
                const auto noiseSample = random.nextFloat() * 2.0f - 1.0f;
                double x = 0.0;

                if (step == 0 || step == 8 || step == 10)
                    x += 0.8 * std::sin (2.0 * M_PI * (50.0 * t + 2.0 * (1.0 - std::exp (-t / 0.02)))) * std::exp (-t / 0.15);

                if (step == 4 || step == 12)
                    x += (0.5 * noiseSample + 0.25 * std::sin (2.0 * M_PI * 190.0 * t)) * std::exp (-t / 0.06);

                if (step % 2 == channel)
                    x += 0.15 * noiseSample * std::exp (-t / 0.008);

                buffer.setSample (channel, n, static_cast<float> (x));
            }
        }

        return buffer;
    }

    enum class Scenario { defaultPreset, driveTape, driveTube, driveSat, filtersMoving, crossfadeEvery50ms };
    enum class Signal { programme, noise, drums };

    // One second of the signal at the rate.
    juce::AudioBuffer<float> makeSignal (Signal signal, double rate)
    {
        // rate samples make one second, so 44100 samples at 44.1 kHz.
        const auto n = static_cast<int> (rate);

        switch (signal)
        {
            case Signal::noise:  return noise (n);
            case Signal::drums:  return drums (n, rate);
            case Signal::programme: break;
        }

        return programme (n, rate);
    }

    // One instance, fed a second of programme per round, with the scenario's
    // parameter moves made between blocks as a host's automation would.
    struct EffectRun
    {
        EffectRun (Scenario s, double sampleRate, Signal signal = Signal::programme)
            : scenario (s), rate (sampleRate), effect (createEffect()),
              input (makeSignal (signal, sampleRate)),
              buffer (2, blockSize)
        {
            // Parameters are set before prepareToPlay, so the instance is prepared with them
            // already in place.
            switch (scenario)
            {
                case Scenario::driveTape:  set (*effect, "drive", 1.0f); set (*effect, "mode", 0.0f); break;
                case Scenario::driveTube:  set (*effect, "drive", 1.0f); set (*effect, "mode", 1.0f); break;
                case Scenario::driveSat:   set (*effect, "drive", 1.0f); set (*effect, "mode", 2.0f); break;

                case Scenario::filtersMoving:
                    set (*effect, "hpf", 1.0f);
                    set (*effect, "lpf", 1.0f);
                    set (*effect, "low", 6.0f);
                    set (*effect, "mid", 4.0f);
                    set (*effect, "high", -3.0f);
                    break;

                case Scenario::defaultPreset:
                case Scenario::crossfadeEvery50ms:
                    break;
            }

            effect->prepareToPlay (rate, blockSize);
            // One untimed round first, so first-block costs and any parameter smoothing toward
            // these settings fall outside the timing.
            round();   // settle
        }

        void round()
        {
            // Only whole blocks: at 44.1 kHz a round is 86 blocks, leaving the last 68 samples
            // unused.
            for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
            {
                // Parameter moves are made before the block is filled, so they land between blocks
                // as a host's automation does.
                beforeBlock();

                for (int channel = 0; channel < 2; ++channel)
                    buffer.copyFrom (channel, 0, input, channel, start, blockSize);

                effect->processBlock (buffer, midi);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
                // A running count that includes the settling round, so the automation's time keeps
                // advancing across rounds instead of restarting.
                samples += blockSize;
            }
        }

        void beforeBlock()
        {
            const auto t = static_cast<double> (samples) / rate;

            if (scenario == Scenario::filtersMoving)
            {
                // Slow sweeps: every block moves the cutoffs a little, so they glide.
                const auto sweep = [t] (double hz) { return 0.5 + 0.5 * std::sin (2.0 * M_PI * hz * t); };
                // Geometric sweeps: hpffreq over 20..500 Hz, lpffreq over 2..20 kHz, midfreq over
                // 100 Hz..10 kHz, with periods of about 3.2, 4.3 and 5.9 s.
                set (*effect, "hpffreq", static_cast<float> (20.0 * std::pow (25.0, sweep (0.31))));
                set (*effect, "lpffreq", static_cast<float> (2000.0 * std::pow (10.0, sweep (0.23))));
                set (*effect, "midfreq", static_cast<float> (100.0 * std::pow (100.0, sweep (0.17))));
            }
            else if (scenario == Scenario::crossfadeEvery50ms && samples >= nextSwitch)
            {
                // A switch always crossfades.
                curveBold = ! curveBold;
                // nextSwitch starts at 0, so the first block switches. Because the check is made
                // only at block starts, at 48 kHz switches fall on the first block start at or
                // after each 2400-sample step: 2560, 5120 and so on.
                set (*effect, "curve", curveBold ? 1.0f : 0.0f);
                nextSwitch += static_cast<int64_t> (0.05 * rate);
            }
        }

        double secondsPerRound() const
        {
            // The audio actually processed per round: at 44.1 kHz, 86 * 512 = 44032 samples, about
            // 0.9985 s.
            return static_cast<double> ((input.getNumSamples() / blockSize) * blockSize) / rate;
        }

        Scenario scenario;
        double rate;
        std::unique_ptr<quill::FxProcessor> effect;
        juce::AudioBuffer<float> input, buffer;
        juce::MidiBuffer midi;
        // Samples processed so far, settling round included; the clock for the automation.
        int64_t samples = 0;
        // Sample count at or after which the next curve switch happens.
        int64_t nextSwitch = 0;
        bool curveBold = false;
    };

    // Five IIR sections and 8x oversampling (equiripple half-band FIRs at
    // maximum quality) around std::tanh, all from the framework.
    struct ReferenceChain
    {
        ReferenceChain (double sampleRate, bool filtersOversampled, Signal signal = Signal::programme)
            : rate (sampleRate), oversampledFilters (filtersOversampled), input (makeSignal (signal, sampleRate)), buffer (2, blockSize)
        {
            // Allocates the internal buffers for blocks of up to blockSize host samples, before
            // any timing.
            oversampling.initProcessing (blockSize);
            // When the filters run inside the oversampler they are designed at eight times the
            // host rate, so their frequencies in Hz stay the same.
            const auto fs = oversampledFilters ? rate * 8.0 : rate;
            using C = juce::dsp::IIR::Coefficients<float>;
            // Q is 0.7 on the shelves and the peak; the gains are linear factors, not decibels.
            const juce::ReferenceCountedObjectPtr<C> coefficients[] = {
                C::makeHighPass (fs, 80.0), C::makeLowShelf (fs, 95.0, 0.7, 1.4f), C::makePeakFilter (fs, 1000.0, 0.7, 0.8f),
                C::makeHighShelf (fs, 3900.0, 0.7, 1.2f), C::makeLowPass (fs, 12000.0)
            };

            // Both channels share the same coefficient objects; each Filter keeps its own state.
            for (auto& channel : filters)
                for (std::size_t i = 0; i < channel.size(); ++i)
                    channel[i].coefficients = coefficients[i];
        }

        void round()
        {
            for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
            {
                for (int channel = 0; channel < 2; ++channel)
                    buffer.copyFrom (channel, 0, input, channel, start, blockSize);

                // The block is a view on buffer, so processSamplesDown leaves the result in
                // buffer.
                juce::dsp::AudioBlock<float> block (buffer);

                if (! oversampledFilters)
                    filter (block);

                auto up = oversampling.processSamplesUp (block);

                if (oversampledFilters)
                    filter (up);

                for (std::size_t channel = 0; channel < 2; ++channel)
                {
                    auto* x = up.getChannelPointer (channel);

                    for (std::size_t i = 0; i < up.getNumSamples(); ++i)
                        x[i] = std::tanh (x[i] * drive) / drive;
                }

                oversampling.processSamplesDown (block);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
        }

        void filter (juce::dsp::AudioBlock<float>& block)
        {
            for (std::size_t channel = 0; channel < 2; ++channel)
            {
                auto* x = block.getChannelPointer (channel);

                // Each sample goes through all five sections in order before the next sample.
                for (std::size_t i = 0; i < block.getNumSamples(); ++i)
                    for (auto& f : filters[channel])
                        x[i] = f.processSample (x[i]);
            }
        }

        double secondsPerRound() const
        {
            return static_cast<double> ((input.getNumSamples() / blockSize) * blockSize) / rate;
        }

        double rate;
        bool oversampledFilters;
        juce::AudioBuffer<float> input, buffer;
        // Two channels and three stages: 8x.
        juce::dsp::Oversampling<float> oversampling { 2, 3, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false };
        std::array<std::array<juce::dsp::IIR::Filter<float>, 5>, 2> filters;
        float drive = 0.27f;
    };

    benchmark::Counter realTimeFactor (double audioSecondsPerIteration)
    {
        // The library multiplies the value by the iteration count and divides by the measured
        // time: audio seconds per second of measured time.
        return benchmark::Counter (audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    }

    template <typename Run>
    void runRounds (benchmark::State& state, Run& run)
    {
        for (auto _ : state)
            run.round();

        // Each round processes secondsPerRound of audio, so that is the per-iteration value.
        state.counters["rtf"] = realTimeFactor (run.secondsPerRound());
    }

    // CPU time of this thread: on a shared machine the time the thread waits
    // for a core is not the effect's cost.
    double threadSeconds()
    {
        timespec t {};
        // POSIX CPU time of the calling thread only.
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
    }

    // Times two runs alternately in one loop, so both see the same machine state.
    template <typename A, typename B>
    double costRatio (benchmark::State& state, A& a, B& b)
    {
        double timeA = 0.0, timeB = 0.0;

        for (auto _ : state)
        {
            // A runs first and B second in each iteration, so both see the same machine state.
            const auto t0 = threadSeconds();
            a.round();
            const auto t1 = threadSeconds();
            b.round();
            const auto t2 = threadSeconds();
            timeA += t1 - t0;
            timeB += t2 - t1;
        }

        // Thread CPU seconds over all iterations, divided by one round's audio seconds. Example:
        // 100 iterations, 1 s of audio per round, timeA 2 s gives secondsA 2 and rtf_a 100 / 2 =
        // 50; timeB 1 s gives rtf_b 100 and a ratio of 2.
        const auto secondsA = timeA / a.secondsPerRound();
        const auto secondsB = timeB / b.secondsPerRound();
        state.counters["rtf_a"] = static_cast<double> (state.iterations()) / secondsA;
        state.counters["rtf_b"] = static_cast<double> (state.iterations()) / secondsB;
        // Above 1 means A costs more per audio second than B.
        return secondsA / secondsB;
    }

    double rateArgument (const benchmark::State& state)
    {
        // The argument is the rate in hundreds of Hz: 441 gives 44100.
        return static_cast<double> (state.range (0)) * 100.0;
    }

    void rates (benchmark::internal::Benchmark* b)
    {
        // Three rates, reported in milliseconds.
        b->ArgName ("rate_x100")->Arg (441)->Arg (480)->Arg (960)->Unit (benchmark::kMillisecond);
    }
}

//==============================================================================
template <Scenario scenario, Signal signal = Signal::programme>
static void processBlock (benchmark::State& state)
{
    // One benchmark per scenario and signal pair, each at the three rates.
    EffectRun run (scenario, rateArgument (state), signal);
    runRounds (state, run);
}
BENCHMARK_TEMPLATE (processBlock, Scenario::defaultPreset)->Name ("processBlock/default")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveTape)->Name ("processBlock/drive1Tape")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveTube)->Name ("processBlock/drive1Tube")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveSat)->Name ("processBlock/drive1Sat")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::filtersMoving)->Name ("processBlock/filtersMoving")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::crossfadeEvery50ms)->Name ("processBlock/crossfadeEvery50ms")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::defaultPreset, Signal::noise)->Name ("processBlock/noiseDefault")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveTape, Signal::noise)->Name ("processBlock/noiseDrive1Tape")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveTube, Signal::noise)->Name ("processBlock/noiseDrive1Tube")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveSat, Signal::noise)->Name ("processBlock/noiseDrive1Sat")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::defaultPreset, Signal::drums)->Name ("processBlock/drumsDefault")->Apply (rates);
BENCHMARK_TEMPLATE (processBlock, Scenario::driveTape, Signal::drums)->Name ("processBlock/drumsDrive1Tape")->Apply (rates);

template <bool filtersOversampled>
static void referenceChain (benchmark::State& state)
{
    // Runs the reference chain alone, giving its real-time factor on the same scale as
    // processBlock.
    ReferenceChain run (rateArgument (state), filtersOversampled);
    runRounds (state, run);
}
BENCHMARK_TEMPLATE (referenceChain, false)->Name ("referenceChain/filtersAtHostRate")->Apply (rates);
BENCHMARK_TEMPLATE (referenceChain, true)->Name ("referenceChain/filtersOversampled")->Apply (rates);

// The default preset's cost per the reference chain's (the target: at most 1.75
// at 48 kHz), and a forced crossfade's per the steady state's (at most 2).
template <bool filtersOversampled>
static void defaultPerReference (benchmark::State& state)
{
    // A is the effect, B the reference, so cost_ratio is the effect's cost per the reference's.
    EffectRun ours (Scenario::defaultPreset, rateArgument (state));
    ReferenceChain reference (rateArgument (state), filtersOversampled);
    state.counters["cost_ratio"] = costRatio (state, ours, reference);
}
BENCHMARK_TEMPLATE (defaultPerReference, false)->Name ("ratio/defaultPerReferenceFiltersAtHostRate")->Apply (rates);
BENCHMARK_TEMPLATE (defaultPerReference, true)->Name ("ratio/defaultPerReferenceFiltersOversampled")->Apply (rates);

template <Signal signal>
static void crossfadePerSteady (benchmark::State& state)
{
    // Both instances get the same signal, so the ratio shows only what the crossfades add.
    EffectRun crossfading (Scenario::crossfadeEvery50ms, rateArgument (state), signal);
    EffectRun steady (Scenario::defaultPreset, rateArgument (state), signal);
    state.counters["cost_ratio"] = costRatio (state, crossfading, steady);
}
BENCHMARK_TEMPLATE (crossfadePerSteady, Signal::programme)->Name ("ratio/crossfadePerSteady")->Apply (rates);
BENCHMARK_TEMPLATE (crossfadePerSteady, Signal::noise)->Name ("ratio/noiseCrossfadePerSteady")->Apply (rates);

// The matrix: each signal and setting at each rate, timed in one loop with the
// reference chain (filters at the host rate) on the same signal. rtf_a is the
// effect's real-time factor, rtf_b the reference's, cost_ratio the effect's
// cost per the reference's.
template <Scenario scenario, Signal signal>
static void perReference (benchmark::State& state)
{
    EffectRun ours (scenario, rateArgument (state), signal);
    // The reference keeps its filters at the host rate and gets the same signal as the effect.
    ReferenceChain reference (rateArgument (state), false, signal);
    state.counters["cost_ratio"] = costRatio (state, ours, reference);
}

// Adjacent string literals join: "matrix/" "noise" "/default" becomes "matrix/noise/default".
#define TAMBERLIN_MATRIX_ROW(signal, signalName) \
    BENCHMARK_TEMPLATE (perReference, Scenario::defaultPreset, signal)->Name ("matrix/" signalName "/default")->Apply (rates); \
    BENCHMARK_TEMPLATE (perReference, Scenario::driveTape, signal)->Name ("matrix/" signalName "/drive1Tape")->Apply (rates); \
    BENCHMARK_TEMPLATE (perReference, Scenario::driveTube, signal)->Name ("matrix/" signalName "/drive1Tube")->Apply (rates); \
    BENCHMARK_TEMPLATE (perReference, Scenario::driveSat, signal)->Name ("matrix/" signalName "/drive1Sat")->Apply (rates);

// Three signals times four settings times three rates: 36 runs.
TAMBERLIN_MATRIX_ROW (Signal::noise, "noise")
TAMBERLIN_MATRIX_ROW (Signal::programme, "programme")
TAMBERLIN_MATRIX_ROW (Signal::drums, "drums")

//==============================================================================
namespace
{
    double heapBytes()
    {
        // glibc's mallinfo2: uordblks is the bytes in use from the main arena, hblkhd the bytes in
        // separately mapped blocks; their sum is the heap in use.
        const auto info = mallinfo2();
        return static_cast<double> (info.uordblks + info.hblkhd);
    }
}

// Heap taken by each further prepared instance, once the shared tables exist.
static void memoryPerInstance (benchmark::State& state)
{
    constexpr int numInstances = 4;
    double perInstance = 0.0;

    for (auto _ : state)
    {
        // The first instance is prepared before the measurement, so the shared tables built by the
        // first preparation are already in place.
        auto first = createEffect();
        first->prepareToPlay (48000.0, blockSize);

        const auto before = heapBytes();
        std::vector<std::unique_ptr<quill::FxProcessor>> more;

        for (int i = 0; i < numInstances; ++i)
        {
            more.push_back (createEffect());
            more.back()->prepareToPlay (48000.0, blockSize);
        }

        // Growth after four more prepared instances, divided by four; all five are released at the
        // end of the iteration.
        perInstance = (heapBytes() - before) / numInstances;
    }

    state.counters["per_instance_MiB"] = perInstance / (1024.0 * 1024.0);
}
// One iteration, since the result is a heap size, not a time.
BENCHMARK (memoryPerInstance)->Iterations (1)->Unit (benchmark::kMillisecond);
