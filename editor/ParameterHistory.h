#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Undo and redo of what the window's controls do: each gesture on a control (a drag, a click, a
// typed value, a turn of the wheel, a double-click back to the default) is one step. Changes
// that come without a gesture (the host's automation, a preset or project being loaded) are not
// steps. Message thread only.
class ParameterHistory : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterHistory (juce::AudioProcessor& processor);
    ~ParameterHistory() override;

    bool undo();
    bool redo();
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }
    void clear() { undoManager.clearUndoHistory(); }

    // While the result lives, gestures are not recorded.
    [[nodiscard]] juce::ScopedValueSetter<bool> pause() { return { paused, true }; }

private:
    struct Change;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    juce::AudioProcessor& processor;
    juce::UndoManager undoManager;
    // The normalised value of each parameter when its current gesture began.
    std::vector<float> valueAtGestureStart;
    bool paused = false;

    JUCE_DECLARE_NON_COPYABLE (ParameterHistory)
};
