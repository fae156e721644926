/*
 * Parses the chunk layout of WAV files and creates JUCE writers that put 32-bit float WAV data
 * into an OutputFile. To plan an output, it lets JUCE write an empty WAV into memory, measures
 * that header with the same parser that checks input files, and works out the exact final size for
 * the caller to commit with. A regular file gets its sizes when JUCE seeks back at the end; a
 * stream cannot go back, so its finished header is sent before any samples. The writer refers to
 * the OutputFile, which must therefore outlive it.
 */
#include "tools/render/WavFile.h"

namespace
{
// Packs four characters the way readInt reads them from a file, first byte lowest, so IDs can be
// compared as integers. The name must have at least four characters.
int chunkId (const char* name)
{
    return (int) juce::ByteOrder::littleEndianInt (name);
}

void putLittleEndian (juce::uint8* at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (juce::uint8) (value >> (8 * i));
}

// JUCE's writer on an OutputFile. On a stream, the header JUCE writes first (with sizes of zero)
// is dropped, because the final one has gone out before it, and its rewrite at the end is
// refused like any seek.
class OutputFileStream : public juce::OutputStream
{
public:
    // alreadyWritten is the size of the header sent ahead on a stream, and 0 for a regular file,
    // where nothing is dropped.
    OutputFileStream (OutputFile& f, juce::int64 alreadyWritten) : file (f), skip (alreadyWritten) {}

    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (file.isStream())
            return newPosition == position;
        if (! file.seek (newPosition))
            return false;
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t size) override
    {
        auto* bytes = static_cast<const char*> (data);
        // With skip at 58, a write of 8 bytes at position 54 drops 4 and passes on 4. The position
        // still advances by all 8, because it counts what JUCE believes it has written.
        const auto dropped = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) size, skip - position);
        if (! file.write (bytes + dropped, size - dropped))
            return false;
        position += (juce::int64) size;
        return true;
    }

private:
    OutputFile& file;
    const juce::int64 skip;
    juce::int64 position = 0;
};

std::unique_ptr<juce::AudioFormatWriter> floatWavWriter (juce::OutputStream* stream, double rate, int channels)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, (unsigned) channels, 32, {}, 0));
    // The writer owns the stream once it exists. On failure JUCE leaves it to the caller, so it is
    // deleted here, and callers hand it over in either case.
    if (writer == nullptr)
        delete stream;
    return writer;
}
} // namespace

bool WavLayout::isSupported() const
{
    // The blockAlign test also refuses padded samples: 24-bit stereo must take 6 bytes a frame,
    // not 8.
    const bool sizeKnown = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    // JUCE's reader assumes samples packed in whole bytes (12-bit ones, padded to 16, would be
    // misread) and decodes only 32-bit floats.
    return channels > 0 && sizeKnown && blockAlign == channels * bitsPerSample / 8
           && (formatTag == 1 || (formatTag == 3 && bitsPerSample == 32));
}

juce::int64 WavLayout::framesIn (juce::int64 fileSize) const
{
    if (blockAlign <= 0)
        return 0;
    // An RF64 size is unsigned 64-bit and is capped here, so that the cast cannot make it
    // negative.
    const auto inHeader = (juce::int64) juce::jmin (dataSize, (juce::uint64) std::numeric_limits<juce::int64>::max());
    // Counts whole frames only: data from byte 44 of a 1050-byte file leaves 1006 bytes, which is
    // 251 frames of 4 bytes. A file that ends before its data gives 0.
    return juce::jmax ((juce::int64) 0, juce::jmin (inHeader, fileSize - dataStart)) / blockAlign;
}

