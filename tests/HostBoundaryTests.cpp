/*
 * Checks what a host can learn from the processor before any audio runs: its identity and program
 * list, its buses and the layouts it accepts, and its editor. Some tests build the plug-in through
 * createPluginFilter, as a wrapper does, and the others construct the class directly where they
 * need its bus or editor calls. Each test makes its own instances, but the wrapper type is a
 * static setting of the framework, so the test that changes it also puts it back.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

TEST (HostBoundary, IdentityMidiTailAndPrograms)
{
    // The factory returns a raw pointer that the caller must delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (dynamic_cast<VirivevozAudioProcessor*> (plugin.get()), nullptr);

    EXPECT_EQ (plugin->getName(), "ObrantComp");
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
    EXPECT_TRUE (plugin->hasEditor());
    // With no bypass parameter of the plug-in's own, bypassing is left to the host and the
    // framework.
    EXPECT_EQ (plugin->getBypassParameter(), nullptr);

    EXPECT_EQ (plugin->getNumPrograms(), 1);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
    EXPECT_EQ (plugin->getProgramName (0), juce::String());

    // The state is saved on both sides of the two program calls. Equal bytes show that neither
    // selecting program 0 nor renaming it leaves a trace in what a session stores.
    juce::MemoryBlock before, after;
    plugin->getStateInformation (before);
    plugin->setCurrentProgram (0);
    plugin->changeProgramName (0, "Renamed");
    plugin->getStateInformation (after);
    EXPECT_EQ (after, before);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
    EXPECT_EQ (plugin->getProgramName (0), juce::String());
}

TEST (HostBoundary, TheLv2PublishesNoNamelessPreset)
{
    // The wrapper type is fixed when the processor is built; each plug-in client sets it so.
    const struct
    {
        juce::AudioProcessor::WrapperType wrapper;
        int programs;
    } cases[] = {
        { juce::AudioProcessor::wrapperType_LV2, 0 },
        { juce::AudioProcessor::wrapperType_VST3, 1 },
        { juce::AudioProcessor::wrapperType_AudioUnit, 1 },
        { juce::AudioProcessor::wrapperType_Standalone, 1 },
    };
    for (const auto& c : cases)
    {
        // The setting must come before the factory call, because the processor takes its type
        // during construction.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
        // Putting the type back right after construction keeps it from reaching processors built
        // later in the same process.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        EXPECT_EQ (plugin->getNumPrograms(), c.programs) << juce::AudioProcessor::getWrapperTypeDescription (c.wrapper);
    }
}

TEST (HostBoundary, TwoStereoBusesNamedInputAndOutput)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    // These stop the test on failure, since the lines below dereference bus 0 in both directions.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabled());
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (HostBoundary, OnlyMonoToMonoAndStereoToStereoLayoutsAreSupported)
{
    using Set = juce::AudioChannelSet;
    // An empty list means that the bus does not exist, while Set::disabled() is a bus that exists
    // with no channels. Both forms are listed because a host can present either. The discrete pair
    // has two channels like stereo but is a different set, so counting channels is not enough to
    // pass the table.
    struct Case
    {
        const char* what;
        std::vector<Set> inputs, outputs;
        bool supported;
    };
    const Case cases[] = {
        { "mono/mono", { Set::mono() }, { Set::mono() }, true },
        { "stereo/stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono/stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo/mono", { Set::stereo() }, { Set::mono() }, false },
        { "disabled/stereo", { Set::disabled() }, { Set::stereo() }, false },
        { "stereo/disabled", { Set::stereo() }, { Set::disabled() }, false },
        { "disabled/disabled", { Set::disabled() }, { Set::disabled() }, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "no output bus", { Set::mono() }, {}, false },
        { "no buses", {}, {}, false },
        { "quad/quad", { Set::quadraphonic() }, { Set::quadraphonic() }, false },
        { "5.1/5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "LCR/LCR", { Set::createLCR() }, { Set::createLCR() }, false },
        { "discrete 2/discrete 2", { Set::discreteChannels (2) }, { Set::discreteChannels (2) }, false },
    };

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();

    auto& processor = *processorOwner;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // An empty vector adds nothing here, which leaves the layout without a bus in that
        // direction.
        layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
        // This is the framework's entry point, which also compares the number of buses with the
        // processor's own.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported) << c.what;
    }

    // The framework applies what the check allows.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // The processor starts out stereo, so a count of 1 afterwards shows that the layout was really
    // applied and not just accepted.
    EXPECT_TRUE (processor.setBusesLayout (mono));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

TEST (HostBoundary, CreateEditorGivesAnEditorOnThisProcessor)
{
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    // The caller owns the new editor. It keeps a reference to the processor, so it is declared
    // after processorOwner and is destroyed before it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &processor);
}
