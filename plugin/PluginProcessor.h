#pragma once

#include "model/ModelBank.h"
#include "plugin/AutoGainAnalysis.h"
#include "plugin/BlockRmsHistory.h"
#include "plugin/DryDelay.h"
#include "plugin/FadeSequence.h"
#include "plugin/LatencyPublisher.h"
#include "plugin/ModelStage.h"
#include "plugin/OnePoleTptFilter.h"
#include "plugin/RunningRms.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;

class VirivevozAudioProcessor : public juce::AudioProcessor,
                                public juce::ValueTree::Listener
{
public:
    VirivevozAudioProcessor();
    ~VirivevozAudioProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "ObrantComp"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    // The one program has no name and restores nothing. JUCE's LV2 wrapper would publish it as a
    // nameless host preset, so the LV2 has none; the VST3 wrapper lists programs only from two.
    int getNumPrograms() override { return wrapperType == wrapperType_LV2 ? 0 : 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return *parameterTree; }
    ProcessorPresetManager& getPresetManager() noexcept { return *presetManager; }

    // Meter readings, written by the audio thread and read by the editor's timers.
    struct Level
    {
        std::atomic<float> spareLevel { 0.0f };
        std::atomic<float> outputLevel { 0.0f };
    };

    std::atomic<float> reductionMeter { 0.0f };
    Level levelLeft, levelRight;
    OnePoleTptFilter lowPassStage, highPassStage;

    // Slot 25 + 6 * Ratio + Decay of each bank holds that setting's network; left is channel 0.
    obrant::ModelBank modelsLeft, modelsRight;

    bool modelConditioned = false;
    // Blocks left in the model-switch fade sequence; the editor stores FadeCountdown::start to start one.
    std::atomic<int> switchCountdown { 0 };
    bool modelAssigned = false;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterTree;
    // Holds references into the parameter tree, so it is declared after it and destroyed first.
    std::unique_ptr<ProcessorPresetManager> presetManager;

public:
    // Render state, owned by preparation and the audio thread; public so tests can inspect it.
    using IIRFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>,
                                                     juce::dsp::IIR::Coefficients<float>>;

    bool prepared = false;
    double preparedSampleRate = 44100.0; // every rate-dependent design below was made for it
    int preparedBlockSize = 0;
    IIRFilter subsonicFilter, ultrasonicFilter, lowToneFilter, highToneFilter;
    juce::dsp::Gain<float> driveGain, inputTrimGain, outputTrimGain, dryGain, compensationGain;
    juce::dsp::Gain<float> outputGain, wetGain;
    ModelStage modelStage; // holds oversampler2x and oversampler4x
    juce::AudioBuffer<float> dryBuffer, inputCopy, bypassBuffer;
    static constexpr double powerFadeSeconds = 0.01;
    juce::SmoothedValue<float> powerFade { 1.0f }; // 1 processed, 0 bypassed
    DryDelay dryDelay;
    int dryDelaySamples = 0;
    RT_LSTM* currentModelLeft = nullptr;
    RT_LSTM* currentModelRight = nullptr;
    RT_LSTM* pendingModelLeft = nullptr;
    RT_LSTM* pendingModelRight = nullptr;
    bool modelUpdatePending = true;
    int lastRatio = 0, lastDecay = 0;
    bool lastUltra = false;
    RunningRms inputRms, outputRms;
    BlockRmsHistory meterHistoryLeft, meterHistoryRight;
    float driveAmount = 2.0f;
    float reductionSmoothing = 0.75f;
    AutoGainAnalysis autoGain; // its offset survives re-preparation
    FadeSequence fadeSequence;
    bool startPending = false; // the next block is the first after a preparation
    // The settings the models in play were chosen for: the oversampling mode and the voicing
    // change with the models, in the silence of the swap, not when the control moves.
    int activeRatio = 3, activeDecay = 3;
    bool activeUltra = false;
    LatencyPublisher latencyPublisher { *this };

private:
    // The parameters as one block reads them.
    struct Snapshot
    {
        float inTrim, outTrim, mix, drive, output, lowPass, highPass;
        int ratio, decay;
        bool power, ultra, autoGain;
    };

    Snapshot readParameters() const noexcept;
    void renderBlock (juce::AudioBuffer<float>&);
    void beginPlayback (const Snapshot&);
    void bypass (juce::AudioBuffer<float>&);
    void selectModels (int ratio, int decay);
    void detectModelChange (const Snapshot&);
    bool applyFadeStep (juce::dsp::AudioBlock<float>); // true when it scaled or silenced the block
    void setGainTargets (const Snapshot&);
    void setInputGainTargets (const Snapshot&);
    void applyInputGains (juce::dsp::AudioBlock<float>, const Snapshot&);
    void applyUserFilters (juce::AudioBuffer<float>&, const Snapshot&);
    void runModelStage (juce::dsp::AudioBlock<float>, const Snapshot&);
    void applyFixedAndToneFilters (juce::dsp::AudioBlock<float>);
    void pushInputWindow (const juce::AudioBuffer<float>&);
    void pushOutputWindow (const juce::AudioBuffer<float>&);
    void setGainTargetsAfterModel (const Snapshot&, float fixedCompensationDb);
    void mixWetAndDry (juce::AudioBuffer<float>&, bool keepBypass);
    void crossfadeWithBypass (juce::AudioBuffer<float>&);
    void parkMeters() noexcept;

    std::atomic<float>* outtrimValue = nullptr;
    std::atomic<float>* intrimValue = nullptr;
    std::atomic<float>* drymixValue = nullptr;
    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* ratioValue = nullptr;
    std::atomic<float>* decayValue = nullptr;
    std::atomic<float>* lpValue = nullptr;
    std::atomic<float>* hpValue = nullptr;
    std::atomic<float>* powerValue = nullptr;
    std::atomic<float>* ultraValue = nullptr;
    std::atomic<float>* agValue = nullptr;
    std::atomic<float>* outPValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirivevozAudioProcessor)
};
