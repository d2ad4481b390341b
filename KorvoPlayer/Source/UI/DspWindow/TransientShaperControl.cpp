/*
 * Shows the transient shaper's settings as four cards of faders, two switches and a preset box,
 * and writes edits back to the processor. Two routes lead there: updateParameters builds a whole
 * record from the controls, while the switch handlers change one field of the processor's current
 * record. In the other direction updateFromProcessor fills the controls through showRecord, from
 * the preset table or from the live parameters. User edits made here are bracketed by a snapshot
 * before the change and a tryRecord after it.
 */
#include "UI/DspWindow/TransientShaperControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

TransientShaperControl::TransientShaperControl (TransientShaperProcessor* p)
    : processor (p), resetButton ("Reset", effecttab::resetIcon)
{
    titleLabel.setText (TRANS ("Transient"), juce::dontSendNotification);
    bypassOnPower (processor);
    addResetButton (resetButton);

    effecttab::styleComboLabel (modeLabel, TRANS ("Mode"));
    addAndMakeVisible (modeLabel);
    // Item id is preset index + 1, since a ComboBox keeps id 0 for no selection; presetChosen and
    // updateFromProcessor convert between the two.
    for (int i = 0; i < 10; ++i)
        presetBox.addItem (TransientShaperProcessor::presets[i].name, i + 1);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    // Fills the given member and shows the card. The crossover card must exist before
    // updateFromProcessor runs below, because showRecord and updateCrossoverEnabled use its header
    // switch.
    auto card = [this] (std::unique_ptr<CardComponent>& c, const char* key)
    {
        c = std::make_unique<CardComponent> (TRANS (key));
        addAndMakeVisible (*c);
    };
    card (shapeCard, "Shape");
    setupFader (attackFader, TRANS ("Attack"), -15, 15, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);
    setupFader (sustainFader, TRANS ("Sustain"), -24, 24, 0.1, 0, FaderType::Decibels, FaderStyle::Cap);
    card (crossoverCard, "Crossover");
    crossoverCard->hasSwitch = true;
    crossoverCard->addAndMakeVisible (crossoverCard->headerSwitch);
    // Called by hand: the framework calls resized when a size changes, and neither setting
    // hasSwitch nor adding the switch does that.
    crossoverCard->resized();
    crossoverCard->headerSwitch.onToggle = [this] (bool on) { multibandSwitched (on); };
    // Low ends at 500 and High starts at 1000, so the two crossover points cannot pass each other.
    setupFader (lowFader, TRANS ("Low"), 20, 500, 1, 250, FaderType::Frequency, FaderStyle::Meter);
    setupFader (highFader, TRANS ("High"), 1000, 8000, 10, 4000, FaderType::Frequency, FaderStyle::Meter);
    setupFader (kneeFader, TRANS ("Knee"), 0.01, 0.5, 0.001, 0.01, FaderType::Plain, FaderStyle::Cap);
    card (outputCard, "Output");
    setupFader (mixFader, TRANS ("Mix"), 0, 1, 0.01, 1, FaderType::Percentage, FaderStyle::Cap);
    setupFader (lookaheadFader, TRANS ("Lookahead"), 0, 5, 0.1, 0.5, FaderType::Milliseconds, FaderStyle::Cap);
    card (hypeCard, "Hype");
    setupFader (exciterFader, TRANS ("Exciter"), 0, 1, 0.01, 0, FaderType::Percentage, FaderStyle::Meter);

    effecttab::styleOptionLabel (smoothLabel, TRANS ("Smooth"));
    addAndMakeVisible (smoothLabel);
    smoothSwitch.onToggle = [this] (bool on) { smoothSwitched (on); };
    addAndMakeVisible (smoothSwitch);

    updateFromProcessor();
}

// Leaves the smoothing switch alone and does not grey out the crossover faders;
// updateFromProcessor does both afterwards.
void TransientShaperControl::showRecord (const TransientShaperPreset& r)
{
    effecttab::showValue (attackFader, r.attackDb);
    effecttab::showValue (sustainFader, r.sustainDb);
    effecttab::showValue (lowFader, r.crossoverLow);
    effecttab::showValue (highFader, r.crossoverHigh);
    effecttab::showValue (kneeFader, r.knee);
    effecttab::showValue (mixFader, r.mix);
    effecttab::showValue (lookaheadFader, r.lookaheadMs);
    effecttab::showValue (exciterFader, r.hypeWet);
    effecttab::showSwitch (crossoverCard->headerSwitch, r.multiband);
}

// Reads the header switch itself, so it has to run after the switch has been moved.
void TransientShaperControl::updateCrossoverEnabled()
{
    const bool on = crossoverCard->headerSwitch.isOn();
    for (auto* f : { &lowFader, &highFader, &kneeFader })
        f->setEnabled (on);
}

void TransientShaperControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const int i = processor->getCurrentPresetIndex();
    // Indices 0 to 9 are rows of the preset table, and the box shows index + 1, silently so that
    // presetChosen does not run. With any other index the live parameters are shown and the box
    // keeps its selection.
    if (i >= 0 && i <= 9)
    {
        showRecord (TransientShaperProcessor::presets[i]);
        presetBox.setSelectedId (i + 1, juce::dontSendNotification);
    }
    else
    {
        showRecord (processor->getParameters());
    }
    // Shown in both cases: the next fader change writes the switch back.
    effecttab::showSwitch (smoothSwitch, processor->getParameters().bezierDetect);
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load (std::memory_order_acquire));
    updateCrossoverEnabled();
}

void TransientShaperControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Built from the controls alone, not from the processor's record. A field added to
    // TransientShaperPreset has to be filled in here too, or each fader change sends its initial
    // value.
    TransientShaperPreset r;
    // A record put together by hand carries no preset name.
    r.name = {};
    r.attackDb = (float) attackFader.slider.getValue();
    r.sustainDb = (float) sustainFader.slider.getValue();
    r.mix = (float) mixFader.slider.getValue();
    r.crossoverLow = (float) lowFader.slider.getValue();
    r.crossoverHigh = (float) highFader.slider.getValue();
    r.knee = (float) kneeFader.slider.getValue();
    r.multiband = crossoverCard->headerSwitch.isOn();
    r.lookaheadMs = (float) lookaheadFader.slider.getValue();
    r.hypeWet = (float) exciterFader.slider.getValue();
    r.bezierDetect = smoothSwitch.isOn();
    processor->setParameters (r);
}

// The smoothing switch is not among the defaults: updateParameters sends it in its present
// position. All controls are set before that call because it reads every one of them.
void TransientShaperControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const std::pair<FaderControl*, double> values[] = { { &attackFader, 0 }, { &sustainFader, 0 }, { &lowFader, 250 },
                                                        { &highFader, 4000 }, { &kneeFader, 0.01 }, { &mixFader, 1 },
                                                        { &lookaheadFader, 0.5 }, { &exciterFader, 0 } };
    for (auto& [fader, value] : values)
        effecttab::showValue (*fader, value);
    effecttab::showSwitch (crossoverCard->headerSwitch, false);
    updateCrossoverEnabled();
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

void TransientShaperControl::presetChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // Read before the preset is loaded, because updateFromProcessor puts the preset's own exciter
    // amount on the fader. With the fader at 0.3 and a preset holding 0, it shows 0 for a moment
    // and is then set back to 0.3.
    const double exciter = exciterFader.slider.getValue();
    processor->setPreset (presetBox.getSelectedId() - 1);
    updateFromProcessor();
    effecttab::showValue (exciterFader, exciter);
    // The fader is right again, but the processor's record needs the kept amount as well; its
    // other fields go back as they were read.
    auto r = processor->getParameters();
    r.hypeWet = (float) exciter;
    processor->setParameters (r);
    DSPUndoHelper::tryRecord (this, before);
}

void TransientShaperControl::multibandSwitched (bool on)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // Changes this one field of the processor's record, so the other settings stay at the
    // processor's values and are not read back from the faders.
    auto r = processor->getParameters();
    r.multiband = on;
    processor->setParameters (r);
    updateCrossoverEnabled();
    DSPUndoHelper::tryRecord (this, before);
}

void TransientShaperControl::smoothSwitched (bool on)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // As in multibandSwitched, the other fields are passed back as they were; no fader depends on
    // this switch, so nothing is enabled or disabled.
    auto r = processor->getParameters();
    r.bezierDetect = on;
    processor->setParameters (r);
    DSPUndoHelper::tryRecord (this, before);
}

void TransientShaperControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 50, 32);
    presetBox.setBounds (74, 57, w - 90, 22);

    // What is left for the four cards after two 16 px margins and three 12 px gaps (32 + 36 = 68).
    const int X = w - 68;
    // A quarter each for shape and output, three eighths for the crossover, and the hype card
    // takes the remainder along with the pixels lost to rounding. At w = 700, X is 632, a 158, b
    // 237 and rest 79, so the last card runs from 605 to 684, exactly 16 px from the edge.
    const int a = (int) ((double) X / 4.0), b = (int) ((double) X * 0.375), rest = X - 2 * a - b;
    shapeCard->setBounds (16, 92, a, 274);
    crossoverCard->setBounds (a + 28, 92, b, 274);
    outputCard->setBounds (a + b + 40, 92, a, 274);
    hypeCard->setBounds (2 * a + b + 52, 92, rest, 274);

    effecttab::layoutFaderRowInCard ({ &attackFader, &sustainFader }, shapeCard->getBounds());
    effecttab::layoutFaderRowInCard ({ &mixFader, &lookaheadFader }, outputCard->getBounds());
    effecttab::layoutFaderRowInCard ({ &lowFader, &highFader, &kneeFader }, crossoverCard->getBounds());

    // The lone fader is 8 px narrower than its card, up to 130 px, and centred in it. With rest =
    // 79, e is 71 and the fader starts at 609, 4 px inside the card.
    const int e = juce::jmin (rest, 138) - 8;
    exciterFader.setBounds (2 * a + b + 52 + (rest - e) / 2, 128, e, 230);
    // The row sits 14 px below the cards, which end at 366; the label stops 6 px before the
    // switch.
    smoothLabel.setBounds (16, 380, w - 66, 24);
    smoothSwitch.setBounds (w - 44, 380, 24, 24);
}
