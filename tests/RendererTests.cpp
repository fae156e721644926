// The renderer is run as users run it: as a separate program, judged by its exit code, its
// stderr and the files it leaves behind.

#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
// exitCode stays -1 when the program did not end by a normal exit.
struct RunResult
{
    int exitCode = -1;
    juce::String out, err;
};

// Each test gets its own scratch folder, made before it and deleted after it, so the checks on
// leftover files see nothing from other tests.
class Renderer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::makeScratchFolder ("obrant-render");
    }

    void TearDown() override { dir.deleteRecursively(); }

    // stdout and stderr go to separate files so each can be checked.
    RunResult run (const juce::StringArray& args)
    {
        const auto outFile = dir.getChildFile ("stdout.txt"), errFile = dir.getChildFile ("stderr.txt");
        // A run that blocks is a failure, not a hung test.
        juce::String command = "timeout 60 " + juce::String (OBRANT_BINARY_DIR "/bin/obrantcomp-render").quoted();
        // Single quotes stop the shell from expanding characters inside an argument, so an
        // argument must not contain a single quote itself.
        for (const auto& a : args)
            command << " " << a.quoted ('\'');
        command << " >" << outFile.getFullPathName().quoted() << " 2>" << errFile.getFullPathName().quoted();

        RunResult r;
        const int status = std::system (command.toRawUTF8());
        // std::system returns a wait status, not the exit code: on Linux an exit with 1 arrives as
        // 256 and WEXITSTATUS turns it back into 1. When the time limit is hit, timeout exits with
        // 124, so a hung run is nonzero too; the failure tests tell it apart by the message they
        // demand on stderr.
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        r.out = outFile.loadFileAsString();
        r.err = errFile.loadFileAsString();
        // Removed before returning so that filesLeft does not count the captured streams.
        outFile.deleteFile();
        errFile.deleteFile();
        return r;
    }

    // Writes a repeatable test file, replacing one of the same name. Each channel has its own sine
    // frequency, channel 1 at twice that of channel 0, so swapped or merged channels would show in
    // a comparison. The peak stays within 0.5 + 0.025 = 0.525, which leaves integer formats room
    // without clipping.
    juce::File writeWav (const juce::String& name, int channels, double rate, int length, int bits = 24)
    {
        const auto file = dir.getChildFile (name);
        file.deleteFile(); // FileOutputStream appends
        juce::AudioBuffer<float> audio (channels, length);
        // The seed depends only on the shape: 2 channels of 4800 samples give 6800, so the same
        // call writes the same noise on every run.
        juce::Random random (channels * 1000 + length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                audio.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i * (float) (ch + 1)) + 0.05f * (random.nextFloat() - 0.5f));

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, 0));
        // The writer now owns the stream and will delete it, so the unique_ptr has to let go. The
        // writer's destructor completes the WAV header, which means the file is ready once this
        // function has returned.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, length);
        return file;
    }

    // Gives null for a file that is not a WAV. The reader owns the stream, and the true argument
    // has the stream deleted if opening fails.
    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    // Integer samples are scaled to floats and float samples come through unchanged, which is what
    // makes exact comparison with a rendered file possible. The file must be one that open can
    // read.
    static juce::AudioBuffer<float> readAll (const juce::File& file)
    {
        auto reader = open (file);
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    // Only the files the test made itself.
    juce::StringArray filesLeft() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        // A second search for dot names, since the first skips hidden files: a temporary file left
        // behind under such a name still counts. Subfolders are listed but not entered.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, ".*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        // The sort is case-sensitive, and expected lists must be written in that order because the
        // arrays are compared element by element.
        names.sort (false);
        return names;
    }

    juce::File dir;
};

juce::String path (const juce::File& f)
{
    return f.getFullPathName();
}
} // namespace

