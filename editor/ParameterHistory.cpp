/*
 * Turns parameter gestures into undo steps. The value is noted when a gesture starts and compared
 * when it ends; a difference becomes one action in the undo manager. Undo and redo set the
 * parameter through a gesture of their own, with recording paused.
 */
#include "editor/ParameterHistory.h"

struct ParameterHistory::Change : juce::UndoableAction
{
    Change (ParameterHistory& h, juce::AudioProcessorParameter& p, float fromValue, float toValue)
        : history (h), parameter (p), from (fromValue), to (toValue)
    {
    }

    bool perform() override
    {
        // The gesture has already set the value when the step is recorded.
        if (std::exchange (done, true))
            apply (to);
        return true;
    }

    bool undo() override
    {
        apply (from);
        return true;
    }

    int getSizeInUnits() override { return 1; }

    void apply (float value)
    {
        // The gesture below reaches this history's own listener too; unpaused, it would be taken
        // for a new step.
        const auto paused = history.pause();
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (value);
        parameter.endChangeGesture();
    }

    ParameterHistory& history;
    juce::AudioProcessorParameter& parameter;
    const float from, to;
    bool done = false;
};

ParameterHistory::ParameterHistory (juce::AudioProcessor& p) : processor (p)
{
    for (auto* parameter : processor.getParameters())
    {
        // Filled in parameter order, so the listener's index finds its entry.
        valueAtGestureStart.push_back (parameter->getValue());
        parameter->addListener (this);
    }
}

ParameterHistory::~ParameterHistory()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

bool ParameterHistory::undo()
{
    return undoManager.undo();
}

bool ParameterHistory::redo()
{
    return undoManager.redo();
}

void ParameterHistory::parameterGestureChanged (int index, bool starting)
{
    // Only the window's own gestures, which run on the message thread, are steps.
    if (paused || ! juce::MessageManager::existsAndIsCurrentThread()
        || ! juce::isPositiveAndBelow (index, (int) valueAtGestureStart.size()))
        return;

    auto* parameter = processor.getParameters()[index];
    if (starting)
    {
        valueAtGestureStart[(size_t) index] = parameter->getValue();
        return;
    }

    const auto from = valueAtGestureStart[(size_t) index];
    const auto to = parameter->getValue();
    // A drag from 0.5 to 0.8 and back leaves no step.
    if (juce::approximatelyEqual (from, to))
        return;

    // Without a new transaction, successive gestures would be undone together.
    undoManager.beginNewTransaction();
    undoManager.perform (new Change (*this, *parameter, from, to));
}
