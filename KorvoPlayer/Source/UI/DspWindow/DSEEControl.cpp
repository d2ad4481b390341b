/*
 * Runs the DSEE tab, where eight faders, a content type box and two block switches edit a
 * DSEEProcessor. updateParameters reads the faders as a whole, so a content type or a reset sets
 * the faders first and then lets it write the processor; updateFromProcessor goes the other way.
 * The bypass flags travel separately as atomics. The content type, block switch and reset handlers
 * take an undo snapshot before their first change and record it at the end.
 */
#include "UI/DspWindow/DSEEControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

// Row i belongs to box id i + 1 and to processor mode i, so reordering rows would change what a
// stored mode means. There is no wet value here; contentTypeChosen uses 0.5 for each type.
const DSEEControl::Row DSEEControl::contentTypes[4] = {
    { "Compressed", 0.6, 0.7, 0.6, 3000, 8000, 0.7, 0.4 },
    { "Music", 0.4, 0.5, 0.5, 5000, 10000, 0.5, 0.3 },
    { "Speech", 0.5, 0.6, 0.4, 2500, 6000, 0.6, 0.2 },
    { "Master", 0.2, 0.3, 0.3, 6000, 12000, 0.3, 0.2 }, // the Crossover fader holds 10000
};

DSEEControl::DSEEControl (DSEEProcessor* p)
    : processor (p), display (p),
      resetButton ("Reset", effecttab::resetIcon)
{
    addAndMakeVisible (display);
    titleLabel.setText (TRANS ("DSEE"), juce::dontSendNotification);
    bypassOnPower (processor);

    addResetButton (resetButton);

    effecttab::styleComboLabel (presetLabel, TRANS ("Preset"));
    addAndMakeVisible (presetLabel);
    for (int i = 0; i < 4; ++i)
        presetBox.addItem (TRANS (contentTypes[i].key), i + 1);
    // Selected before onChange is assigned and without notification, so building the tab does not
    // load a preset over the processor's values.
    presetBox.setSelectedId (2, juce::dontSendNotification);
    presetBox.onChange = [this] { contentTypeChosen(); };
    addAndMakeVisible (presetBox);

    restorationCard = std::make_unique<CardComponent> (TRANS ("Restoration"));
    enhancementCard = std::make_unique<CardComponent> (TRANS ("Enhancement"));
    outputCard = std::make_unique<CardComponent> (TRANS ("Output"));
    for (auto* card : { restorationCard.get(), enhancementCard.get(), outputCard.get() })
        addAndMakeVisible (*card);
    // The output card gets no switch, so the wet fader belongs to no block that can be turned off.
    for (auto* card : { restorationCard.get(), enhancementCard.get() })
    {
        card->hasSwitch = true;
        card->addAndMakeVisible (card->headerSwitch);
        card->resized();
    }
    restorationCard->headerSwitch.onToggle = [this] (bool on)
    {
        if (processor != nullptr)
            blockSwitched (processor->bypassRestoration, on);
    };
    enhancementCard->headerSwitch.onToggle = [this] (bool on)
    {
        if (processor != nullptr)
            blockSwitched (processor->bypassEnhancement, on);
    };

    setupFader (strengthFader, TRANS ("Strength"), 0, 1, 0.01, 0.4, FaderType::Percentage, FaderStyle::Cap);
    setupFader (artifactFader, TRANS ("Artifact"), 0, 1, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter);
    setupFader (envelopeFader, TRANS ("Envelope"), 0, 1, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter);
    setupFader (restFreqFader, TRANS ("RestFreq"), 1000, 10000, 100, 5000, FaderType::Frequency, FaderStyle::Meter);
    setupFader (crossoverFader, TRANS ("Crossover"), 1000, 10000, 100, 6500, FaderType::Frequency, FaderStyle::Meter);
    setupFader (transientFader, TRANS ("Transient"), 0, 1, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter);
    setupFader (exciterFader, TRANS ("Exciter"), 0, 1, 0.01, 0.3, FaderType::Percentage, FaderStyle::Meter);
    setupFader (wetFader, TRANS ("Wet"), 0, 1, 0.01, 0.5, FaderType::Percentage, FaderStyle::Cap);

    // Comes last because it needs the cards and faders to exist; it replaces the starting values
    // given above with the processor's own.
    updateFromProcessor();
}

// This order is a contract: the value arrays in updateFromProcessor, contentTypeChosen and
// resetToDefaults are matched to it by index. A new fader needs a new entry at the same place in
// each of them.
std::array<FaderControl*, 8> DSEEControl::faders()
{
    return { &strengthFader, &artifactFader, &envelopeFader, &restFreqFader, &crossoverFader, &transientFader, &exciterFader, &wetFader };
}

void DSEEControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto p = processor->getParameters();
    const float values[] = { p.strength, p.artifactRemoval, p.envelopeSmoothing, p.restorationStartHz,
                             p.crossoverHz, p.transientBoost, p.exciterAmount, p.wetLevel };
    auto all = faders();
    for (size_t i = 0; i < all.size(); ++i)
        effecttab::showValue (*all[i], values[i]);
    presetBox.setSelectedId (p.mode + 1, juce::dontSendNotification);
    effecttab::showSwitch (restorationCard->headerSwitch, ! processor->bypassRestoration.load (std::memory_order_acquire));
    effecttab::showSwitch (enhancementCard->headerSwitch, ! processor->bypassEnhancement.load (std::memory_order_acquire));
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load (std::memory_order_acquire));
    updateBlockEnabledStates();
    display.repaint();
}

