#include "plugin/StateReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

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

// Length of the well-formed UTF-8 sequence at text (the ranges of the Unicode standard's table
// of well-formed byte sequences), or 0 if none starts there.
size_t sequenceLength (const uint8_t* text, size_t available)
{
    const auto lead = text[0];
    if (lead >= 0x01 && lead <= 0x7f)
        return 1;

    size_t length = 0;
    uint8_t low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // overlong
        else if (lead == 0xed)
            high = 0x9f; // surrogates
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // overlong
        else if (lead == 0xf4)
            high = 0x8f; // above U+10FFFF
    }
    else
        return 0;

    if (available < length || text[1] < low || text[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;
    return length;
}

struct Span
{
    const uint8_t* start = nullptr;
    size_t size = 0;

    bool is (const char* text) const { return size == std::strlen (text) && std::memcmp (start, text, size) == 0; }
    juce::String toString() const { return juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) size); }
};

// A kept property: its name and where its encoded value starts.
struct Property
{
    Span name;
    const uint8_t* value = nullptr;
};

struct Child
{
    std::vector<Property> properties;
};

// What the walk found of the shape; only pointers into the blob, so nothing is copied.
struct Found
{
    Span type;
    std::vector<Property> properties;
    std::vector<Child> children;
};

class Walker
{
public:
    Walker (const uint8_t* data, size_t size, const StateReader::Shape* s) : pos (data), end (data + size), shape (s) {}

    bool root()
    {
        return tree (0, nullptr);
    }

    Found found;

private:
    // keep: where the properties of this node go when the shape wants them.
    bool tree (int depth, Child* keep)
    {
        Span type;
        if (depth > StateReader::maxDepth || ! nonEmptyString (type))
            return false;

        if (depth == 0)
            found.type = type;

        int64_t numProperties = 0;
        // Every property takes at least three bytes: a name of one character and its terminator,
        // and a value size.
        if (! count (numProperties) || numProperties > remaining() / 3)
            return false;

        const bool keepChildProperties = keep != nullptr && shape != nullptr && type.is (shape->childType.getCharPointer());
        for (int64_t i = 0; i < numProperties; ++i)
        {
            Span name;
            if (! nonEmptyString (name))
                return false;

            const auto* valueStart = pos;
            if (! value (depth + 1))
                return false;

            if (shape == nullptr)
                continue;
            if (depth == 0 && wanted (shape->rootProperties, name))
                remember (found.properties, name, valueStart);
            else if (keepChildProperties && wanted (shape->childProperties, name))
                remember (keep->properties, name, valueStart);
        }

        int64_t numChildren = 0;
        // A child is at least a one-character type, its terminator and two counts.
        if (! count (numChildren) || numChildren > remaining() / 4)
            return false;

        for (int64_t i = 0; i < numChildren; ++i)
        {
            Child child;
            if (! tree (depth + 1, depth == 0 ? &child : nullptr))
                return false;
            if (! child.properties.empty())
                found.children.push_back (std::move (child));
        }

        return true;
    }

    static bool wanted (const juce::Array<juce::Identifier>& names, const Span& name)
    {
        for (const auto& n : names)
            if (name.is (n.getCharPointer()))
                return true;
        return false;
    }

    // JUCE's reader keeps the first position of a repeated name and the last value.
    static void remember (std::vector<Property>& properties, const Span& name, const uint8_t* valueStart)
    {
        for (auto& p : properties)
            if (p.name.size == name.size && std::memcmp (p.name.start, name.start, name.size) == 0)
            {
                p.value = valueStart;
                return;
            }
        properties.push_back ({ name, valueStart });
    }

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

    bool nonEmptyString (Span& result)
    {
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (pos, 0, (size_t) remaining()));
        if (terminator == nullptr || terminator == pos)
            return false;

        const auto length = (size_t) (terminator - pos);
        if (! StateReader::isStrictUtf8 (reinterpret_cast<const char*> (pos), length))
            return false;

        result = { pos, length };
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
                // JUCE reads up to the first terminator and writes the text and one terminator.
                if (payload < 1 || pos[payload - 1] != 0
                    || ! StateReader::isStrictUtf8 (reinterpret_cast<const char*> (pos), (size_t) payload - 1))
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
    const StateReader::Shape* const shape;
};

juce::var readValue (const uint8_t* start, const uint8_t* end)
{
    // Already walked, so JUCE's reader cannot run past the blob here.
    juce::MemoryInputStream in (start, (size_t) (end - start), false);
    return juce::var::readFromStream (in);
}

bool walk (const void* data, size_t numBytes, Walker& walker)
{
    return data != nullptr && numBytes > 0 && numBytes <= StateReader::maxStateSize && walker.root();
}
} // namespace

namespace StateReader
{
bool isStrictUtf8 (const char* text, size_t numBytes)
{
    const auto* bytes = reinterpret_cast<const uint8_t*> (text);
    for (size_t i = 0; i < numBytes;)
    {
        const auto length = sequenceLength (bytes + i, numBytes - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String withStrictUtf8 (const juce::String& text)
{
    // JUCE keeps the bytes it was given, valid or not.
    const auto* bytes = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
    const auto numBytes = std::strlen (text.toRawUTF8());
    if (isStrictUtf8 (text.toRawUTF8(), numBytes))
        return text;

    juce::MemoryOutputStream out;
    for (size_t i = 0; i < numBytes;)
    {
        const auto length = sequenceLength (bytes + i, numBytes - i);
        if (length == 0)
        {
            out.write ("\xef\xbf\xbd", 3);
            ++i;
            continue;
        }
        out.write (bytes + i, length);
        i += length;
    }
    return out.toUTF8();
}

bool isWellFormed (const void* data, size_t numBytes)
{
    Walker walker (static_cast<const uint8_t*> (data), numBytes, nullptr);
    return walk (data, numBytes, walker);
}

juce::ValueTree read (const void* data, size_t numBytes, const Shape& shape)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    Walker walker (bytes, numBytes, &shape);
    if (! walk (data, numBytes, walker))
        return {};

    const auto* end = bytes + numBytes;
    const auto& found = walker.found;
    juce::ValueTree tree (found.type.toString());
    for (const auto& p : found.properties)
        tree.setProperty (p.name.toString(), readValue (p.value, end), nullptr);

    // The last child for each key; JUCE would bind the parameter to that one and never look at
    // the others.
    std::vector<std::pair<juce::String, const Child*>> kept;
    for (auto child = found.children.rbegin(); child != found.children.rend(); ++child)
    {
        juce::String key;
        for (const auto& p : child->properties)
            if (p.name.is (shape.childKey.getCharPointer()))
                key = readValue (p.value, end).toString();

        const auto seen = std::any_of (kept.begin(), kept.end(), [&] (const auto& k) { return k.first == key; });
        if (! seen && shape.childKeyValues.contains (key))
            kept.push_back ({ key, &*child });
    }

    for (auto k = kept.rbegin(); k != kept.rend(); ++k)
    {
        juce::ValueTree c (shape.childType);
        for (const auto& p : k->second->properties)
            c.setProperty (p.name.toString(), readValue (p.value, end), nullptr);
        tree.appendChild (c, nullptr);
    }
    return tree;
}
} // namespace StateReader
