/*
 * Keeps the controls in step with the processor's current reverb mode. Choices in the boxes and
 * fader moves go straight to the processor, and updateFromProcessor reads the result back into the
 * controls. rebuildParamUI makes the faders and the preset list for one mode and notes it in
 * faderMode; a difference between that and the processor's mode triggers the next rebuild. Box
 * choices and the reset run inside undoScope.
 */
#include "UI/DspWindow/ReverbControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

ReverbControl::ReverbControl (ReverbProcessor* p) : processor (p)
{
    titleLabel.setText (TRANS ("Reverb"), juce::dontSendNotification);
    bypassOnPower (processor);
    resetButton = effecttab::makeResetButton();
    addResetButton (*resetButton);

    effecttab::styleComboLabel (modeLabel, TRANS ("Mode"));
    effecttab::styleComboLabel (presetLabel, TRANS ("Preset"));
    effecttab::styleCombo (modeBox);
    effecttab::styleCombo (presetBox);
    for (auto* c : std::initializer_list<juce::Component*> { &modeLabel, &modeBox, &presetLabel, &presetBox })
        addAndMakeVisible (c);
    if (processor != nullptr)
    {
        const auto names = processor->getModeNames();
        // The id belongs to the mode number, not to the place in the box: names {"A", "", "C"}
        // give ids 1 and 3.
        for (int i = 0; i < names.size(); ++i)
            if (names[i].isNotEmpty())
                modeBox.addItem (names[i], i + 1);
    }
    modeBox.onChange = [this]
    {
        if (processor == nullptr)
            return;
        undoScope ([this]
        {
            // setMode prepares the new mode at the processor's rate and resets it.
            const int id = modeBox.getSelectedId();
            if (id >= 1 && id <= ReverbProcessor::numModes)
                processor->setMode (id - 1);
            rebuildParamUI();
            updateFromProcessor();
            resized();
        });
    };
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();
        // Id 0 means no selection and id 1 is the "Custom" entry, neither of which is a preset. Id
        // 2 is preset 0.
        if (processor == nullptr || id < 2)
            return;
        undoScope ([this, id]
        {
            if (modeValid())
                processor->applyPreset (id - 2);
            updateFromProcessor();
        });
    };

    paramCard = std::make_unique<CardComponent> (TRANS ("Parameters"));
    addAndMakeVisible (*paramCard);
    rebuildParamUI();
    updateFromProcessor();
}

bool ReverbControl::modeValid() const
{
    // The null test comes first, so callers may use the processor freely once this returns true.
    return processor != nullptr && ReverbProcessor::isModeAvailable (processor->getCurrentMode());
}

int ReverbControl::minimumHeightFor (const ReverbProcessor* p)
{
    if (p == nullptr || ! ReverbProcessor::isModeAvailable (p->getCurrentMode()))
        return 92;
    // Has to match resized(): the content starts at 92, or at 132 below a preset row, and the card
    // needs 274 px plus a 12 px margin. A mode with both gives 132 + 286 = 418.
    return (p->getNumPresets() > 0 ? 132 : 92) + (p->getNumParams() > 0 ? 286 : 0);
}

void ReverbControl::undoScope (const std::function<void()>& change)
{
    // The change must be complete when change() returns, since the new state is recorded right
    // after it.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    change();
    DSPUndoHelper::tryRecord (this, before);
}

void ReverbControl::rebuildParamUI()
{
    // The faders leave the panel before clear() deletes them, as the array owns them.
    for (int i = paramFaders.size(); --i >= 0;)
        removeChildComponent (paramFaders[i]);
    paramFaders.clear();
    // Cleared quietly: the preset of the new mode is selected by updateFromProcessor, and a
    // posted change would apply it a second time.
    presetBox.clear (juce::dontSendNotification);
    // Stays -1 for an unavailable mode, so later refreshes try the rebuild again.
    faderMode = -1;
    if (! modeValid())
        return;
    faderMode = processor->getCurrentMode();
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        const auto info = processor->getParamInfo (i);
        auto* fader = paramFaders.add (new FaderControl());
        setupFader (*fader, TRANS (info.name), info.minValue, info.maxValue, info.step, info.defaultValue,
                    FaderType::Percentage, FaderStyle::Cap);
        // A copy for the callback, because faderMode moves on with the next rebuild.
        const int mode = faderMode;
        fader->onValueChange = [this, i, mode] (double v)
        {
            // A fader only ever sets a parameter of the mode it was built for.
            if (processor != nullptr && processor->getCurrentMode() == mode)
                processor->setParam (i, v);
        };
    }
    const auto names = processor->getPresetNames();
    if (names.isEmpty())
        return;
    presetBox.addItem (TRANS ("Custom"), 1);
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            presetBox.addItem (names[i], i + 2);
}

void ReverbControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
    const int mode = processor->getCurrentMode();
    // Comes before the values are shown, so they go to faders of the right mode. New faders have
    // no bounds yet, hence the layout call.
    if (mode != faderMode)
    {
        rebuildParamUI();
        resized();
    }
    modeBox.setSelectedId (mode + 1, juce::dontSendNotification);
    const bool valid = modeValid();
    const bool hasPresets = valid && processor->getNumPresets() > 0;
    presetLabel.setVisible (hasPresets);
    presetBox.setVisible (hasPresets);
    if (hasPresets)
    {
        const int preset = processor->getCurrentPreset();
        // A negative preset number means that none applies and shows "Custom"; preset 0 is id 2.
        presetBox.setSelectedId (preset < 0 ? 1 : preset + 2, juce::dontSendNotification);
    }
    const int n = valid ? processor->getNumParams() : 0;
    paramCard->setVisible (n > 0);
    // The smaller count keeps the loop inside both the parameters and the faders that exist.
    for (int i = 0; i < juce::jmin (n, paramFaders.size()); ++i)
        effecttab::showValue (*paramFaders[i], processor->getParam (i));
}

void ReverbControl::resetToDefaults()
{
    if (processor == nullptr)
        return;
    undoScope ([this]
    {
        // The first preset of the current mode serves as its default state; the mode itself is
        // kept.
        if (modeValid())
            processor->applyPreset (0);
        updateFromProcessor();
    });
}

void ReverbControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton->setBounds (w - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 50, 32);
    modeBox.setBounds (74, 57, w - 90, 22);
    const bool valid = modeValid();
    const bool hasPresets = valid && processor->getNumPresets() > 0;
    if (hasPresets)
    {
        presetLabel.setBounds (16, 92, 50, 32);
        presetBox.setBounds (74, 97, w - 90, 22);
    }
    const int Y = hasPresets ? 132 : 92;
    if (valid && processor->getNumParams() > 0 && ! paramFaders.isEmpty())
    {
        // The card is placed first because the fader row is laid out from its bounds.
        paramCard->setBounds (16, Y, w - 32, 274);
        std::vector<FaderControl*> list (paramFaders.begin(), paramFaders.end());
        effecttab::layoutFaderRowInCard (list, paramCard->getBounds());
    }
}
