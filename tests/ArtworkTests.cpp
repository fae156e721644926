/*
 * Checks the embedded artwork and typeface against what the drawing code expects of them.
 * Artwork::all supplies the expected names and geometry, BinaryData the actual bytes, and
 * loadEmbedded decodes one into the other's terms. The bar strip is also compared column by column
 * with the tables below.
 */
#include "ArtworkCatalogue.h"
#include "BinaryData.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <set>
#include <string>

namespace
{
// An unknown name and undecodable data both give an invalid image, so callers test isValid before
// looking at pixels.
juce::Image loadEmbedded (const char* resource)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resource, size);
    if (data == nullptr)
        return {};
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// Right end of the light fill for frames 1 to 32 of the bar strip, and of the top segment for
// frames 34 to 37; the meter's dB reading depends on exactly these columns.
const int barFillEnd[] = { 21, 24, 26, 28, 31, 33, 36, 38, 41, 43, 45, 48, 50, 53, 55, 58,
                           60, 62, 65, 67, 70, 72, 74, 77, 79, 82, 84, 87, 89, 91, 94, 96 };
const int barTopEnd[] = { 100, 102, 105, 107 };
} // namespace

// Every image the editor draws, as JUCE decodes it from the embedded data.
TEST (EmbeddedArtwork, EveryStripDecodesWithItsFrameGeometry)
{
    for (const auto& strip : Artwork::all)
    {
        SCOPED_TRACE (strip.resource);
        const auto image = loadEmbedded (strip.resource);
        // A fatal check: the first image that fails ends the test, and later strips are not looked
        // at.
        ASSERT_TRUE (image.isValid()) << "not embedded or not decodable";
        EXPECT_EQ (image.getWidth(), strip.width);
        EXPECT_EQ (image.getHeight(), strip.height);
        // Frames are stacked vertically, so the height has to divide evenly among them.
        EXPECT_EQ (image.getHeight() % strip.frames, 0);
        EXPECT_EQ (image.hasAlphaChannel(), strip.hasAlpha());

        if (strip.hasAlpha())
        {
            // the strips are cut-outs: their top-left corner shows the panel behind
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        }
    }
}

TEST (EmbeddedArtwork, TheCatalogueListsEveryEmbeddedImageOnce)
{
    // Comparing two sets finds a name missing on either side. A set hides repeats, so duplicates
    // are caught by the result of insert instead.
    std::set<std::string> embedded, listed;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (juce::String (BinaryData::originalFilenames[i]).endsWithIgnoreCase (".png"))
            embedded.insert (BinaryData::namedResourceList[i]);
    for (const auto& strip : Artwork::all)
        EXPECT_TRUE (listed.insert (strip.resource).second) << strip.resource << " listed twice";

    EXPECT_EQ (listed, embedded);
    // Catches an image added to or removed from both sides at once, which the comparison above
    // would accept.
    EXPECT_EQ (listed.size(), 18u);
}

TEST (EmbeddedArtwork, BarStripLightsExactlyTheMeterColumns)
{
    const auto strip = loadEmbedded (Artwork::levelBar.resource);
    ASSERT_TRUE (strip.isValid());
    // Fatal because the tables are sized for this count: the last frame, 37, reads barTopEnd[3],
    // its last element.
    ASSERT_EQ (Artwork::levelBar.frames, 38);
    const int frameHeight = strip.getHeight() / Artwork::levelBar.frames;

    for (int frame = 0; frame < Artwork::levelBar.frames; ++frame)
    {
        SCOPED_TRACE ("frame " + std::to_string (frame));
        std::set<int> fill, top;
        // Frame 0 is unlit. Frame 1 lights columns 19 to 21, and from frame 32 on the fill stays
        // at its full extent, 19 to 96.
        if (frame >= 1)
            for (int x = 19; x <= barFillEnd[std::min (frame, 32) - 1]; ++x)
                fill.insert (x);
        // Frame 34 lights column 100 alone, frame 37 columns 100 to 107. Frame 33 has the full
        // fill and no top segment.
        if (frame >= 34)
            for (int x = 100; x <= barTopEnd[frame - 34]; ++x)
                top.insert (x);

        const int y0 = frame * frameHeight;
        for (int x = 0; x < strip.getWidth(); ++x)
        {
            // Row 14 of a frame crosses the bar, while rows 8 and 20 lie outside it and must be
            // fully transparent.
            const bool inBarColumns = x >= 18 && x <= 109;
            EXPECT_EQ (strip.getPixelAt (x, y0 + 8).getAlpha(), 0) << "x " << x;
            EXPECT_EQ (strip.getPixelAt (x, y0 + 20).getAlpha(), 0) << "x " << x;
            EXPECT_EQ (strip.getPixelAt (x, y0 + 14).getAlpha(), inBarColumns ? 255 : 0) << "x " << x;
            if (! inBarColumns)
                continue;

            const auto level = strip.getPixelAt (x, y0 + 14).getBrightness();
            // Columns in neither set must look like unlit track: in frame 37 these are 18, 97 to
            // 99, 108 and 109.
            const char* expected = top.count (x) ? "top" : (fill.count (x) ? "fill" : "track");
            const char* seen = level > 0.94f ? "top" : (level > 0.63f ? "fill" : "track");
            EXPECT_STREQ (seen, expected) << "x " << x << " brightness " << level;
        }
    }
}

TEST (EmbeddedArtwork, TypefaceLoadsFromMemory)
{
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::ManropeSemiBold_ttf,
                                                                   (size_t) BinaryData::ManropeSemiBold_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Manrope");
    const auto font = juce::Font (typeface).withHeight (46.0f);
    // Measuring real text shows that the glyph widths came through as well as the name.
    EXPECT_GT (font.getStringWidthFloat ("PRESETS"), 100.0f);
}
