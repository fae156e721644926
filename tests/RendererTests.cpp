// The renderer is run as users run it: as a separate program, judged by its exit code, its
// stderr and the files it leaves behind.

#include "plugin/PluginProcessor.h"
#include "tests/support/ParameterAccess.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
// Failure messages show the names.
inline void PrintTo (const StringArray& names, std::ostream* out)
{
    *out << "{ " << names.joinIntoString (", ") << " }";
}
} // namespace juce

namespace
{
// A negative exitCode means the renderer did not end by a normal exit: run() stores -1, while
// finish() stores minus the signal number, or -1000 for any other state.
struct RunResult
{
    int exitCode = -1;
    juce::String out, err;
};

// Each test gets its own fixture object and folder, so tests can reuse names such as in.wav. run()
// is enough for most of them; start() and finish() form a pair for tests that need the process id
// or a file size limit.
class Renderer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::makeScratchFolder ("obrant-render");
    }

    // This also runs after a failed ASSERT, so a test that stops half way still has its folder
    // removed.
    void TearDown() override { dir.deleteRecursively(); }

    // stdout and stderr go to separate files so each can be checked.
    RunResult run (const juce::StringArray& args)
    {
        // The captures sit in the same folder as the test's files, so they are deleted before
        // returning; otherwise filesLeft() would count them.
        const auto outFile = dir.getChildFile ("stdout.txt"), errFile = dir.getChildFile ("stderr.txt");
        // A run that blocks is a failure, not a hung test.
        juce::String command = "timeout 60 " + juce::String (OBRANT_BINARY_DIR "/bin/obrantcomp-render").quoted();
        // Single quotes keep the shell from expanding anything in an argument, so arguments must
        // not contain a single quote themselves.
        for (const auto& a : args)
            command << " " << a.quoted ('\'');
        command << " >" << outFile.getFullPathName().quoted() << " 2>" << errFile.getFullPathName().quoted();

        RunResult r;
        const int status = std::system (command.toRawUTF8());
        // system() gives a wait status and not the exit code: on Linux an exit code of 1 arrives
        // as 256. If the shell could not be started at all, the result is -1 here too.
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        r.out = outFile.loadFileAsString();
        r.err = errFile.loadFileAsString();
        outFile.deleteFile();
        errFile.deleteFile();
        return r;
    }

    // Starts the renderer without waiting for it. With a file size limit every write past it
    // fails (EFBIG), as on a full disk.
    pid_t start (const juce::StringArray& args, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        // No shell or timeout stands in between, so the returned pid is the renderer itself:
        // signals reach it directly and the size limit applies to it.
        std::vector<std::string> argv { OBRANT_BINARY_DIR "/bin/obrantcomp-render" };
        for (const auto& a : args)
            argv.push_back (a.toStdString());
        // The pointers refer to the characters inside argv, so argv must be complete before they
        // are taken and must not change until execv has run.
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back (a.data());
        // execv finds the end of the argument list by this null pointer.
        pointers.push_back (nullptr);

        // O_CLOEXEC closes these descriptors when the renderer starts. The copies that dup2 makes
        // as 1 and 2 do not inherit the flag, so they stay open as its stdout and stderr.
        const int out = ::open (dir.getChildFile ("stdout.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open (dir.getChildFile ("stderr.txt").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Strings and pointers are built before the fork, so the child has nothing left to
        // allocate before it becomes the renderer.
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // Both the limit and an ignored signal survive execv. SIGXFSZ has to be ignored
            // because its default action kills the process, and then the renderer would never see
            // the failed write. The limit covers stdout.txt and stderr.txt as well, so an error
            // message must fit within it.
            const rlimit limit { fileSizeLimit, fileSizeLimit };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            ::signal (SIGXFSZ, SIG_IGN);
            // Ignored signals stay ignored across execv. Under nohup, for example, SIGHUP would be
            // ignored from the start, so the three stop signals are put back to their default
            // action.
            for (const int s : { SIGINT, SIGTERM, SIGHUP })
                ::signal (s, SIG_DFL);
            // The signal mask is inherited too; a signal blocked in the test process would
            // otherwise stay pending in the renderer and not stop it.
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::dup2 (out, 1);
            ::dup2 (err, 2);
            ::execv (pointers[0], pointers.data());
            ::_exit (127);
        }
        ::close (out);
        ::close (err);
        // The caller must pass this pid to finish(), which reaps the process and collects the
        // captures. A second start() before that would truncate the files the first run is still
        // writing. If execv fails, the child exits with 127, which finish() reports like any other
        // exit code.
        return pid;
    }

    // The exit code, or minus the signal that ended it. A run that blocks is killed and fails.
    RunResult finish (pid_t pid)
    {
        RunResult r;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        // With WNOHANG, waitpid returns 0 as long as the process is running, so the loop can watch
        // the deadline between its short sleeps.
        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                // ADD_FAILURE is used because FAIL and the ASSERT macros need a function that
                // returns void. The killed process has been reaped by now, so the code below
                // yields -9 for SIGKILL.
                ADD_FAILURE() << "the renderer did not finish within 60 s";
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        // An exit with code 2 gives 2, and an end by SIGTERM gives -15, so a test can tell a
        // renderer that died of a signal from one that exited by itself.
        r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : WIFSIGNALED (status) ? -WTERMSIG (status)
                                                                                      : -1000;
        for (auto [name, text] : { std::pair { "stdout.txt", &r.out }, { "stderr.txt", &r.err } })
        {
            *text = dir.getChildFile (name).loadFileAsString();
            // As in run(), the captures go away so that filesLeft() does not list them.
            dir.getChildFile (name).deleteFile();
        }
        return r;
    }

    // A file that does not exist gives an empty block, which is also what an empty juce::File
    // gives.
    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    // The text must start with the program's name, end in a newline and hold no other newline
    // before its trailing white space. Warnings of successful runs have the same form, so the exit
    // code has to be checked separately.
    static bool isOneErrorLine (const RunResult& r)
    {
        return r.err.startsWith ("obrantcomp-render: ") && r.err.endsWithChar ('\n') && r.err.trimEnd().indexOfChar ('\n') < 0;
    }

    // Writes a sine per channel, the second at twice the frequency of the first, with a little
    // noise on top. The peak is at most 0.5 + 0.025 = 0.525, so integer formats do not clip. An
    // existing file of that name is replaced.
    juce::File writeWav (const juce::String& name, int channels, double rate, int length, int bits = 24)
    {
        const auto file = dir.getChildFile (name);
        file.deleteFile(); // FileOutputStream appends
        juce::AudioBuffer<float> audio (channels, length);
        // The seed comes from the shape of the file: 2 channels of 4800 samples give 6800. The
        // same arguments therefore produce the same samples in every run.
        juce::Random random (channels * 1000 + length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                audio.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i * (float) (ch + 1)) + 0.05f * (random.nextFloat() - 0.5f));

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, 0));
        // The writer owns the stream from here on and deletes it, so the unique_ptr has to let go
        // or it would be deleted twice. The writer completes the WAV header when it is destroyed,
        // which happens before the caller gets the file.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, length);
        return file;
    }

    // The result is null for a file that is not a readable WAV. The stream belongs to the reader,
    // or is deleted by createReaderFor if no reader can be made, which is what the true argument
    // asks for.
    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }

    // Integer samples are converted to float, while a 32-bit float file comes back exactly as
    // stored, which lets a test compare rendered samples with ==. The file must be one that open()
    // can read.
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
        // Two searches are joined: the first takes the visible entries, the second those whose
        // names start with a dot, so a hidden temporary is noticed as well. Subfolders count as
        // one entry and are not searched, and links are listed under their own names.
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, ".*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        // The sort is case-sensitive and the lists are compared in order, so the expected names in
        // the tests must be written in this order too.
        names.sort (false);
        return names;
    }

    juce::File dir;
};

