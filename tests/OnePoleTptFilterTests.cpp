/*
 * Measures a one-pole filter in two ways. An impulse is filtered in place and its spectrum read at
 * single frequencies for gain, and noise is run sample by sample beside a double-precision
 * recursion for exact behaviour. Both ways rely on the filter being prepared first, then given its
 * cut-off, and starting from zero state. The last test moves the cut-off to or past half the
 * sample rate, where the tangent behind the coefficient stops being usable.
 */
#include "plugin/OnePoleTptFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

enum class Mode
{
    highPass,
    lowPass
};

const char* name (Mode m) { return m == Mode::highPass ? "high-pass" : "low-pass"; }

// The filter must come in with zero state, freshly prepared or reset, or its old tail is added to
// the response. The length must be at least 1.
std::vector<float> impulseResponse (OnePoleTptFilter& f, Mode mode, int length)
{
    std::vector<float> h ((size_t) length, 0.0f);
    h[0] = 1.0f;
    if (mode == Mode::highPass)
        f.processHighPass (0, h.data(), length);
    else
        f.processLowPass (0, h.data(), length);
    return h;
}

// Sums the Fourier series directly, so the frequency need not fall on a bin. At 0 Hz this is the
// plain sum of h, at fs / 2 a sum with alternating signs.
double magnitudeAt (const std::vector<float>& h, double frequency, double fs)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -2.0 * pi * frequency * (double) n / fs);
    return std::abs (sum);
}

struct Case
{
    double fs;
    float cutoff;
};

// Each cut-off lies below half its rate, so the closed-form g used further down holds for all of
// them.
const Case cases[] = {
    { 44100, 20.0f },
    { 44100, 110.0f },
    { 48000, 8000.0f },
    { 48000, 20000.0f },
    { 96000, 20000.0f },
    { 192000, 55.0f },
    { 22050, 3000.0f },
};
} // namespace

TEST (OnePoleTptFilter, PreparesOneZeroStatePerChannel)
{
    OnePoleTptFilter f;
    f.prepare (48000.0, 2);
    EXPECT_FLOAT_EQ (f.getPeriod(), 1.0f / 48000.0f);
    ASSERT_EQ (f.getNumChannels(), 2);

    f.setCutoff (1000.0f);
    f.processLowPass (0, 1.0f);
    EXPECT_NE (f.getState (0), 0.0f);
    EXPECT_EQ (f.getState (1), 0.0f) << "channel 0 input leaked into channel 1's state";

    f.reset();
    EXPECT_EQ (f.getState (0), 0.0f) << "reset left a state behind";
}

TEST (OnePoleTptFilter, IsMinus3dBAtItsCutoffWithTheRightDcAndNyquistBehaviour)
{
    for (const auto& c : cases)
    {
        for (const auto mode : { Mode::highPass, Mode::lowPass })
        {
            const auto what = std::string (name (mode)) + " at " + std::to_string (c.cutoff) + " Hz, fs "
                              + std::to_string ((int) c.fs);
            OnePoleTptFilter f;
            f.prepare (c.fs, 1);
            f.setCutoff (c.cutoff);
            // Half a second lets the slowest case die out: at 20 Hz the time constant is about 8
            // ms, so the cut-off tail is negligible.
            const auto h = impulseResponse (f, mode, (int) (c.fs * 0.5));

            EXPECT_NEAR (20.0 * std::log10 (magnitudeAt (h, c.cutoff, c.fs)), -3.0103, 0.01)
                << what << ": cut-off gain is not -3 dB";
            const auto dc = magnitudeAt (h, 0.0, c.fs);
            const auto nyquist = magnitudeAt (h, c.fs / 2, c.fs);
            EXPECT_NEAR (dc, mode == Mode::lowPass ? 1.0 : 0.0, 1.0e-4) << what << ": DC gain";
            EXPECT_NEAR (nyquist, mode == Mode::lowPass ? 0.0 : 1.0, 1.0e-4) << what << ": Nyquist gain";
        }
    }
}

TEST (OnePoleTptFilter, FollowsTheBilinearOnePoleAndItsTwoOutputsAddUpToTheInput)
{
    // The trapezoidal integrator makes the bilinear transform of 1 / (1 + s) with a prewarped
    // g: low-pass g (1 + z^-1) / ((1 + g) + (g - 1) z^-1), high-pass the complement.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (const auto& c : cases)
    {
        OnePoleTptFilter lp, hp;
        lp.prepare (c.fs, 1);
        hp.prepare (c.fs, 1);
        lp.setCutoff (c.cutoff);
        hp.setCutoff (c.cutoff);
        // Prewarping puts the analogue cut-off exactly on the digital one: 8000 Hz at 48000 gives
        // tan (30 degrees), about 0.577.
        const double g = std::tan (pi * (double) c.cutoff / c.fs);

        double xPrev = 0.0, yPrev = 0.0;
        for (int n = 0; n < 2000; ++n)
        {
            const auto x = noise (rng);
            const auto low = lp.processLowPass (0, x);
            // A second filter takes the high-pass, so that each state advances once per sample.
            const auto high = hp.processHighPass (0, x);
            // The transfer function solved for the newest output. With g = 0.577 and a first
            // sample of 1 it gives 0.577 / 1.577, about 0.366.
            const auto reference = (g * x + g * xPrev - (g - 1.0) * yPrev) / (1.0 + g);
            xPrev = x;
            yPrev = reference;

            ASSERT_NEAR (low, reference, 2.0e-5) << "low-pass left the bilinear one-pole at sample " << n
                                                 << ", cut-off " << c.cutoff << " Hz, fs " << c.fs;
            ASSERT_NEAR (low + high, x, 2.0e-5) << "low-pass and high-pass do not sum to the input at sample "
                                                << n << ", cut-off " << c.cutoff << " Hz, fs " << c.fs;
        }
    }
}

TEST (OnePoleTptFilter, StaysStableWhenTheCutoffReachesOrPassesNyquist)
{
    // 20 kHz is at or above half of these rates.
    for (const double fs : { 22050.0, 32000.0, 40000.0 })
    {
        OnePoleTptFilter f;
        f.prepare (fs, 1);
        // At 40000 the tangent's argument is exactly a quarter turn, and at the lower rates it
        // lies beyond, where the tangent is negative. The coefficient must still come out positive
        // and finite.
        f.setCutoff (20000.0f);
        EXPECT_GT (f.getWarpedCoefficient(), 0.0f) << "fs " << fs;
        EXPECT_TRUE (std::isfinite (f.getWarpedCoefficient())) << "fs " << fs;

        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        float peak = 0.0f;
        for (int n = 0; n < 100000; ++n)
            peak = std::max (peak, std::abs (f.processLowPass (0, noise (rng))));
        // A stable one-pole low-pass has sum |h| = 2gG < 2.
        EXPECT_LT (peak, 2.0f) << "low-pass at 20 kHz with fs " << fs << " grew beyond its bound";

        // The noise left a state behind that would spoil the impulse response.
        f.reset();
        const auto h = impulseResponse (f, Mode::lowPass, 4096);
        // The effective cut-off is expected at 0.49 of the rate, so 10804.5 Hz at 22050.
        EXPECT_NEAR (20.0 * std::log10 (magnitudeAt (h, 0.49 * fs, fs)), -3.0103, 0.01)
            << "the limited cut-off should sit just below Nyquist, fs " << fs;
    }
}
