#pragma once

#include "tools/render/OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// What the renderer needs to know of a WAV file beyond what JUCE's reader tells: where the
// samples start and how they are stored, so that a header that announces more than the file
// holds, or a sample format the reader would decode as silence, is caught.
struct WavLayout
{
    // 1 for integer PCM, 3 for IEEE float; for WAVE_FORMAT_EXTENSIBLE, its sub-format's.
    int formatTag = 0;
    int channels = 0, blockAlign = 0, bitsPerSample = 0;
    juce::int64 dataStart = 0;
    // As the header says.
    juce::uint64 dataSize = 0;

    bool isSupported() const;
    juce::int64 framesIn (juce::int64 fileSize) const;
};

// False when the stream holds no RIFF or RF64 WAVE with a format and a data chunk.
bool readWavLayout (juce::InputStream& in, WavLayout& layout);

// A 32-bit float WAV writer of `frames` frames on `file`, with `expectedSize` set to the size the
// finished file must have. A file gets JUCE's writer as it is (it writes the final sizes into
// the header when it is done, switching to RF64 beyond 4 GiB of samples); a stream cannot seek
// back, so it gets the final header first. Null with `error` set when the WAV cannot hold that
// many frames.
std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter (OutputFile& file, double rate, int channels, juce::int64 frames,
                                                               juce::int64& expectedSize, juce::String& error);

// Whether JUCE's writer gives a correct header for this many bytes of samples after a header of
// `headerSize` bytes: its RIFF size wraps just below 4 GiB, where it does not yet switch to RF64,
// and a streamed header has no RF64 form at all.
bool wavHeaderCanHold (juce::uint64 dataBytes, juce::int64 headerSize, bool streamed);
