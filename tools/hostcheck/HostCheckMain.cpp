// Loads the built plug-in bundles with JUCE's own hosting classes, as a host would, and checks
// what a host sees: name, parameters, layouts, audio and state. It deliberately does not link the
// plug-in's code: everything it knows comes through the bundle.

#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <regex>

namespace
{
struct ParameterRow
{
    const char* id;
    const char* name;
    float min, max, def;
    const char* unit = "";
    // "toggle", or a stepped parameter's labels separated by '|'.
    const char* kind = "";
};

// The host order of the parameters; it must never change, or saved automation breaks.
const ParameterRow parameterTable[] = {
    { "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.0f, "dB" },
    { "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.0f, "dB" },
    { "drymixKnob", "Dry Mix", 0.0f, 100.0f, 100.0f, "%" },
    { "driveKnob", "Drive", 0.01f, 1.0f, 0.01f },
    { "outPKnob", "Output", -10.0f, 10.0f, 0.0f, "dB" },
    { "RatioKnob", "Ratio", 0.0f, 5.0f, 3.0f, "", "50\xc2\xb5s|500\xc2\xb5s|10ms|50ms|75ms|100ms" },
    { "DecayKnob", "Decay Time", 0.0f, 5.0f, 3.0f, "", "50ms|100ms|200ms|300ms|400ms|AUTO" },
    { "lpKnob", "Low Pass", 8000.0f, 20000.0f, 20000.0f, "Hz" },
    { "hpKnob", "High Pass Filter", 20.0f, 110.0f, 20.0f, "Hz" },
    { "ultraButton", "Ultra Mode", 0.0f, 1.0f, 0.0f, "", "toggle" },
    { "powerButton", "Power Switch", 0.0f, 1.0f, 1.0f, "", "toggle" },
    { "AGButton", "AUTOGAIN", 0.0f, 1.0f, 1.0f, "", "toggle" },
};

// Settings that move several stages away from their defaults, applied by index and plain value.
const std::pair<int, float> audioSettings[] = { { 0, 2.0f }, { 2, 70.0f }, { 3, 0.5f }, { 4, -3.0f }, { 8, 60.0f } };

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int testLength = 48000;
// Hosted and offline runs are the same code on the same input; only float noise may differ.
constexpr float audioTolerance = 1.0e-6f;

int failures = 0;

void check (bool ok, const juce::String& format, const juce::String& what)
{
    std::printf ("%s  %-6s %s\n", ok ? "ok  " : "FAIL", format.toRawUTF8(), what.toRawUTF8());
    if (! ok)
        ++failures;
}

float normalised (const ParameterRow& row, float plain)
{
    return (plain - row.min) / (row.max - row.min);
}

juce::AudioBuffer<float> makeInput()
{
    // A tone with a loud and a quiet half, plus a little noise, so every stage has work to do.
    juce::AudioBuffer<float> audio (2, testLength);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < testLength; ++i)
        {
            const float level = i < testLength / 2 ? 0.5f : 0.05f;
            const float tone = std::sin (2.0f * juce::MathConstants<float>::pi * (ch == 0 ? 220.0f : 330.0f) * (float) i / (float) sampleRate);
            audio.setSample (ch, i, level * tone + 0.01f * (random.nextFloat() - 0.5f));
        }
    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}

// The reference: the same input and settings through the offline renderer.
bool renderOffline (const juce::File& renderer, const juce::File& dir, const juce::AudioBuffer<float>& input,
                    juce::AudioBuffer<float>& output)
{
    const auto in = dir.getChildFile ("input.wav"), out = dir.getChildFile ("offline.wav");
    if (! writeWav (in, input))
        return false;

    juce::StringArray command { renderer.getFullPathName(), "--block", juce::String (blockSize) };
    for (auto [index, plain] : audioSettings)
        command.addArray ({ "--set", juce::String (parameterTable[index].id) + "=" + juce::String (plain) });
    command.addArray ({ in.getFullPathName(), out.getFullPathName() });

    juce::ChildProcess process;
    if (! process.start (command))
        return false;
    const auto text = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
    {
        std::printf ("       renderer: %s\n", text.trim().toRawUTF8());
        return false;
    }
    return readWav (out, output);
}

juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

void render (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        plugin.processBlock (block, midi);
        midi.clear();
    }
}

using Parameters = std::vector<juce::AudioProcessorParameter*>;

// Hosts draw a switch as a toggle and a stepped parameter as a list of its labels.
// VST3 has no switch flag: a switch is a parameter of two steps.
void describeKind (const juce::String& format, const juce::AudioProcessorParameter& p, const ParameterRow& row,
                   juce::StringArray& wrong)
{
    // JUCE 7's LV2 host reads a label's UTF-8 bytes as single characters.
    const juce::String kind = format == "LV2" ? juce::String (row.kind) : juce::String (juce::CharPointer_UTF8 (row.kind));
    const bool isSwitch = p.isDiscrete() && p.getNumSteps() == 2 && (format == "VST3" || p.isBoolean());
    if ((kind == "toggle") != isSwitch)
        wrong.add (juce::String (row.name) + (isSwitch ? " is" : " is not") + " a switch");
    if (kind.isEmpty() || kind == "toggle")
        return;

    const auto labels = juce::StringArray::fromTokens (kind, "|", "");
    if (! p.isDiscrete() || p.getNumSteps() != labels.size())
        wrong.add (juce::String (row.name) + ": " + juce::String (p.getNumSteps()) + " steps" + (p.isDiscrete() ? "" : ", not discrete"));
    for (int i = 0; i < labels.size(); ++i)
        if (p.getText ((float) i / (float) (labels.size() - 1), 100) != labels[i])
            wrong.add (juce::String (row.name) + " step " + juce::String (i) + " reads \"" + p.getText ((float) i / (float) (labels.size() - 1), 100) + "\"");
}

// The twelve parameters in table order, or an empty list. VST3 keeps the host order of the
// plug-in; LV2 has none (its parameters are an unordered RDF set, which JUCE's host lists by
// URI after the bypass port), so there they are found by name.
Parameters findParameters (const juce::String& format, juce::AudioPluginInstance& plugin, bool freshInstance = true)
{
    const auto& params = plugin.getParameters();
    // Both wrappers add a host bypass parameter next to the plug-in's own.
    if (freshInstance)
        check (params.size() == 13, format, "twelve parameters and the wrapper's bypass (found " + juce::String (params.size()) + ")");

    Parameters found;
    juce::StringArray wrong;
    for (int i = 0; i < 12; ++i)
    {
        const auto& row = parameterTable[i];
        juce::AudioProcessorParameter* p = nullptr;
        if (format == "VST3")
            p = i < params.size() ? params[i] : nullptr;
        else
            for (auto* candidate : params)
                if (candidate->getName (100) == row.name)
                    p = candidate;

        if (p == nullptr || p->getName (100) != row.name)
        {
            wrong.add (juce::String (i) + ": expected \"" + row.name + "\", found \"" + (p == nullptr ? juce::String() : p->getName (100)) + "\"");
            continue;
        }
        if (! freshInstance)
        {
            found.push_back (p);
            continue;
        }
        if (std::abs (p->getDefaultValue() - normalised (row, row.def)) > 1.0e-4f)
            wrong.add (juce::String (row.name) + ": default " + juce::String (p->getDefaultValue()) + ", expected "
                       + juce::String (normalised (row, row.def)));
        if (std::abs (p->getValue() - normalised (row, row.def)) > 1.0e-4f)
            wrong.add (juce::String (row.name) + ": value " + juce::String (p->getValue()) + " on a new instance");
        describeKind (format, *p, row, wrong);
        // JUCE's LV2 host reads no units.
        if (format == "VST3" && p->getLabel() != row.unit)
            wrong.add (juce::String (row.name) + ": unit \"" + p->getLabel() + "\"");
        found.push_back (p);
    }
    if (freshInstance)
        check (wrong.isEmpty(), format,
               juce::String (format == "VST3" ? "names, defaults, units, toggles and steps in host order" : "names, defaults, toggles and steps")
                   + (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString ("; ")));
    return wrong.isEmpty() ? found : Parameters();
}

void checkLayouts (const juce::String& format, juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    // Hosts offer every published bus for routing; a side-chain input the plug-in ignores would be
    // one that does nothing.
    juce::StringArray buses;
    for (const bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
            buses.add (juce::String (isInput ? "in " : "out ") + plugin.getBus (isInput, i)->getName());
    check (plugin.getBusCount (true) == 1 && plugin.getBusCount (false) == 1, format,
           "one input and one output bus, no side chain (" + buses.joinIntoString (", ") + ")");
    check (plugin.checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::stereo())), format, "stereo in, stereo out accepted");
    check (! plugin.checkBusesLayoutSupported (layoutOf (Set::mono(), Set::stereo())), format, "mono in, stereo out refused");
    // JUCE 7's LV2 wrapper publishes the default layout as fixed ports: its bundle is stereo only.
    if (format == "VST3")
    {
        check (plugin.checkBusesLayoutSupported (layoutOf (Set::mono(), Set::mono())), format, "mono in, mono out accepted");
        check (plugin.setBusesLayout (layoutOf (Set::stereo(), Set::stereo())), format, "stereo layout applied");
    }
}

