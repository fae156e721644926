// The renderer's file handling on its own: which files it writes how, what an incomplete file
// does to its target, and what WAV headers it trusts. The whole program is tried in
// RendererTests.cpp.

#include "tests/support/ScratchFolder.h"
#include "tools/render/OutputFile.h"
#include "tools/render/WavFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// gtest runs TearDown even when an ASSERT has left the test body early, so the folder goes away
// after a failure too. deleteRecursively does not follow links by default, so a link in the folder
// is removed without touching what it points to.
class RenderFiles : public ::testing::Test
{
protected:
    void SetUp() override { dir = testsupport::makeScratchFolder ("obrant-render-files"); }
    void TearDown() override { dir.deleteRecursively(); }

    std::string pathOf (const char* name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    // Folders and hidden files are listed along with plain ones, and links by their own names, so
    // a leftover of one of these kinds would show. The search promises no order, so the names are
    // sorted before they are compared with a list.
    juce::StringArray namesInDir() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File dir;
};
} // namespace

TEST (OutputFileKind, TheFileTypeDecidesHowItIsWritten)
{
    struct Case
    {
        const char* type;
        mode_t mode;
        OutputFile::Kind kind;
    };
    const Case cases[] = {
        { "regular file", S_IFREG | 0644, OutputFile::Kind::replace },
        { "character device", S_IFCHR | 0666, OutputFile::Kind::stream },
        { "FIFO", S_IFIFO | 0644, OutputFile::Kind::stream },
        { "folder", S_IFDIR | 0755, OutputFile::Kind::refuse },
        { "block device", S_IFBLK | 0660, OutputFile::Kind::refuse },
        { "socket", S_IFSOCK | 0755, OutputFile::Kind::refuse },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OutputFile::kindFor (c.mode), c.kind) << c.type;
}

// Planning only looks at a file: nothing here opens a device.
TEST_F (RenderFiles, ADeviceIsPlannedAsAStreamUnderItsOwnNameOrThroughALink)
{
    struct stat devNull = {};
    if (::stat ("/dev/null", &devNull) != 0 || ! S_ISCHR (devNull.st_mode))
        GTEST_SKIP() << "no /dev/null character device here";
    ASSERT_EQ (::symlink ("/dev/null", pathOf ("quiet.wav").c_str()), 0);

    for (const auto& path : { std::string ("/dev/null"), pathOf ("quiet.wav") })
    {
        const auto plan = OutputFile::plan ("output", path, false, {});
        EXPECT_EQ (plan.kind, OutputFile::Kind::stream) << path << ": " << plan.refusal;
        // The target stays the path as it was given: for the link, the kind comes from /dev/null
        // while the name is still quiet.wav.
        EXPECT_EQ (plan.target, path);
    }
}

TEST_F (RenderFiles, AnIncompleteFileNeverReplacesItsTarget)
{
    const auto target = dir.getChildFile ("out.wav");
    struct Case
    {
        const char* what;
        int64_t expected;
        bool replaced;
    };
    // Ten bytes are written in each round, and commit compares that count with the one it is
    // given: 11 and 9 must both fail, so the check is for equality and not for a minimum.
    for (const auto& c : { Case { "one byte short", 11, false }, Case { "one byte over", 9, false }, Case { "complete", 10, true } })
    {
        ASSERT_TRUE (target.replaceWithText ("old"));
        // The mode is set after the text because replaceWithText itself works through a temporary
        // file. 0640 differs from the 0644 a new file gets under the common umask of 022, so a
        // replacement that lost the old permissions would be noticed.
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
        const auto plan = OutputFile::plan ("output", target.getFullPathName().toStdString(), false, {});
        ASSERT_EQ (plan.kind, OutputFile::Kind::replace) << plan.refusal;
        {
            // The inner scope destroys the OutputFile before the folder is looked at, so the
            // temporary of a failed commit must be gone by the end of the destructor.
            OutputFile file ("output", plan);
            ASSERT_TRUE (file.open()) << file.error();
            ASSERT_TRUE (file.write ("0123456789", 10)) << file.error();
            EXPECT_EQ (file.commit (c.expected), c.replaced) << c.what << ": " << file.error();
            if (! c.replaced)
            {
                EXPECT_NE (file.error().find ("10 of " + std::to_string (c.expected) + " bytes"), std::string::npos) << file.error();
            }
        }
        EXPECT_EQ (target.loadFileAsString(), c.replaced ? "0123456789" : "old") << c.what;
        struct stat info = {};
        ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0640u) << c.what << ": the replacement keeps the permissions";
        EXPECT_EQ (namesInDir(), juce::StringArray ({ "out.wav" })) << c.what << ": no temporary left";
    }
}