// Enables each block's faders from its bypass flag. The wet fader is left out, as it belongs to
// neither block.
void DSEEControl::updateBlockEnabledStates()
{
    if (processor == nullptr)
        return;
    const bool restoration = ! processor->bypassRestoration.load (std::memory_order_acquire);
    const bool enhancement = ! processor->bypassEnhancement.load (std::memory_order_acquire);
    for (auto* f : { &strengthFader, &artifactFader, &envelopeFader, &restFreqFader, &crossoverFader })
        f->setEnabled (restoration);
    for (auto* f : { &transientFader, &exciterFader })
        f->setEnabled (enhancement);
    display.repaint();
}

// Starts from the processor's current parameters, so anything without a widget here keeps its
// value.
void DSEEControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // The processor derives its bin indices from these frequencies at its rate.
    auto p = processor->getParameters();
    // An id of 0 means nothing is selected, and the stored mode is then kept.
    if (presetBox.getSelectedId() > 0)
        p.mode = presetBox.getSelectedId() - 1;
    p.strength = (float) strengthFader.slider.getValue();
    p.artifactRemoval = (float) artifactFader.slider.getValue();
    p.envelopeSmoothing = (float) envelopeFader.slider.getValue();
    p.restorationStartHz = (float) restFreqFader.slider.getValue();
    p.crossoverHz = (float) crossoverFader.slider.getValue();
    p.transientBoost = (float) transientFader.slider.getValue();
    p.exciterAmount = (float) exciterFader.slider.getValue();
    p.wetLevel = (float) wetFader.slider.getValue();
    processor->setParameters (p);
    display.repaint();
}

// Loads a content type as one undo step. Speech has id 3 and uses row 2: the faders get 0.5, 0.6,
// 0.4, 2500, 6000, 0.6, 0.2 and 0.5, and updateParameters then stores them with mode 2. Reading
// the processor back afterwards shows what it really holds.
void DSEEControl::contentTypeChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const int id = presetBox.getSelectedId();
    if (id >= 1 && id <= 4)
    {
        const auto& r = contentTypes[id - 1];
        const double values[] = { r.strength, r.artifact, r.envelope, r.restFreq, r.crossover, r.transient, r.exciter, 0.5 };
        auto all = faders();
        for (size_t i = 0; i < all.size(); ++i)
            effecttab::showValue (*all[i], values[i]);
    }
    updateParameters();
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

// The flag stores the opposite of the switch: turning restoration off stores true and disables its
// five faders. The store comes before updateBlockEnabledStates, which reads the flag again.
void DSEEControl::blockSwitched (std::atomic<bool>& bypassFlag, bool on)
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    bypassFlag.store (! on, std::memory_order_release);
    updateBlockEnabledStates();
    DSPUndoHelper::tryRecord (this, before);
}

void DSEEControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const double values[] = { 0.4, 0.5, 0.5, 5000, 5000, 0.5, 0.3, 0.5 };
    auto all = faders();
    for (size_t i = 0; i < all.size(); ++i)
        effecttab::showValue (*all[i], values[i]);
    // When the box showed another type, its own handler follows as a later step and loads "Music".
    presetBox.setSelectedId (2, juce::sendNotificationAsync);
    // The box already reports id 2 here although its notification is still pending, so this call
    // stores mode 1 along with the fader values.
    updateParameters();
    if (processor != nullptr)
    {
        processor->bypassRestoration.store (false, std::memory_order_release);
        processor->bypassEnhancement.store (false, std::memory_order_release);
    }
    // Set outside the null check, so the switches show on even without a processor.
    effecttab::showSwitch (restorationCard->headerSwitch, true);
    effecttab::showSwitch (enhancementCard->headerSwitch, true);
    updateBlockEnabledStates();
    DSPUndoHelper::tryRecord (this, before);
}

void DSEEControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    display.setBounds (16, 52, w - 32, 220);
    presetLabel.setBounds (16, 280, 50, 32);
    presetBox.setBounds (74, 285, w - 90, 22);
    // The 56 covers two outer margins of 16 and two gaps of 12. At a width of 800 this leaves 744,
    // split into 465, 186 and 93. The last card takes the remainder, so rounding never shifts its
    // right edge from w - 16.
    const int a = w - 56;
    const int c = (int) (a * 0.625), e = (int) (a * 0.25), g = a - c - e;
    restorationCard->setBounds (16, 320, c, 274);
    enhancementCard->setBounds (c + 28, 320, e, 274);
    outputCard->setBounds (c + e + 40, 320, g, 274);
    // Needs the cards placed first, because the fader rows are laid out from the card bounds.
    effecttab::layoutFaderRowInCard ({ &strengthFader, &artifactFader, &envelopeFader, &restFreqFader, &crossoverFader },
                                     restorationCard->getBounds());
    effecttab::layoutFaderRowInCard ({ &transientFader, &exciterFader }, enhancementCard->getBounds());
    effecttab::layoutFaderRowInCard ({ &wetFader }, outputCard->getBounds());
}
