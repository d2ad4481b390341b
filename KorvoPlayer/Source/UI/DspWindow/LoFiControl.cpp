/*
 * Puts one parameter record of a processor on screen as a mode box and faders, and writes edits
 * back into it. Faders live in one flat array whose index is also the field index of the record,
 * and firstFader with faderCount cuts that array into a run per card. Which card shows is decided
 * by the processor's mode rather than by the box, so a mode has to be stored in the processor
 * before the cards are refreshed.
 */
#include "UI/DspWindow/LoFiControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/PanelFaders.h"
#include "UI/Theme/Theme.h"

namespace lofictl_detail
{
// The key is translated where the fader is set up. The initial value is used twice, at set-up and
// again when a reset shows it on the fader.
struct FaderRow
{
    const char* key;
    double min, max, step, initial;
    FaderType type;
    FaderStyle style;
};

// In the order of the processor's float fields.
const FaderRow faderRows[LoFiControl::numFaders] = {
    { "FreqDerez", 0.0, 1.0, 0.01, 1.0, FaderType::Percentage, FaderStyle::Meter },
    { "BitDepth", 0.0, 1.0, 0.01, 1.0, FaderType::Percentage, FaderStyle::Meter },
    { "Soften", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { "Wear", 0.0, 1.0, 0.01, 0.064, FaderType::Percentage, FaderStyle::Meter },
    { "Mix", 0.0, 1.0, 0.01, 1.0, FaderType::Percentage, FaderStyle::Cap },
    { "Amount", 0.0, 1.0, 0.01, 0.0, FaderType::Percentage, FaderStyle::Meter },
    { "Anti-Alias", 0.02, 0.1, 0.001, 0.04142136, FaderType::Plain, FaderStyle::Meter },
    { "Decay", 0.8, 0.99, 0.001, 0.91596559, FaderType::Plain, FaderStyle::Meter },
    { "Depth", 0.0, 1.0, 0.01, 0.0, FaderType::Percentage, FaderStyle::Meter },
    { "Flutter", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { "Wow", 0.0, 1.0, 0.01, 1.0, FaderType::Percentage, FaderStyle::Meter },
};

// Indexed by mode from 0, while the box item for mode m has ID m + 1, because a juce::ComboBox
// reserves ID 0 for "nothing selected".
const char* const modeKeys[LoFiControl::numModes] = { "LoFiDeRez", "LoFiGrooveWear", "LoFiDustBunny", "LoFiFlutter" };
const char* const cardKeys[LoFiControl::numModes] = { "DeRez", "GrooveWear", "DustBunny", "Flutter" };
} // namespace lofictl_detail

LoFiControl::LoFiControl (LoFiProcessor* p)
    : processor (p),
      resetButton ("Reset", effecttab::resetIcon),
      cards { CardComponent (TRANS (lofictl_detail::cardKeys[0])), CardComponent (TRANS (lofictl_detail::cardKeys[1])),
              CardComponent (TRANS (lofictl_detail::cardKeys[2])), CardComponent (TRANS (lofictl_detail::cardKeys[3])) }
{
    using namespace lofictl_detail;
    titleLabel.setText (TRANS ("Lo-Fi"), juce::dontSendNotification);
    bypassOnPower (processor);
    addResetButton (resetButton);

    effecttab::styleComboLabel (modeLabel, TRANS ("Mode"));
    addAndMakeVisible (modeLabel);

    for (int i = 0; i < numModes; ++i)
        modeBox.addItem (TRANS (modeKeys[i]), i + 1);
    // Selected before onChange is assigned and without a notification, so building the tab writes
    // nothing to the processor.
    modeBox.setSelectedId (1, juce::dontSendNotification);
    modeBox.onChange = [this]
    {
        if (processor == nullptr)
            return;
        // Starts from the current record so that a mode change leaves the fader fields as they
        // are.
        auto q = processor->getParameters();
        q.mode = boxMode();
        processor->setParameters (q);
        updateCardVisibility();
        updateFromProcessor();
    };
    addAndMakeVisible (modeBox);

    for (int m = 0; m < numModes; ++m)
    {
        addAndMakeVisible (cards[m]);
        for (int i = firstFader[m]; i < firstFader[m] + faderCount[m]; ++i)
        {
            const auto& r = faderRows[i];
            setupFader (faders[i], TRANS (r.key), r.min, r.max, r.step, r.initial, r.type, r.style);
        }
    }
    // Needed when there is no processor: updateFromProcessor() then returns early, and this call
    // is what hides the cards of modes 1 to 3.
    updateCardVisibility();
    updateFromProcessor();
}

int LoFiControl::processorMode() const
{
    return processor != nullptr ? processor->getParameters().mode : 0;
}

// IDs 2 to 4 give modes 1 to 3, so ID 3 is mode 2; ID 1 and an empty selection both give 0.
int LoFiControl::boxMode() const
{
    const int id = modeBox.getSelectedId();
    return id >= 2 && id <= 4 ? id - 1 : 0;
}

void LoFiControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    // Silent, because onChange itself calls this method and would write to the processor again.
    modeBox.setSelectedId (q.mode >= 1 && q.mode <= 3 ? q.mode + 1 : 1, juce::dontSendNotification);
    for (int i = 0; i < numFaders; ++i)
        effecttab::showValue (faders[i], q.field (i));
    const bool on = ! processor->bypassed.load();
    effecttab::showSwitch (powerSwitch, on);
    updateCardVisibility();
}

// Faders are placed in this component's coordinates, not the card's, so they are shown and hidden
// separately from their card. The closing resized() is needed because only the current mode's card
// and faders get bounds there.
void LoFiControl::updateCardVisibility()
{
    const int m = processorMode();
    for (int c = 0; c < numModes; ++c)
    {
        cards[c].setVisible (c == m);
        for (int i = firstFader[c]; i < firstFader[c] + faderCount[c]; ++i)
            faders[i].setVisible (c == m);
    }
    resized();
}

void LoFiControl::updateParameters()
{
    if (processor == nullptr)
        return;
    auto q = processor->getParameters();
    q.mode = boxMode();
    // Hidden faders are written as well, which works because updateFromProcessor() loads the full
    // set and not just the visible run.
    for (int i = 0; i < numFaders; ++i)
        q.field (i) = faderValueOr (faders[i], q.field (i));
    processor->setParameters (q);
}

void LoFiControl::resetToDefaults()
{
    // The snapshot has to precede the first change, and tryRecord() has to follow the last one,
    // for the two states to differ by the whole reset.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    modeBox.setSelectedId (1, juce::dontSendNotification);
    for (int i = 0; i < numFaders; ++i)
        effecttab::showValue (faders[i], lofictl_detail::faderRows[i].initial);
    // The reset values exactly, not as the faders round them.
    if (processor != nullptr)
        processor->setParameters (LoFiProcessor::Parameters {});
    updateCardVisibility();
    DSPUndoHelper::tryRecord (this, before);
}

void LoFiControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 58, 32);
    modeBox.setBounds (76, 57, 140, 22);
    const int m = processorMode();
    // processorMode() returns the stored value unclamped, so it is checked here before it indexes
    // cards and the fader tables.
    if (! juce::isPositiveAndBelow (m, numModes))
        return;
    cards[m].setBounds (16, 92, w - 32, 274);
    std::vector<FaderControl*> row;
    for (int i = firstFader[m]; i < firstFader[m] + faderCount[m]; ++i)
        row.push_back (&faders[i]);
    effecttab::layoutFaderRowInCard (row, cards[m].getBounds());
}