juce::String path (const juce::File& f)
{
    return f.getFullPathName();
}

// lstat looks at a link itself and not at its target, so a link that was replaced by a regular
// file shows up as a changed type. The result is 0 when nothing exists there, which no real file
// type uses.
mode_t typeOf (const juce::File& f)
{
    struct stat info = {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// The mask drops the file type bits, so the result can be compared directly with a mode such as
// 0444. A missing file gives 0.
mode_t permissionsOf (const juce::File& f)
{
    struct stat info = {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Reads a FIFO in the background, as the program at the other end of a pipe would.
class FifoReader
{
public:
    explicit FifoReader (const juce::File& fifo) : path (fifo.getFullPathName().toStdString())
    {
        // Opening a FIFO for reading blocks until somebody opens it for writing, so it must happen
        // on a thread of its own while the test goes on to start the renderer.
        thread = std::thread ([this] {
            const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            // read returns 0 once the last writer has closed the FIFO, and that ends the loop. If
            // the open failed, fd is negative and nothing is read, but done is still set below so
            // that finish() cannot wait forever.
            for (ssize_t n; fd >= 0 && (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
                data.append (buffer, (size_t) n);
            if (fd >= 0)
                ::close (fd);
            done = true;
        });
    }

    // What arrived; a reader still waiting for a writer is released by an empty one.
    juce::MemoryBlock finish()
    {
        while (! done)
        {
            // A non-blocking open for writing fails as long as no reader has the FIFO open. Once
            // the reader is there it succeeds, and closing it again gives the reader an end of
            // file. It is repeated because the thread may not have reached its own open yet. Call
            // this after the renderer has ended, so that the whole output is already on its way.
            const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close (fd);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        // The join comes before data is read, so the two threads never use it at the same time. It
        // also means finish() can be called just once; the destructor checks joinable() for that
        // reason.
        thread.join();
        return data;
    }

    // A test that leaves early through an ASSERT gets here without having called finish().
    // Destroying a std::thread that is still joinable would terminate the whole test program.
    ~FifoReader()
    {
        if (thread.joinable())
            finish();
    }

private:
    std::string path;
    juce::MemoryBlock data;
    // Set by the reader thread and polled by finish() on the test's thread, hence atomic.
    std::atomic<bool> done { false };
    // Declared last and started in the constructor's body, so the members it uses exist before it
    // runs.
    std::thread thread;
};
} // namespace

TEST_F (Renderer, BadInputOrSettingsFailWithOneLineAndNoOutputFile)
{
    const auto input = writeWav ("in.wav", 2, 48000, 4800);
    const auto notAudio = dir.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not audio at all");
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();
    const auto output = dir.getChildFile ("out.wav");
    // Nobody opens this FIFO for writing, so a plain blocking open in the renderer would hang
    // until timeout ends it, and the check for an error line would fail.
    const auto fifo = dir.getChildFile ("silent.rcp");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    struct Case
    {
        const char* what;
        juce::StringArray args;
        // Text that stderr must contain, so that the message tells the user which argument was
        // wrong.
        const char* mentions;
    };
    // The values lie close to the limits where that matters: RatioKnob runs from 0 to 5, so 6 is
    // the first whole number above it. The cases share the same files, which works because no run
    // may change the folder.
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
        EXPECT_TRUE (r.err.endsWithChar ('\n') && r.err.trimEnd().indexOfChar ('\n') < 0) << c.what << ": \"" << r.err << "\"";
        EXPECT_TRUE (r.err.startsWith ("obrantcomp-render: ")) << c.what << ": " << r.err;
        EXPECT_TRUE (r.err.contains (c.mentions)) << c.what << ": " << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << c.what << ": " << r.out;
        EXPECT_FALSE (output.exists()) << c.what;
        // The whole listing is compared, since a temporary under some other name would not be
        // caught by looking for out.wav alone.
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "folder.wav", "in.wav", "notes.wav", "silent.rcp" })) << c.what;
    }
}

TEST_F (Renderer, UnwritableOutputFailsWithoutLeavingAnything)
{
    const auto input = writeWav ("in.wav", 1, 44100, 2000);
    const auto existingFolder = dir.getChildFile ("taken");
    existingFolder.createDirectory();

    // Two different obstacles: a parent folder that does not exist, and a path already taken by a
    // folder.
    for (const auto& output : { dir.getChildFile ("no/such/folder/out.wav"), existingFolder })
    {
        const auto r = run ({ path (input), path (output) });
        EXPECT_NE (r.exitCode, 0) << output.getFullPathName();
        EXPECT_TRUE (r.err.startsWith ("obrantcomp-render: ") && r.err.trimEnd().indexOfChar ('\n') < 0) << r.err;
        // This also shows that the renderer does not create the missing parent folders, as "no"
        // would then be listed.
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "in.wav", "taken" }));
    }
    EXPECT_TRUE (existingFolder.isDirectory());

    // A failed state write must not leave a finished-looking output either.
    const auto output = dir.getChildFile ("out.wav");
    // Here the output path itself is fine and just the state file cannot be written.
    const auto r = run ({ "--save-state", path (dir.getChildFile ("no/folder/state.bin")), path (input), path (output) });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_TRUE (r.err.contains ("state.bin")) << r.err;
    EXPECT_FALSE (output.exists());
}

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
    // The lengths are chosen to leave partial blocks: 10000 is 19 blocks of 512 and 272 samples,
    // 12345 is 123 blocks of 100 and 45 samples, and 7 samples are far less than one block of
    // 4096.
    for (const auto& c : { Case { 1, 44100.0, 10000, "512" }, Case { 2, 48000.0, 12345, "100" }, Case { 2, 96000.0, 7, "4096" } })
    {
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
        // The input has 16-bit integer samples, so the output format is not simply copied from it.
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "in.wav", "out.wav" }));
        output.deleteFile();
    }
}

