// Offline renderer: drives the plug-in through the host-facing AudioProcessor interface only,
// the way a host does, so its output is what a host would record.

#include "plugin/PluginProcessor.h"
#include "plugin/StateReader.h"
#include "presets/StateFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
// Streams an audio file through the plug-in block by block and writes the result as a WAV file of
// the same length. main gathers the arguments and hands them to run, which parses them, applies
// state and settings, prepares the plug-in, renders, then moves the finished files into place. The
// order matters: parameters are set before preparation, the latency is read after it, and the
// writer is closed before its temporary file replaces the target. Helpers report failure by
// throwing RenderError through fail, so stack objects clean up on the way to main, which prints
// the message and returns 1.
struct RenderError
{
    juce::String message;
};

// Being noreturn lets callers use it where a value or a break would otherwise be needed, as in the
// switch of applyPreset.
[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError { message };
}

struct Options
{
    // A default-constructed File means the option was not given; run compares against juce::File()
    // to decide whether to load or save.
    juce::File input, output, preset, saveState;
    juce::StringPairArray settings;
    // IDs in order of first appearance, while settings keeps the latest value. So a=1, b=2, a=3 is
    // applied as a=3, then b=2.
    juce::StringArray settingOrder;
    int block = 512;
    bool meters = false, printLatency = false, listParameters = false, help = false, version = false;
};

void printUsage()
{
    std::printf ("usage: obrantcomp-render [options] <input audio file> <output.wav>\n"
                 "  --set <parameterID>=<plain value>   repeatable, e.g. --set RatioKnob=2 --set ultraButton=1\n"
                 "  --preset <file>                     apply a preset / state blob before rendering\n"
                 "  --block <n>                         host block size, default 512\n"
                 "  --save-state <file>                 write the plug-in state after rendering\n"
                 "  --meters                            print the final meter readings as one JSON line\n"
                 "  --print-latency                     print \"latency <samples>\", the latency the host is told\n"
                 "  --list-parameters                   print index, ID, name, range, default, one per line\n"
                 "  --help, --version\n");
}

juce::File fileArgument (const juce::String& path)
{
    // getChildFile returns an absolute path unchanged, so only relative paths are resolved against
    // the working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

Options parseArguments (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Advances the loop's own index, so the value is consumed here and is not parsed as an
        // argument of its own, even if it starts with dashes. The reference a stays bound to the
        // option name for the message.
        auto next = [&]() -> juce::String {
            if (i + 1 >= args.size())
                fail ("missing value after " + a);
            return args[++i];
        };

        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (a == "--set")
        {
            const auto kv = next();
            if (! kv.containsChar ('='))
                fail ("--set needs <parameterID>=<value>, got \"" + kv + "\"");
            // Splits at the first equals sign, so x=a=b gives the ID x and the value a=b. The ID
            // and the number are checked later by applySetting, once a plug-in exists to ask.
            const auto id = kv.upToFirstOccurrenceOf ("=", false, false);
            o.settings.set (id, kv.fromFirstOccurrenceOf ("=", false, false));
            o.settingOrder.addIfNotAlreadyThere (id);
        }
        else if (a == "--preset")
            o.preset = fileArgument (next());
        else if (a == "--save-state")
            o.saveState = fileArgument (next());
        else if (a == "--block")
        {
            const auto text = next().trim();
            // Six digits at most keeps the conversion well inside int. The digit test rejects
            // signs and fractions, and the last test rejects 0 and 000000, which would leave the
            // render loop without progress.
            if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6 || text.getIntValue() < 1)
                fail ("--block needs a whole number from 1 to 999999, got \"" + text + "\"");
            o.block = text.getIntValue();
        }
        else if (a == "--meters")
            o.meters = true;
        else if (a == "--print-latency")
            o.printLatency = true;
        else if (a == "--list-parameters")
            o.listParameters = true;
        else if (a.startsWith ("--"))
            fail ("unknown option " + a);
        else
            positional.add (a);
    }

    // These modes need no files. Parsing has already run to the end, so a bad option still fails
    // beside --help. Listing together with two files does both: it prints the table and then
    // renders.
    if (o.help || o.version || (o.listParameters && positional.isEmpty()))
        return o;
    if (positional.size() != 2)
        fail ("need an input audio file and an output .wav file (see --help)");

    o.input = fileArgument (positional[0]);
    o.output = fileArgument (positional[1]);
    return o;
}

