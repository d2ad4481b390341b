/*
 * Moves settings between the saturation processor and three groups of faders, one of which is
 * shown at a time. The processor's mode number picks the group: 1 is tape, 2 is vinyl, and other
 * values use the tube cards. Values reach the screen through updateFromProcessor and go back
 * through updateParameters; both branch on the same mode numbers, so a change to a group has to be
 * made in the two together. Reset and preset changes take an undo snapshot first and record it
 * once the processor has the new values.
 */
#include "UI/DspWindow/TubeSaturationControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

namespace tubecontrol_detail
{
// Indexed by mode number, so the order has to agree with the tests for modes 1 and 2 in the class.
// The constructor reads numModes entries, which therefore must not exceed the six strings here.
const char* const modeKeys[] = { "Tube", "Tape", "Vinyl", "PurestDrive", "Mojo", "Focus" };
} // namespace tubecontrol_detail

TubeSaturationControl::TubeSaturationControl (TubeSaturationProcessor* p)
    : processor (p), resetButton ("Reset", effecttab::resetIcon)
{
    addResetButton (resetButton);
    titleLabel.setText (TRANS ("TubeSat"), juce::dontSendNotification);
    bypassOnPower (processor);

    effecttab::styleComboLabel (modeLabel, TRANS ("SatMode"));
    effecttab::styleComboLabel (presetLabel, TRANS ("Preset"));
    for (auto* l : { &modeLabel, &presetLabel })
        addAndMakeVisible (*l);
    // Item ids are the mode plus one, because a juce::ComboBox keeps id 0 for "nothing selected".
    for (int i = 0; i < TubeSaturationProcessor::numModes; ++i)
        modeBox.addItem (TRANS (tubecontrol_detail::modeKeys[i]), i + 1);
    modeBox.setSelectedId (1, juce::dontSendNotification);
    modeBox.onChange = [this] { modeChosen(); };
    addAndMakeVisible (modeBox);

    populatePresetBox();
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    auto card = [this] (std::unique_ptr<CardComponent>& c, const char* key)
    {
        c = std::make_unique<CardComponent> (TRANS (key));
        addAndMakeVisible (*c);
    };
    auto fader = [this] (FaderControl& f, const char* key, double max, double step, double def, FaderType type, FaderStyle style,
                         double min = 0.0)
    {
        // One undo step per drag, like every other fader of the window.
        setupFader (f, TRANS (key), min, max, step, def, type, style);
    };
    constexpr auto pct = FaderType::Percentage;
    card (saturationCard, "Saturation");
    fader (driveFader, "Drive", 1, 0.01, 0.5, pct, FaderStyle::Cap);
    fader (secondOrderFader, "2ndOrd", 1, 0.01, 0.5, pct, FaderStyle::Meter);
    fader (fourthOrderFader, "4thOrd", 1, 0.01, 0.25, pct, FaderStyle::Meter);
    fader (clipFader, "ClipThrs", 1, 0.01, 0.95, pct, FaderStyle::Cap);
    fader (dynamicFader, "DynResp", 1, 0.01, 0.15, pct, FaderStyle::Cap);
    fader (oddFader, "OddSupr", 1, 0.01, 0.7, pct, FaderStyle::Meter);
    card (toneCard, "Tone");
    fader (midPresenceFader, "MidPres", 1, 0.01, 0.85, pct, FaderStyle::Meter);
    fader (airFader, "Air", 1, 0.01, 0.5, pct, FaderStyle::Meter);
    card (mixCard, "Mix");
    fader (wetFader, "Wet", 1, 0.01, 0.65, pct, FaderStyle::Cap);
    // The one fader with a minimum below zero: it runs from -12 to 12 dB, while the others start
    // at the default minimum of 0.
    fader (outputFader, "OutGain", 12, 0.1, 1, FaderType::Decibels, FaderStyle::Cap, -12.0);
    card (tapeCard, "Tape");
    fader (louderFader, "Louder", 1, 0.01, 0.5, pct, FaderStyle::Cap);
    fader (fatterFader, "Fatter", 1, 0.01, 0.5, pct, FaderStyle::Cap);
    fader (softenFader, "Soften", 1, 0.01, 0.5, pct, FaderStyle::Cap);
    fader (flutterFader, "Flutter", 1, 0.01, 0.5, pct, FaderStyle::Cap);
    fader (dustFader, "Dust", 1, 0.01, 0.0, pct, FaderStyle::Cap);
    card (vinylCard, "Vinyl");
    fader (midHipFader, "MidHiP", 1, 0.001, 0.203419, pct, FaderStyle::Cap);
    fader (sideHipFader, "SideHiP", 1, 0.001, 0.3424051, pct, FaderStyle::Cap);
    fader (limitFader, "HLimit", 1, 0.001, 0.32, pct, FaderStyle::Cap);
    fader (wearFader, "GvWear", 1, 0.001, 0.064, pct, FaderStyle::Cap);

    // Needed besides the next call: updateFromProcessor returns at once for a null processor, and
    // the tape and vinyl cards still have to be hidden then.
    updateCardVisibility();
    updateFromProcessor();
}

