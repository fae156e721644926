// Offline renderer: drives the plug-in through the host-facing AudioProcessor interface only,
// the way a host does, so its output is what a host would record.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
struct Options
{
    juce::File input, output, preset, saveState;
    juce::StringPairArray settings;
    juce::StringArray settingOrder;
    int block = 512;
    bool meters = false, listParameters = false;
};

[[noreturn]] void fail (const juce::String& message)
{
    std::fprintf (stderr, "obrantcomp-render: %s\n", message.toRawUTF8());
    std::exit (1);
}

void printUsage()
{
    std::printf ("usage: obrantcomp-render [options] <input audio file> <output.wav>\n"
                 "  --set <parameterID>=<plain value>   repeatable, e.g. --set RatioKnob=2\n"
                 "  --preset <file>                     apply a preset / state blob before rendering\n"
                 "  --block <n>                         host block size, default 512\n"
                 "  --save-state <file>                 write the plug-in state after rendering\n"
                 "  --meters                            print the final meter readings as JSON\n"
                 "  --list-parameters                   print index, ID, name, range, default\n"
                 "  --help, --version\n");
}

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto next = [&]() -> juce::String {
            if (i + 1 >= args.size())
                fail ("missing value after " + a);
            return args[++i];
        };

        if (a == "--help" || a == "-h")
        {
            printUsage();
            std::exit (0);
        }
        if (a == "--version")
        {
            std::printf ("obrantcomp-render %s\n", JucePlugin_VersionString);
            std::exit (0);
        }
        if (a == "--set")
        {
            const auto kv = next();
            if (! kv.containsChar ('='))
                fail ("--set needs <parameterID>=<value>, got \"" + kv + "\"");
            const auto id = kv.upToFirstOccurrenceOf ("=", false, false);
            o.settings.set (id, kv.fromFirstOccurrenceOf ("=", false, false));
            o.settingOrder.addIfNotAlreadyThere (id);
        }
        else if (a == "--preset")
            o.preset = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--save-state")
            o.saveState = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--block")
        {
            const auto text = next().trim();
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.getIntValue() < 1 || text.length() > 6)
                fail ("--block needs a whole number from 1 to 999999, got \"" + text + "\"");
            o.block = text.getIntValue();
        }
        else if (a == "--meters")
            o.meters = true;
        else if (a == "--list-parameters")
            o.listParameters = true;
        else if (a.startsWith ("--"))
            fail ("unknown option " + a);
        else
            positional.add (a);
    }

    if (o.listParameters && positional.isEmpty())
        return o;
    if (positional.size() != 2)
        fail ("need an input audio file and an output .wav file (see --help)");

    o.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    o.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return o;
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

void listParameters (juce::AudioProcessor& p)
{
    int index = 0;
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = ranged->getNormalisableRange();
        std::printf ("%d\t%s\t%s\t%g..%g\t%g\n", index++, ranged->getParameterID().toRawUTF8(),
                     ranged->getName (100).toRawUTF8(), (double) range.start, (double) range.end,
                     (double) range.convertFrom0to1 (ranged->getDefaultValue()));
    }
}

void applySetting (juce::AudioProcessor& p, const juce::String& id, const juce::String& text)
{
    auto* param = findParameter (p, id);
    if (param == nullptr)
        fail ("unknown parameter ID \"" + id + "\" (see --list-parameters)");

    const auto trimmed = text.trim();
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double parsed = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (parsed))
        fail ("value for " + id + " is not a number: \"" + text + "\"");

    const auto& range = param->getNormalisableRange();
    if (parsed < range.start || parsed > range.end)
        fail ("value " + trimmed + " for " + id + " is outside " + juce::String (range.start) + ".."
              + juce::String (range.end));

    param->setValueNotifyingHost (param->convertTo0to1 ((float) parsed));
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
    const auto options = parseArguments (args);

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    if (options.listParameters)
    {
        listParameters (*plugin);
        if (options.input == juce::File())
            return 0;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (! options.input.existsAsFile())
        fail ("cannot read input file " + options.input.getFullPathName());
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        fail ("cannot decode input file " + options.input.getFullPathName());

    const int channels = (int) reader->numChannels;
    if (channels != 1 && channels != 2)
        fail ("input has " + juce::String (channels) + " channels; only mono and stereo are supported");
    const double rate = reader->sampleRate;
    const auto length = (int) reader->lengthInSamples;

    if (options.preset != juce::File())
    {
        juce::MemoryBlock blob;
        if (! options.preset.loadFileAsData (blob))
            fail ("cannot read preset file " + options.preset.getFullPathName());
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
    }
    for (const auto& id : options.settingOrder)
        applySetting (*plugin, id, options.settings[id]);

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->setBusesLayout (layout))
        fail ("the plug-in refused the channel layout");

    plugin->setRateAndBufferSizeDetails (rate, options.block);
    plugin->prepareToPlay (rate, options.block);

    // The plug-in's latency is rendered past the end and dropped at the start, as a host's
    // delay compensation would, so the output lines up with the input.
    const int latency = plugin->getLatencySamples();
    juce::AudioBuffer<float> audio (channels, length + latency);
    audio.clear();
    reader->read (&audio, 0, length, 0, true, channels > 1);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (channels, options.block);
    for (int start = 0; start < audio.getNumSamples(); start += options.block)
    {
        const int n = juce::jmin (options.block, audio.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, audio, ch, start, n);
        plugin->processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, start, block, ch, 0, n);
    }
    plugin->releaseResources();

    const auto temp = options.output.getSiblingFile (options.output.getFileName() + ".partial");
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (temp);
        if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
            fail ("cannot write output file " + options.output.getFullPathName());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned) channels, 32, {}, 0));
        if (writer == nullptr)
            fail ("cannot write output file " + options.output.getFullPathName());
        stream.release();
        const bool written = writer->writeFromAudioSampleBuffer (audio, latency, length) && writer->flush();
        writer.reset();
        if (! written)
        {
            temp.deleteFile();
            fail ("failed while writing " + options.output.getFullPathName());
        }
    }
    if (! temp.moveFileTo (options.output))
    {
        temp.deleteFile();
        fail ("cannot write output file " + options.output.getFullPathName());
    }

    if (options.saveState != juce::File())
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (! options.saveState.replaceWithData (state.getData(), state.getSize()))
            fail ("cannot write state file " + options.saveState.getFullPathName());
    }
    return 0;
}