TEST_F (Renderer, OutputIsWhatTheProcessorGivesAHostWithTheSameSettings)
{
    const int length = 20000, blockSize = 256;
    const auto input = writeWav ("in.wav", 2, 48000, length);
    const auto output = dir.getChildFile ("out.wav");
    // These settings and the block size must match the ones given to the processor below, or the
    // comparison means nothing.
    const auto r = run ({ "--block", "256", "--set", "driveKnob=0.5", "--set", "RatioKnob=1", "--set", "drymixKnob=70",
                          "--set", "outtrimKnob=-3", path (input), path (output) });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    for (auto [id, plain] : { std::pair { "driveKnob", 0.5f }, { "RatioKnob", 1.0f }, { "drymixKnob", 70.0f }, { "outtrimKnob", -3.0f } })
        testsupport::setParameter (processor, id, plain);
    // The processor is told its rate and block size before it is prepared, as a host does, and the
    // latency is read after that because it can depend on the rate.
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    const int latency = processor.getLatencySamples();

    auto audio = readAll (input);
    // Existing samples are kept and the added ones are cleared. The silence at the end pushes out
    // the last samples, which the processor delivers late by its latency.
    audio.setSize (2, length + latency, true, true);
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        // This buffer refers to the memory of audio and copies nothing, so processBlock changes
        // audio in place. The last block may be shorter: without latency, 20000 samples would be
        // 78 blocks of 256 and one of 32.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (block, midi);
    }

    const auto rendered = readAll (output);
    ASSERT_EQ (rendered.getNumSamples(), length);
    // Input sample i leaves the processor at i + latency, while the renderer's file starts at 0
    // with the delay removed. Float samples are stored without loss, so they must be exactly
    // equal. ASSERT stops at the first difference instead of reporting up to 40000 of them.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (rendered.getSample (ch, i), audio.getSample (ch, i + latency)) << "channel " << ch << " sample " << i;
}