// Hosts deliver parameter changes and report the plug-in's own with the audio blocks. JUCE's LV2
// host re-creates the instance in prepareToPlay from the values its control ports hold, which
// drops a change made before it and not yet delivered, so changes are made once it is prepared.
void runBriefly (juce::AudioPluginInstance& plugin, const std::function<void()>& changes = {})
{
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    if (changes)
        changes();
    juce::AudioBuffer<float> silence (2, blockSize * 4);
    silence.clear();
    render (plugin, silence);
    plugin.releaseResources();
}

// What a host does when it reopens a project: the running instance's state, saved after it has
// delivered its parameter changes, restored into a new instance.
std::unique_ptr<juce::AudioPluginInstance> reopenFromState (const juce::String& format, juce::AudioPluginFormatManager& formats,
                                                            const juce::PluginDescription& description,
                                                            juce::AudioPluginInstance& plugin, const juce::String& purpose,
                                                            const std::function<void()>& changes)
{
    runBriefly (plugin, changes);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    check (! state.isEmpty(), format, "the host saved a state for the " + purpose);

    juce::String error;
    auto fresh = formats.createPluginInstance (description, sampleRate, blockSize, error);
    if (fresh == nullptr)
    {
        check (false, format, "instance for the " + purpose + ": " + error);
        return nullptr;
    }
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    return fresh;
}

