// Whatever a host sends, at whatever rate and block size, every output sample is finite and no
// louder than the settings allow, and the chain comes back from a bad stretch of input.
#include "RenderTestSupport.h"
#include "tests/support/ProcessorProbe.h"

#include "plugin/ButterworthDesigns.h"
#include "plugin/InputSafety.h"
#include "plugin/ModelStage.h"
#include "plugin/OnePoleTptFilter.h"
#include "plugin/VoicingTable.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>

using namespace rendertest;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Settings
{
    float inTrim = 0.0f, outTrim = 0.0f, mix = 100.0f, drive = 0.01f, output = 0.0f;
    float lowPass = 20000.0f, highPass = 20.0f;
    int ratio = 3, decay = 3;
    bool ultra = false, autoGain = true;

    std::string describe() const
    {
        std::ostringstream s;
        s << "trims " << inTrim << "/" << outTrim << " dB, mix " << mix << ", drive " << drive << ", makeup "
          << output << " dB, L " << lowPass << ", H " << highPass << ", ratio " << ratio << ", decay " << decay
          << ", ultra " << (ultra ? "on" : "off") << ", AG " << (autoGain ? "on" : "off");
        return s.str();
    }
};

// The way a host (or the editor) sets them: through the parameter objects.
void applySettings (juce::AudioProcessor& processor, const Settings& s)
{
    setParameter (processor, "intrimKnob", s.inTrim);
    setParameter (processor, "outtrimKnob", s.outTrim);
    setParameter (processor, "drymixKnob", s.mix);
    setParameter (processor, "driveKnob", s.drive);
    setParameter (processor, "outPKnob", s.output);
    setParameter (processor, "lpKnob", s.lowPass);
    setParameter (processor, "hpKnob", s.highPass);
    setParameter (processor, "RatioKnob", (float) s.ratio);
    setParameter (processor, "DecayKnob", (float) s.decay);
    setParameter (processor, "ultraButton", s.ultra ? 1.0f : 0.0f);
    setParameter (processor, "AGButton", s.autoGain ? 1.0f : 0.0f);
}

float dB (float decibels) { return std::pow (10.0f, decibels / 20.0f); }

// Sum of |h| of a linear filter: the most it can raise the peak of any input. A quarter of a
// second holds every tail here (the slowest, the 20 Hz high-passes, fall by e in 8 ms).
template <class Step>
double impulseResponseSum (Step&& step, double sampleRate)
{
    const int length = (int) (sampleRate / 4.0);
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += std::abs ((double) step (i == 0 ? 1.0f : 0.0f));
    return sum;
}

double biquadPeakGain (const BiquadCoefficients& c, double sampleRate)
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    return impulseResponseSum (
        [&] (float x) {
            const double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[4] * y1 - c[5] * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            return y;
        },
        sampleRate);
}

BiquadCoefficients fromShared (const juce::dsp::IIR::Coefficients<float>& c)
{
    const auto* v = c.getRawCoefficients();
    return { v[0], v[1], v[2], 1.0f, v[3], v[4] };
}

// Worst peak gain of the oversampler's way up (the largest sum over one output phase of its
// impulse response) and of its way down (the sum over every input phase).
template <typename Oversampler>
std::pair<double, double> peakGainsOf (Oversampler& os, double sampleRate)
{
    const int factor = (int) os.getOversamplingFactor();
    const int blocks = (int) (sampleRate / 64.0); // a second: every tail has died away

    juce::AudioBuffer<float> signal (1, 64);
    std::vector<double> perPhase ((size_t) factor, 0.0);
    os.reset();
    for (int b = 0; b < blocks; ++b)
    {
        signal.clear();
        if (b == 0)
            signal.setSample (0, 0, 1.0f);
        juce::dsp::AudioBlock<float> block (signal);
        const auto up = os.processSamplesUp (block);
        for (size_t i = 0; i < up.getNumSamples(); ++i)
            perPhase[i % (size_t) factor] += std::abs ((double) up.getSample (0, (int) i));
        os.processSamplesDown (block);
    }
    const double upGain = *std::max_element (perPhase.begin(), perPhase.end());

    double downGain = 0.0;
    for (int phase = 0; phase < factor; ++phase)
    {
        os.reset();
        for (int b = 0; b < blocks; ++b)
        {
            signal.clear();
            juce::dsp::AudioBlock<float> block (signal);
            auto up = os.processSamplesUp (block);
            up.clear();
            if (b == 0)
                up.setSample (0, phase, 1.0f);
            os.processSamplesDown (block);
            for (int i = 0; i < 64; ++i)
                downGain += std::abs ((double) signal.getSample (0, i));
        }
    }
    return { upGain, downGain };
}