// Every case must fail in the same manner: nonzero exit, one prefixed line on stderr that names
// the culprit, nothing on stdout and no new file in the folder.
TEST_F (Renderer, BadInputOrSettingsFailWithOneLineAndNoOutputFile)
{
    const auto input = writeWav ("in.wav", 2, 48000, 4800);
    const auto notAudio = dir.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not audio at all");
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();
    const auto output = dir.getChildFile ("out.wav");
    const auto fifo = dir.getChildFile ("silent.rcp");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody
    // does here. Without this assertion a failed mkfifo would turn that case into a second
    // missing-preset test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    // what labels a failure in the test log; mentions is the text the error line must contain.
    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* mentions;
    };
    // Apart from the faulty part, each command is complete, so the failure can be traced to one
    // cause. ratioKnob differs from the real RatioKnob only in case, so ids must match exactly.
    // nan parses as a number in the C library and compares false with both limits, so a plain
    // range test would let it through. /dev/zero delivers bytes without end, so reading until the
    // end of the file would not finish.
    const Case cases[] = {
        { "missing input", { path (dir.getChildFile ("absent.wav")), path (output) }, "absent.wav" },
        { "input that is not audio", { path (notAudio), path (output) }, "notes.wav" },
        { "input that is a folder", { path (folder), path (output) }, "folder.wav" },
        { "unknown parameter", { "--set", "ratioKnob=2", path (input), path (output) }, "ratioKnob" },
        { "value above the range", { "--set", "RatioKnob=6", path (input), path (output) }, "RatioKnob" },
        { "value below the range", { "--set", "lpKnob=7999.9", path (input), path (output) }, "lpKnob" },
        { "switch value out of range", { "--set", "ultraButton=2", path (input), path (output) }, "ultraButton" },
        { "value that is not a number", { "--set", "driveKnob=abc", path (input), path (output) }, "driveKnob" },
        { "number with trailing text", { "--set", "driveKnob=0.5dB", path (input), path (output) }, "driveKnob" },
        { "empty value", { "--set", "driveKnob=", path (input), path (output) }, "driveKnob" },
        { "nan", { "--set", "outPKnob=nan", path (input), path (output) }, "outPKnob" },
        { "setting without =", { "--set", "driveKnob", path (input), path (output) }, "driveKnob" },
        { "block of zero", { "--block", "0", path (input), path (output) }, "--block" },
        { "unknown option", { "--fast", path (input), path (output) }, "--fast" },
        { "missing output argument", { path (input) }, "output" },
        { "missing preset", { "--preset", path (dir.getChildFile ("none.rcp")), path (input), path (output) }, "none.rcp" },
        { "preset that is not a state", { "--preset", path (notAudio), path (input), path (output) }, "notes.wav" },
        { "preset that never ends", { "--preset", "/dev/zero", path (input), path (output) }, "/dev/zero" },
        { "preset from a FIFO nobody writes", { "--preset", path (fifo), path (input), path (output) }, "silent.rcp" },
    };

    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_NE (r.exitCode, 0) << c.what;
        // trimEnd takes off the closing newline, so a newline still found means the message ran
        // over more than one line.
        EXPECT_TRUE (r.err.endsWithChar ('\n') && r.err.trimEnd().indexOfChar ('\n') < 0) << c.what << ": \"" << r.err << "\"";
        EXPECT_TRUE (r.err.startsWith ("obrantcomp-render: ")) << c.what << ": " << r.err;
        EXPECT_TRUE (r.err.contains (c.mentions)) << c.what << ": " << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << c.what << ": " << r.out;
        EXPECT_FALSE (output.exists()) << c.what;
        // Looks at the whole folder, not just out.wav, to catch partial output written under
        // another name.
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "folder.wav", "in.wav", "notes.wav", "silent.rcp" })) << c.what;
    }
}

TEST_F (Renderer, UnwritableOutputFailsWithoutLeavingAnything)
{
    const auto input = writeWav ("in.wav", 1, 44100, 2000);
    const auto existingFolder = dir.getChildFile ("taken");
    existingFolder.createDirectory();

    // The first target has missing parent folders, and the list below also shows that they were
    // not created. The second is a folder already in the output's place, which must survive.
    for (const auto& output : { dir.getChildFile ("no/such/folder/out.wav"), existingFolder })
    {
        const auto r = run ({ path (input), path (output) });
        EXPECT_NE (r.exitCode, 0) << output.getFullPathName();
        EXPECT_TRUE (r.err.startsWith ("obrantcomp-render: ") && r.err.trimEnd().indexOfChar ('\n') < 0) << r.err;
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "in.wav", "taken" }));
    }
    EXPECT_TRUE (existingFolder.isDirectory());

    // A failed state write must not leave a finished-looking output either.
    const auto output = dir.getChildFile ("out.wav");
    // Input and output are both valid here; only the state path is bad, because its folder does
    // not exist.
    const auto r = run ({ "--save-state", path (dir.getChildFile ("no/folder/state.bin")), path (input), path (output) });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (r.err.contains ("state.bin")) << r.err;
    EXPECT_FALSE (output.exists());
}