std::array<FaderControl*, 10> TubeSaturationControl::tubeFaders()
{
    return { &driveFader, &wetFader, &secondOrderFader, &fourthOrderFader, &clipFader, &dynamicFader, &oddFader, &outputFader,
             &midPresenceFader, &airFader };
}

std::array<FaderControl*, 5> TubeSaturationControl::tapeFaders()
{
    return { &louderFader, &fatterFader, &softenFader, &flutterFader, &dustFader };
}

std::array<FaderControl*, 4> TubeSaturationControl::vinylFaders()
{
    return { &midHipFader, &sideHipFader, &limitFader, &wearFader };
}

// Without a processor the mode counts as 0, which gives the tube layout.
int TubeSaturationControl::currentMode() const
{
    return processor != nullptr ? processor->getSaturationMode() : 0;
}

// Fills the box with the rows of the current mode, numbering the ids from 1 within that mode. In
// mode 1 the first row is 4 * 1 + 6 = 10, so id 1 stands for table row 10.
void TubeSaturationControl::populatePresetBox()
{
    presetBox.clear (juce::dontSendNotification);
    const int m = currentMode();
    // A mode past the table leaves the box empty.
    if (m >= TubeSaturationProcessor::numModes)
        return;
    const int first = rowOffset (m), count = TubeSaturationProcessor::presetCount (m);
    // The second test stops at the end of the preset table even if the mode's count would run past
    // it.
    for (int i = 0; i < count && first + i < TubeSaturationProcessor::numPresets; ++i)
        presetBox.addItem (TubeSaturationProcessor::presets[first + i].name, i + 1);
}

// Dereferences all five cards, so it may run only after the constructor has created them.
void TubeSaturationControl::updateCardVisibility()
{
    const int m = currentMode();
    const bool tape = m == 1, vinyl = m == 2, tube = ! tape && ! vinyl;
    tapeCard->setVisible (tape);
    vinylCard->setVisible (vinyl);
    for (auto* c : { saturationCard.get(), toneCard.get(), mixCard.get() })
        c->setVisible (tube);
    for (auto* f : tubeFaders())
        f->setVisible (tube);
    for (auto* f : tapeFaders())
        f->setVisible (tape);
    for (auto* f : vinylFaders())
        f->setVisible (vinyl);
    // resized places only the current mode's cards and faders, so the ones just made visible still
    // need their bounds.
    resized();
}

void TubeSaturationControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const int m = processor->getSaturationMode();
    modeBox.setSelectedId (m + 1, juce::dontSendNotification);
    // The list is rebuilt before a preset is selected below, since the ids belong to one mode.
    populatePresetBox();
    const auto p = processor->getParameters();
    if (m == 2)
    {
        const float v[] = { p.vinylMidHip, p.vinylSideHip, p.vinylHLimit, p.vinylWear };
        auto f = vinylFaders();
        for (size_t i = 0; i < f.size(); ++i)
            effecttab::showValue (*f[i], v[i]);
    }
    else if (m == 1)
    {
        const float v[] = { p.tapeInputGain, p.tapeHeadBump, p.tapeSlew, p.tapeCoils, p.tapeHype };
        auto f = tapeFaders();
        for (size_t i = 0; i < f.size(); ++i)
            effecttab::showValue (*f[i], v[i]);
    }
    else
    {
        const float v[] = { p.drive, p.wetLevel, p.chebyshev2, p.chebyshev4, p.softClipThreshold,
                            p.statefulAmount, p.oddHarmonicSuppress, p.outputGain, p.midPresence, p.airAmount };
        auto f = tubeFaders();
        for (size_t i = 0; i < f.size(); ++i)
            effecttab::showValue (*f[i], v[i]);
    }
    const bool on = ! processor->bypassed.load (std::memory_order_acquire);
    effecttab::showSwitch (powerSwitch, on);
    // The processor's index counts through the whole table, the box ids within the mode. In mode
    // 2, index 15 gives 15 - 14 + 1 = id 2. An index before the mode's first row selects nothing,
    // and the box stays cleared.
    const int c = processor->getCurrentPresetIndex();
    if (c >= 0 && c - rowOffset (m) >= 0)
        presetBox.setSelectedId (c - rowOffset (m) + 1, juce::dontSendNotification);
    updateCardVisibility();
}

