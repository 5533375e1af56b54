/*
 * Test signals are built as float vectors, pushed by run() through any type with a process(left,
 * right, count) method, and measured by chaining highPass4, windowEnergies and maxOf: remove what
 * lies below a cutoff, sum squares per window, then take the loudest window in a range. Stereo
 * keeps the channels as separate, equal-length vectors so their data pointers can go straight to
 * process().
 */
#pragma once

// Signals and runners for the engine's tests: stereo runs through an engine or
// the crossfader, sines, and the level of what lies above a frequency.

#include "ColorEQEngine.h"
#include "EngineCrossfader.h"

#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace engine_test
{
    // Both channels are expected to stay the same length; size() reads only the left one.
    struct Stereo
    {
        std::vector<float> left, right;

        explicit Stereo (std::size_t n = 0, float value = 0.0f) : left (n, value), right (n, value) {}
        std::size_t size() const { return left.size(); }
    };

    // Phase is in radians and is added after the frequency term, so sample i is amplitude * sin(2
    // pi hz i / rate + phase).
    inline std::vector<float> sine (std::size_t n, double hz, double rate, double amplitude, double phase = 0.0)
    {
        std::vector<float> x (n);

        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float> (amplitude * std::sin (2.0 * signal_analysis::pi * hz * static_cast<double> (i) / rate + phase));

        return x;
    }

    inline Stereo stereoSine (std::size_t n, double hz, double rate, double amplitude)
    {
        Stereo s;
        s.left = sine (n, hz, rate, amplitude);
        // The right channel starts 0.5 radians ahead, so the two channels differ and a processor
        // that mixes or swaps them shows it.
        s.right = sine (n, hz, rate, amplitude, 0.5);
        return s;
    }

    /** Runs a copy of the input through process() in blocks of the given sizes (cycled). */
    template <typename Processor>
    Stereo run (Processor& p, const Stereo& input, std::vector<int> blockSizes = { 512 },
                const std::function<void (std::size_t)>& beforeBlock = {})
    {
        // Processing happens in place on this copy, so the caller's input is left as it was.
        Stereo out = input;
        std::size_t which = 0;

        for (std::size_t start = 0; start < out.size();)
        {
            // Sizes are taken in turn and the last block is cut to what remains: sizes {3, 5} over
            // 10 samples give blocks of 3, 5 and 2. The list needs at least one positive size.
            const auto count = std::min (static_cast<std::size_t> (blockSizes[which++ % blockSizes.size()]), out.size() - start);

            // The hook gets the block's start index before that block is processed, so a test can
            // change settings at exact sample positions.
            if (beforeBlock)
                beforeBlock (start);

            p.process (out.left.data() + start, out.right.data() + start, static_cast<int> (count));
            start += count;
        }

        return out;
    }

    // Half-open range: slice(x, 2, 5) returns x[2], x[3] and x[4].
    inline std::vector<float> slice (const std::vector<float>& x, std::size_t from, std::size_t to)
    {
        return { x.begin() + static_cast<std::ptrdiff_t> (from), x.begin() + static_cast<std::ptrdiff_t> (to) };
    }

    /** A 4th-order Butterworth high-pass (two biquads), double precision. */
    inline std::vector<double> highPass4 (const std::vector<float>& x, double hz, double rate)
    {
        // The float input is widened once, and both sections then run in place on this double
        // copy, each with its own zeroed history.
        std::vector<double> y (x.begin(), x.end());

        // One biquad pass per Q value; running the two in series gives the fourth order.
        for (const auto q : { 0.54119610014619698, 1.3065629648763766 })
        {
            const auto w = 2.0 * signal_analysis::pi * hz / rate;
            const auto alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            const auto a0 = 1.0 + alpha;
            const auto b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
            const auto a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

            for (auto& v : y)
            {
                const auto in = v;
                // Direct form I: x1 and x2 hold this section's previous inputs, y1 and y2 its
                // previous outputs.
                v = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1; x1 = in; y2 = y1; y1 = v;
            }
        }

        return y;
    }

    /** Energy in consecutive windows. */
    inline std::vector<double> windowEnergies (const std::vector<double>& x, std::size_t window)
    {
        std::vector<double> e;

        // A trailing partial window is dropped: 10 samples in windows of 4 give two energies.
        for (std::size_t start = 0; start + window <= x.size(); start += window)
        {
            double sum = 0.0;

            for (std::size_t i = start; i < start + window; ++i)
                sum += x[i] * x[i];

            e.push_back (sum);
        }

        return e;
    }

    // Looks at e[from] up to but not including e[to], so the range must hold at least one window.
    inline double maxOf (const std::vector<double>& e, std::size_t from, std::size_t to)
    {
        return *std::max_element (e.begin() + static_cast<std::ptrdiff_t> (from), e.begin() + static_cast<std::ptrdiff_t> (to));
    }
}
