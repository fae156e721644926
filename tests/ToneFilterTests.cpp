/*
 * Checks the tone filter designs against references worked out independently in double precision,
 * and checks that the designs stay stable at a wide range of sample rates. Product designs are
 * either used as six-value sets or converted to that form by fromShared, then compared term by
 * term through expectMatches or by their response through magnitudeAt. The voicing tests drive
 * VoicingTable::apply, which writes into two coefficient objects supplied by the caller and
 * returns a make-up value in dB. Later tests cover the sharing of those objects with running
 * filters, and push sine and noise through the designs.
 */
#include "RenderTestSupport.h"
#include "tests/support/ProcessorProbe.h"

#include "plugin/ButterworthDesigns.h"
#include "plugin/CookbookBiquads.h"
#include "plugin/OnePoleTptFilter.h"
#include "plugin/VoicingTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>

namespace
{
constexpr double pi = 3.14159265358979323846;

using Raw = std::array<double, 6>; // b0 b1 b2 a0 a1 a2, not normalised

// Reference designs straight from the cookbook's notation (alpha = sin w0 / 2Q, A = sqrt of
// the linear gain), in double precision.
struct Cookbook
{
    // A is the square root of the gain because the peaking form applies it twice, once in the
    // numerator and once in the denominator. A gain of 4 gives A = 2, and at the centre the
    // response is (alpha * 2) / (alpha / 2) = 4.
    double A, cosw0, alpha;

    // The gain factor and q must both be above zero: q is a divisor here, and peaking() divides by
    // A.
    Cookbook (double gainFactor, double f0, double q, double fs)
        : A (std::sqrt (gainFactor)), cosw0 (std::cos (2.0 * pi * f0 / fs)),
          alpha (std::sin (2.0 * pi * f0 / fs) / (2.0 * q))
    {
    }

    Raw peaking() const
    {
        return { 1 + alpha * A, -2 * cosw0, 1 - alpha * A, 1 + alpha / A, -2 * cosw0, 1 - alpha / A };
    }

    Raw lowShelf() const
    {
        // t is the one term that changes sign between b0 and b2, and between a0 and a2. It cancels
        // when the coefficients are summed at z = 1, leaving 4 * A * A * (1 - cosw0) over 4 * (1 -
        // cosw0), so the gain at DC is A * A, the full gain factor.
        const auto t = 2 * std::sqrt (A) * alpha;
        return { A * ((A + 1) - (A - 1) * cosw0 + t), 2 * A * ((A - 1) - (A + 1) * cosw0),
                 A * ((A + 1) - (A - 1) * cosw0 - t), (A + 1) + (A - 1) * cosw0 + t,
                 -2 * ((A - 1) + (A + 1) * cosw0), (A + 1) + (A - 1) * cosw0 - t };
    }

