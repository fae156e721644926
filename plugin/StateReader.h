#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Reads a state blob written by ValueTree::writeToStream. JUCE's reader trusts every count and
// size in the bytes, so a corrupt project or preset file can make it allocate gigabytes, loop for
// billions of iterations or recurse until the stack runs out. The bytes are walked first, without
// allocating; only a blob that forms a complete, sane tree reaches JUCE's reader.
namespace StateReader
{
// Deeper than any state this plug-in writes (root and its parameter children), far below what
// would threaten the stack.
constexpr int maxDepth = 32;

bool isWellFormed (const void* data, size_t numBytes);

// The tree in the bytes, or an invalid tree if they do not hold a well-formed one.
juce::ValueTree read (const void* data, size_t numBytes);
} // namespace StateReader