TEST (WavHeaderLimits, RefusesSizesTheHeaderWouldWrap)
{
    constexpr juce::uint64 fourGiB = 0x100000000ULL;
    struct Case
    {
        juce::uint64 dataBytes;
        bool streamed, fits;
    };
    // The RIFF size leaves out its own first 8 bytes, so with 104 bytes besides the samples it is
    // dataBytes + 96. At 4 GiB - 97 that is 4 GiB - 1, the largest value 32 bits hold; one byte
    // more would wrap it to 0. From 4 GiB on, a file that can be rewound fits again because RF64
    // keeps 64-bit sizes.
    const Case cases[] = {
        { 0, false, true },
        { 0, true, true },
        { fourGiB - 97, false, true },
        { fourGiB - 97, true, true },
        // The RIFF size would need 33 bits, but JUCE's writer switches to RF64 only at 4 GiB.
        { fourGiB - 96, false, false },
        { 0xfffffff0ULL, false, false },
        { fourGiB - 1, false, false },
        { fourGiB, false, true },
        { 3 * fourGiB, false, true },
        // A stream cannot go back to write an RF64 header.
        { fourGiB - 96, true, false },
        { fourGiB, true, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wavHeaderCanHold (c.dataBytes, 104, c.streamed), c.fits) << c.dataBytes << (c.streamed ? " streamed" : "");
}

TEST (WavSampleFormats, OnlyWhatTheReaderDecodesIsAccepted)
{
    struct Case
    {
        const char* what;
        WavLayout layout;
        bool supported;
    };
    auto layout = [] (int tag, int channels, int blockAlign, int bits) {
        WavLayout l;
        l.formatTag = tag;
        l.channels = channels;
        l.blockAlign = blockAlign;
        l.bitsPerSample = bits;
        return l;
    };
    // The supported rows have a block of channels x bits / 8 bytes: 16-bit stereo is 2 x 2 = 4, so
    // a block of 2 is refused. The 64-bit float row (8 bytes) and the row without channels (0
    // bytes) agree with that sum and must be refused for their sample size and channel count
    // alone.
    const Case cases[] = {
        { "8-bit mono", layout (1, 1, 1, 8), true },
        { "16-bit stereo", layout (1, 2, 4, 16), true },
        { "24-bit stereo", layout (1, 2, 6, 24), true },
        { "32-bit integer", layout (1, 1, 4, 32), true },
        { "32-bit float", layout (3, 2, 8, 32), true },
        { "12-bit in 16-bit words", layout (1, 1, 2, 12), false },
        { "20-bit in 24-bit words", layout (1, 2, 6, 20), false },
        { "64-bit float", layout (3, 1, 8, 64), false },
        { "16-bit float", layout (3, 1, 2, 16), false },
        { "A-law", layout (6, 1, 1, 8), false },
        { "block size that disagrees", layout (1, 2, 2, 16), false },
        { "no channels", layout (1, 0, 0, 16), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.layout.isSupported(), c.supported) << c.what;
}

TEST (WavLength, IsTheSmallerOfWhatTheHeaderSaysAndTheFileHolds)
{
    WavLayout l;
    l.formatTag = 1;
    l.channels = 2;
    l.blockAlign = 4;
    l.bitsPerSample = 16;
    l.dataStart = 44;
    struct Case
    {
        juce::uint64 dataSize;
        juce::int64 fileSize, frames;
    };
    // A frame is 4 bytes and the samples start at byte 44. With 4002 bytes after the start, 4002 /
    // 4 gives 1000 frames and the odd 2 bytes are dropped. A file of 30 bytes ends before the
    // start, where 30 - 44 is negative, and must count as 0 frames.
    const Case cases[] = {
        { 4000, 44 + 4000, 1000 },
        // Other chunks after the samples.
        { 4000, 44 + 4100, 1000 },
        { 0x7ffffff0, 44 + 4000, 1000 },
        { 0xffffffffULL, 44 + 4002, 1000 },
        { 4000, 44, 0 },
        { 4000, 30, 0 },
        { 4000, 44 + 2000, 500 },
        { 3, 44 + 4000, 0 },
    };
    for (const auto& c : cases)
    {
        l.dataSize = c.dataSize;
        EXPECT_EQ (l.framesIn (c.fileSize), c.frames) << c.dataSize << " bytes in the header, file of " << c.fileSize;
    }
}

TEST (WavLayoutReading, FindsTheSamplesOfWhatJuceWritesAndRejectsOtherFiles)
{
    for (const int bits : { 16, 24, 32 })
    {
        juce::MemoryBlock bytes;
        {
            juce::WavAudioFormat wav;
            // The writer owns the stream and brings the header's sizes up to date when it is
            // destroyed, so bytes may be read only after this scope has closed.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2u, bits, {}, 0));
            ASSERT_NE (writer, nullptr);
            juce::AudioBuffer<float> audio (2, 100);
            audio.clear();
            writer->writeFromAudioSampleBuffer (audio, 0, 100);
        }

        juce::MemoryInputStream in (bytes, false);
        WavLayout layout;
        ASSERT_TRUE (readWavLayout (in, layout)) << bits;
        EXPECT_EQ (layout.channels, 2);
        EXPECT_EQ (layout.bitsPerSample, bits);
        EXPECT_EQ (layout.formatTag, bits == 32 ? 3 : 1);
        EXPECT_TRUE (layout.isSupported()) << bits;
        EXPECT_EQ (layout.dataSize, (juce::uint64) (100 * 2 * bits / 8));
        // The samples are the last thing in these files: 100 stereo frames take 400, 600 or 800
        // bytes, which are even numbers, so no padding byte follows.
        EXPECT_EQ (layout.dataStart + (juce::int64) layout.dataSize, (juce::int64) bytes.getSize());
    }

    for (const char* text : { "", "RIFF", "RIFF\x10\0\0\0WAVEfmt ", "not a wav file at all, just text" })
    {
        juce::MemoryInputStream in (text, std::strlen (text), false);
        WavLayout layout;
        EXPECT_FALSE (readWavLayout (in, layout)) << text;
    }
}