    Raw highShelf() const
    {
        // This is the low shelf mirrored in frequency: cosw0 changes sign throughout, and b1 and
        // a1 are negated. The full gain A * A therefore sits at Nyquist, and DC stays at 1.
        const auto t = 2 * std::sqrt (A) * alpha;
        return { A * ((A + 1) + (A - 1) * cosw0 + t), -2 * A * ((A - 1) + (A + 1) * cosw0),
                 A * ((A + 1) + (A - 1) * cosw0 - t), (A + 1) - (A - 1) * cosw0 + t,
                 2 * ((A - 1) - (A + 1) * cosw0), (A + 1) - (A - 1) * cosw0 - t };
    }
};

Raw normalised (const Raw& r)
{
    // Index 3 is a0. Dividing by it leaves the response unchanged and makes the set comparable
    // with designs that are stored with a0 = 1.
    return { r[0] / r[3], r[1] / r[3], r[2] / r[3], 1.0, r[4] / r[3], r[5] / r[3] };
}

// The framework's five-value layout (b0 b1 b2 a1 a2) as a six-value set.
BiquadCoefficients fromShared (const juce::dsp::IIR::Coefficients<float>& c)
{
    // The shared object holds no a0, since its values are already divided by it, so a 1 goes back
    // in at index 3 and a1 and a2 move to 4 and 5. The set must be second order: a shorter one
    // would be read past its end, which is why callers that cannot be sure of the size assert it
    // first.
    const auto* v = c.getRawCoefficients();
    return { v[0], v[1], v[2], 1.0f, v[3], v[4] };
}

double magnitudeAt (const BiquadCoefficients& c, double frequency, double fs)
{
    // z1 is one sample of delay at this frequency. It is 1 at DC and -1 at fs / 2, so those two
    // checks reduce to plain and alternating sums of the coefficients.
    const auto z1 = std::polar (1.0, -2.0 * pi * frequency / fs);
    const auto z2 = z1 * z1;
    const auto num = (double) c[0] + (double) c[1] * z1 + (double) c[2] * z2;
    const auto den = (double) c[3] + (double) c[4] * z1 + (double) c[5] * z2;
    return std::abs (num / den);
}

// Single-precision designs carry about 1e-7 relative error per term.
void expectMatches (const BiquadCoefficients& actual, const Raw& reference, const std::string& what)
{
    // The reference alone is normalised. The actual set is compared as it stands, so a design
    // whose a0 is not 1 fails even if its response is right.
    const auto expected = normalised (reference);
    const char* names[] = { "b0", "b1", "b2", "a0", "a1", "a2" };
    // The tolerance is relative above 1 and absolute below it: a coefficient near -2 may be off by
    // 8e-6, while one near 0.001 may still be off by 4e-6.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR (actual[i], expected[i], 4.0e-6 * std::max (1.0, std::abs (expected[i])))
            << what << ": coefficient " << names[i] << " differs from the cookbook design";
}

struct Row
{
    // The slots run on from 25 as 25 + 6 * ratio + decay, so ratio 4, decay 1 is 25 + 24 + 1 = 50.
    int ratio, decay, slot;
    // The make-up is in dB, but both shelf gains are linear factors, so 1.0 means a flat shelf.
    // One Q serves both Ultra states.
    float makeupDb, shelfGain, shelfGainUltra, shelfQ;
};

// The voicing of every model, transcribed independently of the product's table.
const Row voicingRows[] = {
    { 0, 0, 25, 0.91413f, 2.69247f, 1.8528f, 0.3818f },
    { 0, 1, 26, 2.88332f, 1.68671f, 1.26577f, 0.3818f },
    { 0, 2, 27, 2.35069f, 1.68671f, 1.48355f, 0.3818f },
    { 0, 3, 28, 3.35973f, 1.68671f, 1.3f, 0.3818f },
    { 0, 4, 29, 4.01394f, 1.91378f, 1.3f, 0.3818f },
    { 0, 5, 30, 1.90628f, 1.91378f, 1.515f, 0.3818f },
    { 1, 0, 31, 2.43648f, 1.6086f, 1.26492f, 0.3818f },
    { 1, 1, 32, 4.03622f, 1.37201f, 1.3f, 0.3818f },
    { 1, 2, 33, 2.14771f, 1.54906f, 1.5644f, 0.3818f },
    { 1, 3, 34, 3.25276f, 1.54906f, 1.3f, 0.3818f },
    { 1, 4, 35, 4.52068f, 1.58227f, 1.1f, 0.3818f },
    { 1, 5, 36, 2.40071f, 1.61659f, 1.1f, 0.3818f },
    { 2, 0, 37, 4.0675f, 1.0f, 1.19641f, 0.3818f },
    { 2, 1, 38, 4.05596f, 1.0f, 1.0f, 0.3818f },
    { 2, 2, 39, 4.49261f, 1.0f, 1.0f, 0.3818f },
    { 2, 3, 40, 4.2395f, 1.0f, 1.0f, 0.3818f },
    { 2, 4, 41, 5.10171f, 1.0f, 1.0f, 0.3818f },
    { 2, 5, 42, -2.26733f, 1.61659f, 1.37f, 0.3818f },
    { 3, 0, 43, 3.21496f, 1.0f, 1.0f, 0.3818f },
    { 3, 1, 44, 3.89362f, 1.0f, 1.0f, 0.3818f },
    { 3, 2, 45, 4.37223f, 1.0f, 1.0f, 0.3818f },
    { 3, 3, 46, 3.56908f, 1.41107f, 1.0f, 0.3818f },
    { 3, 4, 47, 3.36938f, 1.0f, 1.0f, 0.3818f },
    { 3, 5, 48, 2.05899f, 1.58922f, 1.38224f, 0.3818f },
    { 4, 0, 49, 4.59148f, 1.0f, 1.0f, 0.3818f },
    { 4, 1, 50, 3.76679f, 1.30374f, 1.0f, 1.16053f },
    { 4, 2, 51, 4.01101f, 1.53337f, 1.0f, 1.16053f },
    { 4, 3, 52, 6.31206f, 1.0f, 1.0f, 0.3818f },
    { 4, 4, 53, 4.42099f, 1.25993f, 1.0f, 0.3818f },
    { 4, 5, 54, 2.08783f, 1.0f, 1.0f, 0.3818f },
    { 5, 0, 55, 3.80914f, 1.0f, 1.0f, 0.3818f },
    { 5, 1, 56, 4.9639f, 1.0f, 1.0f, 0.3818f },
    { 5, 2, 57, 5.65687f, 1.0f, 1.0f, 0.3818f },
    { 5, 3, 58, 6.02802f, 1.0f, 1.0f, 0.3818f },
    { 5, 4, 59, 5.70896f, 1.0f, 1.0f, 0.3818f },
    { 5, 5, 60, 2.88989f, 1.0f, 1.0f, 0.3818f },
};

// The list spans both sides of the 48 kHz switch between the two low filter designs. It also holds
// 22050 and 32000, whose Nyquist frequencies of 11025 and 16000 Hz lie below the low-pass's
// nominal 20 kHz.
const double sampleRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

std::string describe (const Row& row, bool ultra, double fs)
{
    return "ratio " + std::to_string (row.ratio) + " decay " + std::to_string (row.decay)
           + (ultra ? " ultra on" : " ultra off") + " at " + std::to_string ((int) fs) + " Hz";
}
} // namespace