TEST_F (Renderer, SavedStateCarriesTheSettingsAndLoadsAsAPreset)
{
    const auto input = writeWav ("in.wav", 1, 48000, 3000);
    const auto first = dir.getChildFile ("first.bin"), second = dir.getChildFile ("second.bin");
    ASSERT_EQ (run ({ "--set", "hpKnob=55.5", "--set", "AGButton=0", "--save-state", path (first), path (input), path (dir.getChildFile ("a.wav")) }).exitCode, 0);
    // The second run gets no --set, so the values found in second.bin can have come only from the
    // preset.
    ASSERT_EQ (run ({ "--preset", path (first), "--save-state", path (second), path (input), path (dir.getChildFile ("b.wav")) }).exitCode, 0);

    juce::MemoryBlock blob;
    ASSERT_TRUE (second.loadFileAsData (blob));
    auto processorOwner = std::make_unique<VirivevozAudioProcessor>();
    auto& processor = *processorOwner;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "hpKnob"), 55.5f);
    // The parameter list shows that AGButton starts at 1, so a 0 here proves the value was carried
    // over and is not just the default.
    EXPECT_FLOAT_EQ (testsupport::parameterValue (processor, "AGButton"), 0.0f);
    EXPECT_EQ (readAll (dir.getChildFile ("b.wav")).getNumSamples(), 3000);
}

TEST_F (Renderer, APresetCanComeThroughAPipe)
{
    const auto input = writeWav ("in.wav", 1, 48000, 3000);
    const auto first = dir.getChildFile ("first.bin"), second = dir.getChildFile ("second.bin");
    ASSERT_EQ (run ({ "--set", "hpKnob=55.5", "--save-state", path (first), path (input), path (dir.getChildFile ("a.wav")) }).exitCode, 0);

    // The <( ) form hands the renderer a path to a pipe, which has no size and cannot be rewound.
    // It is a bash feature and system() runs sh, so bash is called by name. The script is in
    // single quotes so that sh leaves $0 to $4 alone; bash fills them with the renderer and the
    // four paths that follow.
    const auto command = "timeout 60 bash -c " + juce::String ("\"$0\" --preset <(cat \"$1\") --save-state \"$2\" \"$3\" \"$4\"").quoted ('\'')
                         + " " + juce::String (OBRANT_BINARY_DIR "/bin/obrantcomp-render").quoted() + " " + path (first).quoted()
                         + " " + path (second).quoted() + " " + path (input).quoted() + " " + path (dir.getChildFile ("b.wav")).quoted();
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;

    juce::MemoryBlock firstBytes, secondBytes;
    ASSERT_TRUE (first.loadFileAsData (firstBytes));
    ASSERT_TRUE (second.loadFileAsData (secondBytes));
    // Equal bytes show that the preset was read to its end and that saving an unchanged state
    // gives the same file again.
    EXPECT_EQ (secondBytes, firstBytes);
}