std::pair<double, double> oversamplerPeakGains (double sampleRate, bool ultra)
{
    if (sampleRate != 44100.0 && sampleRate != 48000.0) // the only rates the stage oversamples at
        return { 1.0, 1.0 };
    static std::map<std::pair<double, bool>, std::pair<double, double>> measured;
    const auto key = std::make_pair (sampleRate, ultra);
    if (measured.count (key) == 0)
    {
        ModelStage stage;
        stage.prepare (sampleRate, 1, 64);
        measured[key] = ultra ? peakGainsOf (ProcessorProbe::oversampler4x (stage), sampleRate)
                              : peakGainsOf (ProcessorProbe::oversampler2x (stage), sampleRate);
    }
    return measured[key];
}

// The largest |output| the chain may give for inputs whose finite samples stay within
// inputPeak, worked out stage by stage in the order the chain runs them:
// - at entry, non-finite samples become 0 and finite ones are limited to +-maxInputMagnitude;
// - input trim and COMPRESS are plain gains;
// - the user filters, the oversampler and the four fixed and tone filters are linear, so each
//   raises a peak at most by the sum of |h| of its impulse response (computed from the designs
//   the chain makes for these settings);
// - the network returns u + dense . h + bias with every |h| <= 1, so it adds at most the sum of
//   |dense weights| + |bias| of the setting's model to its input u;
// - the fade never raises the level;
// - wet share, makeup (+0.5 dB with AG off), compensation (AG on: make-up offset, 0.9 x the dB
//   COMPRESS takes away and 1.2 x the learned offset, at its largest so far; AG off: COMPRESS),
//   dry share and output trim are gains again; every ramp runs between values named here or from 0.
double legalPeak (VirivevozAudioProcessor& processor, const Settings& s, double sampleRate, float inputPeak,
                  float largestOffsetDb)
{
    const auto x = (double) std::min (inputPeak, maxInputMagnitude);
    const auto fs = (float) sampleRate;

    OnePoleTptFilter onePole;
    onePole.prepare (sampleRate, 1);
    onePole.setCutoff (s.highPass);
    const auto highPassGain = impulseResponseSum ([&] (float v) { return onePole.processHighPass (0, v); }, sampleRate);
    onePole.reset();
    onePole.setCutoff (s.lowPass);
    const auto lowPassGain = impulseResponseSum ([&] (float v) { return onePole.processLowPass (0, v); }, sampleRate);

    juce::dsp::IIR::Coefficients<float> lowTone, highTone;
    const auto makeupDb = VoicingTable::apply (s.ratio, s.decay, s.ultra, sampleRate, lowTone, highTone);
    const auto fixedFilterGain = biquadPeakGain (ButterworthDesigns::highPass (20.0f, fs), sampleRate)
                                 * biquadPeakGain (ButterworthDesigns::lowPass (20000.0f, fs), sampleRate)
                                 * biquadPeakGain (fromShared (lowTone), sampleRate)
                                 * biquadPeakGain (fromShared (highTone), sampleRate);

    const auto [upGain, downGain] = oversamplerPeakGains (sampleRate, s.ultra);

    double networkAdds = 0.0;
    const auto slot = (size_t) VoicingTable::modelSlot (s.ratio, s.decay);
    for (auto* model : { &processor.modelsLeft[slot], &processor.modelsRight[slot] })
    {
        const auto& dense = model->input_size >= 2 ? model->net2.weights().dense : model->net1.weights().dense;
        networkAdds = std::max (networkAdds, (double) dense.weights.cwiseAbs().sum() + std::abs (dense.bias));
    }
    networkAdds *= 1.0001; // the kernel's tanh may round a hair past 1

    const double compensation = s.autoGain
                                    ? dB (makeupDb - 20.0f * std::log10 (std::pow (s.drive, 0.9f)) + 1.2f * largestOffsetDb)
                                    : s.drive;
    const double makeup = dB (s.output + (s.autoGain ? 0.0f : 0.5f));
    const double modelInput = upGain * highPassGain * lowPassGain * dB (s.inTrim) * s.drive * x;
    const double wet = s.mix / 100.0 * makeup * compensation * fixedFilterGain * downGain * (modelInput + networkAdds);
    const double dry = (1.0 - s.mix / 100.0) * x;
    return dB (s.outTrim) * (wet + dry) * 1.001 + 1.0e-30;
}

