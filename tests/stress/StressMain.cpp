// Host-style stress battery: drives the plug-in through the AudioProcessor interface the way the
// strictest hosts and validators do, and fails loudly on anything a host would suffer from.

#include "tests/support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

// Hands over a new instance that the caller owns; Instance puts it straight into a unique_ptr.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

//==============================================================================
namespace
{
// A plain int is enough because only the main thread calls report; the helper thread in
// runConcurrentState doesn't.
int failures = 0;

// Counts every failure but prints the first 20, so one persistent fault can't flood the log.
void report (const juce::String& where, const juce::String& what)
{
    ++failures;
    if (failures <= 20)
        std::fprintf (stderr, "FAIL %s: %s\n", where.toRawUTF8(), what.toRawUTF8());
}

enum class Signal
{
    silence,
    noise,
    dc,
    impulses,
    denormals,
    sine
};
// Sessions draw from this list by index, so a new Signal has to be added here to be used, and to
// signalName to be named.
constexpr Signal allSignals[] = { Signal::silence, Signal::noise, Signal::dc,
                                  Signal::impulses, Signal::denormals, Signal::sine };

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::silence: return "silence";
        case Signal::noise: return "full-scale noise";
        case Signal::dc: return "DC";
        case Signal::impulses: return "impulses";
        case Signal::denormals: return "denormal-range input";
        case Signal::sine: return "sine";
    }
    return "?";
}

// Makes one sample per call. A session keeps one source throughout and only changes its kind and
// seed, so position and phase run on across blocks and cycles.
struct SignalSource
{
    Signal kind = Signal::silence;
    std::mt19937 rng { 1 };
    double phase = 0.0;
    long position = 0;

    float next()
    {
        ++position;
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        switch (kind)
        {
            case Signal::silence: return 0.0f;
            case Signal::noise: return uniform (rng);
            case Signal::dc: return 1.0f;
            // One full-scale sample in every 4099. The position advances for every kind of signal,
            // so the first impulse after a change of kind may come sooner.
            case Signal::impulses: return position % 4099 == 0 ? 1.0f : 0.0f;
            // The smallest normal float is about 1.18e-38, so values scaled by 1e-39 are all
            // subnormal or zero.
            case Signal::denormals: return uniform (rng) * 1.0e-39f;
            // The step is fixed per sample, about 200 samples per period, so the pitch follows the
            // sample rate: roughly 240 Hz at 48 kHz.
            case Signal::sine: phase += 0.0314; return 0.9f * (float) std::sin (phase);
        }
        return 0.0f;
    }
};

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

// The loudest output the current settings can legally give for a full-scale input: the trims and
// the output level add up, and the model and tone stages may add a little more.
float legalGain (juce::AudioProcessor& p)
{
    float db = 0.0f;
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto id = ranged->getParameterID();
        // Each control counts only when it boosts, since a cut in one must not hide a boost in
        // another: +6, -12 and +3 dB give 9 dB, a gain of about 2.8.
        if (id == "intrimKnob" || id == "outtrimKnob" || id == "outPKnob")
            db += juce::jmax (0.0f, ranged->convertFrom0to1 (ranged->getValue()));
    }
    return dbToGain (db);
}

struct Instance
{
    std::unique_ptr<juce::AudioProcessor> processor { createPluginFilter() };
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// One scripted session: the same seed drives the same calls, so twin instances must agree.
struct Session
{
    // main fills these by position, so their order matters.
    int channels;
    double rate;
    int blocksPerCycle;
    int cycles;
    unsigned seed;

    juce::String where() const
    {
        return juce::String (channels == 1 ? "mono" : "stereo") + " " + juce::String (rate, 0) + " Hz";
    }

