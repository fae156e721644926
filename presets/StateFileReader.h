#pragma once

#include <juce_core/juce_core.h>

// Reads a preset or state file whole, for the preset browser and the renderer. A FIFO or a
// device opened as if it were a file can block for ever or never end, so only a regular file is
// read (and only after its size has been checked), unless pipes are asked for: then a pipe or
// FIFO is read until its writer closes it, without waiting for a writer that never comes.
namespace StateFileReader
{
enum class Result
{
    ok,
    missing,
    notARegularFile,
    tooLarge,
    unreadable,
    // A pipe whose writer sent nothing for a long time.
    timedOut,
};

struct Options
{
    size_t maxBytes = 0;
    bool allowPipes = false;
    int pipeTimeoutMs = 10000;
};

Result read (const juce::File& file, const Options& options, juce::MemoryBlock& content);
} // namespace StateFileReader