TEST_F (Renderer, MetersArePrintedAsOneJsonLine)
{
    const auto input = writeWav ("in.wav", 2, 48000, 9600);
    const auto r = run ({ "--meters", path (input), path (dir.getChildFile ("out.wav")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (r.out.trimEnd().indexOfChar ('\n'), -1) << r.out;

    // Text that cannot be parsed gives a void var, which the isObject check below catches.
    const auto json = juce::JSON::parse (r.out);
    ASSERT_TRUE (json.isObject()) << r.out;
    EXPECT_TRUE (json.hasProperty ("reductionMeter")) << r.out;
    for (const auto* side : { "levelLeft", "levelRight" })
    {
        const auto level = json[side];
        // This check is needed before the next one, because a missing property converts to 0,
        // which is finite and would pass.
        EXPECT_TRUE (level.hasProperty ("spareLevel") && level.hasProperty ("outputLevel")) << side << ": " << r.out;
        EXPECT_TRUE (std::isfinite ((double) level["outputLevel"])) << r.out;
    }
}

TEST_F (Renderer, ListsTheTwelveParametersInHostOrder)
{
    const auto r = run ({ "--list-parameters" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    juce::StringArray lines;
    // The final newline is trimmed first so that it cannot add to the number of lines.
    lines.addLines (r.out.trimEnd());
    ASSERT_EQ (lines.size(), 12) << r.out;
    // The fields are separated by tabs: position, ID, displayed name, range and starting value.
    // Checking the first, a middle and the last line pins the order without repeating the whole
    // table.
    EXPECT_EQ (lines[0], "0\tintrimKnob\tInput Adj\t-12..12\t0");
    EXPECT_EQ (lines[5], "5\tRatioKnob\tRatio\t0..5\t3");
    EXPECT_EQ (lines[11], "11\tAGButton\tAUTOGAIN\t0..1\t1");
}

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
        const auto r = run ({ "--print-latency", "--set", c.ultra ? "ultraButton=1" : "ultraButton=0", path (input),
                              path (dir.getChildFile ("out.wav")) });
        ASSERT_EQ (r.exitCode, 0) << what << ": " << r.err;

        // The expected number comes from the processor itself, so this test keeps working when the
        // latency changes, as long as the renderer reports the same. The mode is set before
        // prepareToPlay so that the latency read afterwards belongs to it.
        auto host = std::make_unique<VirivevozAudioProcessor>();
        testsupport::setParameter (*host, "ultraButton", c.ultra ? 1.0f : 0.0f);
        host->setRateAndBufferSizeDetails (c.rate, 512);
        host->prepareToPlay (c.rate, 512);
        EXPECT_EQ (r.out.trimEnd(), "latency " + juce::String (host->getLatencySamples())) << what;
    }
}

// Devices are never written here: a FIFO stands in for them (the plan for a character device is
// checked in RenderFileTests.cpp without opening one).
TEST_F (Renderer, AFifoOrALinkIsWrittenThroughAndOtherKindsOfFileAreRefused)
{
    const auto input = writeWav ("in.wav", 2, 48000, 6000);
    const auto reference = dir.getChildFile ("reference.wav");
    ASSERT_EQ (run ({ path (input), path (reference) }).exitCode, 0);
    // A render into an ordinary file is the measure: whatever way the output takes, exactly these
    // bytes must arrive.
    const auto expected = bytesOf (reference);

    const auto sub = dir.getChildFile ("sub");
    sub.createDirectory();
    const auto linkedFile = sub.getChildFile ("real.wav");
    const auto fifo = dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (path (fifo).toRawUTF8(), 0644), 0);

    struct Case
    {
        const char* what;
        const char* name;
        // Creates the object at the output path. The FIFO case has nothing to do here, because
        // that FIFO is made once above and shared with the link that points to it.
        std::function<void (const juce::File&)> make;
        // Where the render must arrive; none when it is refused.
        juce::File destination;
        // Says that a reader must be listening on the FIFO, without which the renderer would wait
        // for one.
        bool throughFifo;
    };
    const Case cases[] = {
        { "FIFO", "pipe.wav", [] (const juce::File&) {}, fifo, true },
        { "link to a FIFO", "to-pipe.wav", [&] (const juce::File& f) { ::symlink ("pipe.wav", path (f).toRawUTF8()); }, fifo, true },
        { "link to a file in another folder", "to-real.wav", [&] (const juce::File& f) {
             // The old content makes sure that there is a file to replace. The link's target is
             // relative and so starts from the folder of the link, which makes sub/real.wav this
             // same file.
             linkedFile.replaceWithText ("old");
             ::symlink ("sub/real.wav", path (f).toRawUTF8());
         },
          linkedFile, false },
        { "link to nothing", "to-nothing.wav", [&] (const juce::File& f) { ::symlink ("sub/absent.wav", path (f).toRawUTF8()); }, {}, false },
        { "link to a folder", "to-sub.wav", [&] (const juce::File& f) { ::symlink ("sub", path (f).toRawUTF8()); }, {}, false },
        { "socket", "socket.wav", [&] (const juce::File& f) {
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             // sun_path is a small fixed array, 108 bytes on Linux, so the scratch folder needs a
             // short path. A longer one would be cut, the socket would get another name, and the
             // typeBefore check would stop the test.
             std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path (f).toRawUTF8());
             // bind creates the socket's entry in the folder, and closing the descriptor does not
             // remove it, so the entry stays for the renderer to find.
             const int s = ::socket (AF_UNIX, SOCK_STREAM, 0);
             ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address));
             ::close (s);
         },
          {},
          false },
    };

    for (const auto& c : cases)
    {
        const auto output = dir.getChildFile (c.name);
        c.make (output);
        const auto typeBefore = typeOf (output);
        // A type of 0 means that make() did not create anything, and the case would then test an
        // ordinary new file.
        ASSERT_NE (typeBefore, 0u) << c.what;

        std::unique_ptr<FifoReader> reader;
        // The reader has to start before the renderer, because run() returns only when the
        // renderer has ended.
        if (c.throughFifo)
            reader = std::make_unique<FifoReader> (fifo);
        const auto r = run ({ path (input), path (output) });
        const auto arrived = reader != nullptr ? reader->finish() : bytesOf (c.destination);

        EXPECT_EQ (typeOf (output), typeBefore) << c.what << ": the output itself stays what it was";
        // An empty destination marks a case that must be refused.
        if (c.destination == juce::File())
        {
            EXPECT_NE (r.exitCode, 0) << c.what;
            EXPECT_TRUE (isOneErrorLine (r)) << c.what << ": " << r.err;
            EXPECT_TRUE (r.err.contains (c.name)) << c.what << ": " << r.err;
        }
        else
        {
            EXPECT_EQ (r.exitCode, 0) << c.what << ": " << r.err;
            EXPECT_TRUE (r.err.isEmpty()) << c.what << ": " << r.err;
            EXPECT_TRUE (arrived == expected) << c.what << ": " << arrived.getSize() << " bytes arrived, " << expected.getSize() << " expected";
        }
        // The FIFO is needed by the next case. unlink removes a link itself and leaves its target
        // alone.
        if (output != fifo)
            ::unlink (path (output).toRawUTF8());
        // real.wav is made by the third case and stays, so the folder holds nothing before that
        // and one file from then on. A temporary left there, or an absent.wav created through the
        // dangling link, would raise the count.
        EXPECT_EQ (sub.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(),
                   linkedFile.exists() ? 1 : 0)
            << c.what << ": nothing left beside the link's target";
    }
    EXPECT_EQ (filesLeft(), juce::StringArray ({ "in.wav", "pipe.wav", "reference.wav", "sub" }));
}

