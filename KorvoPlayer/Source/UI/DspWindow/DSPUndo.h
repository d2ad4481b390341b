#pragma once

#include "KorvoPch.h"

struct DspEffectBank;

// One DSP edit: the whole effect state before and after it, as state-store text. Performing or
// undoing restores one text into the bank through the processors' own setters. Message thread.
class DSPUndoAction : public juce::UndoableAction
{
public:
    DSPUndoAction (juce::String before, juce::String after, DspEffectBank* bank, std::function<void()> onApplied);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

    const juce::String beforeState, afterState;

private:
    bool restore (const juce::String& text);

    DspEffectBank* bank;
    std::function<void()> onApplied;
};

// How controls record steps: they find the DSP window around them. Both do nothing (and the
// snapshot is empty) for a component outside any DSP window.
struct DSPUndoHelper
{
    // The state text of the DSP window above `source` (searched from its parent up).
    static juce::String snapshotAbove (juce::Component* source);
    static void tryRecord (juce::Component* source, const juce::String& before);
};
