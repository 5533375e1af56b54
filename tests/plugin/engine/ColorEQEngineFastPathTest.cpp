/*
 * Runs ColorEQEngine with each runnable instruction set against reference_chain::Chain built on a
 * second engine, feeding both the same multi-tone programme in blocks of 64 with the same
 * parameter schedule applied before each block. The scenarios cover the default settings, full
 * drive in each mode at 48, 96 and 192 kHz, filters and drive moving every block, filters switched
 * in after a flat stretch, and overlapping mode fades. The largest difference over both channels
 * must stay below one millionth of the reference's peak.
 */
#include "ColorEQEngine.h"

#include "EngineTestSupport.h"
#include "InstructionSets.h"
#include "ReferenceChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace engine_test;

namespace
{
    struct Scenario
    {
        const char* what;
        double rate;
        double level;
        // Called with the block index before each block, on both engines, so their parameters
        // change at the same sample.
        std::function<void (ColorEQParams&, int block)> schedule;   // before each block of 64
    };

    // Partials that sweep the drive stage through many segments, plus a quiet stretch.
    Stereo programme (std::size_t n, double rate, double level)
    {
        Stereo s (n);

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto t = static_cast<double> (i) / rate;
            // Every fourth stretch of 2048 samples, such as samples 6144 to 8191, drops to 0.02 of
            // the level.
            const auto quiet = (i / 2048) % 4 == 3 ? 0.02 : 1.0;
            // Left holds 97, 1830 and 7400 Hz; right holds 151 Hz with a one-radian phase offset,
            // plus 2900 Hz.
            s.left[i] = static_cast<float> (level * quiet * (0.6 * std::sin (2 * signal_analysis::pi * 97 * t)
                                                             + 0.3 * std::sin (2 * signal_analysis::pi * 1830 * t)
                                                             + 0.1 * std::sin (2 * signal_analysis::pi * 7400 * t)));
            s.right[i] = static_cast<float> (level * quiet * (0.5 * std::sin (2 * signal_analysis::pi * 151 * t + 1.0)
                                                              + 0.4 * std::sin (2 * signal_analysis::pi * 2900 * t)));
        }

        return s;
    }
}

TEST (ColorEQEngineFastPaths, stayWithinATightToleranceOfTheStraightforwardChain)
{
    const Scenario scenarios[] = {
        { "default", 48000.0, 0.5, [] (auto&, int) {} },
        { "drive 1, Tape", 48000.0, 0.7, [] (auto& p, int) { p.drive = 1.0f; } },
        { "drive 1, Tube, 96 kHz", 96000.0, 0.7, [] (auto& p, int) { p.drive = 1.0f; p.mode = 1; } },
        { "drive 1, Sat, 192 kHz", 192000.0, 0.7, [] (auto& p, int) { p.drive = 1.0f; p.mode = 2; } },
        { "moving filters and drive", 44100.0, 0.5, [] (auto& p, int b)
          {
              p.hpfOn = p.lpfOn = true;
              p.lowGain = 6.0f;  p.midGain = -5.0f;  p.highGain = 4.0f;
              // The block index modulo 100 sweeps the high-pass from 20 Hz to 416 Hz and then
              // jumps back to 20 Hz.
              p.hpfFreq = 20.0f + 4.0f * static_cast<float> (b % 100);
              p.lpfFreq = 2000.0f + 150.0f * static_cast<float> (b % 100);
              p.midFreq = 100.0f + 90.0f * static_cast<float> (b % 100);
              p.drive = 0.2f + 0.006f * static_cast<float> (b % 100);
              p.mix = 0.8f;
              // The curve switches between 0 and 1 every 50 blocks.
              p.curve = (b / 50) % 2;
          } },
        { "flat, then the filters take over the states they kept", 48000.0, 0.5, [] (auto& p, int b)
          {
              // From block 120, which is sample 7680, the filters come in.
              if (b >= 120)
              {
                  p.lowGain = 6.0f;  p.midGain = -4.0f;  p.highGain = 3.0f;
                  p.hpfOn = p.lpfOn = true;
              }
          } },
        { "mode fades, from single modes and from blends", 48000.0, 0.6, [] (auto& p, int b)
          {
              p.drive = 0.8f;
              const int steps[] = { 0, 1, 2, 0, 2, 1 };
              p.mode = steps[(b / 9) % 6];   // 9 blocks of 64 (12 ms): fades overlap
          } },
    };

    for (const auto set : runnableInstructionSets())
    {
        for (const auto& s : scenarios)
        {
            const auto what = std::string (s.what) + ", " + nameOf (set);
            auto fast = std::make_unique<ColorEQEngine>();
            fast->instructionSet = set;
            // The control engine is never given an instruction set and is driven only through the
            // reference chain.
            auto control = std::make_unique<ColorEQEngine>();
            fast->prepare (s.rate, 512);
            control->prepare (s.rate, 512);
            reference_chain::Chain reference (*control);

            const auto input = programme (24000, s.rate, s.level);
            auto a = input, b = input;
            double largest = 0.0, peak = 0.0;

            // 24000 samples make exactly 375 blocks of 64; the min below still guards a shorter
            // final block.
            for (int block = 0; block * 64 < static_cast<int> (input.size()); ++block)
            {
                s.schedule (fast->params, block);
                s.schedule (control->params, block);
                const auto start = static_cast<std::size_t> (block * 64);
                const auto n = static_cast<int> (std::min<std::size_t> (64, input.size() - start));
                fast->process (a.left.data() + start, a.right.data() + start, n);
                reference.process (b.left.data() + start, b.right.data() + start, n);
            }

            for (std::size_t i = 0; i < input.size(); ++i)
            {
                largest = std::max ({ largest, std::abs (static_cast<double> (a.left[i]) - b.left[i]),
                                      std::abs (static_cast<double> (a.right[i]) - b.right[i]) });
                peak = std::max ({ peak, std::abs (static_cast<double> (b.left[i])), std::abs (static_cast<double> (b.right[i])) });
            }

            // A few units in the last place of the output at most (-120 dB of the peak).
            EXPECT_GT (peak, 0.1) << what;
            // With the peak above 0.1, the bound is at least 1e-7 in absolute terms.
            EXPECT_LE (largest, 1.0e-6 * peak) << what << ": largest difference " << largest
                                               << " (" << signal_analysis::toDecibels (largest / peak) << " dB)";
        }
    }
}