TEST (CookbookBiquads, DesignsMatchTheCookbookAndReachTheirGainsWhereTheyShould)
{
    struct Case
    {
        // The gain is a linear factor, not dB. The cases include boosts, a cut (0.5) and exact
        // unity.
        float gain, frequency, q;
    };
    const Case cases[] = {
        { 1.2957f, 62.8151f, 0.488f },
        { 1.35f, 62.8151f, 0.488f },
        { 2.69247f, 7986.83f, 0.3818f },
        { 1.0f, 7986.83f, 1.16053f },
        { 0.5f, 1000.0f, 0.707f },
        { 4.0f, 3000.0f, 2.0f },
    };

    for (const auto fs : sampleRates)
    {
        for (const auto& c : cases)
        {
            const auto what = "gain " + std::to_string (c.gain) + " at " + std::to_string (c.frequency)
                              + " Hz, Q " + std::to_string (c.q) + ", fs " + std::to_string ((int) fs);
            // The reference gets the same float values, widened to double, so rounding of the
            // inputs does not count as a design error.
            const Cookbook ref (c.gain, c.frequency, c.q, fs);

            const auto peak = CookbookBiquads::peaking (c.gain, c.frequency, c.q, (float) fs);
            const auto low = CookbookBiquads::lowShelf (c.gain, c.frequency, c.q, (float) fs);
            const auto high = CookbookBiquads::highShelf (c.gain, c.frequency, c.q, (float) fs);
            expectMatches (peak, ref.peaking(), "peaking " + what);
            expectMatches (low, ref.lowShelf(), "low shelf " + what);
            expectMatches (high, ref.highShelf(), "high shelf " + what);

            // A peak reaches its gain at its centre; a shelf is half-way (in dB) at its corner
            // and flat on its far side. A corner far below fs puts the poles so close to z = 1
            // that single-precision coefficients pin the response down only to about 1 %.
            const bool wellConditioned = c.frequency / fs >= 0.005;
            // The 62.8151 Hz cases are loose at every rate, since even at 22050 Hz the ratio is
            // about 0.0028. The 1000 Hz case stays strict up to 192000 Hz, where the ratio is
            // about 0.0052.
            const auto tol = wellConditioned ? 2.0e-3 : 1.0e-2;
            EXPECT_NEAR (magnitudeAt (peak, c.frequency, fs), c.gain, tol * c.gain) << "peaking " << what;
            // Half the gain in dB is the square root of the factor: a gain of 4 is about 12 dB,
            // and the corner should read 2, about 6 dB.
            EXPECT_NEAR (magnitudeAt (low, c.frequency, fs), std::sqrt (c.gain), tol) << "low shelf " << what;
            EXPECT_NEAR (magnitudeAt (high, c.frequency, fs), std::sqrt (c.gain), tol) << "high shelf " << what;
            EXPECT_NEAR (magnitudeAt (low, fs / 2, fs), 1.0, 1.0e-4) << "low shelf away from its band " << what;
            // At DC both coefficient sums of the high shelf scale with 1 - cosw0. For 62.8 Hz at
            // 192 kHz that is about 2e-6, close to single-precision rounding, so their ratio would
            // say little about the design.
            if (wellConditioned)
            {
                EXPECT_NEAR (magnitudeAt (high, 0.0, fs), 1.0, 5.0e-4) << "high shelf away from its band " << what;
            }
            EXPECT_NEAR (magnitudeAt (high, fs / 2, fs), c.gain, 1.0e-3 * c.gain) << "high shelf top " << what;
        }
    }
}