// What the host sends: the programme (a -14 dBFS 1 kHz tone), or something else entirely.
enum class Input
{
    silence,
    dc,
    fullScaleSquare,
    fullScaleNoise,
    plus30dBFS,
    hugeBurst,
    largestFloatBurst,
    nanBurst,
    infinityBurst,
    denormals,
};

const Input allInputs[] = { Input::silence, Input::dc, Input::fullScaleSquare, Input::fullScaleNoise,
                            Input::plus30dBFS, Input::hugeBurst, Input::largestFloatBurst, Input::nanBurst,
                            Input::infinityBurst, Input::denormals };

const char* nameOf (Input input)
{
    switch (input)
    {
        case Input::silence: return "silence";
        case Input::dc: return "DC at full scale";
        case Input::fullScaleSquare: return "full-scale square";
        case Input::fullScaleNoise: return "full-scale noise";
        case Input::plus30dBFS: return "+30 dBFS tone";
        case Input::hugeBurst: return "burst of 1e38";
        case Input::largestFloatBurst: return "burst of +-FLT_MAX";
        case Input::nanBurst: return "burst of NaN";
        case Input::infinityBurst: return "burst of +-Inf";
        case Input::denormals: return "denormals";
    }
    return "?";
}

std::vector<std::vector<float>> makeInput (Input kind, int channels, int length, double sampleRate)
{
    constexpr auto big = std::numeric_limits<float>::max();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const int burstStart = length / 3, burstEnd = burstStart + 100;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) length));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            const bool inBurst = i >= burstStart && i < burstEnd;
            const float sign = (i + c) % 2 == 0 ? 1.0f : -1.0f;
            const auto tone = 0.2f * (float) std::sin (2.0 * pi * 1000.0 * i / sampleRate + c);
            auto& v = data[(size_t) c][(size_t) i];
            switch (kind)
            {
                case Input::silence: v = 0.0f; break;
                case Input::dc: v = 1.0f; break;
                case Input::fullScaleSquare: v = std::fmod (i * 100.0 / sampleRate, 1.0) < 0.5 ? 1.0f : -1.0f; break;
                case Input::fullScaleNoise: v = uniform (rng); break;
                case Input::plus30dBFS: v = 31.6227766f * (float) std::sin (2.0 * pi * 1000.0 * i / sampleRate); break;
                case Input::hugeBurst: v = inBurst ? (c == 0 ? 1.0e38f : -1.0e38f) : tone; break;
                case Input::largestFloatBurst: v = inBurst ? sign * big : tone; break;
                case Input::nanBurst: v = inBurst ? nan : tone; break;
                case Input::infinityBurst: v = inBurst ? sign * inf : tone; break;
                case Input::denormals: v = i < burstStart ? tone : 1.0e-39f * uniform (rng); break;
            }
        }
    return data;
}

float finitePeak (const std::vector<std::vector<float>>& data)
{
    float peak = 0.0f;
    for (const auto& channel : data)
        for (const auto v : channel)
            if (std::isfinite (v))
                peak = std::max (peak, std::abs (v));
    return peak;
}

// How the host cuts the stream: a fixed size, or sizes that change every block (0 and more
// than it prepared for included).
struct Blocks
{
    int prepared;
    bool random;

    std::string describe() const
    {
        return random ? "random blocks up to " + std::to_string (4 * prepared) + " (prepared " + std::to_string (prepared) + ")"
                      : std::to_string (prepared) + "-sample blocks";
    }
};

const Blocks allBlocks[] = { { 1, false }, { 64, false }, { 512, false }, { 8192, false }, { 65536, false }, { 256, true } };

struct Outcome
{
    std::vector<std::vector<float>> output;
    float largestOffsetDb = 0.0f;
};

// Plays the input as a host does: prepare, then blocks through processBlock.
Outcome play (VirivevozAudioProcessor& processor, const std::vector<std::vector<float>>& input,
              double sampleRate, const Blocks& blocks)
{
    juce::AudioProcessor& host = processor;
    prepare (host, sampleRate, blocks.prepared);
    const int channels = (int) input.size();
    const int length = (int) input[0].size();
    std::mt19937 rng (11);

    Outcome outcome;
    outcome.output = input;
    juce::AudioBuffer<float> buffer (channels, 4 * blocks.prepared);
    juce::MidiBuffer midi;
    for (int start = 0; start < length;)
    {
        const int wanted = blocks.random ? (int) (rng() % (unsigned) (4 * blocks.prepared + 1)) : blocks.prepared;
        const int n = std::min (wanted, length - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        host.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, outcome.output[(size_t) c].data() + start);
        outcome.largestOffsetDb = std::max (outcome.largestOffsetDb, ProcessorProbe::autoGain (processor).getOffset());
        start += n;
    }
    return outcome;
}