// The settings reach a new instance through the host's state, as when a project is opened: an
// instance that has already run would start from its own history, not from a fresh preparation
// like the offline run's.
void checkAudio (const juce::String& format, juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                 juce::AudioPluginInstance& plugin, const Parameters& params, const juce::AudioBuffer<float>& input,
                 const juce::AudioBuffer<float>& offline)
{
    auto fresh = reopenFromState (format, formats, description, plugin, "audio check", [&] {
        for (auto [index, plain] : audioSettings)
            params[(size_t) index]->setValueNotifyingHost (normalised (parameterTable[index], plain));
    });
    if (fresh == nullptr)
        return;
    fresh->setRateAndBufferSizeDetails (sampleRate, blockSize);
    fresh->prepareToPlay (sampleRate, blockSize);

    // Hosts learn the latency after preparation: VST3 through an asynchronous restart request,
    // LV2 through a port the plug-in writes while it runs. So the audio is rendered with room for
    // any latency, and the latency is read afterwards.
    constexpr int latencyRoom = 8192;
    juce::AudioBuffer<float> audio (2, testLength + latencyRoom);
    audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, input, ch, 0, testLength);
    // The room after the input starts a block of its own, so the blocks are the offline run's:
    // auto-gain's level glides block by block, and a longer last block ramps it differently.
    juce::AudioBuffer<float> heard (audio.getArrayOfWritePointers(), 2, 0, testLength);
    juce::AudioBuffer<float> room (audio.getArrayOfWritePointers(), 2, testLength, latencyRoom);
    render (*fresh, heard);
    render (*fresh, room);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int latency = fresh->getLatencySamples();
    fresh->releaseResources();
    if (latency < 0 || latency > latencyRoom)
    {
        check (false, format, "latency " + juce::String (latency) + " out of bounds");
        return;
    }

    float maxDifference = 0.0f;
    bool finite = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < testLength; ++i)
        {
            const float hosted = audio.getSample (ch, i + latency);
            finite = finite && std::isfinite (hosted);
            maxDifference = juce::jmax (maxDifference, std::abs (hosted - offline.getSample (ch, i)));
        }
    check (finite && maxDifference <= audioTolerance, format,
           "audio matches obrantcomp-render (largest difference " + juce::String (maxDifference, 9) + ", latency "
               + juce::String (latency) + ")");
}

