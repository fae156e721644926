// Offline renderer: drives the plug-in through the host-facing AudioProcessor interface only,
// the way a host does, so its output is what a host would record.

#include "plugin/PluginProcessor.h"
#include "plugin/StateReader.h"
#include "presets/StateFileReader.h"
#include "tools/render/OutputFile.h"
#include "tools/render/WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// Thrown by fail() and caught in main, which prints the message on stderr and returns 1. Being an
// exception, it unwinds through run(), so the writer and the OutputFile declared there are
// destroyed on the way out, the writer first.
struct RenderError
{
    juce::String message;
};

// Does not return, so code after a failed check may use the pointer or value just checked without
// an else branch, and the failing cases in applyPreset need no break.
[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError { message };
}

struct Options
{
    // A default-constructed File means the option was not given; run() tests for that by comparing
    // with juce::File().
    juce::File input, output, preset, saveState;
    juce::StringPairArray settings;
    // The IDs in the order they first appear, while `settings` holds the last value given: "--set
    // A=1 --set B=2 --set A=3" applies A=3, then B=2.
    juce::StringArray settingOrder;
    int block = 512;
    bool meters = false, printLatency = false, listParameters = false, help = false, version = false, force = false;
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
                 "  --force                             replace an output or state file even if it is read-only\n"
                 "  --help, --version\n"
                 "The output and the state file are written beside their target and renamed over it only\n"
                 "when complete and on disk: a render that fails or is stopped (SIGINT, SIGTERM, SIGHUP)\n"
                 "leaves the old file as it was. A symbolic link is followed and its target replaced; a FIFO\n"
                 "or a character device (/dev/stdout, /dev/null) is written straight through. Refused, with\n"
                 "nothing written: a folder, a block device or a socket; an output that is the input or the\n"
                 "preset, a state file that is the input or the output (also through a link); a read-only\n"
                 "file without --force.\n"
                 "A WAV input that holds fewer samples than its header says is rendered as far as it goes,\n"
                 "with a warning on stderr; a WAV sample format that cannot be decoded is refused.\n");
}

// A relative path is resolved against the working directory, because juce::File expects an
// absolute one; an absolute path comes through unchanged.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Checks only the form of the arguments. Parameter IDs and values wait for applySetting, which
// needs the plug-in, and no file is opened yet.
Options parseArguments (const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Steps the loop's own index, so the value is consumed and not parsed as an option next.
        // It is taken as it stands, even if it begins with "--".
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
            // Split at the first "=", so "a=b=c" gives the ID "a" and the value "b=c". An empty
            // value passes here and is refused by applySetting.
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
            // The limit of six digits keeps getIntValue from overflowing. A sign fails the digits
            // test, "000" gets as far as the last test and fails there as 0, and "0000512" is
            // refused for its length alone.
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
        else if (a == "--force")
            o.force = true;
        else if (a.startsWith ("--"))
            fail ("unknown option " + a);
        else
            positional.add (a);
    }

    // These requests need no files. With --list-parameters alone `input` stays empty, which tells
    // run() to stop after the list; with two files it prints the list and then renders.
    if (o.help || o.version || (o.listParameters && positional.isEmpty()))
        return o;
    if (positional.size() != 2)
        fail ("need an input audio file and an output .wav file (see --help)");

    o.input = fileArgument (positional[0]);
    o.output = fileArgument (positional[1]);
    return o;
}