    // Takes both instances through the same calls: the layout once, then cycles of prepare, render
    // and release. Every choice comes from one generator in a fixed order, so adding or removing a
    // draw changes everything that follows for a given seed.
    void run (Instance& a, Instance& b) const
    {
        std::mt19937 rng (seed);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        for (auto* inst : { &a, &b })
            if (! inst->processor->setBusesLayout (layout))
                report (where(), "layout refused");

        const int announcedSizes[] = { 32, 64, 256, 512, 1024, 4096 };
        SignalSource source;
        // The starting limit is 16 times a gain of 1, about 24 dB of headroom over full scale.
        float bound = 16.0f;

        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const int announced = announcedSizes[rng() % std::size (announcedSizes)];
            for (auto* inst : { &a, &b })
            {
                inst->processor->setRateAndBufferSizeDetails (rate, announced);
                inst->processor->prepareToPlay (rate, announced);
            }

            for (int blockIndex = 0; blockIndex < blocksPerCycle; ++blockIndex)
            {
                // The index restarts with each cycle, so a cycle always opens with a fresh draw. A
                // full run of 160 blocks draws four times per cycle, a quick one of 40 blocks
                // once.
                if (blockIndex % 40 == 0)
                {
                    source.kind = allSignals[rng() % std::size (allSignals)];
                    source.rng.seed (rng());
                }

                changeParameters (rng, a, b);
                if (rng() % 25 == 0)
                    roundTripState (rng, a, b);
                // The limit rises at once with the settings but falls by only 0.1 % per block,
                // which leaves room for output that still reflects a louder setting. If the legal
                // gain drops from 4 to 1, the limit goes from 64 to 63.94, not to 16.
                bound = juce::jmax (bound * 0.999f, 16.0f * legalGain (*a.processor));

                // Mostly host-typical sizes, sometimes far beyond what was announced.
                const int size = rng() % 4 == 0 ? 1 + (int) (rng() % 8192)
                                                : 1 + (int) (rng() % (unsigned) announced);
                // One block in four has up to 8192 samples whatever was announced, even if that
                // was 32.
                renderBlock (a, b, source, size, bound, signalName (source.kind));
            }

            for (auto* inst : { &a, &b })
                inst->processor->releaseResources();
        }
    }

    // Acts on about one block in six. The parameter is found by index in both instances, so both
    // must list their parameters in the same order.
    void changeParameters (std::mt19937& rng, Instance& a, Instance& b) const
    {
        if (rng() % 6 != 0)
            return;
        auto& params = a.processor->getParameters();
        const int index = (int) (rng() % (unsigned) params.size());
        const float value = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
        params[index]->setValueNotifyingHost (value);
        b.processor->getParameters()[index]->setValueNotifyingHost (value);
    }

    // B always takes on A's state, while two separate draws decide whether A restores it before B,
    // after B, both or not at all. When A is left alone, a restored instance has to go on matching
    // an untouched one in renderBlock.
    void roundTripState (std::mt19937& rng, Instance& a, Instance& b) const
    {
        juce::MemoryBlock state;
        a.processor->getStateInformation (state);
        if (state.isEmpty())
            report (where(), "empty state");
        if (rng() % 2 == 0)
            a.processor->setStateInformation (state.getData(), (int) state.getSize());
        b.processor->setStateInformation (state.getData(), (int) state.getSize());
        if (rng() % 2 != 0)
            a.processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    void renderBlock (Instance& a, Instance& b, SignalSource& source, int size, float bound,
                      const char* signal) const
    {
        // The last argument lets a buffer keep its memory when it is large enough. Any growth
        // happens here, before allocations are counted.
        for (auto* inst : { &a, &b })
            inst->buffer.setSize (channels, size, false, false, true);
        for (int i = 0; i < size; ++i)
        {
            const float s = source.next();
            for (int ch = 0; ch < channels; ++ch)
            {
                // The second channel is inverted and at half level, so the two channels don't
                // carry the same material.
                const float v = ch == 0 ? s : -0.5f * s;
                a.buffer.setSample (ch, i, v);
                b.buffer.setSample (ch, i, v);
            }
        }

        // Only the two processBlock calls lie inside the counting scope; filling the buffers and
        // building the report text may allocate freely.
        const long before = allocation_counter::counted.load();
        {
            const allocation_counter::CountAllocations counting;
            a.processor->processBlock (a.buffer, a.midi);
            b.processor->processBlock (b.buffer, b.midi);
        }
        const long made = allocation_counter::counted.load() - before;
        if (made != 0)
            report (where(), juce::String (made) + " heap allocations in processBlock (" + signal + ")");

        // Finite and in-range checks read A alone, since the exact comparison extends them to B.
        // The finite check comes first because NaN passes the limit test and would then be
        // reported as a difference between twins. The first bad sample ends the block, so a broken
        // block doesn't report thousands of times.
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = a.buffer.getReadPointer (ch);
            const float* y = b.buffer.getReadPointer (ch);
            for (int i = 0; i < size; ++i)
            {
                if (! std::isfinite (x[i]))
                    return report (where(), juce::String ("non-finite output on ") + signal);
                if (std::abs (x[i]) >= bound)
                    return report (where(), "output " + juce::String (x[i]) + " beyond " + juce::String (bound)
                                                + " on " + signal);
                if (x[i] != y[i])
                    return report (where(), juce::String ("twin instances differ on ") + signal);
            }
        }
    }
};