void checkStateRoundTrip (const juce::String& format, juce::AudioPluginFormatManager& formats,
                          const juce::PluginDescription& description, juce::AudioPluginInstance& plugin,
                          const Parameters& params)
{
    const float edited[] = { 0.25f, 0.9f, 0.3f, 0.6f, 0.1f, 0.2f, 1.0f, 0.35f, 0.75f, 1.0f, 0.0f, 0.0f };
    auto second = reopenFromState (format, formats, description, plugin, "state round trip", [&] {
        for (size_t i = 0; i < 12; ++i)
            params[i]->setValueNotifyingHost (edited[i]);
    });
    if (second == nullptr)
        return;
    runBriefly (*second);

    juce::StringArray wrong;
    const auto restoredParams = findParameters (format, *second, false);
    for (size_t i = 0; i < restoredParams.size(); ++i)
    {
        // The edited values all lie on their parameter's step grid, so they come back unchanged.
        const float restored = restoredParams[i]->getValue();
        if (std::abs (restored - edited[i]) > 1.0e-4f)
            wrong.add (juce::String (parameterTable[i].id) + " " + juce::String (restored) + " != " + juce::String (edited[i]));
    }
    if (restoredParams.empty())
        wrong.add ("parameters of the new instance not found");
    check (wrong.isEmpty(), format,
           "state saved by the host restores into a new instance" + (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString ("; ")));
}

