#include "plugin/StateReader.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// Marker bytes of juce::var's binary encoding.
enum : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

class Walker
{
public:
    Walker (const uint8_t* data, size_t size) : pos (data), end (data + size) {}

    bool tree (int depth)
    {
        if (depth > StateReader::maxDepth || ! nonEmptyString())
            return false;

        int64_t numProperties = 0;
        // Every property takes at least three bytes: a name of one character and its terminator,
        // and a value size.
        if (! count (numProperties) || numProperties > remaining() / 3)
            return false;

        for (int64_t i = 0; i < numProperties; ++i)
            if (! nonEmptyString() || ! value (depth + 1))
                return false;

        int64_t numChildren = 0;
        // A child is at least a one-character type, its terminator and two counts.
        if (! count (numChildren) || numChildren > remaining() / 4)
            return false;

        for (int64_t i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    int64_t remaining() const { return end - pos; }

    // OutputStream::writeCompressedInt: a byte holding the sign bit and the number of little-endian
    // bytes that follow (at most four). Negative counts and sizes are never written.
    bool count (int64_t& result)
    {
        if (remaining() < 1)
            return false;

        const uint8_t head = *pos++;
        const int numBytes = head & 0x7f;
        if (numBytes > 4 || remaining() < numBytes)
            return false;

        uint32_t magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (uint32_t) pos[i] << (8 * i);
        pos += numBytes;

        // InputStream::readCompressedInt reinterprets the magnitude as a signed int.
        int64_t n = (int32_t) magnitude;
        if ((head & 0x80) != 0)
            n = -n;
        if (n < 0)
            return false;

        result = n;
        return true;
    }

    bool nonEmptyString()
    {
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (pos, 0, (size_t) remaining()));
        if (terminator == nullptr || terminator == pos)
            return false;

        const auto length = terminator - pos;
        if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (pos), (int) length))
            return false;

        pos = terminator + 1;
        return true;
    }

    // var::readFromStream: a size, then (for a non-zero size) a marker and size - 1 bytes of payload.
    bool value (int depth)
    {
        if (depth > StateReader::maxDepth)
            return false;

        int64_t size = 0;
        if (! count (size) || size > remaining())
            return false;
        if (size == 0)
            return true;

        const uint8_t marker = *pos++;
        const int64_t payload = size - 1;

        // JUCE reads the fixed-size kinds by their type, not by the size, so a size that does not
        // fit the type would shift every later read.
        switch (marker)
        {
            case markerInt: return skipExactly (payload, 4);
            case markerInt64:
            case markerDouble: return skipExactly (payload, 8);
            case markerBoolTrue:
            case markerBoolFalse: return payload == 0;
            case markerArray: return array (payload, depth);
            case markerString:
                if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (pos), (int) payload))
                    return false;
                pos += payload;
                return true;
            default:
                // Binary data, "undefined" and markers of later JUCE versions are skipped
                // by their size.
                pos += payload;
                return true;
        }
    }

    bool skipExactly (int64_t payload, int64_t expected)
    {
        if (payload != expected)
            return false;
        pos += payload;
        return true;
    }

    bool array (int64_t payload, int depth)
    {
        const auto* arrayEnd = pos + payload;
        int64_t numElements = 0;
        if (! count (numElements) || numElements > arrayEnd - pos)
            return false;

        for (int64_t i = 0; i < numElements; ++i)
            if (pos >= arrayEnd || ! value (depth + 1))
                return false;

        // The elements must fill exactly the size the array claims.
        return pos == arrayEnd;
    }

    const uint8_t* pos;
    const uint8_t* const end;
};
} // namespace

namespace StateReader
{
bool isWellFormed (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return false;

    Walker walker (static_cast<const uint8_t*> (data), numBytes);
    return walker.tree (0);
}

juce::ValueTree read (const void* data, size_t numBytes)
{
    if (! isWellFormed (data, numBytes))
        return {};

    return juce::ValueTree::readFromData (data, numBytes);
}
} // namespace StateReader