// A host saves, restores and automates on its message thread while the audio thread renders.
void runConcurrentState (int channels, double rate, int blocks)
{
    // Declared before the thread that uses it by reference, which must be joined before this goes
    // out of scope.
    Instance inst;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    inst.processor->setBusesLayout (layout);
    inst.processor->setRateAndBufferSizeDetails (rate, 512);
    inst.processor->prepareToPlay (rate, 512);

    std::atomic<bool> done { false };
    std::thread messageThread ([&] {
        std::mt19937 rng (7);
        juce::MemoryBlock state;
        while (! done.load())
        {
            inst.processor->getStateInformation (state);
            auto& params = inst.processor->getParameters();
            params[(int) (rng() % (unsigned) params.size())]->setValueNotifyingHost (
                std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            // The state was saved before this pass changed a parameter, so restoring it also takes
            // that change back.
            if (rng() % 3 == 0)
                inst.processor->setStateInformation (state.getData(), (int) state.getSize());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    SignalSource source;
    source.kind = Signal::noise;
    const auto where = juce::String ("concurrent state, ") + (channels == 1 ? "mono " : "stereo ") + juce::String (rate, 0);
    // Thread timing differs from run to run, so there is no twin to compare with here; the checks
    // are for allocations and non-finite output.
    for (int n = 0; n < blocks; ++n)
    {
        inst.buffer.setSize (channels, 512, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                inst.buffer.setSample (ch, i, source.next());
        const long before = allocation_counter::counted.load();
        {
            const allocation_counter::CountAllocations counting;
            inst.processor->processBlock (inst.buffer, inst.midi);
        }
        if (allocation_counter::counted.load() != before)
            report (where, "heap allocation in processBlock");
        // The early return stops and joins the helper first, because destroying a joinable
        // std::thread ends the program.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                if (! std::isfinite (inst.buffer.getSample (ch, i)))
                    return done.store (true), messageThread.join(), report (where, "non-finite output");
    }
    // The helper has to be finished before releaseResources, so that no state call overlaps it.
    done.store (true);
    messageThread.join();
    inst.processor->releaseResources();
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    // --quick keeps the run short for sanitizer builds, which are 10-20 times slower.
    const bool quick = argc > 1 && juce::String (argv[1]) == "--quick";
    // Three cycles of 160 blocks make 480 blocks per session, against 80 with --quick.
    const int blocksPerCycle = quick ? 40 : 160;
    const int cycles = quick ? 2 : 3;

    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    int sessions = 0;
    for (int channels : { 1, 2 })
    {
        for (double rate : rates)
        {
            Instance a, b;
            // The seed follows from the settings, 48001 for mono at 48 kHz, so each session has
            // its own script and repeats it on every run.
            const Session session { channels, rate, blocksPerCycle, cycles, (unsigned) (rate + channels) };
            session.run (a, b);
            ++sessions;
            std::printf ("%s: %s\n", session.where().toRawUTF8(), failures == 0 ? "ok" : "FAILED");
        }
        runConcurrentState (channels, 48000.0, quick ? 50 : 400);
    }

    // The session count covers the twin sessions; the two concurrent runs add only to the
    // failures.
    std::printf ("stress battery: %d sessions, %d failures\n", sessions, failures);
    return failures == 0 ? 0 : 1;
}