// A host that sends NaN for a parameter, as a broken automation lane or script can, must neither
// crash nor hear NaN, not even after it sets a number again, and a project it saves meanwhile
// reopens with every other setting.
void checkNonFiniteValues (const juce::String& format, juce::AudioPluginFormatManager& formats,
                           const juce::PluginDescription& description, const juce::AudioBuffer<float>& input)
{
    // Every parameter away from its default, POWER on so the chain runs.
    const float edited[] = { 0.25f, 0.9f, 0.3f, 0.6f, 0.1f, 0.2f, 1.0f, 0.35f, 0.75f, 1.0f, 1.0f, 0.0f };
    juce::StringArray wrong;
    for (size_t bad = 0; bad < 12; ++bad)
    {
        juce::String error;
        auto plugin = formats.createPluginInstance (description, sampleRate, blockSize, error);
        const auto params = plugin != nullptr ? findParameters (format, *plugin, false) : Parameters();
        if (params.empty())
        {
            wrong.add (juce::String (parameterTable[bad].id) + ": no instance " + error);
            continue;
        }
        // Set once prepared: see runBriefly.
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
        for (size_t i = 0; i < 12; ++i)
            params[i]->setValueNotifyingHost (edited[i]);
        juce::AudioBuffer<float> audio (2, 24 * blockSize);
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, 0, input, ch, 0, audio.getNumSamples());
        juce::AudioBuffer<float> before (audio.getArrayOfWritePointers(), 2, 0, 4 * blockSize);
        juce::AudioBuffer<float> during (audio.getArrayOfWritePointers(), 2, 4 * blockSize, 8 * blockSize);
        juce::AudioBuffer<float> after (audio.getArrayOfWritePointers(), 2, 12 * blockSize, 12 * blockSize);
        render (*plugin, before);
        params[bad]->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        render (*plugin, during);
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        params[bad]->setValueNotifyingHost (edited[bad]);
        render (*plugin, after);
        plugin->releaseResources();

        int nonFinite = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                nonFinite += std::isfinite (audio.getSample (ch, i)) ? 0 : 1;
        if (nonFinite > 0)
            wrong.add (juce::String (parameterTable[bad].id) + ": " + juce::String (nonFinite) + " samples not finite");

        auto reopened = formats.createPluginInstance (description, sampleRate, blockSize, error);
        const auto restored = reopened != nullptr ? findParameters (format, *reopened, false) : Parameters();
        if (restored.empty())
        {
            wrong.add (juce::String (parameterTable[bad].id) + ": no instance to reopen in " + error);
            continue;
        }
        reopened->setStateInformation (state.getData(), (int) state.getSize());
        // An LV2 host restores its ports' values with the plug-in's state.
        runBriefly (*reopened);
        for (size_t i = 0; i < 12; ++i)
            if (i != bad && std::abs (restored[i]->getValue() - edited[i]) > 1.0e-4f)
                wrong.add (juce::String (parameterTable[bad].id) + " NaN: reopened " + parameterTable[i].id + " at "
                           + juce::String (restored[i]->getValue()));
        if (! std::isfinite (restored[bad]->getValue()))
            wrong.add (juce::String (parameterTable[bad].id) + ": reopened at NaN");
    }
    check (wrong.isEmpty(), format,
           "NaN from the host for each parameter: finite audio, and a project saved meanwhile reopens"
               + (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString ("; ")));
}

// Opening the window shows the state as the host left it: the host's automation since the
// current preset was loaded stays, and the host hears of no parameter change.
void checkEditorKeepsHostChanges (const juce::String& format, juce::AudioPluginFormatManager& formats,
                                  const juce::PluginDescription& description)
{
    juce::String error;
    auto plugin = formats.createPluginInstance (description, sampleRate, blockSize, error);
    const auto params = plugin != nullptr ? findParameters (format, *plugin, false) : Parameters();
    if (params.empty())
    {
        check (false, format, "instance for the editor check: " + error);
        return;
    }

    const std::pair<int, float> automated[] = { { 3, 0.8f }, { 5, 4.0f }, { 8, 80.0f } };
    runBriefly (*plugin, [&] {
        for (auto [index, plain] : automated)
            params[(size_t) index]->setValueNotifyingHost (normalised (parameterTable[index], plain));
    });

    struct ChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int changes = 0;
    } counter;
    plugin->addListener (&counter);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    const bool opened = editor != nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

    juce::StringArray wrong;
    for (auto [index, plain] : automated)
    {
        const auto value = params[(size_t) index]->getValue();
        if (std::abs (value - normalised (parameterTable[index], plain)) > 1.0e-4f)
            wrong.add (juce::String (parameterTable[index].id) + " " + params[(size_t) index]->getCurrentValueAsText());
    }
    editor.reset();
    plugin->removeListener (&counter);

    check (opened && wrong.isEmpty() && counter.changes == 0, format,
           juce::String (opened ? "opening the editor keeps the host's changes" : "the editor did not open")
               + (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString ("; "))
               + (counter.changes == 0 ? juce::String() : ", the host was told of " + juce::String (counter.changes) + " changes"));
}