bool readWavLayout (juce::InputStream& in, WavLayout& layout)
{
    layout = {};
    const int riff = in.readInt();
    if (riff != chunkId ("RIFF") && riff != chunkId ("RF64"))
        return false;
    in.readInt();
    if (in.readInt() != chunkId ("WAVE"))
        return false;

    juce::uint64 rf64DataSize = 0;
    bool haveFormat = false;
    while (! in.isExhausted())
    {
        const int id = in.readInt();
        const auto size = (juce::uint32) in.readInt();
        // Chunks are padded to an even length, so one of 5 bytes takes up 6.
        const auto end = in.getPosition() + size + (size & 1);

        if (id == chunkId ("ds64") && riff == chunkId ("RF64") && size >= 16)
        {
            in.readInt64();
            rf64DataSize = (juce::uint64) in.readInt64();
        }
        else if (id == chunkId ("fmt ") && size >= 16)
        {
            layout.formatTag = (juce::uint16) in.readShort();
            layout.channels = (juce::uint16) in.readShort();
            in.readInt();
            in.readInt();
            layout.blockAlign = (juce::uint16) in.readShort();
            layout.bitsPerSample = (juce::uint16) in.readShort();
            if (layout.formatTag == 0xfffe)
            {
                // cbSize, valid bits and channel mask come before the sub-format's GUID, whose
                // first two bytes are the format tag it stands for.
                in.skipNextBytes (8);
                // A chunk too short for the sub-format leaves the tag at 0, which isSupported
                // refuses.
                layout.formatTag = size >= 40 ? (juce::uint16) in.readShort() : 0;
            }
            haveFormat = true;
        }
        else if (id == chunkId ("data"))
        {
            layout.dataStart = in.getPosition();
            // RF64 keeps the real size in the ds64 chunk, so the 32-bit field is ignored there.
            layout.dataSize = riff == chunkId ("RF64") ? rf64DataSize : size;
            return haveFormat;
        }
        if (! in.setPosition (end))
            return false;
    }
    return false;
}

bool wavHeaderCanHold (juce::uint64 dataBytes, juce::int64 headerSize, bool streamed)
{
    // The RIFF size leaves out its own first 8 bytes. With a 58-byte header, 4294967245 data bytes
    // are the most that fit in 32 bits.
    const auto riffSize = dataBytes + (juce::uint64) headerSize - 8;
    if (riffSize <= 0xffffffffULL)
        return true;
    return ! streamed && dataBytes >= 0x100000000ULL;
}

std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter (OutputFile& file, double rate, int channels, juce::int64 frames,
                                                               juce::int64& expectedSize, juce::String& error)
{
    // The header JUCE writes for no samples yet has the size and layout of the final one.
    auto* memory = new juce::MemoryOutputStream();
    juce::MemoryBlock header;
    {
        auto probe = floatWavWriter (memory, rate, channels);
        if (probe == nullptr)
        {
            error = "cannot write a " + juce::String (channels) + "-channel WAV at " + juce::String (rate) + " Hz";
            return nullptr;
        }
        // Copied while the probe is alive, because the probe owns `memory` and deletes it.
        header = memory->getMemoryBlock();
    }

    juce::MemoryInputStream headerStream (header, false);
    WavLayout layout;
    if (! readWavLayout (headerStream, layout) || layout.dataStart != (juce::int64) header.getSize())
    {
        error = "cannot lay out a WAV header";
        return nullptr;
    }

    const auto dataBytes = (juce::uint64) frames * (juce::uint64) channels * 4u;
    if (! wavHeaderCanHold (dataBytes, layout.dataStart, file.isStream()))
    {
        error = juce::String ("the output would hold ") + juce::String ((juce::int64) dataBytes) + " bytes of samples, more than a "
                + (file.isStream() ? "streamed WAV" : "WAV") + " header can hold";
        return nullptr;
    }
    expectedSize = layout.dataStart + (juce::int64) dataBytes;

    juce::int64 written = 0;
    if (file.isStream())
    {
        auto* bytes = static_cast<juce::uint8*> (header.getData());
        putLittleEndian (bytes + 4, (juce::uint32) (expectedSize - 8));
        // The header ends with the data chunk's size, as the dataStart check above ensures. Both
        // casts keep the full value, since wavHeaderCanHold refuses larger streams.
        putLittleEndian (bytes + layout.dataStart - 4, (juce::uint32) dataBytes);
        if (! file.write (header.getData(), header.getSize()))
            return nullptr;
        written = (juce::int64) header.getSize();
    }
    return floatWavWriter (new OutputFileStream (file, written), rate, channels);
}
