#pragma once

#include <atomic>

namespace quill
{

/** The largest input and output magnitudes since the editor last took them. The
    audio thread raises them by a load and an exchange; the editor's timer takes
    them by an exchange with 0. A take that falls between the audio thread's load
    and exchange is overwritten by the larger value, which the next take gets. */
class MeterPeaks
{
public:
    void raiseInput (float magnitude) noexcept  { raise (input, magnitude); }
    void raiseOutput (float magnitude) noexcept { raise (output, magnitude); }

    float takeInput() noexcept  { return input.exchange (0.0f); }
    float takeOutput() noexcept { return output.exchange (0.0f); }

private:
    static void raise (std::atomic<float>& peak, float magnitude) noexcept
    {
        const auto previous = peak.load();
        peak.exchange (magnitude > previous ? magnitude : previous);
    }

    std::atomic<float> input { 0.0f };
    std::atomic<float> output { 0.0f };
};

} // namespace quill