// The message must give the channel count found in the file, not just say that it is unsupported.
TEST_F (Renderer, MoreThanTwoChannelsAreRefused)
{
    const auto input = writeWav ("three.wav", 3, 48000, 1000);
    const auto output = dir.getChildFile ("out.wav");
    const auto r = run ({ path (input), path (output) });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (r.err.contains ("3 channels")) << r.err;
    EXPECT_FALSE (output.exists());
}

TEST_F (Renderer, MonoAndStereoKeepRateChannelsAndLengthAsFloatWav)
{
    struct Case
    {
        int channels;
        double rate;
        int length;
        const char* block;
    };
    // None of the lengths is a multiple of its block size: 10000 is 19 blocks of 512 plus 272,
    // 12345 is 123 blocks of 100 plus 45, and 7 samples are far less than one block. Padding to
    // whole blocks or dropping the remainder would change the length.
    for (const auto& c : { Case { 1, 44100.0, 10000, "512" }, Case { 2, 48000.0, 12345, "100" }, Case { 2, 96000.0, 7, "4096" } })
    {
        // The input has 16 bits, so the 32-bit float format expected below cannot simply have been
        // taken over from it.
        const auto input = writeWav ("in.wav", c.channels, c.rate, c.length, 16);
        const auto output = dir.getChildFile ("out.wav");
        const auto r = run ({ "--block", c.block, path (input), path (output) });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.err.isEmpty()) << r.err;

        auto reader = open (output);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->lengthInSamples, c.length);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "in.wav", "out.wav" }));
        // Deleted so that the next round cannot pass on this round's file.
        output.deleteFile();
    }
}

// Rebuilds the render in this process and demands identical samples, with no tolerance. Settings,
// rate and block size must therefore match the command line exactly.
TEST_F (Renderer, OutputIsWhatTheProcessorGivesAHostWithTheSameSettings)
{
    const int length = 20000, blockSize = 256;
    const auto input = writeWav ("in.wav", 2, 48000, length);
    const auto output = dir.getChildFile ("out.wav");
    const auto r = run ({ "--block", "256", "--set", "driveKnob=0.5", "--set", "RatioKnob=1", "--set", "drymixKnob=70",
                          "--set", "outtrimKnob=-3", path (input), path (output) });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    for (auto [id, plain] : { std::pair { "driveKnob", 0.5f }, { "RatioKnob", 1.0f }, { "drymixKnob", 70.0f }, { "outtrimKnob", -3.0f } })
        testsupport::setParameter (processor, id, plain);
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    // Read after prepareToPlay, with the settings already in place, so it is the value for this
    // rate and mode.
    const int latency = processor.getLatencySamples();

    auto audio = readAll (input);
    // The processor delays its output by latency samples, so the input is extended by that much
    // cleared space to push the end out. Output sample i is then found at i + latency, and the
    // file keeps the input's length.
    audio.setSize (2, length + latency, true, true);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        // Refers to the memory of audio instead of copying it, so processBlock writes its result
        // in place.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (block, midi);
    }

    const auto rendered = readAll (output);
    ASSERT_EQ (rendered.getNumSamples(), length);
    // ASSERT stops at the first difference; EXPECT could report up to 40000 of them.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (rendered.getSample (ch, i), audio.getSample (ch, i + latency)) << "channel " << ch << " sample " << i;
}

// The first run saves its settings; the second gets them only through --preset and saves again.
// Checking the second file thus covers both writing and loading, since a preset that was ignored
// would lose the values.
TEST_F (Renderer, SavedStateCarriesTheSettingsAndLoadsAsAPreset)
{
    const auto input = writeWav ("in.wav", 1, 48000, 3000);
    const auto first = dir.getChildFile ("first.bin"), second = dir.getChildFile ("second.bin");
    ASSERT_EQ (run ({ "--set", "hpKnob=55.5", "--set", "AGButton=0", "--save-state", path (first), path (input), path (dir.getChildFile ("a.wav")) }).exitCode, 0);
    ASSERT_EQ (run ({ "--preset", path (first), "--save-state", path (second), path (input), path (dir.getChildFile ("b.wav")) }).exitCode, 0);

    juce::MemoryBlock blob;
    ASSERT_TRUE (second.loadFileAsData (blob));
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "hpKnob"), 55.5f);
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "AGButton"), 0.0f);
    EXPECT_EQ (readAll (dir.getChildFile ("b.wav")).getNumSamples(), 3000);
}