// An LV2 host owns its control ports' values, so a value the plug-in sets itself (a preset from
// its own box, a state restored without the ports' values) reaches the host only through the
// window's port writes: with the window open the host's parameters follow such a restore.
void checkWindowReportsRestores (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    const juce::String format = "LV2";
    const float edited[] = { 0.25f, 0.9f, 0.3f, 0.6f, 0.1f, 0.2f, 1.0f, 0.35f, 0.75f, 1.0f, 1.0f, 0.0f };
    juce::String error;
    auto source = formats.createPluginInstance (description, sampleRate, blockSize, error);
    auto target = formats.createPluginInstance (description, sampleRate, blockSize, error);
    const auto sourceParams = source != nullptr ? findParameters (format, *source, false) : Parameters();
    const auto params = target != nullptr ? findParameters (format, *target, false) : Parameters();
    if (sourceParams.empty() || params.empty())
    {
        check (false, format, "instances for the window check: " + error);
        return;
    }
    runBriefly (*source, [&] {
        for (size_t i = 0; i < 12; ++i)
            sourceParams[i]->setValueNotifyingHost (edited[i]);
    });
    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    // The plug-in's own state alone, as its preset files hold it.
    const auto pluginStateOnly = std::regex_replace (saved.toString().toStdString(),
                                                     std::regex (R"(lv2:port(\s*,?\s*\[[^\]]*\])+\s*;)"), "");

    target->setRateAndBufferSizeDetails (sampleRate, blockSize);
    target->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    std::unique_ptr<juce::AudioProcessorEditor> editor (target->createEditorIfNeeded());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    target->setStateInformation (pluginStateOnly.data(), (int) pluginStateOnly.size());
    // The window reports on its timer; the host takes a port write with the next block.
    for (int i = 0; i < 10; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        render (*target, silence);
    }

    juce::StringArray wrong;
    for (size_t i = 0; i < 12; ++i)
        if (std::abs (params[i]->getValue() - edited[i]) > 1.0e-4f)
            wrong.add (juce::String (parameterTable[i].id) + " " + juce::String (params[i]->getValue()) + " != " + juce::String (edited[i]));
    editor.reset();
    target->releaseResources();
    check (editor == nullptr && pluginStateOnly.find ("lv2:port") == std::string::npos && wrong.isEmpty(), format,
           "with the window open the host follows a state restored without the ports' values"
               + (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString ("; ")));
}

// Hosts list a plug-in's programs as its presets; one without a name shows as an empty entry.
void checkProgramNames (const juce::String& format, juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    bool allNamed = true;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
    {
        names.add ("\"" + plugin.getProgramName (i) + "\"");
        allNamed = allNamed && plugin.getProgramName (i).trim().isNotEmpty();
    }
    check (allNamed, format,
           "no nameless preset among the " + juce::String (plugin.getNumPrograms()) + " listed"
               + (names.isEmpty() ? juce::String() : ": " + names.joinIntoString (", ")));
}

// The host's audio thread must never wait on the heap: the hosted instance may neither allocate
// nor free inside processBlock, whatever the host changes between blocks. Every parameter moves,
// the two stepped knobs and Ultra among them, so several network switches run their fades.
void checkAudioThreadAllocations (const juce::String& format, juce::AudioPluginInstance& plugin, const Parameters& params)
{
    struct Change
    {
        int block, index;
        float plain;
    };
    const Change changes[] = {
        { 20, 5, 1.0f },
        { 40, 6, 5.0f },
        { 60, 9, 1.0f },
        { 80, 0, 6.0f },
        { 100, 2, 40.0f },
        { 120, 3, 0.8f },
        { 140, 4, 5.0f },
        { 160, 7, 9000.0f },
        { 180, 8, 90.0f },
        { 200, 5, 4.0f },
        { 220, 1, -6.0f },
        { 240, 11, 0.0f },
        { 260, 9, 0.0f },
        { 280, 6, 0.0f },
        { 300, 10, 0.0f },
        { 320, 10, 1.0f },
        { 340, 5, 2.0f },
        { 360, 11, 1.0f },
    };
    constexpr int blocks = 400;

    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (11);

    allocation_counter::counted = 0;
    allocation_counter::freed = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (const auto& change : changes)
            if (change.block == b)
                params[(size_t) change.index]->setValueNotifyingHost (normalised (parameterTable[change.index], change.plain));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));
        {
            allocation_counter::CountAllocations counting;
            plugin.processBlock (block, midi);
        }
        midi.clear();
    }
    plugin.releaseResources();

    const auto allocations = allocation_counter::counted.load(), frees = allocation_counter::freed.load();
    check (allocations == 0 && frees == 0, format,
           juce::String (allocations) + " allocations and " + juce::String (frees) + " frees in processBlock over "
               + juce::String (blocks) + " blocks with parameter changes and network switches");
}