TEST (CookbookBiquads, ZeroGainIsFlooredInsteadOfDividingByZero)
{
    // A zero gain makes A zero, and the peaking formula divides alpha by A. What is pinned here is
    // that the results are finite, not which values they take.
    for (const auto& design : { CookbookBiquads::peaking (0.0f, 1000.0f, 0.7f, 48000.0f),
                                CookbookBiquads::lowShelf (0.0f, 1000.0f, 0.7f, 48000.0f),
                                CookbookBiquads::highShelf (0.0f, 1000.0f, 0.7f, 48000.0f) })
        for (const auto v : design)
            EXPECT_TRUE (std::isfinite (v)) << "a gain factor of 0 gave a non-finite coefficient";
}

TEST (ButterworthDesigns, FixedFiltersAreButterworthAndStableAtEveryRate)
{
    for (const auto fs : sampleRates)
    {
        const auto what = " at " + std::to_string ((int) fs) + " Hz";

        // A second-order Butterworth section has a gain of sqrt(0.5), about 0.707, at its corner.
        // That one reading tells it apart from sections with another Q.
        const auto hp = ButterworthDesigns::highPass (20.0f, (float) fs);
        EXPECT_NEAR (magnitudeAt (hp, 20.0, fs), std::sqrt (0.5), 1.0e-3) << "high-pass not -3 dB at 20 Hz" << what;
        EXPECT_NEAR (magnitudeAt (hp, fs / 2, fs), 1.0, 1.0e-5) << "high-pass not flat at the top" << what;
        EXPECT_NEAR (magnitudeAt (hp, 0.0, fs), 0.0, 1.0e-5) << "high-pass passes DC" << what;

        const auto lp = ButterworthDesigns::lowPass (20000.0f, (float) fs);
        EXPECT_NEAR (magnitudeAt (lp, 0.0, fs), 1.0, 1.0e-5) << "low-pass not flat at DC" << what;
        EXPECT_NEAR (magnitudeAt (lp, fs / 2, fs), 0.0, 1.0e-3) << "low-pass passes Nyquist" << what;
        // The corner is held to 0.49 * fs when 20 kHz does not fit. At 22050 Hz that is 10804.5 Hz
        // and at 32000 Hz it is 15680 Hz, while at 44100 Hz the limit of 21609 Hz leaves 20 kHz in
        // force.
        const auto corner = std::min (20000.0, 0.49 * fs);
        EXPECT_NEAR (magnitudeAt (lp, corner, fs), std::sqrt (0.5), 1.0e-3)
            << "low-pass not -3 dB at its (limited) corner " << corner << what;

        // Poles inside the unit circle: for a biquad, |a2| < 1 and |a1| < 1 + a2.
        for (const auto* c : { &hp, &lp })
        {
            EXPECT_LT (std::abs ((*c)[5]), 1.0f) << "unstable fixed filter" << what;
            EXPECT_LT (std::abs ((*c)[4]), 1.0f + (*c)[5]) << "unstable fixed filter" << what;
        }
    }
}

