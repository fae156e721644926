/*
 * Looks up images and the typeface in the embedded binary data, and hides the differences between
 * JUCE versions in building and measuring fonts.
 */
#include "editor/EditorResources.h"

#include <BinaryData.h>

namespace EditorResources
{
juce::Image getImage (const char* resourceName)
{
    int size = 0;

    // The image cache recognises an image by the address of its data. Embedded bytes never move,
    // so repeated calls share one decoded image for as long as the cache holds it.
    if (auto* data = BinaryData::getNamedResource (resourceName, size); data != nullptr && size > 0)
        return juce::ImageCache::getFromMemory (data, size);
    return {};
}

juce::Typeface::Ptr getTypeface()
{
    // One typeface per process, shared by every editor: the typeface cache would otherwise grow
    // by one copy per opened window.
    static const juce::Typeface::Ptr typeface = []() -> juce::Typeface::Ptr {
        // The two name lists run in parallel. The extension is tested on the original file name,
        // because the resource name is an identifier without a dot; the first font found wins.
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        {
            const juce::String file (BinaryData::originalFilenames[i]);

            if (! (file.endsWithIgnoreCase (".ttf") || file.endsWithIgnoreCase (".otf")))
                continue;

            int size = 0;

            if (auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size))
                return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        }

        // The null is kept in the static too, so a failed search is not repeated.
        return nullptr;
    }();

    return typeface;
}

juce::Font makeFont (float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height));
#else
    return juce::Font (height);
#endif
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    // Without a typeface the text still appears, in the default font at the same height.
    if (typeface == nullptr)
        return makeFont (height);

#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
#else
    return juce::Font (typeface).withHeight (height);
#endif
}

float getStringWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}
} // namespace EditorResources