// Exact, case-sensitive match on the ID. Returns null when nothing matches; the processor keeps
// ownership of the parameter.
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
        // getDefaultValue is normalised to 0..1, so it is converted back to the plain units in
        // which the range is printed and which --set accepts.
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

    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    // An empty string needs its own test: strtod would consume nothing and leave end at the end of
    // the text, which would look like a complete parse of 0.
    const double parsed = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
    // The whole text must be consumed, so 2x is refused because parsing stops at the x. The finite
    // test catches inf, an overflow such as 1e999, and nan, which would slip through the range
    // check below since both comparisons are false for it.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (parsed))
        fail ("value for " + id + " is not a number: \"" + text + "\"");

    // Both ends are allowed. A value outside stops the run instead of being clamped, so the render
    // cannot quietly use a different setting from the one requested.
    const auto& range = param->getNormalisableRange();
    if (parsed < range.start || parsed > range.end)
        fail ("value " + text.trim() + " for " + id + " is outside " + juce::String (range.start) + ".."
              + juce::String (range.end));

    // Hosts set parameters as normalised values, hence the conversion from plain units.
    param->setValueNotifyingHost (param->convertTo0to1 ((float) parsed));
}

void applyPreset (juce::AudioProcessor& p, const juce::File& file)
{
    StateFileReader::Options options;
    options.maxBytes = StateReader::maxStateSize;
    // <(cat state) and other pipes are fine; a device or a FIFO nobody writes is not.
    options.allowPipes = true;

    const auto name = "preset file " + file.getFullPathName();
    juce::MemoryBlock blob;
    // Each case other than ok ends in fail, which does not return, so no case falls through to the
    // next.
    switch (StateFileReader::read (file, options, blob))
    {
        case StateFileReader::Result::ok: break;
        case StateFileReader::Result::missing: fail ("cannot find " + name);
        case StateFileReader::Result::notARegularFile: fail (name + " is neither a regular file nor a pipe");
        case StateFileReader::Result::tooLarge:
            fail (name + " is larger than " + juce::String (StateReader::maxStateSize) + " bytes, too large to be a plug-in state");
        case StateFileReader::Result::timedOut: fail ("nothing arrived from " + name);
        case StateFileReader::Result::unreadable: fail ("cannot read " + name);
    }

    // setStateInformation returns nothing, so a malformed blob has to be caught before the call to
    // be reported as an error.
    if (! StateReader::isWellFormed (blob.getData(), blob.getSize()))
        fail (name + " does not hold a plug-in state");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::String metersJson (juce::AudioProcessor& p)
{
    // The meters are members of the concrete processor and not part of AudioProcessor, so reading
    // them needs this downcast.
    auto* processor = dynamic_cast<VirivevozAudioProcessor*> (&p);
    if (processor == nullptr)
        fail ("meter readings are not available from this processor");

    auto number = [] (const std::atomic<float>& v) {
        char text[32];
        // Nine significant digits are enough to recover a float exactly, and the longest such
        // text, like -1.17549435e-38, fits the buffer easily.
        std::snprintf (text, sizeof (text), "%.9g", (double) v.load());
        return juce::String (text);
    };
    auto level = [&] (const MeterLevel& l) {
        return "{\"spareLevel\": " + number (l.spareLevel) + ", \"outputLevel\": " + number (l.outputLevel) + "}";
    };
    return "{\"reductionMeter\": " + number (processor->reductionMeter) + ", \"levelLeft\": "
           + level (processor->levelLeft) + ", \"levelRight\": " + level (processor->levelRight) + "}";
}

// Only mono and stereo files are accepted.
std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& input)
{
    if (! input.existsAsFile())
        fail ("cannot read input file " + input.getFullPathName());
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        fail ("cannot decode input file " + input.getFullPathName());

    const int channels = (int) reader->numChannels;
    if (channels != 1 && channels != 2)
        fail ("input has " + juce::String (channels) + " channels; only mono and stereo are supported");
    return reader;
}

// A 32-bit float WAV writer into the temporary file that replaces the output once it is complete.
std::unique_ptr<juce::AudioFormatWriter> openOutput (const juce::TemporaryFile& temp, const juce::File& output,
                                                     double rate, int channels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (! stream->openedOk())
        fail ("cannot write output file " + output.getFullPathName());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot write output file " + output.getFullPathName());
    // The writer owns the stream only once it has been created. Releasing before the null check
    // would leak the stream on failure; not releasing at all would delete it twice.
    stream.release();
    return writer;
}

void preparePlugin (juce::AudioProcessor& plugin, int channels, double rate, int blockSize)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout has to be settled before prepareToPlay, which sizes the plug-in for its current
    // buses.
    if (! plugin.setBusesLayout (layout))
        fail ("the plug-in refused the channel layout");

    // prepareToPlay does not store these values itself; this call is what makes getSampleRate and
    // getBlockSize report them.
    plugin.setRateAndBufferSizeDetails (rate, blockSize);
    plugin.prepareToPlay (rate, blockSize);
}

