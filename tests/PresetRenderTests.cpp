/*
 * Checks that the command-line renderer applies a saved preset before it renders. One processor
 * writes the preset, the renderer runs as a child process on a short generated clip, and the state
 * file it saves is read back to see which settings it ended with. That state file is then loaded
 * as a preset into a second processor.
 */
#include "tests/PresetTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace presettest;

namespace
{
// ASSERT_NE returns from the enclosing function, which therefore has to be void; a failure here is
// recorded but does not stop the calling test by itself.
void writeTestClip (const juce::File& file)
{
    juce::AudioBuffer<float> clip (2, 4800);
    for (int i = 0; i < clip.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            clip.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i * (float) (ch + 1)));

    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed at the end of
    // this function, so the file is whole before the renderer opens it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (clip, 0, clip.getNumSamples());
}

int runRenderer (const juce::StringArray& arguments, juce::String& output)
{
    juce::StringArray command { OBRANT_BINARY_DIR "/bin/obrantcomp-render" };
    command.addArray (arguments);
    juce::ChildProcess renderer;
    if (! renderer.start (command))
        return -1;
    // Read before waiting: this drains the pipe until the renderer is done, while a child facing a
    // full pipe would block and not exit.
    output = renderer.readAllProcessOutput();
    renderer.waitForProcessToFinish (60000);
    return (int) renderer.getExitCode();
}
} // namespace

using RenderPreset = PresetFixture;

TEST_F (RenderPreset, ThePresetOptionAppliesARcpFileBeforeRendering)
{
    const auto preset = home.presetFolder().getChildFile ("Render Me.rcp");
    {
        auto p = makeProcessor();
        setParameter (*p, "driveKnob", 0.5f);
        setParameter (*p, "RatioKnob", 1.0f);
        setParameter (*p, "ultraButton", 1.0f);
        setParameter (*p, "lpKnob", 12000.0f);
        p->getPresetManager().savePresetInternal (nullptr, preset);
    }
    ASSERT_TRUE (preset.existsAsFile());

    const auto input = home.root.getChildFile ("in.wav");
    const auto output = home.root.getChildFile ("out.wav");
    const auto state = home.root.getChildFile ("after.state");
    writeTestClip (input);

    juce::String log;
    ASSERT_EQ (runRenderer ({ "--preset", preset.getFullPathName(), "--save-state", state.getFullPathName(),
                              input.getFullPathName(), output.getFullPathName() },
                            log),
               0)
        << log;
    ASSERT_TRUE (output.existsAsFile());

    const auto rendered = readPresetFile (state);
    ASSERT_TRUE (rendered.isValid());
    EXPECT_FLOAT_EQ (storedValue (rendered, "driveKnob"), 0.5f);
    EXPECT_FLOAT_EQ (storedValue (rendered, "RatioKnob"), 1.0f);
    EXPECT_FLOAT_EQ (storedValue (rendered, "ultraButton"), 1.0f);
    EXPECT_FLOAT_EQ (storedValue (rendered, "lpKnob"), 12000.0f);
    EXPECT_EQ (rendered.getProperty ("Current_Selected_Preset").toString(), "Render Me");

    // The renderer's own state file is a preset file too.
    auto q = makeProcessor();
    EXPECT_TRUE (q->getPresetManager().loadPresetFile (state));
    EXPECT_FLOAT_EQ (parameterValue (*q, "lpKnob"), 12000.0f);
    // Loaded by path from outside the preset folder, the preset is named by its whole path without
    // the extension, not by the bare file name.
    EXPECT_EQ (currentName (*q), state.getFullPathName().upToLastOccurrenceOf (".", false, false));
}
