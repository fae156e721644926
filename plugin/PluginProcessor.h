#pragma once

#include "model/ModelBank.h"
#include "plugin/AutoGainAnalysis.h"
#include "plugin/ChainGains.h"
#include "plugin/DryPath.h"
#include "plugin/InputFilters.h"
#include "plugin/LatencyPublisher.h"
#include "plugin/MeterLevel.h"
#include "plugin/Metering.h"
#include "plugin/ModelSelection.h"
#include "plugin/ModelStage.h"
#include "plugin/ParameterSnapshot.h"
#include "plugin/ToneFilters.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
    // The ATTACK and RELEASE steps as the panel prints them, in step order.
    static const juce::StringArray& attackLabels();
    static const juce::StringArray& releaseLabels();

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return *parameterTree; }
    ProcessorPresetManager& getPresetManager() noexcept { return *presetManager; }

    std::atomic<float> reductionMeter { 0.0f };
    MeterLevel levelLeft, levelRight;

    // Slot 25 + 6 * Ratio + Decay of each bank holds that setting's network; left is channel 0.
    obrant::ModelBank modelsLeft, modelsRight;

    // Blocks left in the model-switch fade sequence; the editor stores FadeCountdown::start to start one.
    std::atomic<int> switchCountdown { 0 };

private:
    // Tests read the stages through this one door.
    friend struct ProcessorProbe;

    // Held by every access to the state tree; hosts save and restore on threads of their own.
    juce::CriticalSection stateLock;
    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterTree;
    // Holds references into the parameter tree, so it is declared after it and destroyed first.
    std::unique_ptr<ProcessorPresetManager> presetManager;

    // A value that is not a number (a host can send NaN, and JUCE passes it on) plays as the
    // parameter's default.
    ParameterSnapshot readParameters() const noexcept;
    void renderBlock (juce::AudioBuffer<float>&);
    void beginPlayback (const ParameterSnapshot&);
    void runModels (juce::dsp::AudioBlock<float>, float drive) noexcept;
    void parkMeters() noexcept;

    bool prepared = false;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
    bool startPending = false; // the next block is the first after a preparation

    // The stages renderBlock runs, each with its own state.
    DryPath dryPath;
    ChainGains gains;
    InputFilters inputFilters;
    Metering metering;
    ModelSelection modelSelection { modelsLeft, modelsRight, switchCountdown };
    ModelStage modelStage;
    ToneFilters toneFilters;
    AutoGainAnalysis autoGain; // its offset survives re-preparation
    LatencyPublisher latencyPublisher { *this };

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
    ParameterSnapshot defaults {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirivevozAudioProcessor)
};