TEST_F (Renderer, APresetCanComeThroughAPipe)
{
    const auto input = writeWav ("in.wav", 1, 48000, 3000);
    const auto first = dir.getChildFile ("first.bin"), second = dir.getChildFile ("second.bin");
    ASSERT_EQ (run ({ "--set", "hpKnob=55.5", "--save-state", path (first), path (input), path (dir.getChildFile ("a.wav")) }).exitCode, 0);

    // std::system uses sh, which need not know <( ), so bash is started explicitly. The single
    // quotes keep the outer shell from expanding $0 to $4, which bash then fills from the paths
    // that follow: renderer, first, second, input and b.wav. The preset arrives as a pipe, with no
    // size to ask for and no seeking, so it must be read until the stream ends.
    const auto command = "timeout 60 bash -c " + juce::String ("\"$0\" --preset <(cat \"$1\") --save-state \"$2\" \"$3\" \"$4\"").quoted ('\'')
                         + " " + juce::String (OBRANT_BINARY_DIR "/bin/obrantcomp-render").quoted() + " " + path (first).quoted()
                         + " " + path (second).quoted() + " " + path (input).quoted() + " " + path (dir.getChildFile ("b.wav")).quoted();
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;

    juce::MemoryBlock firstBytes, secondBytes;
    ASSERT_TRUE (first.loadFileAsData (firstBytes));
    ASSERT_TRUE (second.loadFileAsData (secondBytes));
    // Loading and saving again must give the same bytes, which also shows that nothing was cut off
    // in the pipe.
    EXPECT_EQ (secondBytes, firstBytes);
}

TEST_F (Renderer, MetersArePrintedAsOneJsonLine)
{
    const auto input = writeWav ("in.wav", 2, 48000, 9600);
    const auto r = run ({ "--meters", path (input), path (dir.getChildFile ("out.wav")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // -1 means no newline is left once the closing one is trimmed, so the output is a single line.
    ASSERT_EQ (r.out.trimEnd().indexOfChar ('\n'), -1) << r.out;

    const auto json = juce::JSON::parse (r.out);
    ASSERT_TRUE (json.isObject()) << r.out;
    EXPECT_TRUE (json.hasProperty ("reductionMeter")) << r.out;
    for (const auto* side : { "levelLeft", "levelRight" })
    {
        // A missing property reads as 0, which is finite, so its presence is checked separately
        // from its value.
        const auto level = json[side];
        EXPECT_TRUE (level.hasProperty ("spareLevel") && level.hasProperty ("outputLevel")) << side << ": " << r.out;
        EXPECT_TRUE (std::isfinite ((double) level["outputLevel"])) << r.out;
    }
}

// Hosts can address parameters by index, so the position of each one matters as well as its text.
// The count and the first, a middle and the last line are checked, with fields separated by tabs.
TEST_F (Renderer, ListsTheTwelveParametersInHostOrder)
{
    const auto r = run ({ "--list-parameters" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    juce::StringArray lines;
    lines.addLines (r.out.trimEnd());
    ASSERT_EQ (lines.size(), 12) << r.out;
    EXPECT_EQ (lines[0], "0\tintrimKnob\tInput Adj\t-12..12\t0");
    EXPECT_EQ (lines[5], "5\tRatioKnob\tRatio\t0..5\t3");
    EXPECT_EQ (lines[11], "11\tAGButton\tAUTOGAIN\t0..1\t1");
}

// The expected number comes from an instance prepared in this process, not from a constant, so the
// test follows the processor when its latency changes.
TEST_F (Renderer, PrintsTheLatencyAHostIsToldForTheRateAndMode)
{
    struct Case
    {
        double rate;
        bool ultra;
    };
    for (const auto c : { Case { 44100, false }, Case { 48000, true }, Case { 96000, false } })
    {
        const juce::String what = juce::String (c.rate) + (c.ultra ? " Hz, Ultra" : " Hz");
        const auto input = writeWav ("in.wav", 2, c.rate, 2048);
        // The mode is set explicitly in both places, so the default of ultraButton plays no part.
        // out.wav stays between rounds, so later runs also have to replace an existing output.
        const auto r = run ({ "--print-latency", "--set", c.ultra ? "ultraButton=1" : "ultraButton=0", path (input),
                              path (dir.getChildFile ("out.wav")) });
        ASSERT_EQ (r.exitCode, 0) << what << ": " << r.err;

        auto host = std::make_unique<VirivevozAudioProcessor>();
        testsupport::setParameter (*host, "ultraButton", c.ultra ? 1.0f : 0.0f);
        host->setRateAndBufferSizeDetails (c.rate, 512);
        host->prepareToPlay (c.rate, 512);
        EXPECT_EQ (r.out.trimEnd(), "latency " + juce::String (host->getLatencySamples())) << what;
    }
}