TEST (ButterworthDesigns, MatchTheBilinearFormulasWhereNoLimitApplies)
{
    // These rates all have 0.49 * fs above 20 kHz, so the unlimited formulas apply. Adding 22050
    // or 32000 would compare against a corner that the design does not use.
    for (const auto fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        // The tangent warps the corner so that the bilinear transform puts it at exactly 20 Hz.
        // The factor sqrt(2) below is 1 / Q for a Butterworth section.
        const auto nh = std::tan (pi * 20.0 / fs);
        const auto ch = 1.0 / (1.0 + std::sqrt (2.0) * nh + nh * nh);
        expectMatches (ButterworthDesigns::highPass (20.0f, (float) fs),
                       { ch, -2 * ch, ch, 1.0, 2 * ch * (nh * nh - 1), ch * (1 - std::sqrt (2.0) * nh + nh * nh) },
                       "20 Hz high-pass at " + std::to_string ((int) fs));

        // The low-pass uses the reciprocal of the tangent, which is why its a1 has 1 - nl * nl
        // where the high-pass has nh * nh - 1.
        const auto nl = 1.0 / std::tan (pi * 20000.0 / fs);
        const auto cl = 1.0 / (1.0 + std::sqrt (2.0) * nl + nl * nl);
        expectMatches (ButterworthDesigns::lowPass (20000.0f, (float) fs),
                       { cl, 2 * cl, cl, 1.0, 2 * cl * (1 - nl * nl), cl * (1 - std::sqrt (2.0) * nl + nl * nl) },
                       "20 kHz low-pass at " + std::to_string ((int) fs));
    }
}

TEST (VoicingTable, EverySettingDesignsItsToneFiltersAndReturnsItsMakeup)
{
    for (const auto& row : voicingRows)
    {
        EXPECT_EQ (VoicingTable::modelSlot (row.ratio, row.decay), row.slot);

        for (const bool ultra : { false, true })
        {
            for (const auto fs : sampleRates)
            {
                const auto what = describe (row, ultra, fs);
                // Fresh objects for each setting and rate mean that a filter apply() failed to
                // write cannot pass on the values of the previous round.
                juce::dsp::IIR::Coefficients<float> low, high;
                const auto makeup = VoicingTable::apply (row.ratio, row.decay, ultra, fs, low, high);
                // The comparison is exact on purpose: the make-up must come back as the table's
                // own float, with no arithmetic in between.
                EXPECT_EQ (makeup, row.makeupDb) << what << ": wrong make-up offset";

                // These checks must stop the test on failure, because fromShared reads five values
                // without looking at the size.
                ASSERT_EQ (low.coefficients.size(), 5) << what;
                ASSERT_EQ (high.coefficients.size(), 5) << what;

                // The switch is strict: 48000 Hz itself still gets the peaking filter with 1.2957,
                // and 88200 Hz is the first listed rate to get the shelf with 1.35. With Ultra on,
                // the rate makes no difference to the choice.
                const bool lowShelf = ! ultra && fs > 48000.0;
                const Cookbook lowRef (lowShelf ? 1.35 : 1.2957, 62.8151, 0.488, fs);
                expectMatches (fromShared (low), lowShelf ? lowRef.lowShelf() : lowRef.peaking(),
                               what + (lowShelf ? ": low shelf" : ": low peaking filter"));

                const auto shelfGain = ultra ? row.shelfGainUltra : row.shelfGain;
                const Cookbook highRef (shelfGain, 7986.83, row.shelfQ, fs);
                expectMatches (fromShared (high), highRef.highShelf(), what + ": high shelf");
                EXPECT_NEAR (magnitudeAt (fromShared (high), fs / 2, fs), shelfGain, 1.0e-3 * shelfGain)
                    << what << ": high shelf does not reach its gain factor";
            }
        }
    }
}