void TubeSaturationControl::updateParameters()
{
    if (processor == nullptr)
        return;
    const int m = processor->getSaturationMode();
    auto value = [] (FaderControl& f) { return (float) f.slider.getValue(); };
    TubeSaturationPreset p;
    if (m == 2)
    {
        // Starts from the processor's current record so that fields without a fader in this mode
        // keep their values; the tape branch does the same.
        p = processor->getParameters();
        p.vinylMidHip = value (midHipFader);
        p.vinylSideHip = value (sideHipFader);
        p.vinylHLimit = value (limitFader);
        p.vinylWear = value (wearFader);
    }
    else if (m == 1)
    {
        p = processor->getParameters();
        p.tapeInputGain = value (louderFader);
        p.tapeHeadBump = value (fatterFader);
        p.tapeSlew = value (softenFader);
        p.tapeCoils = value (flutterFader);
        p.tapeHype = value (dustFader);
    }
    else
    {
        // A fresh record: the tape and vinyl fields keep their neutral defaults.
        p.drive = value (driveFader);
        p.wetLevel = value (wetFader);
        p.chebyshev2 = value (secondOrderFader);
        p.chebyshev4 = value (fourthOrderFader);
        p.softClipThreshold = value (clipFader);
        p.statefulAmount = value (dynamicFader);
        p.oddHarmonicSuppress = value (oddFader);
        p.outputGain = value (outputFader);
        p.midPresence = value (midPresenceFader);
        p.airAmount = value (airFader);
    }
    // Written for all three branches, because the fresh record of the tube branch does not carry
    // the processor's mode.
    p.mode = m;
    processor->setParameters (p);
}

// Resets the faders of the current mode only. The numbers repeat the defaults given to the faders
// in the constructor, so the two places have to change together.
void TubeSaturationControl::resetToDefaults()
{
    // Taken before a fader moves, or the undo step would start from the values already reset.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const int m = currentMode();
    if (m == 2)
    {
        const double v[] = { 0.203419, 0.3424051, 0.32, 0.064 };
        auto f = vinylFaders();
        for (size_t i = 0; i < f.size(); ++i)
            effecttab::showValue (*f[i], v[i]);
    }
    else if (m == 1)
    {
        const double v[] = { 0.5, 0.5, 0.5, 0.5, 0.0 };
        auto f = tapeFaders();
        for (size_t i = 0; i < f.size(); ++i)
            effecttab::showValue (*f[i], v[i]);
    }
    else
    {
        const double v[] = { 0.5, 0.65, 0.5, 0.25, 0.95, 0.15, 0.7, 1.0, 0.85, 0.5 };
        auto f = tubeFaders();
        for (size_t i = 0; i < f.size(); ++i)
            effecttab::showValue (*f[i], v[i]);
    }
    // Reads the faders back into the processor, so it has to follow the loops above.
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

void TubeSaturationControl::modeChosen()
{
    if (processor == nullptr)
        return;
    // With nothing selected the id is 0, and 0 - 1 is clamped to mode 0.
    const int mode = juce::jlimit (0, 5, modeBox.getSelectedId() - 1);
    processor->setSaturationMode (mode);
    populatePresetBox();
    updateCardVisibility();
    updateFromProcessor();
}

void TubeSaturationControl::presetChosen()
{
    if (processor == nullptr || presetBox.getSelectedId() <= 0)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // Turns the id within the mode back into a table row: id 3 in mode 2 becomes 3 - 1 + 14 = 16.
    processor->setPreset (presetBox.getSelectedId() - 1 + rowOffset (processor->getSaturationMode()));
    // Brings the faders to the preset's values before the undo step is recorded.
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

void TubeSaturationControl::resized()
{
    DSPControl::resized();
    const int W = getWidth();
    resetButton.setBounds (W - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 65, 32);
    modeBox.setBounds (84, 57, 80, 22);
    presetLabel.setBounds (16, 88, 50, 32);
    presetBox.setBounds (74, 93, W - 90, 22);
    // Each branch sets a card's bounds before laying out its faders, because the fader row is
    // computed from those bounds.
    const int m = currentMode();
    if (m == 1)
    {
        tapeCard->setBounds (16, 128, W - 32, 274);
        effecttab::layoutFaderRowInCard ({ &louderFader, &fatterFader, &softenFader, &flutterFader, &dustFader },
                                         tapeCard->getBounds());
    }
    else if (m == 2)
    {
        vinylCard->setBounds (16, 128, W - 32, 274);
        effecttab::layoutFaderRowInCard ({ &midHipFader, &sideHipFader, &limitFader, &wearFader }, vinylCard->getBounds());
    }
    else
    {
        // Shares the width about 60/20/20, with R taking what rounding leaves. For W = 656, X is
        // 600 and S, T and R are 360, 120 and 120: the cards span 16 to 376, 388 to 508 and 520 to
        // 628, with gaps of 12.
        const int X = W - 56, S = (int) (X * 0.6), T = (int) (X * 0.2), R = X - S - T;
        saturationCard->setBounds (16, 128, S, 274);
        toneCard->setBounds (S + 28, 128, T, 274);
        mixCard->setBounds (S + T + 40, 128, R - 12, 274);
        effecttab::layoutFaderRowInCard ({ &driveFader, &secondOrderFader, &fourthOrderFader, &clipFader, &dynamicFader, &oddFader },
                                         saturationCard->getBounds());
        effecttab::layoutFaderRowInCard ({ &midPresenceFader, &airFader }, toneCard->getBounds());
        effecttab::layoutFaderRowInCard ({ &wetFader, &outputFader }, mixCard->getBounds());
    }
}