// Plays the whole input through the plug-in in host-sized blocks; returns the latency.
juce::int64 render (juce::AudioProcessor& plugin, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                    int blockSize, const juce::File& output)
{
    const int channels = (int) reader.numChannels;
    const auto length = reader.lengthInSamples;

    // The plug-in's latency is rendered past the end and dropped at the start, as a host's delay
    // compensation would, so the output lines up with the input.
    const juce::int64 latency = plugin.getLatencySamples();
    // With 1000 samples, a latency of 64 and blocks of 512, total is 1064 and the blocks are 512,
    // 512 and 40. They write 448, 512 and 40 samples, which is 1000 again.
    const juce::int64 total = length + latency;
    juce::int64 toSkip = latency;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (channels, blockSize);
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) blockSize, total - start);
        // The last argument avoids reallocation, so a shorter final block reuses the memory
        // allocated above.
        block.setSize (channels, n, false, false, true);
        // processBlock works in place, so the buffer still holds the previous output. Clearing it
        // makes whatever lies past the end of the input silent.
        block.clear();
        // Past the end, length - start is negative and clamps to 0. In the example above the three
        // blocks read 512, 488 and 0 samples.
        const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - start);
        if (available > 0)
            reader.read (&block, 0, available, start, true, channels > 1);

        plugin.processBlock (block, midi);

        // The latency may span several blocks: 1200 samples with blocks of 512 are dropped as 512,
        // 512 and 176. A block that is skipped entirely writes nothing.
        const auto skip = (int) juce::jmin (toSkip, (juce::int64) n);
        toSkip -= skip;
        if (n > skip && ! writer.writeFromAudioSampleBuffer (block, skip, n - skip))
            fail ("failed while writing " + output.getFullPathName());
    }
    return latency;
}

void saveState (juce::AudioProcessor& plugin, const juce::File& file)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    // Writing beside the target first leaves an existing state file untouched until the new one is
    // complete.
    juce::TemporaryFile stateTemp (file, juce::TemporaryFile::useHiddenFile);
    if (! stateTemp.getFile().replaceWithData (state.getData(), state.getSize())
        || ! stateTemp.overwriteTargetFileWithTemporary())
        fail ("cannot write state file " + file.getFullPathName());
}

int run (const juce::StringArray& args)
{
    const auto options = parseArguments (args);
    if (options.help)
    {
        printUsage();
        return 0;
    }
    if (options.version)
    {
        std::printf ("obrantcomp-render %s\n", JucePlugin_VersionString);
        return 0;
    }

    // createPluginFilter hands over a new instance, which the caller must delete.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    if (options.listParameters)
    {
        listParameters (*plugin);
        if (options.input == juce::File())
            return 0;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto reader = openInput (formats, options.input);
    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;

    if (options.preset != juce::File())
        applyPreset (*plugin, options.preset);
    // Settings follow the preset because loading a state would overwrite them; this way --set
    // overrides single values of a preset.
    for (const auto& id : options.settingOrder)
        applySetting (*plugin, id, options.settings[id]);

    // The output goes to a temporary file beside the target and replaces it only when complete;
    // the temporary file is deleted on every failure.
    if (options.output.isDirectory())
        fail ("output " + options.output.getFullPathName() + " is a folder");
    // Declared before the writer, so that when an exception unwinds, the writer closes the file
    // before this object deletes it.
    juce::TemporaryFile temp (options.output, juce::TemporaryFile::useHiddenFile);
    auto writer = openOutput (temp, options.output, rate, channels);

    preparePlugin (*plugin, channels, rate, options.block);
    const auto latency = render (*plugin, *reader, *writer, options.block, options.output);

    // Read before releaseResources, which parks the meters.
    const auto meters = options.meters ? metersJson (*plugin) : juce::String();
    plugin->releaseResources();

    // The result is kept because the writer's destructor has no way to report a failed write.
    const bool flushed = writer->flush();
    // Destroying the writer closes the stream, which must happen before the file is moved over the
    // target.
    writer.reset();
    if (! flushed)
        fail ("failed while writing " + options.output.getFullPathName());

    // Saved before the audio is put in place, so a failure here leaves an existing output file as
    // it was.
    if (options.saveState != juce::File())
        saveState (*plugin, options.saveState);

    if (! temp.overwriteTargetFileWithTemporary())
        fail ("cannot write output file " + options.output.getFullPathName());

    // Printed only after the output is in place, so these lines also tell a calling script that
    // the render succeeded.
    if (options.printLatency)
        std::printf ("latency %lld\n", (long long) latency);
    if (options.meters)
        std::printf ("%s\n", meters.toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Must outlive the plug-in, which run creates and destroys while JUCE is still initialised.
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    // The explicit UTF-8 pointer keeps non-ASCII paths intact, since a String built from a plain
    // char pointer expects ASCII.
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    try
    {
        return run (args);
    }
    catch (const RenderError& e)
    {
        std::fprintf (stderr, "obrantcomp-render: %s\n", e.message.toRawUTF8());
        return 1;
    }
}