TEST_F (Renderer, TheInputAndThePresetAreNeverWrittenOver)
{
    const auto input = writeWav ("in.wav", 1, 48000, 3000);
    const auto preset = dir.getChildFile ("preset.bin");
    ASSERT_EQ (run ({ "--set", "hpKnob=55.5", "--save-state", path (preset), path (input), path (dir.getChildFile ("first.wav")) }).exitCode, 0);
    dir.getChildFile ("first.wav").deleteFile();
    // A hard link is a second name for the same file and has no target to resolve, so the renderer
    // cannot recognize it by comparing paths.
    ASSERT_EQ (::link (path (input).toRawUTF8(), path (dir.getChildFile ("hard.wav")).toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("in.wav", path (dir.getChildFile ("soft.wav")).toRawUTF8()), 0);
    const juce::StringArray before ({ "hard.wav", "in.wav", "preset.bin", "soft.wav" });
    const auto inputBytes = bytesOf (input), presetBytes = bytesOf (preset);

    const auto file = [&] (const char* name) { return path (dir.getChildFile (name)); };
    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* mentions;
    };
    // The cases reach one file by the same name, by a hard link and by a symbolic link, from
    // either side. The last one is different: new.wav does not exist yet, so there is no file to
    // compare and the two paths must be recognized as equal.
    const Case cases[] = {
        { "output is the input", { file ("in.wav"), file ("in.wav") }, "in.wav" },
        { "output is a hard link to the input", { file ("in.wav"), file ("hard.wav") }, "hard.wav" },
        { "output is a symbolic link to the input", { file ("in.wav"), file ("soft.wav") }, "soft.wav" },
        { "input given through a link, output as itself", { file ("soft.wav"), file ("in.wav") }, "in.wav" },
        { "state is the input", { "--save-state", file ("in.wav"), file ("in.wav"), file ("out.wav") }, "in.wav" },
        { "state is a link to the input", { "--save-state", file ("soft.wav"), file ("in.wav"), file ("out.wav") }, "soft.wav" },
        { "output is the preset", { "--preset", file ("preset.bin"), file ("in.wav"), file ("preset.bin") }, "preset.bin" },
        { "state and output are one new file", { "--save-state", file ("new.wav"), file ("in.wav"), file ("new.wav") }, "new.wav" },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_NE (r.exitCode, 0) << c.what;
        EXPECT_TRUE (isOneErrorLine (r)) << c.what << ": " << r.err;
        EXPECT_TRUE (r.err.contains (c.mentions)) << c.what << ": " << r.err;
        EXPECT_TRUE (bytesOf (input) == inputBytes) << c.what << ": the input changed";
        EXPECT_TRUE (bytesOf (preset) == presetBytes) << c.what << ": the preset changed";
        // Neither out.wav nor new.wav may appear, so a refusal has to come before any result is
        // put in place.
        EXPECT_EQ (filesLeft(), before) << c.what;
    }

    // Saving the state into the preset it was loaded from is an update, not a loss.
    const auto r = run ({ "--preset", path (preset), "--set", "hpKnob=60", "--save-state", path (preset), path (input), path (dir.getChildFile ("out.wav")) });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    // hpKnob was saved as 55.5 and is now 60, so the preset's bytes must have changed.
    EXPECT_FALSE (bytesOf (preset) == presetBytes);
}

