/*
 * Measures the real delay of ModelStage and holds it against the latency it reports, at rates from
 * 22050 to 192000 Hz with ultra off and on. Each combination prepares a new stage, sends a small
 * impulse through it block by block and takes the delay from the phase of the response at 100 Hz.
 */
#include "plugin/ModelStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
// Phase delay of the stage at a low frequency, measured from its impulse response.
double measuredDelay (ModelStage& stage, double sampleRate, bool ultra, const ModelStage::Models* models)
{
    constexpr int blockSize = 512, blocks = 16;
    std::vector<float> response;
    juce::AudioBuffer<float> buffer (1, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        // The stage works in place, so without clearing, one block's output would become the next
        // block's input.
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 1.0e-3f); // small enough for a model to stay linear
        juce::dsp::AudioBlock<float> block (buffer);
        stage.process (block, ultra, models);
        response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    const double w = 2.0 * juce::MathConstants<double>::pi * 100.0 / sampleRate;
    std::complex<double> h;
    for (size_t n = 0; n < response.size(); ++n)
        h += (double) response[n] * std::polar (1.0, -w * (double) n);
    // A delay of D samples turns the phase by -w * D. At 48000 Hz this is unambiguous below 240
    // samples, half a period of 100 Hz.
    return -std::arg (h) / w;
}
} // namespace

TEST (ModelStage, ReportedLatencyIsTheMeasuredDelayAtEveryRate)
{
    const double rates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
    for (const auto fs : rates)
        for (const bool ultra : { false, true })
        {
            ModelStage stage;
            stage.prepare (fs, 1, 512);
            const auto delay = measuredDelay (stage, fs, ultra, nullptr);
            const auto what = std::to_string ((int) fs) + " Hz, ultra " + std::to_string (ultra);
            EXPECT_NEAR (delay, stage.latencySamples (ultra), 0.05) << what;
            if (fs == 44100.0 || fs == 48000.0)
            {
                EXPECT_GT (stage.latencySamples (ultra), 0) << what;
            }
            else
            {
                EXPECT_EQ (stage.latencySamples (ultra), 0) << what;
            }
        }
}