// Matches the whole ID exactly and returns null when there is no such parameter. The pointer
// belongs to the processor, so it must not outlive it or be deleted.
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
        // getDefaultValue is normalised to 0..1, so it is converted back to plain units, the same
        // ones the printed range and --set use.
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
    const double parsed = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
    // strtod stops at the first character it cannot use, so `end` must have reached the end of the
    // text: "2x" is refused. Empty text needs its own test, because there the start is also the
    // end. "inf" and "nan" parse in full and are caught by isfinite.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (parsed))
        fail ("value for " + id + " is not a number: \"" + text + "\"");

    const auto& range = param->getNormalisableRange();
    // Tested in plain units before the conversion, which would pull a value outside the range to
    // the nearest limit and render with a setting that was not asked for.
    if (parsed < range.start || parsed > range.end)
        fail ("value " + text.trim() + " for " + id + " is outside " + juce::String (range.start) + ".."
              + juce::String (range.end));

    // The host-facing setter takes a normalised value, not a plain one.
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

    // setStateInformation returns nothing, so a blob it could not use would go unreported and the
    // render would carry on as if the preset had been applied. The form is therefore checked
    // first.
    if (! StateReader::isWellFormed (blob.getData(), blob.getSize()))
        fail (name + " does not hold a plug-in state");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::String metersJson (juce::AudioProcessor& p)
{
    // The meters are members of the concrete class and not part of the AudioProcessor interface,
    // hence the cast.
    auto* processor = dynamic_cast<VirivevozAudioProcessor*> (&p);
    if (processor == nullptr)
        fail ("meter readings are not available from this processor");

    // Nine significant digits are enough to read back exactly the same float.
    auto number = [] (const std::atomic<float>& v) {
        char text[32];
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

// JUCE's WAV reader takes the length from the header and reads silence past the end of the file,
// and decodes sample formats it does not know as silence too.
juce::int64 framesToRender (const juce::File& input, juce::AudioFormatReader& reader)
{
    // For any other format the reader's own length is taken as it is; the header check below
    // understands WAV only.
    if (reader.getFormatName() != juce::WavAudioFormat().getFormatName())
        return reader.lengthInSamples;

    // A separate stream, so that parsing the header does not move the position of the one the
    // reader uses.
    juce::FileInputStream in (input);
    WavLayout layout;
    if (! in.openedOk() || ! readWavLayout (in, layout))
        fail ("cannot decode input file " + input.getFullPathName());
    if (! layout.isSupported())
        fail ("input file " + input.getFullPathName() + " holds " + juce::String (layout.bitsPerSample)
              + "-bit samples of format " + juce::String (layout.formatTag) + ", which cannot be decoded");

    // Takes the smaller of the announced and the stored length. With 4-byte frames and the data
    // starting at byte 44, a file of 96044 bytes holds 24000 frames, even if its header announces
    // 48000.
    const auto present = juce::jmin (reader.lengthInSamples, layout.framesIn (in.getTotalLength()));
    if (present < reader.lengthInSamples)
        std::fprintf (stderr, "obrantcomp-render: warning: input file %s holds %lld of the %lld samples its header announces; rendering those\n",
                      input.getFullPathName().toRawUTF8(), (long long) present, (long long) reader.lengthInSamples);
    return present;
}

// Turns a refusal into a RenderError, so a plan returned from here is of kind replace or stream.
OutputFile::Plan planOutput (const char* what, const juce::File& file, bool force, const std::vector<OutputFile::Protected>& keep)
{
    auto plan = OutputFile::plan (what, file.getFullPathName().toStdString(), force, keep);
    if (plan.kind == OutputFile::Kind::refuse)
        fail (plan.refusal);
    return plan;
}

void preparePlugin (juce::AudioProcessor& plugin, int channels, double rate, int blockSize)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is settled before prepareToPlay, where a plug-in allocates for its channel count.
    if (! plugin.setBusesLayout (layout))
        fail ("the plug-in refused the channel layout");

    // prepareToPlay does not store these values itself; without this call getSampleRate and
    // getBlockSize would not give the plug-in the rate and block size of this render.
    plugin.setRateAndBufferSizeDetails (rate, blockSize);
    plugin.prepareToPlay (rate, blockSize);
}

// Plays the whole input through the plug-in in host-sized blocks; returns the latency.
juce::int64 render (juce::AudioProcessor& plugin, juce::AudioFormatReader& reader, juce::int64 length,
                    juce::AudioFormatWriter& writer, int blockSize, const OutputFile& output)
{
    const int channels = (int) reader.numChannels;

    // The plug-in's latency is rendered past the end and dropped at the start, as a host's delay
    // compensation would, so the output lines up with the input.
    const juce::int64 latency = plugin.getLatencySamples();
    // With 1000 input frames, a latency of 100 and blocks of 512, total is 1100 and the blocks are
    // 512, 512 and 76 frames. Dropping the first 100 leaves 412 + 512 + 76 = 1000 frames written,
    // the length the WAV header was planned for.
    const juce::int64 total = length + latency;
    juce::int64 toSkip = latency;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (channels, blockSize);
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) blockSize, total - start);
        // Only the last block can be shorter. The final argument keeps the allocated memory, so
        // shrinking does not reallocate.
        block.setSize (channels, n, false, false, true);
        // Frames that the read below does not fill must be silence: they are what pushes the
        // delayed end of the signal out of the plug-in.
        block.clear();
        // Once start passes the end of the input, length - start is negative, and the clamp turns
        // it into 0 so that nothing is read.
        const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - start);
        if (available > 0)
            reader.read (&block, 0, available, start, true, channels > 1);

        plugin.processBlock (block, midi);

        // The latency may be longer than a block: 700 frames with blocks of 512 drop the whole
        // first block and 188 frames of the second.
        const auto skip = (int) juce::jmin (toSkip, (juce::int64) n);
        toSkip -= skip;
        // A block that is dropped whole is not written at all. The writer reports only success or
        // failure, so the reason is taken from the OutputFile underneath it.
        if (n > skip && ! writer.writeFromAudioSampleBuffer (block, skip, n - skip))
            fail (output.error());
    }
    return latency;
}