TEST_F (Renderer, AReadOnlyFileIsReplacedOnlyWithForce)
{
    const auto input = writeWav ("in.wav", 1, 48000, 3000);
    const auto reference = dir.getChildFile ("reference.wav");
    ASSERT_EQ (run ({ path (input), path (reference) }).exitCode, 0);
    const auto output = dir.getChildFile ("out.wav"), state = dir.getChildFile ("state.bin");

    struct Case
    {
        const char* what;
        bool force;
        juce::File readOnly;
    };
    for (const auto& c : { Case { "output", false, output }, Case { "output", true, output }, Case { "state file", false, state }, Case { "state file", true, state } })
    {
        const juce::String what = juce::String (c.what) + (c.force ? " with --force" : "");
        // The file may still be there from the previous round. Deleting it needs write permission
        // for the folder, not for the file.
        output.deleteFile();
        state.deleteFile();
        ASSERT_TRUE (c.readOnly.replaceWithText ("mine"));
        ASSERT_EQ (::chmod (path (c.readOnly).toRawUTF8(), 0444), 0);

        juce::StringArray args { "--save-state", path (state), path (input), path (output) };
        if (c.force)
            args.insert (0, "--force");
        const auto r = run (args);
        // Checked in all four cases: even with --force the new file keeps the mode 0444 of the one
        // it replaces.
        EXPECT_EQ (permissionsOf (c.readOnly), 0444u) << what;
        if (c.force)
        {
            EXPECT_EQ (r.exitCode, 0) << what << ": " << r.err;
            EXPECT_TRUE (bytesOf (output) == bytesOf (reference)) << what;
            // The old text "mine" is 4 bytes long, so a larger file must be a real state.
            EXPECT_GT (state.getSize(), 100) << what;
        }
        else
        {
            EXPECT_NE (r.exitCode, 0) << what;
            EXPECT_TRUE (isOneErrorLine (r) && r.err.contains ("read-only") && r.err.contains (c.readOnly.getFileName())) << what << ": " << r.err;
            EXPECT_EQ (c.readOnly.loadFileAsString(), "mine") << what;
            // The other file must be missing too: when one of the two is refused, neither is
            // written. The list is sorted because out.wav belongs before reference.wav and
            // state.bin after it.
            juce::StringArray expected { "in.wav", c.readOnly.getFileName(), "reference.wav" };
            expected.sort (false);
            EXPECT_EQ (filesLeft(), expected) << what;
        }
        ::chmod (path (c.readOnly).toRawUTF8(), 0644);
    }
    EXPECT_TRUE (run ({ "--help" }).out.contains ("--force"));
}

TEST_F (Renderer, AFullDiskKeepsTheOldFiles)
{
    const auto input = writeWav ("in.wav", 2, 48000, 24000);
    const auto tiny = writeWav ("tiny.wav", 1, 48000, 1);
    const auto reference = dir.getChildFile ("reference.wav");
    ASSERT_EQ (run ({ path (input), path (reference) }).exitCode, 0);
    // The size is measured rather than calculated, so a limit one byte below it makes just the end
    // of the output fail.
    const auto fullSize = (rlim_t) reference.getSize();
    // Removed so that it does not show up in the expected listings below.
    reference.deleteFile();
    const auto output = dir.getChildFile ("out.wav"), state = dir.getChildFile ("state.bin");

    struct Case
    {
        const char* what;
        juce::File in;
        rlim_t limit;
        const char* mentions;
    };
    // in.wav renders to 24000 * 2 * 4 = 192000 bytes of samples, so 65536 stops it after about a
    // third. The limit of 300 lies between the sizes of the two files of the last case.
    const Case cases[] = {
        { "output, part way", input, 65536, "out.wav" },
        { "output, its last byte", input, fullSize - 1, "out.wav" },
        // The output (108 bytes) fits, the state (over 500) does not.
        { "state", tiny, 300, "state.bin" },
    };
    for (const auto& c : cases)
    {
        for (const bool filesExist : { true, false })
        {
            const juce::String what = juce::String (c.what) + (filesExist ? ", over old files" : "");
            output.deleteFile();
            state.deleteFile();
            if (filesExist)
            {
                ASSERT_TRUE (output.replaceWithText ("old output"));
                ASSERT_TRUE (state.replaceWithText ("old state"));
            }
            const auto r = finish (start ({ "--save-state", path (state), path (c.in), path (output) }, c.limit));
            EXPECT_NE (r.exitCode, 0) << what;
            EXPECT_TRUE (isOneErrorLine (r) && r.err.contains (c.mentions)) << what << ": " << r.err;
            // Both files are checked in every case, because the two belong together: when the
            // state fails, the output that did fit must not replace the old one either.
            EXPECT_EQ (output.existsAsFile() ? output.loadFileAsString() : "none", filesExist ? "old output" : "none") << what;
            EXPECT_EQ (state.existsAsFile() ? state.loadFileAsString() : "none", filesExist ? "old state" : "none") << what;
            juce::StringArray expected ({ "in.wav", "tiny.wav" });
            if (filesExist)
                expected = juce::StringArray ({ "in.wav", "out.wav", "state.bin", "tiny.wav" });
            EXPECT_EQ (filesLeft(), expected) << what;
        }
    }
}

