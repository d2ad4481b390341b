/*
 * Turns a DSP edit into two state texts and replays either one into the effect bank. A control
 * takes snapshotAbove before changing anything, makes its change, then gives that text to
 * tryRecord, which hands it to the enclosing panel.
 */
#include "UI/DspWindow/DSPUndo.h"
#include "DSP/DSPConfigManager.h"
#include "UI/DspWindow/DSPPanel.h"

DSPUndoAction::DSPUndoAction (juce::String before, juce::String after, DspEffectBank* b, std::function<void()> applied)
    : beforeState (std::move (before)), afterState (std::move (after)), bank (b), onApplied (std::move (applied))
{
}

bool DSPUndoAction::restore (const juce::String& text)
{
    if (bank != nullptr)
        DSPConfigManager::deserializeFromString (text, *bank);
    if (onApplied)
        onApplied();
    // True is returned even without a bank: JUCE's UndoManager clears its whole history when an
    // action's undo reports failure.
    return true;
}

bool DSPUndoAction::perform()
{
    return restore (afterState);
}

bool DSPUndoAction::undo()
{
    return restore (beforeState);
}

namespace dspundo_detail
{
DSPPanel* panelAbove (juce::Component* source)
{
    return source != nullptr ? source->findParentComponentOfClass<DSPPanel>() : nullptr;
}
} // namespace dspundo_detail

juce::String DSPUndoHelper::snapshotAbove (juce::Component* source)
{
    if (auto* panel = dspundo_detail::panelAbove (source))
        if (auto* bank = panel->getEffectBank())
            return DSPConfigManager::serializeToString (*bank);
    return {};
}

void DSPUndoHelper::tryRecord (juce::Component* source, const juce::String& before)
{
    if (auto* panel = dspundo_detail::panelAbove (source))
        panel->recordDSPChange (before);
}