// Runs after the render, so it saves the state the plug-in ends up with. The calls must come in
// the order open, write, commit; the chain stops at the first failure, and error() then holds its
// reason.
void saveState (juce::AudioProcessor& plugin, const OutputFile::Plan& plan)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    OutputFile file ("state file", plan);
    if (! file.open() || ! file.write (state.getData(), state.getSize()) || ! file.commit ((juce::int64) state.getSize()))
        fail (file.error());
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

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    if (options.listParameters)
    {
        listParameters (*plugin);
        // The input is empty here only when the list was asked for without any files.
        if (options.input == juce::File())
            return 0;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto reader = openInput (formats, options.input);
    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const auto length = framesToRender (options.input, *reader);

    // The preset goes first because it replaces the plug-in's state; the --set values come after
    // it and so override what it holds.
    if (options.preset != juce::File())
        applyPreset (*plugin, options.preset);
    for (const auto& id : options.settingOrder)
        applySetting (*plugin, id, options.settings[id]);

    // Every refusal comes before anything is written.
    std::vector<OutputFile::Protected> readFrom (1);
    if (! OutputFile::protect ("input", options.input.getFullPathName().toStdString(), readFrom[0]))
        fail ("cannot read input file " + options.input.getFullPathName());
    // At this point the list holds only the input, so the state may be saved over the preset. The
    // preset joins the list afterwards and is protected from the output alone.
    const auto statePlan = options.saveState != juce::File() ? planOutput ("state file", options.saveState, options.force, readFrom)
                                                             : OutputFile::Plan();
    if (options.preset != juce::File())
    {
        readFrom.emplace_back();
        // The preset has already been read by now, so one that can no longer be looked at, such as
        // a pipe that has gone, is left out of the list and does not stop the render.
        if (! OutputFile::protect ("preset", options.preset.getFullPathName().toStdString(), readFrom.back()))
            readFrom.pop_back();
    }
    const auto outputPlan = planOutput ("output", options.output, options.force, readFrom);
    if (options.saveState != juce::File() && statePlan.sameFileAs (outputPlan))
        fail ("the state file and the output are the same file, " + options.output.getFullPathName());

    // Declared before the writer, which writes its final header into it when it goes.
    OutputFile output ("output", outputPlan);
    juce::int64 expectedSize = 0;
    juce::String writerError;
    if (! output.open())
        fail (output.error());
    auto writer = createFloatWavWriter (output, rate, channels, length, expectedSize, writerError);
    // An empty writerError means that writing the header to the output failed, and then the
    // OutputFile has the reason.
    if (writer == nullptr)
        fail (writerError.isNotEmpty() ? "cannot write output " + options.output.getFullPathName() + ": " + writerError : juce::String (output.error()));

    // Must come before render(), which asks the plug-in for its latency and processes blocks
    // straight away.
    preparePlugin (*plugin, channels, rate, options.block);
    const auto latency = render (*plugin, *reader, length, *writer, options.block, output);

    // Read before releaseResources, which parks the meters.
    const auto meters = options.meters ? metersJson (*plugin) : juce::String();
    plugin->releaseResources();

    // The final header goes out here; a failure there shows in the commit, like a short file.
    writer.reset();
    // The writer's destructor cannot return a failure, so the file is asked directly, before the
    // state file is touched.
    if (! output.error().empty())
        fail (output.error());

    // Written before the output replaces its target, so a failed state leaves no finished-looking
    // output either.
    if (options.saveState != juce::File())
        saveState (*plugin, statePlan);

    if (! output.commit (expectedSize))
        fail (output.error());

    // Printed only after the commit has succeeded, so a failed render prints neither the latency
    // nor the meters.
    if (options.printLatency)
        std::printf ("latency %lld\n", (long long) latency);
    if (options.meters)
        std::printf ("%s\n", meters.toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's message thread objects, which plug-in code may rely on. It has to outlive the
    // plug-in, which run() both creates and destroys.
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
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