// A few corners of the controls: defaults, everything that raises the level at its top, and
// full COMPRESS half mixed with the filters closed in.
Settings settingsFor (int which, bool ultra, bool autoGain)
{
    Settings s;
    if (which == 1)
    {
        s.inTrim = 12.0f, s.outTrim = 12.0f, s.output = 10.0f, s.ratio = 0, s.decay = 0;
    }
    else if (which == 2)
    {
        s.drive = 1.0f, s.mix = 50.0f, s.highPass = 110.0f, s.lowPass = 8000.0f, s.ratio = 4, s.decay = 2;
        s.inTrim = -12.0f;
    }
    s.ultra = ultra;
    s.autoGain = autoGain;
    return s;
}

class FiniteAndBounded : public ::testing::TestWithParam<double>
{
};
} // namespace

// Every input kind meets every block pattern, both channel counts, AG and Ultra on and off,
// and three corners of the controls, across the rates (each rate is one test).
TEST_P (FiniteAndBounded, EveryOutputSampleIsFiniteAndWithinTheLegalGain)
{
    const double sampleRate = GetParam();
    const int salt = (int) (sampleRate / 1000.0);

    for (int k = 0; k < (int) std::size (allInputs); ++k)
    {
        for (int j = 0; j < 4; ++j)
        {
            const auto input = allInputs[k];
            const auto& blocks = allBlocks[(size_t) ((k + j + salt) % (int) std::size (allBlocks))];
            const int channels = 1 + (k + j / 2 + salt) % 2;
            const auto settings = settingsFor ((k + 2 * j + salt) % 3, j % 2 == 1, j / 2 == 0);
            const int length = std::max (blocks.prepared + blocks.prepared / 4 + 1, (int) (0.06 * sampleRate));

            auto processor = makeProcessor (channels, false);
            applySettings (*processor, settings);
            const auto in = makeInput (input, channels, length, sampleRate);
            const auto outcome = play (*processor, in, sampleRate, blocks);
            const auto bound = legalPeak (*processor, settings, sampleRate, finitePeak (in), outcome.largestOffsetDb);

            const auto what = std::string (nameOf (input)) + " at " + std::to_string (sampleRate) + " Hz, "
                              + blocks.describe() + ", " + std::to_string (channels) + " channel(s), "
                              + settings.describe();
            for (int c = 0; c < channels; ++c)
            {
                const auto& out = outcome.output[(size_t) c];
                const auto firstBad = std::find_if (out.begin(), out.end(), [] (float v) { return ! std::isfinite (v); });
                const auto bad = std::count_if (out.begin(), out.end(), [] (float v) { return ! std::isfinite (v); });
                EXPECT_EQ (bad, 0) << what << ": channel " << c << " has " << bad << " non-finite samples of "
                                   << length << ", the first at " << (firstBad - out.begin());
                float peak = 0.0f;
                for (const auto v : out)
                    if (std::isfinite (v))
                        peak = std::max (peak, std::abs (v));
                EXPECT_LE (peak, bound) << what << ": channel " << c << " peaks above the legal gain";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, FiniteAndBounded,
                          ::testing::Values (8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string ((int) rate.param) + "Hz"; });

// A burst from a broken upstream plug-in leaves no trace once the compressor has released:
// 1 s after it, the tone and the meters read what they read without the burst.
TEST (FiniteOutput, RecoversFromABurstOfAnyValue)
{
    constexpr auto big = std::numeric_limits<float>::max();
    const float bursts[] = { 31.6227766f, 1.0e20f, 1.0e38f, big, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN() };

    for (const double fs : { 48000.0, 96000.0 })
        for (const bool autoGain : { false, true })
        {
            Settings s;
            s.drive = 1.0f;
            s.autoGain = autoGain;
            const int burstAt = (int) (0.3 * fs), checkFrom = burstAt + (int) (1.0 * fs), checkTo = checkFrom + (int) (0.05 * fs);
            std::vector<std::vector<float>> tone (1, std::vector<float> ((size_t) checkTo));
            for (int i = 0; i < checkTo; ++i)
                tone[0][(size_t) i] = 0.2f * (float) std::sin (2.0 * pi * 1000.0 * i / fs);

            auto reference = makeProcessor (1, false);
            applySettings (*reference, s);
            const auto expected = play (*reference, tone, fs, { 256, false }).output[0];

            for (const auto burst : bursts)
            {
                std::ostringstream what;
                what << "a burst of +-" << burst << " at " << fs << " Hz, AG " << (autoGain ? "on" : "off");
                auto input = tone;
                for (int i = burstAt; i < burstAt + 100; ++i)
                    input[0][(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * burst;

                auto processor = makeProcessor (1, false);
                applySettings (*processor, s);
                const auto got = play (*processor, input, fs, { 256, false }).output[0];

                const auto nonFinite = std::count_if (got.begin(), got.end(), [] (float v) { return ! std::isfinite (v); });
                EXPECT_EQ (nonFinite, 0) << what.str() << ": non-finite output samples";
                double level = 0.0, expectedLevel = 0.0;
                for (int i = checkFrom; i < checkTo; ++i)
                {
                    level += (double) got[(size_t) i] * got[(size_t) i];
                    expectedLevel += (double) expected[(size_t) i] * expected[(size_t) i];
                }
                EXPECT_NEAR (10.0 * std::log10 (level / expectedLevel), 0.0, 1.0)
                    << what.str() << ": the tone has not come back to its level 1 s later";
                EXPECT_NEAR (processor->reductionMeter.load(), reference->reductionMeter.load(), 0.05)
                    << what.str() << ": the reduction reading has not come back";
                EXPECT_NEAR (processor->levelLeft.outputLevel.load(), reference->levelLeft.outputLevel.load(),
                             0.1 * reference->levelLeft.outputLevel.load())
                    << what.str() << ": the output meter has not come back";
            }
        }
}

// Input that the filters take out of the wet path entirely (DC, or garbage at Nyquist such as a
// broken plug-in's +-1e38) leaves auto-gain nothing to compare: a tone that follows it must come
// out as from a fresh instance, not made up for a loss the compressor never caused.
TEST (FiniteOutput, AutoGainLearnsNothingFromInputTheFiltersRemove)
{
    constexpr double fs = 48000.0;
    const int stretch = (int) (20.0 * fs), toneLength = (int) (2.0 * fs), measureFrom = (int) (1.5 * fs);
    std::vector<std::vector<float>> tone (1, std::vector<float> ((size_t) toneLength));
    for (int i = 0; i < toneLength; ++i)
        tone[0][(size_t) i] = 0.2f * (float) std::sin (2.0 * pi * 1000.0 * i / fs);

    const auto levelDb = [&] (const std::vector<float>& out) {
        double sum = 0.0;
        for (size_t i = (size_t) measureFrom; i < out.size(); ++i)
            sum += (double) out[i] * out[i];
        return 10.0 * std::log10 (sum / (double) (out.size() - (size_t) measureFrom));
    };

    auto fresh = makeProcessor (1, false);
    const auto expected = levelDb (play (*fresh, tone, fs, { 64, false }).output[0]);

    const std::pair<const char*, float (*) (int)> stretches[] = {
        { "full-scale DC", [] (int) { return 1.0f; } },
        { "+-1e38 at Nyquist", [] (int i) { return i % 2 == 0 ? 1.0e38f : -1.0e38f; } },
    };
    for (const auto& [name, sample] : stretches)
    {
        auto processor = makeProcessor (1, false);
        std::vector<std::vector<float>> input (1, std::vector<float> ((size_t) stretch));
        for (int i = 0; i < stretch; ++i)
            input[0][(size_t) i] = sample (i);
        play (*processor, input, fs, { 64, false });

        // The host goes on without preparing again.
        juce::AudioBuffer<float> buffer (1, 64);
        juce::MidiBuffer midi;
        auto out = tone[0];
        for (int start = 0; start < toneLength; start += 64)
        {
            buffer.copyFrom (0, 0, tone[0].data() + start, 64);
            static_cast<juce::AudioProcessor&> (*processor).processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 64, out.data() + start);
        }
        EXPECT_NEAR (levelDb (out), expected, 1.0) << "a tone after 20 s of " << name << " (auto-gain offset "
                                                   << ProcessorProbe::autoGain (*processor).getOffset() << " dB)";
    }
}