void checkBundle (const juce::File& bundle, const juce::AudioBuffer<float>& input,
                  const juce::AudioBuffer<float>& offline)
{
    juce::AudioPluginFormatManager formats;
    juce::AudioPluginFormat* format = nullptr;
    juce::String identifier = bundle.getFullPathName();
    if (bundle.hasFileExtension ("vst3"))
        formats.addFormat (format = new juce::VST3PluginFormat());
    else if (bundle.hasFileExtension ("lv2"))
    {
        formats.addFormat (format = new juce::LV2PluginFormat());
        format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        identifier = OBRANT_LV2_URI;
    }
    else
    {
        check (false, "?", "unknown bundle type: " + bundle.getFullPathName());
        return;
    }
    const auto name = format->getName();

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifier);
    check (found.size() == 1, name, "one plug-in in " + bundle.getFileName() + " (found " + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return;

    const auto& description = *found[0];
    check (description.name == "ObrantComp", name, "description name \"" + description.name + "\"");
    check (! description.isInstrument, name, "an effect, not an instrument");
    // Hosts file it under dynamics: VST3 sub-categories, the LV2 plug-in class's label.
    const auto category = name == "VST3" ? juce::String ("Fx|Dynamics") : juce::String ("Compressor Plugin");
    check (description.category == category, name, "category \"" + description.category + "\"");

    juce::String error;
    auto plugin = formats.createPluginInstance (description, sampleRate, blockSize, error);
    check (plugin != nullptr, name, "instance created" + (error.isEmpty() ? juce::String() : ": " + error));
    if (plugin == nullptr)
        return;

    check (plugin->getName() == "ObrantComp", name, "instance name \"" + plugin->getName() + "\"");
    check (! plugin->acceptsMidi() && ! plugin->producesMidi(), name, "no MIDI in or out");
    const auto params = findParameters (name, *plugin);
    checkLayouts (name, *plugin);
    checkProgramNames (name, *plugin);
    if (! params.empty())
    {
        checkAudio (name, formats, description, *plugin, params, input, offline);
        checkStateRoundTrip (name, formats, description, *plugin, params);
        checkAudioThreadAllocations (name, *plugin, params);
        checkNonFiniteValues (name, formats, description, input);
        checkEditorKeepsHostChanges (name, formats, description);
        if (name == "LV2")
            checkWindowReportsRestores (formats, description);
    }
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc < 4 || juce::String (argv[1]) != "--renderer")
    {
        std::fprintf (stderr, "usage: obrantcomp-hostcheck --renderer <obrantcomp-render> <bundle.vst3|bundle.lv2>...\n");
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto renderer = cwd.getChildFile (argv[2]);
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("obrant-hostcheck", "");
    dir.createDirectory();

    const auto input = makeInput();
    juce::AudioBuffer<float> offline;
    const bool rendered = renderOffline (renderer, dir, input, offline) && offline.getNumSamples() == testLength;
    check (rendered, "render", "reference rendered by " + renderer.getFileName());

    if (rendered)
        for (int i = 3; i < argc; ++i)
            checkBundle (cwd.getChildFile (argv[i]), input, offline);

    dir.deleteRecursively();
    std::printf ("%s\n", failures == 0 ? "all host checks passed" : (juce::String (failures) + " host checks failed").toRawUTF8());
    return failures == 0 ? 0 : 1;
}
