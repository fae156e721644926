#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Reads a state blob written by ValueTree::writeToStream. JUCE's reader trusts every count and
// size in the bytes, so a corrupt project or preset file can make it allocate gigabytes, loop for
// billions of iterations or recurse until the stack runs out, and it takes quadratic time over
// many properties. The bytes are walked first, without allocating; only a blob that forms a
// complete, sane tree is read, and only the parts a state can use are kept.
namespace StateReader
{
// Deeper than any state this plug-in writes (root and its parameter children), far below what
// would threaten the stack.
constexpr int maxDepth = 32;

// A state of this plug-in is well under a kilobyte; hosts and preset files never get more read.
constexpr size_t maxStateSize = 1 << 20;

// What a state can hold: properties of the root, and children of one type told apart by a key
// property, each with a few properties of its own. Everything else in a blob is dropped.
struct Shape
{
    juce::Array<juce::Identifier> rootProperties;
    juce::Identifier childType;
    juce::Identifier childKey;
    juce::StringArray childKeyValues;
    juce::Array<juce::Identifier> childProperties;
};

// Whether the bytes hold one complete tree in which every string is UTF-8 that JUCE writes back
// byte for byte.
bool isWellFormed (const void* data, size_t numBytes);

// Whether the bytes are UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no NUL.
bool isStrictUtf8 (const char* text, size_t numBytes);

// The text with every byte that does not belong to a well-formed sequence replaced by U+FFFD.
juce::String withStrictUtf8 (const juce::String& text);

// The tree in the bytes cut down to the shape, or an invalid tree if they do not hold a
// well-formed one. Runs in time linear in the size of the blob. Where a blob names a property
// twice the last value counts, and of several children with the same key the last, as JUCE's
// own reader and parameter binding would have it.
juce::ValueTree read (const void* data, size_t numBytes, const Shape& shape);
} // namespace StateReader
