// Pushing the input is how a user asks for more compression: through the shipped bank, a hotter
// source must come out flatter, never louder than the curve above the knee allows.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace rendertest;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::vector<std::vector<float>> sineAtFullScale (double seconds)
{
    std::vector<std::vector<float>> x (1, std::vector<float> ((size_t) (seconds * rate)));
    for (size_t i = 0; i < x[0].size(); ++i)
        x[0][i] = (float) std::sin (2.0 * pi * 1000.0 * (double) i / rate);
    return x;
}

// Kick on the beats, snare on two and four, 120 bpm, peaking at 0 dBFS.
std::vector<std::vector<float>> drumLoop (double seconds)
{
    std::vector<float> x ((size_t) (seconds * rate));
    std::mt19937 rng (5);
    std::normal_distribution<double> noise;
    const int beat = (int) (0.5 * rate);
    for (int start = 0, n = 0; start < (int) x.size(); start += beat, ++n)
    {
        double phase = 0.0;
        for (int i = 0; i < (int) (0.45 * rate) && start + i < (int) x.size(); ++i)
        {
            const double t = i / rate;
            phase += 2.0 * pi * (45.0 + 120.0 * std::exp (-t / 0.03)) / rate;
            double v = std::sin (phase) * std::exp (-t / 0.12);
            if (n % 2 == 1)
                v = 0.4 * v + 0.6 * noise (rng) * std::exp (-t / 0.06) + 0.5 * std::sin (2.0 * pi * 190.0 * t) * std::exp (-t / 0.04);
            x[(size_t) (start + i)] += (float) v;
        }
    }
    float peak = 0.0f;
    for (float v : x)
        peak = std::max (peak, std::abs (v));
    for (float& v : x)
        v /= peak;
    return { x };
}

// Output level (dB RMS) from `from` seconds to the end, fresh from preparation.
double outputLevelDb (VirivevozAudioProcessor& processor, const std::vector<std::vector<float>>& input, double from)
{
    prepare (processor, rate, blockSize);
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    double sum = 0.0;
    size_t count = 0;
    const auto& x = input[0];
    for (size_t start = 0; start < x.size(); start += blockSize)
    {
        const int n = (int) std::min<size_t> (blockSize, x.size() - start);
        buffer.setSize (1, n, false, false, true);
        buffer.copyFrom (0, 0, x.data() + start, n);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            if ((double) (start + (size_t) i) >= from * rate)
            {
                sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                ++count;
            }
    }
    return 10.0 * std::log10 (sum / (double) count + 1e-30);
}
} // namespace

// COMPRESS 10, auto-gain off, every ATTACK and RELEASE: 12 dB more input trim raises a 0 dBFS
// sine by at most 3.5 dB (4:1 above the knee, with a little room for the colour) and a drum
// loop by less than the 12 dB it was pushed.
TEST (HotInput, TwelveDecibelsMoreInputCompressHarderAtEverySetting)
{
    const auto sine = sineAtFullScale (1.6);
    const auto drums = drumLoop (4.0);
    for (int ratio = 0; ratio < 6; ++ratio)
        for (int decay = 0; decay < 6; ++decay)
        {
            auto processor = makeProcessor (1, false);
            setParameter (*processor, "driveKnob", 1.0f);
            setParameter (*processor, "AGButton", 0.0f);
            setParameter (*processor, "RatioKnob", (float) ratio);
            setParameter (*processor, "DecayKnob", (float) decay);

            double sineDb[2], drumDb[2];
            for (int hot = 0; hot < 2; ++hot)
            {
                setParameter (*processor, "intrimKnob", hot ? 12.0f : 0.0f);
                sineDb[hot] = outputLevelDb (*processor, sine, 1.2);
                drumDb[hot] = outputLevelDb (*processor, drums, 1.0);
            }
            std::ostringstream what;
            what << "RatioKnob " << ratio << ", DecayKnob " << decay << ": sine " << sineDb[0] << " -> " << sineDb[1]
                 << " dB, drums " << drumDb[0] << " -> " << drumDb[1] << " dB";
            EXPECT_LE (sineDb[1] - sineDb[0], 3.5) << what.str();
            EXPECT_LT (drumDb[1] - drumDb[0], 12.0) << what.str();
            EXPECT_GT (sineDb[1] - sineDb[0], 0.0) << what.str() << ": a hotter input must not come out quieter";
        }
}