TEST (VoicingTable, NamedSettingsSoundAsVoiced)
{
    juce::dsp::IIR::Coefficients<float> low, high;
    // Takes a linear magnitude above zero; zero would give minus infinity.
    const auto db = [] (double g) { return 20.0 * std::log10 (g); };

    // Ratio 0, Decay 0 at 44.1 kHz: +2.25 dB bell at 62.8 Hz, +8.60 dB shelf.
    EXPECT_FLOAT_EQ (VoicingTable::apply (0, 0, false, 44100.0, low, high), 0.91413f);
    // The reading at the centre also tells the two designs apart: the 1.35 shelf would show half
    // of its 2.61 dB here, about 1.3 dB.
    EXPECT_NEAR (db (magnitudeAt (fromShared (low), 62.8151, 44100.0)), 2.25, 0.01);
    EXPECT_NEAR (db (magnitudeAt (fromShared (low), 20000.0, 44100.0)), 0.0, 0.01) << "a bell, not a shelf, at 44.1 kHz";
    EXPECT_NEAR (db (magnitudeAt (fromShared (high), 22050.0, 44100.0)), 8.60, 0.01);

    // The same at 96 kHz: the low filter becomes a +2.61 dB shelf.
    VoicingTable::apply (0, 0, false, 96000.0, low, high);
    // 2 Hz is far below the 62.8 Hz corner, so a shelf is near its full gain there while a bell
    // has fallen back to about 0 dB.
    EXPECT_NEAR (db (magnitudeAt (fromShared (low), 2.0, 96000.0)), 2.61, 0.05) << "no low shelf above 48 kHz";

    // Ultra on brings the bell back at any rate, and the Ultra shelf gain.
    VoicingTable::apply (0, 0, true, 96000.0, low, high);
    EXPECT_NEAR (db (magnitudeAt (fromShared (low), 2.0, 96000.0)), 0.0, 0.05) << "Ultra must keep the bell";
    EXPECT_NEAR (magnitudeAt (fromShared (high), 48000.0, 96000.0), 1.8528, 2.0e-3);

    // Ratio 2, Decay 1..4: the shelf is flat either way.
    for (int decay = 1; decay <= 4; ++decay)
        for (const bool ultra : { false, true })
        {
            // With a gain factor of 1, A is 1 and the shelf's numerator equals its denominator, so
            // the response is flat whatever the Q. The three frequencies sit below, at and above
            // the corner.
            VoicingTable::apply (2, decay, ultra, 48000.0, low, high);
            for (const auto f : { 100.0, 7986.83, 23000.0 })
                EXPECT_NEAR (magnitudeAt (fromShared (high), f, 48000.0), 1.0, 1.0e-4)
                    << "ratio 2 decay " << decay << " shelf not flat at " << f << " Hz";
        }

    // Ratio 4 with Decay 1 and 2 are the two settings whose shelf Q differs from 0.3818.
    EXPECT_FLOAT_EQ (VoicingTable::lookup (4, 1).highShelfQ, 1.16053f);
    EXPECT_FLOAT_EQ (VoicingTable::lookup (4, 2).highShelfQ, 1.16053f);
    // This is the one negative make-up in the table, so it would expose a lost sign.
    EXPECT_FLOAT_EQ (VoicingTable::apply (2, 5, false, 48000.0, low, high), -2.26733f);
}