TEST_F (Renderer, AWavHeaderThatLiesIsCaught)
{
    const int frames = 4800;
    const auto honest = writeWav ("honest.wav", 1, 48000, frames, 16);
    const auto bytes = bytesOf (honest);
    const auto* raw = static_cast<const char*> (bytes.getData());
    // Gives the offset of a four-character chunk name. A name that is not found gives the size of
    // the file, over 9600 bytes here, which the ASSERT_LT below would catch for the data chunk.
    const auto find = [&] (const char* id) { return (int) (std::search (raw, raw + bytes.getSize(), id, id + 4) - raw); };
    const int fmt = find ("fmt "), data = find ("data");
    ASSERT_LT (data, 200);

    // Copies the first keep bytes of the honest file and overwrites width bytes at offset at,
    // lowest byte first as WAV stores numbers: the value 12 with width 2 becomes 0C 00. A width of
    // 0 changes nothing.
    const auto variant = [&] (const char* name, size_t keep, int at, juce::uint32 value, int width) {
        juce::MemoryBlock b (bytes.getData(), keep);
        if (width > 0)
            for (int i = 0; i < width; ++i)
                static_cast<juce::uint8*> (b.getData())[at + i] = (juce::uint8) (value >> (8 * i));
        const auto f = dir.getChildFile (name);
        f.replaceWithData (b.getData(), b.getSize());
        return f;
    };
    // The samples begin 8 bytes after the start of the data chunk, behind its name and its
    // four-byte size.
    const size_t all = bytes.getSize(), headerOnly = (size_t) data + 8;

    struct Case
    {
        const char* what;
        juce::File input;
        // Frames rendered; negative when refused.
        int rendered;
        const char* mentions;
    };
    // data + 4 is the size field: the first case claims 960000 bytes where 9600 exist. From the
    // start of the fmt chunk, offset 8 holds the format, where 6 means A-law, and offset 22 the
    // bits per sample. The half file keeps 4800 bytes, which is 2400 frames of 2 bytes.
    const Case cases[] = {
        { "size field far beyond the file", variant ("long.wav", all, data + 4, frames * 2 * 100, 4), frames, "warning" },
        { "size field at the 2 GiB mark", variant ("huge.wav", all, data + 4, 0x7ffffff0u, 4), frames, "warning" },
        { "header and no samples", variant ("empty.wav", headerOnly, 0, 0, 0), 0, "warning" },
        { "half the samples", variant ("half.wav", headerOnly + frames, 0, 0, 0), frames / 2, "warning" },
        { "12-bit samples", variant ("twelve.wav", all, fmt + 22, 12, 2), -1, "12-bit" },
        { "A-law samples", variant ("alaw.wav", all, fmt + 8, 6, 2), -1, "decode" },
    };
    for (const auto& c : cases)
    {
        const auto output = dir.getChildFile ("out.wav");
        const auto r = run ({ path (c.input), path (output) });
        // Holds for accepted files as well, since their warning has the form of an error line.
        EXPECT_TRUE (isOneErrorLine (r)) << c.what << ": \"" << r.err << "\"";
        EXPECT_TRUE (r.err.contains (c.mentions) && r.err.contains (c.input.getFileName())) << c.what << ": " << r.err;
        if (c.rendered < 0)
        {
            EXPECT_NE (r.exitCode, 0) << c.what;
            EXPECT_FALSE (output.exists()) << c.what;
            continue;
        }
        EXPECT_EQ (r.exitCode, 0) << c.what;
        auto reader = open (output);
        ASSERT_NE (reader, nullptr) << c.what;
        EXPECT_EQ (reader->lengthInSamples, c.rendered) << c.what;
        // A header of 104 bytes is followed by 4 bytes per mono float frame: 4800 frames give
        // 19304 bytes, and the empty file gives just the 104.
        EXPECT_EQ (output.getSize(), 104 + 4 * c.rendered) << c.what;
        output.deleteFile();
    }

    // The honest file renders in full, silently.
    const auto r = run ({ path (honest), path (dir.getChildFile ("out.wav")) });
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_TRUE (r.err.isEmpty()) << r.err;
    EXPECT_EQ (open (dir.getChildFile ("out.wav"))->lengthInSamples, frames);
}

TEST_F (Renderer, AStoppedRenderLeavesTheOldOutputAndNoTemporary)
{
    // Long enough that the render is still running when the signal comes.
    const auto input = writeWav ("long.wav", 1, 48000, 48000 * 300, 8);
    const auto output = dir.getChildFile ("out.wav");
    // The test does not rely on how the renderer names its temporary; it takes any file besides
    // the two known ones and the .txt captures.
    const auto isTemporary = [&] (const juce::File& f) {
        return f.getFileName() != "long.wav" && f.getFileName() != "out.wav" && ! f.getFileName().endsWith (".txt");
    };

    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        ASSERT_TRUE (output.replaceWithText ("old output"));
        // Very small blocks and the ultraButton setting go with the long input, to keep the render
        // busy while the test watches it.
        const auto pid = start ({ "--block", "16", "--set", "ultraButton=1", path (input), path (output) });

        // Wait until samples are on their way into a temporary.
        bool writing = false;
        // Waits up to 2000 * 5 ms = 10 s.
        for (int i = 0; i < 2000 && ! writing; ++i)
        {
            // Hidden files are included here. The full output would have 14.4 million samples of 4
            // bytes, so more than 100000 bytes means the render is well past the header and still
            // far from its end.
            for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
                writing = writing || (isTemporary (f) && f.getSize() > 100000);
            if (! writing)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        // EXPECT and not ASSERT, because the process must still be stopped and reaped below even
        // if no temporary was seen.
        EXPECT_TRUE (writing) << strsignal (signalNumber) << ": no temporary file appeared";
        ::kill (pid, signalNumber);
        const auto r = finish (pid);

        // The renderer must really die of the signal after cleaning up, and not exit with some
        // code, so that whoever started it can see that it was interrupted.
        EXPECT_EQ (r.exitCode, -signalNumber) << strsignal (signalNumber) << ": " << r.err;
        EXPECT_EQ (output.loadFileAsString(), "old output") << strsignal (signalNumber);
        EXPECT_EQ (filesLeft(), juce::StringArray ({ "long.wav", "out.wav" })) << strsignal (signalNumber);
    }
}
