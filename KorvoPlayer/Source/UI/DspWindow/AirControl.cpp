/*
 * Keeps six faders and the air processor in step. updateFromProcessor copies the processor's
 * parameters to the faders, updateParameters copies them back, and both do nothing without a
 * processor. Faders, labels, defaults and parameter fields are matched by index alone.
 */
#include "UI/DspWindow/AirControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/PanelFaders.h"

AirControl::AirControl (AirProcessor* p)
    : processor (p),
      resetButton ("Reset", effecttab::resetIcon),
      card (TRANS ("Air"))
{
    titleLabel.setText (TRANS ("Air"), juce::dontSendNotification);
    addResetButton (resetButton);
    addAndMakeVisible (card);

    struct Row
    {
        const char* key;
        FaderStyle style;
    };
    // Row i labels faders[i], which starts at defaults[i] and edits p.field (i). A parameter added
    // or moved in one of these has to change in all of them.
    static const Row rows[] = { { "22KTap", FaderStyle::Meter }, { "15KTap", FaderStyle::Meter }, { "11KTap", FaderStyle::Meter },
                                { "FilterQ", FaderStyle::Meter }, { "Output", FaderStyle::Cap },  { "Wet", FaderStyle::Cap } };
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
        setupFader (faders[i], TRANS (rows[i].key), 0.0, 1.0, 0.01, defaults[i], FaderType::Percentage, rows[i].style);

    bypassOnPower (processor);
    updateFromProcessor();
}

void AirControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto p = processor->getParameters();
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
        effecttab::showValue (faders[i], p.field (i));
    const bool on = ! processor->bypassed.load();
    effecttab::showSwitch (powerSwitch, on);
}

void AirControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Starts from the current values so that each fader has its own parameter as the fallback.
    auto p = processor->getParameters();
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
        p.field (i) = faderValueOr (faders[i], p.field (i));
    processor->setParameters (p);
}

void AirControl::resetToDefaults()
{
    // Taken before anything moves, as undo needs the old state.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
        effecttab::showValue (faders[i], defaults[i]);
    // The faders were set from defaults[], the processor takes the struct's own initial values:
    // the two sets have to agree.
    if (processor != nullptr)
        processor->setParameters (AirProcessor::Parameters {});
    DSPUndoHelper::tryRecord (this, before);
}

void AirControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    card.setBounds (16, 52, w - 32, 274);
    std::vector<FaderControl*> row;
    for (auto& f : faders)
        row.push_back (&f);
    effecttab::layoutFaderRowInCard (row, card.getBounds());
}
