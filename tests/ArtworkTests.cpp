#include "BinaryData.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <set>

namespace
{
struct StripRow
{
    const char* resource;
    int width, height, frames;
    bool alpha;
};

// Every image the editor draws, as JUCE decodes it from the embedded data.
const StripRow stripTable[] = {
    { "temp_binary_data_188_png", 2646, 850, 1, false },
    { "temp_binary_data_187_png", 406, 17700, 60, true },
    { "temp_binary_data_186_png", 209, 12540, 60, true },
    { "temp_binary_data_189_png", 235, 13200, 60, true },
    { "temp_binary_data_190_png", 209, 11940, 60, true },
    { "temp_binary_data_185_png", 206, 1236, 6, true },
    { "temp_binary_data_192_png", 199, 1176, 6, true },
    { "temp_binary_data_206_png", 64, 8320, 130, true },
    { "temp_binary_data_207_png", 64, 3840, 60, true },
    { "temp_binary_data_208_png", 64, 3840, 60, true },
    { "temp_binary_data_195_png", 128, 1102, 38, true },
    { "temp_binary_data_184_png", 99, 202, 2, true },
    { "temp_binary_data_193_png", 99, 202, 2, true },
    { "temp_binary_data_191_png", 86, 290, 2, true },
    { "temp_binary_data_228_png", 60, 120, 2, true },
    { "temp_binary_data_214_png", 60, 120, 2, true },
    { "temp_binary_data_219_png", 60, 120, 2, true },
    { "temp_binary_data_227_png", 60, 120, 2, true },
};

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

TEST (EmbeddedArtwork, EveryStripDecodesWithItsFrameGeometry)
{
    for (const auto& row : stripTable)
    {
        SCOPED_TRACE (row.resource);
        const auto image = loadEmbedded (row.resource);
        ASSERT_TRUE (image.isValid()) << "not embedded or not decodable";
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
        EXPECT_EQ (image.getHeight() % row.frames, 0);
        EXPECT_EQ (image.hasAlphaChannel(), row.alpha);

        if (row.alpha)
        {
            // the strips are cut-outs: their top-left corner shows the panel behind
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        }
    }
}

TEST (EmbeddedArtwork, BarStripLightsExactlyTheMeterColumns)
{
    const auto strip = loadEmbedded ("temp_binary_data_195_png");
    ASSERT_TRUE (strip.isValid());
    const int frameHeight = strip.getHeight() / 38;

    for (int frame = 0; frame < 38; ++frame)
    {
        SCOPED_TRACE ("frame " + std::to_string (frame));
        std::set<int> fill, top;
        if (frame >= 1)
            for (int x = 19; x <= barFillEnd[std::min (frame, 32) - 1]; ++x)
                fill.insert (x);
        if (frame >= 34)
            for (int x = 100; x <= barTopEnd[frame - 34]; ++x)
                top.insert (x);

        const int y0 = frame * frameHeight;
        for (int x = 0; x < strip.getWidth(); ++x)
        {
            const bool inBarColumns = x >= 18 && x <= 109;
            EXPECT_EQ (strip.getPixelAt (x, y0 + 8).getAlpha(), 0) << "x " << x;
            EXPECT_EQ (strip.getPixelAt (x, y0 + 20).getAlpha(), 0) << "x " << x;
            EXPECT_EQ (strip.getPixelAt (x, y0 + 14).getAlpha(), inBarColumns ? 255 : 0) << "x " << x;
            if (! inBarColumns)
                continue;

            const auto level = strip.getPixelAt (x, y0 + 14).getBrightness();
            const char* expected = top.count (x) ? "top" : fill.count (x) ? "fill" : "track";
            const char* seen = level > 0.94f ? "top" : level > 0.63f ? "fill" : "track";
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
    EXPECT_GT (font.getStringWidthFloat ("PRESETS"), 100.0f);
}
