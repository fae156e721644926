#pragma once

#include "plugin/PluginProcessor.h"

// The one way tests see inside a processor: its stages, read-only, the model stage's
// oversamplers, and the two things a test must drive by hand (the message thread's latency
// report, a twin's filter after a swap).
struct ProcessorProbe
{
    static const DryPath& dryPath (const VirivevozAudioProcessor& p) noexcept { return p.dryPath; }
    static const Metering& metering (const VirivevozAudioProcessor& p) noexcept { return p.metering; }
    static const ModelSelection& models (const VirivevozAudioProcessor& p) noexcept { return p.modelSelection; }
    static const ModelStage& modelStage (const VirivevozAudioProcessor& p) noexcept { return p.modelStage; }
    static const ToneFilters& toneFilters (const VirivevozAudioProcessor& p) noexcept { return p.toneFilters; }
    static const AutoGainAnalysis& autoGain (const VirivevozAudioProcessor& p) noexcept { return p.autoGain; }

    // The latency the mode's oversampler reports, whether or not the stage runs it at this rate.
    static int oversamplerLatency (const VirivevozAudioProcessor& p, bool ultra)
    {
        return ultra ? (int) p.modelStage.oversampler4x->getLatencyInSamples()
                     : (int) p.modelStage.oversampler2x->getLatencyInSamples();
    }
    static HalfBandIirOversampler& oversampler2x (ModelStage& stage) noexcept { return *stage.oversampler2x; }
    static HalfBandFirOversampler& oversampler4x (ModelStage& stage) noexcept { return *stage.oversampler4x; }

    // What the message thread's timer would do next.
    static void publishLatency (VirivevozAudioProcessor& p) { p.latencyPublisher.publishPending(); }

    // What a model swap does to the filters, for a twin that does not swap.
    static void forgetModelOutput (VirivevozAudioProcessor& p) noexcept { p.toneFilters.forgetModelOutput(); }
};