TEST (VoicingTable, RedesignsTheSharedSetsInPlaceAndLeavesFilterStateAlone)
{
    // The set is reference counted and the filter keeps a pointer to it, not a copy. Writing
    // through *low therefore changes what lowFilter runs with.
    juce::dsp::IIR::Coefficients<float>::Ptr low = new juce::dsp::IIR::Coefficients<float>();
    juce::dsp::IIR::Coefficients<float>::Ptr high = new juce::dsp::IIR::Coefficients<float>();
    juce::dsp::IIR::Filter<float> lowFilter (low), highFilter (high);

    // The first design comes before the storage addresses are noted and the filters prepared, so
    // both start from a second-order set. From then on the order stays the same, and a redesign
    // has no reason to move the storage or resize the filter state.
    VoicingTable::apply (3, 3, false, 48000.0, *low, *high);
    const auto* lowStorage = low->getRawCoefficients();
    const auto* highStorage = high->getRawCoefficients();

    juce::dsp::ProcessSpec spec { 48000.0, 64, 1 };
    lowFilter.prepare (spec);
    highFilter.prepare (spec);
    // A run of constant input leaves non-zero values in the delay state, which the last check of
    // this test relies on.
    for (int i = 0; i < 200; ++i)
        highFilter.processSample (1.0f);
    // It shares the same coefficient set as highFilter, so the two can differ only in their state.
    juce::dsp::IIR::Filter<float> fresh (high);

    for (int ratio = 0; ratio < 6; ++ratio)
        for (int decay = 0; decay < 6; ++decay)
            for (const bool ultra : { false, true })
                for (const double fs : { 44100.0, 96000.0 })
                {
                    // The two rates make the low filter alternate between bell and shelf when
                    // Ultra is off, so a change of design type is covered as well as a change of
                    // values.
                    VoicingTable::apply (ratio, decay, ultra, fs, *low, *high);
                    ASSERT_EQ (low->getRawCoefficients(), lowStorage) << "low tone coefficients were reallocated";
                    ASSERT_EQ (high->getRawCoefficients(), highStorage) << "high shelf coefficients were reallocated";
                }

    // The filters hold the same object, so they see the new design; their state survives it.
    VoicingTable::apply (0, 0, false, 48000.0, *low, *high);
    EXPECT_EQ (lowFilter.coefficients.get(), low.get());
    fresh.reset();
    // Coefficients and input are identical, so unequal outputs can come only from the state
    // highFilter kept. Had the redesign cleared it, both would return the same first sample.
    EXPECT_NE (highFilter.processSample (1.0f), fresh.processSample (1.0f))
        << "the redesign cleared the filter state";
}

TEST (BiquadAssignment, InPlaceAssignmentAlsoReplacesASetOfAnotherOrder)
{
    // Four arguments make a first-order set, b0 b1 a0 a1, which stores fewer values than a biquad
    // needs. The assignment therefore has to change the size as well as the contents.
    juce::dsp::IIR::Coefficients<float> firstOrder (1.0f, 0.0f, 1.0f, 0.0f);
    const auto design = CookbookBiquads::peaking (2.0f, 1000.0f, 1.0f, 48000.0f);
    assignBiquadInPlace (firstOrder, design);
    ASSERT_EQ (firstOrder.getFilterOrder(), 2u);
    // The match is exact, including a0: fromShared supplies 1, so the design must carry exactly 1
    // there too.
    EXPECT_EQ (fromShared (firstOrder), design);
}

namespace
{
// Every rate a host may announce, with the odd ones seen in the field.
const double everyHostRate[] = { 8000, 11025, 12000, 15970, 16000, 22050, 24000, 32000,
                                 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

// A second-order section is stable when both poles lie inside the unit circle: |a2| < 1 and
// |a1| < 1 + a2. Then a sine and full-scale noise must come out finite and no louder than the
// filter's largest gain allows.
void expectStableAndFinite (const BiquadCoefficients& c, double fs, const std::string& what)
{
    // A failed assertion returns from this helper alone; the calling test goes on to its next
    // design.
    for (const auto v : c)
        ASSERT_TRUE (std::isfinite (v)) << what << ": a coefficient is not finite";
    EXPECT_LT (std::abs (c[5]), 1.0f) << what << ": a pole lies on or outside the unit circle (a2 " << c[5] << ")";
    // The sum is taken in double because poles near z = 1 put a1 close to -2 and a2 close to 1.
    // The margin left between the two sides is then so small that rounding in float could hide it.
    EXPECT_LT (std::abs ((double) c[4]), 1.0 + (double) c[5]) << what << ": a pole lies on or outside the unit circle (a1 " << c[4]
                                                              << ", a2 " << c[5] << ")";

    juce::dsp::IIR::Filter<float> filter (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], c[3], c[4], c[5]));
    // A fixed seed, set anew in each call, gives every design the same noise, so a failure can be
    // repeated.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // fs / 20 samples is one period of 20 Hz. It takes over from 8192 above 163840 Hz, giving
    // 19200 samples at 384 kHz.
    const int length = std::max (8192, (int) (fs / 20.0));
    for (const bool sine : { true, false })
    {
        // Clearing the state keeps a bad sine run from spilling into the noise run.
        filter.reset();
        float peak = 0.0f;
        bool finite = true;
        for (int n = 0; n < length; ++n)
        {
            // The cap at fs / 8 keeps the sine well below Nyquist. At 8000 Hz it equals 1000
            // exactly, so the listed rates all use 1000 Hz.
            const auto x = sine ? 0.5f * (float) std::sin (2.0 * pi * std::min (1000.0, fs / 8.0) * n / fs) : noise (rng);
            const auto y = filter.processSample (x);
            // Finiteness needs its own flag, because std::max with the running peak first ignores
            // a NaN and the peak would still look normal.
            finite = finite && std::isfinite (y);
            peak = std::max (peak, std::abs (y));
        }
        EXPECT_TRUE (finite) << what << (sine ? ": a sine" : ": full-scale noise") << " comes out non-finite";
        EXPECT_LT (peak, 8.0f) << what << (sine ? ": a sine" : ": full-scale noise") << " grows far beyond any gain of the design";
    }
}
} // namespace

