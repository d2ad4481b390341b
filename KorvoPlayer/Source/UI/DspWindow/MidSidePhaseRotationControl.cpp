/*
 * Shows one of four fader sets over a single parameter record, chosen by the processor's mode.
 * fadersOf() and cardsOf() define what belongs to a mode, and the value lists used for loading and
 * resetting are matched to fadersOf() by position, so a change of order in one has to be made in
 * the others. Loading and storing touch the current mode's faders alone. The mix field is shared
 * by the modes, though each mode has its own fader for it, so a newly chosen mode must be reloaded
 * before its faders are read.
 */
#include "UI/DspWindow/MidSidePhaseRotationControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

MidSidePhaseRotationControl::MidSidePhaseRotationControl (MidSidePhaseRotationProcessor* p) : processor (p)
{
    using FT = FaderType;
    using FS = FaderStyle;
    titleLabel.setText (TRANS ("MSPhase"), juce::dontSendNotification);
    bypassOnPower (processor);
    resetButton = effecttab::makeResetButton();
    addResetButton (*resetButton);

    effecttab::styleComboLabel (modeLabel, TRANS ("Mode"));
    addAndMakeVisible (modeLabel);
    effecttab::styleCombo (modeBox);
    modeBox.addItem (TRANS ("Mid/Side"), 1);
    modeBox.addItem (TRANS ("Zedor"), 2);
    modeBox.addItem (TRANS ("Wider"), 3);
    modeBox.addItem (TRANS ("Doubler"), 4);
    // Done before onChange exists and without a notification, so filling the box stores nothing.
    modeBox.setSelectedId (1, juce::dontSendNotification);
    // A mode change is not an undo step.
    modeBox.onChange = [this]
    {
        if (processor == nullptr)
            return;
        const int id = modeBox.getSelectedId();
        auto q = processor->getParameters();
        q.mode = id >= 2 && id <= 4 ? id - 1 : 0;
        // Must come before the two refresh calls, since both take the mode from the processor
        // through currentMode().
        processor->setParameters (q);
        updateCardVisibility();
        // Reloads the faders now shown. If mix was set to 0.4 in Mid/Side, zedorMixFader still
        // holds its older value here; without the reload, the next edit of any Zedor fader would
        // store that older mix.
        updateFromProcessor();
    };
    addAndMakeVisible (modeBox);

    // The caller must keep the returned pointer: destroying a juce component also takes it out of
    // its parent, so a dropped card would vanish at once.
    auto card = [this] (const char* key)
    {
        auto c = std::make_unique<CardComponent> (TRANS (key));
        addAndMakeVisible (*c);
        return c;
    };
    stereoCard = card ("Stereo");
    setupFader (widthFader, TRANS ("Width"), 0, 2, 0.01, 1, FT::Plain, FS::Meter);
    setupFader (mixFader, TRANS ("Mix"), 0, 1, 0.01, 1, FT::Percentage, FS::Cap);
    phaseCard = card ("Phase");
    setupFader (rotationFader, TRANS ("Rotation"), 0, 1, 0.01, 0.3, FT::Percentage, FS::Meter);
    setupFader (crossoverFader, TRANS ("XOverFreq"), 80, 400, 1, 180, FT::Plain, FS::Meter);
    monoCard = card ("Mono");
    setupFader (lowBoostFader, TRANS ("LowBoost"), 0.5, 2, 0.01, 1, FT::Plain, FS::Cap);
    zedorCard = card ("ZedorWidth");
    setupFader (midDepthFader, TRANS ("MidDepth"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (sideDepthFader, TRANS ("SideDepth"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (levelFader, TRANS ("Level"), 0, 1, 0.01, 1, FT::Percentage, FS::Meter);
    setupFader (qFader, TRANS ("Q"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (zedorMixFader, TRANS ("Mix"), 0, 1, 0.01, 1, FT::Percentage, FS::Cap);
    widerCard = card ("Wider");
    setupFader (widerWidthFader, TRANS ("Width"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (widerCenterFader, TRANS ("Center"), 0, 1, 0.01, 0.5, FT::Percentage, FS::Meter);
    setupFader (widerMixFader, TRANS ("Dry/Wet"), 0, 1, 0.01, 1, FT::Percentage, FS::Cap);
    doublerCard = card ("Doubler");
    setupFader (detuneFader, TRANS ("Detune"), 0, 1, 0.01, 0.6, FT::Percentage, FS::Meter);
    setupFader (doublerMixFader, TRANS ("Dry/Wet"), 0, 1, 0.01, 0.6, FT::Percentage, FS::Cap);

    // With no processor the next call returns early, so this one makes sure that just the Mid/Side
    // cards are visible.
    updateCardVisibility();
    updateFromProcessor();
}

// The result is within 0..3, which is what lets the loops over m find exactly one matching set. A
// stored mode of 7 is treated as 0.
int MidSidePhaseRotationControl::currentMode() const
{
    const int m = processor != nullptr ? processor->getParameters().mode : 0;
    return m >= 1 && m <= 3 ? m : 0;
}

// The order is a contract: updateFromProcessor() and resetToDefaults() pair these pointers with
// their value lists by index. The pointers refer to members and are not owned by the caller.
std::vector<FaderControl*> MidSidePhaseRotationControl::fadersOf (int mode)
{
    switch (mode)
    {
        case 1: return { &midDepthFader, &sideDepthFader, &levelFader, &qFader, &zedorMixFader };
        case 2: return { &widerWidthFader, &widerCenterFader, &widerMixFader };
        case 3: return { &detuneFader, &doublerMixFader };
        default: return { &widthFader, &mixFader, &rotationFader, &crossoverFader, &lowBoostFader };
    }
}

// Borrowed pointers to cards owned by the members. They are dereferenced without a null test, so
// the constructor creates all six cards before it first calls updateCardVisibility(). Modes 1 to 3
// have a single card, which resized() takes with front().
std::vector<CardComponent*> MidSidePhaseRotationControl::cardsOf (int mode)
{
    switch (mode)
    {
        case 1: return { zedorCard.get() };
        case 2: return { widerCard.get() };
        case 3: return { doublerCard.get() };
        default: return { stereoCard.get(), phaseCard.get(), monoCard.get() };
    }
}

void MidSidePhaseRotationControl::updateCardVisibility()
{
    const int mode = currentMode();
    for (int m = 0; m < 4; ++m)
    {
        for (auto* c : cardsOf (m))
            c->setVisible (m == mode);
        for (auto* f : fadersOf (m))
            f->setVisible (m == mode);
    }
    // Hidden modes are not laid out, so the set that has just become visible needs its bounds now.
    resized();
}

void MidSidePhaseRotationControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    const int mode = currentMode();
    // The clamped mode plus 1 is the item ID, so mode 2 selects ID 3, "Wider". A notification here
    // would run onChange, which calls back into this method.
    modeBox.setSelectedId (mode + 1, juce::dontSendNotification);
    // Needs at least as many entries as fadersOf (mode) returns, because the loop below is bounded
    // by the fader count: 5, 3, 2 and 5 for cases 1, 2, 3 and the default.
    std::vector<float> values;
    switch (mode)
    {
        case 1: values = { q.midDepth, q.sideDepth, q.level, q.q, q.mix }; break;
        case 2: values = { q.widerWidth, q.widerCenter, q.mix }; break;
        case 3: values = { q.doublerDetune, q.mix }; break;
        default: values = { q.width, q.mix, q.rotation, q.crossoverFreq, q.monoLow }; break;
    }
    const auto faders = fadersOf (mode);
    for (size_t i = 0; i < faders.size(); ++i)
        effecttab::showValue (*faders[i], values[i]);
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
    updateCardVisibility();
}

void MidSidePhaseRotationControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Every mode starts from the current record: the other modes' settings are the user's too.
    auto q = processor->getParameters();
    auto v = [] (FaderControl& f) { return (float) f.slider.getValue(); };
    // Faders of the other modes are left unread because they may hold old values;
    // updateFromProcessor() refreshes only the visible set.
    switch (currentMode())
    {
        case 1:
            q.midDepth = v (midDepthFader);
            q.sideDepth = v (sideDepthFader);
            q.level = v (levelFader);
            q.q = v (qFader);
            q.mix = v (zedorMixFader);
            break;
        case 2:
            q.widerWidth = v (widerWidthFader);
            q.widerCenter = v (widerCenterFader);
            q.mix = v (widerMixFader);
            break;
        case 3:
            q.doublerDetune = v (detuneFader);
            q.mix = v (doublerMixFader);
            break;
        default:
            q.width = v (widthFader);
            q.mix = v (mixFader);
            q.rotation = v (rotationFader);
            q.crossoverFreq = v (crossoverFader);
            q.monoLow = v (lowBoostFader);
            // currentMode() also lands here for a stored mode outside 1..3. Storing 0 makes the
            // record agree with the Mid/Side faders the user has just edited. In the other cases
            // the stored mode is already the right one.
            q.mode = 0;
            break;
    }
    processor->setParameters (q);
}

// Resets the current mode's settings and keeps both the mode and the settings peculiar to other
// modes. The shared mix does change: to 1 in the first three modes and to 0.6 in Doubler.
void MidSidePhaseRotationControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const int mode = currentMode();
    std::vector<double> values;
    switch (mode)
    {
        case 1: values = { 0.5, 0.5, 1, 0.5, 1 }; break;
        case 2: values = { 0.5, 0.5, 1 }; break;
        case 3: values = { 0.6, 0.6 }; break;
        default: values = { 1, 1, 0.5, 180, 1 }; break;
    }
    const auto faders = fadersOf (mode);
    for (size_t i = 0; i < faders.size(); ++i)
        effecttab::showValue (*faders[i], values[i]);
    // Reads the values back from the faders, so it has to run after they are set and before the
    // undo step is recorded.
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

void MidSidePhaseRotationControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton->setBounds (w - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 58, 32);
    modeBox.setBounds (76, 57, 100, 22);
    const int mode = currentMode();
    // Repeated from updateCardVisibility() so that the cards match the layout chosen below even
    // when resized() is called on its own.
    for (int m = 0; m < 4; ++m)
        for (auto* c : cardsOf (m))
            c->setVisible (m == mode);

    if (mode != 0)
    {
        cardsOf (mode).front()->setBounds (16, 92, w - 32, 274);
        effecttab::layoutFaderRowInCard (fadersOf (mode), cardsOf (mode).front()->getBounds());
        return;
    }
    // Two cards of 40 percent and a narrower third that also takes what the truncation drops. For
    // w = 700, o is 257 and r is 130: the cards span 16 to 273, 285 to 542 and 554 to 672, with
    // gaps of 12.
    const int o = (int) ((double) (w - 56) * 0.4), r = (w - 56) - 2 * o;
    stereoCard->setBounds (16, 92, o, 274);
    phaseCard->setBounds (o + 28, 92, o, 274);
    monoCard->setBounds (2 * o + 40, 92, r - 12, 274);
    // Two faders of width e with a gap t are centred in a card of width o. With o = 257, e is 124,
    // t is raised from 1 to 4 and u is 2. With o = 300, e stops at 130, t at 20 and u is 10.
    const int e = juce::jmin ((o - 8) / 2, 130);
    const int t = juce::jlimit (4, 20, o - 8 - 2 * e);
    const int u = (o - 2 * e - t) / 2;
    widthFader.setBounds (u + 16, 128, e, 230);
    mixFader.setBounds (u + 16 + e + t, 128, e, 230);
    // The same pair as in the first card, moved right by o + 12, the distance between the left
    // edges of the two cards.
    rotationFader.setBounds (u + o + 28, 128, e, 230);
    crossoverFader.setBounds (u + o + 28 + e + t, 128, e, 230);
    // At most 130 wide, the same limit as the other faders. With r = 130 it is 110 wide and starts
    // 4 pixels inside the 118 pixel card.
    const int f = juce::jmin (r, 150) - 20;
    lowBoostFader.setBounds (2 * o + 40 + (r - 12 - f) / 2, 128, f, 230);
}