TEST (FilterDesigns, EveryDesignIsStableAndFiniteAtEveryRateAHostCanAnnounce)
{
    // At 8000 to 15970 Hz, Nyquist lies below the 7986.83 Hz shelf corner: 15970 / 2 is 7985. At
    // 16000 Hz the corner just fits, so the list tests both sides of that edge.
    for (const auto fs : everyHostRate)
    {
        const auto at = " at " + std::to_string (fs) + " Hz";
        expectStableAndFinite (ButterworthDesigns::highPass (20.0f, (float) fs), fs, "the fixed 20 Hz high-pass" + at);
        expectStableAndFinite (ButterworthDesigns::lowPass (20000.0f, (float) fs), fs, "the fixed 20 kHz low-pass" + at);

        for (int ratio = 0; ratio < VoicingTable::numSteps; ++ratio)
            for (int decay = 0; decay < VoicingTable::numSteps; ++decay)
                for (const bool ultra : { false, true })
                {
                    // No reference values are compared here, because the cookbook formulas do not
                    // account for a corner above Nyquist. Stability and bounded output are what
                    // must hold.
                    juce::dsp::IIR::Coefficients<float> low, high;
                    VoicingTable::apply (ratio, decay, ultra, fs, low, high);
                    const auto setting = " of ratio " + std::to_string (ratio) + " decay " + std::to_string (decay)
                                         + (ultra ? " ultra on" : " ultra off") + at;
                    expectStableAndFinite (fromShared (low), fs, "the low tone filter" + setting);
                    expectStableAndFinite (fromShared (high), fs, "the high shelf" + setting);
                }

        // The designs a prepared instance holds before its first block.
        auto processor = rendertest::makeProcessor (1, false);
        rendertest::prepare (*processor, fs, 512);
        for (const auto* design : ProcessorProbe::toneFilters (*processor).designs())
            expectStableAndFinite (fromShared (*design), fs, "a filter as prepared" + at);

        // The H and L stages across their ranges: the pole (1 - g) / (1 + g) needs a finite g > 0.
        for (const float cutoff : { 20.0f, 110.0f, 8000.0f, 20000.0f })
        {
            OnePoleTptFilter stage;
            stage.prepare (fs, 1);
            // The rate is given first because the warped value depends on both. Without a limit,
            // tan(pi * cutoff / fs) would be about -2.4 for 20 kHz at 32000 Hz and would blow up
            // for 8 kHz at 16000 Hz, so these pairs test the range hardest.
            stage.setCutoff (cutoff);
            const auto g = stage.getWarpedCoefficient();
            EXPECT_TRUE (std::isfinite (g) && g > 0.0f) << "the one-pole at " << cutoff << " Hz" << at << " has g " << g;
        }
    }
}
