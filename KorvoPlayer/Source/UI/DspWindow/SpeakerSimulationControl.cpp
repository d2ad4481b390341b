/*
 * Lays out four cards of speaker simulation controls and keeps them in step with a processor that
 * may be null. faderRows describes the faders and faderFields the parameter behind each, so
 * showing, writing and resetting values run over these tables. Values go out through
 * updateParameters and come back through updateFromProcessor, while the bypass flags and the
 * current preset are atomics written directly. Reset, preset, cabinet type and stage changes take
 * an undo snapshot first and record it last.
 */
#include "UI/DspWindow/SpeakerSimulationControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/PanelFaders.h"

// One row per cabinet type, in the order of cabTypeBox; the columns are intensity, size, off-axis
// and output, as cabTypeChosen reads them. Row 0 equals the defaults of those four faders in
// faderRows, so a reset, which selects the first type, agrees with it.
const float SpeakerSimulationControl::cabModelDefaults[6][4] = {
    { 0.4f, 0.5f, 0.2f, 0.9f },  { 0.45f, 0.4f, 0.15f, 0.9f }, { 0.4f, 0.6f, 0.1f, 0.9f },
    { 0.5f, 0.7f, 0.3f, 0.9f },  { 0.35f, 0.45f, 0.25f, 0.85f }, { 0.4f, 0.7f, 0.2f, 0.9f },
};

namespace speakersimctl_detail
{
// The fader is held as a pointer to member, so one static table serves every instance of the
// control.
struct FaderRow
{
    FaderControl SpeakerSimulationControl::*fader;
    const char* key;
    double min, max, step, defaultValue;
    FaderType type;
    FaderStyle style;
};

using S = SpeakerSimulationControl;
// faderFields runs parallel to this table, and the loops take their length from this one. A row
// added or moved here needs the same change there, or values reach the wrong parameter or the read
// runs past the end. Two rows share the key Intensity, so a key does not identify a row.
const FaderRow faderRows[] = {
    { &S::crossfeedFader, "Crossfeed", 0.0, 1.0, 0.01, 0.3, FaderType::Percentage, FaderStyle::Meter },
    { &S::cutoffFader, "Cutoff", 200.0, 2000.0, 1.0, 800.0, FaderType::Frequency, FaderStyle::Meter },
    { &S::delayFader, "Delay", 0.0, 1.0, 0.01, 0.25, FaderType::Plain, FaderStyle::Meter },
    { &S::hrtfIntensityFader, "Intensity", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { &S::headSizeFader, "HeadSize", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { &S::pinnaFader, "Pinna", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { &S::shoulderFader, "Shoulder", 0.0, 1.0, 0.01, 0.3, FaderType::Percentage, FaderStyle::Meter },
    { &S::roomSizeFader, "RoomSize", 0.0, 1.0, 0.01, 0.3, FaderType::Percentage, FaderStyle::Meter },
    { &S::earlyMixFader, "EarlyMix", 0.0, 1.0, 0.01, 0.05, FaderType::Percentage, FaderStyle::Cap },
    { &S::lateMixFader, "LateMix", 0.0, 1.0, 0.01, 0.05, FaderType::Percentage, FaderStyle::Cap },
    { &S::dampingFader, "Damping", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { &S::cabIntensityFader, "Intensity", 0.0, 1.0, 0.01, 0.4, FaderType::Percentage, FaderStyle::Meter },
    { &S::cabSizeFader, "CabSize", 0.0, 1.0, 0.01, 0.5, FaderType::Percentage, FaderStyle::Meter },
    { &S::offAxisFader, "Off-Axis", 0.0, 1.0, 0.01, 0.2, FaderType::Percentage, FaderStyle::Meter },
    { &S::outputFader, "Output", 0.0, 1.0, 0.01, 0.9, FaderType::Percentage, FaderStyle::Meter },
};

// The processor field each fader row writes, in row order.
float SpeakerSimulationProcessor::Parameters::* const faderFields[] = {
    &SpeakerSimulationProcessor::Parameters::crossfeedAmount, &SpeakerSimulationProcessor::Parameters::crossfeedCutoff,
    &SpeakerSimulationProcessor::Parameters::crossfeedDelay,  &SpeakerSimulationProcessor::Parameters::hrtfIntensity,
    &SpeakerSimulationProcessor::Parameters::headSize,        &SpeakerSimulationProcessor::Parameters::pinnaDepth,
    &SpeakerSimulationProcessor::Parameters::shoulderReflect, &SpeakerSimulationProcessor::Parameters::roomSize,
    &SpeakerSimulationProcessor::Parameters::earlyLevel,      &SpeakerSimulationProcessor::Parameters::lateLevel,
    &SpeakerSimulationProcessor::Parameters::roomDamping,     &SpeakerSimulationProcessor::Parameters::cabIntensity,
    &SpeakerSimulationProcessor::Parameters::cabSize,         &SpeakerSimulationProcessor::Parameters::cabOffAxis,
    &SpeakerSimulationProcessor::Parameters::cabOutput,
};

// n faders across a card's width, below its title.
void faderRow (const std::vector<FaderControl*>& faders, int x0, int cw, int y)
{
    // Needs at least two faders, as the gap divides by n - 1. Three faders in a width of 400 get
    // 130 each, and the gap of (392 - 390) / 2 = 1 is raised to 4. At 600 the gap is capped at 20
    // and the group starts 85 pixels in.
    const int n = (int) faders.size();
    const int fw = juce::jmin ((cw - 8) / n, 130);
    const int g = juce::jlimit (4, 20, (cw - 8 - n * fw) / (n - 1));
    int x = x0 + (cw - n * fw - (n - 1) * g) / 2;
    for (auto* f : faders)
    {
        f->setBounds (x, y, fw, 230);
        x += fw + g;
    }
}
} // namespace speakersimctl_detail

namespace SSC = speakersimctl_detail;

// The cards are added before positionPad and cabTypeBox, siblings that lie over them, since JUCE
// paints later children on top. updateFromProcessor comes last because it needs the cards, the
// faders and the combo items.
SpeakerSimulationControl::SpeakerSimulationControl (SpeakerSimulationProcessor* p)
    : processor (p), resetButton ("Reset", effecttab::resetIcon)
{
    addAndMakeVisible (resetButton);
    resetButton.addListener (this);
    titleLabel.setText (TRANS ("SpeakerSim"), juce::dontSendNotification);
    onPowerChanged = [this] (bool on)
    {
        if (processor == nullptr)
            return;
        // The flags store bypass, so a switch that is on is stored as false.
        processor->bypassed.store (! on);
        updateFromProcessor();
    };

    effecttab::styleComboLabel (modeLabel, TRANS ("Mode"));
    addAndMakeVisible (modeLabel);
    for (int i = 0; i < (int) SpeakerSimulationProcessor::presets.size(); ++i)
        presetBox.addItem (SpeakerSimulationProcessor::presets[(size_t) i].name, i + 1);
    // JUCE keeps id 0 for no selection, so an id is the index plus one, here and in cabTypeBox.
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    const std::pair<std::unique_ptr<CardComponent>*, const char*> cardTitles[] = {
        { &crossfeedCard, "Crossfeed" }, { &hrtfCard, "HRTF" }, { &roomCard, "Room" }, { &cabinetCard, "Cabinet" } };
    // cardTitles, stageFlags and cards share one order, which pairs each switch with its flag by
    // index. The handlers keep pointers into the processor, so it must outlive them.
    const auto flags = stageFlags();
    for (size_t i = 0; i < 4; ++i)
    {
        auto& card = *cardTitles[i].first;
        card = std::make_unique<CardComponent> (TRANS (cardTitles[i].second));
        addAndMakeVisible (*card);
        effecttab::enableHeaderSwitch (*card);
        card->headerSwitch.onToggle = [this, flag = flags[i]] (bool on)
        {
            if (flag != nullptr)
                stageSwitched (*flag, on);
        };
    }

    for (const auto& row : SSC::faderRows)
    {
        setupFader (this->*(row.fader), TRANS (row.key), row.min, row.max, row.step, row.defaultValue, row.type, row.style);
        if (row.fader == &SpeakerSimulationControl::headSizeFader)
        {
            positionPad.defaults = {};
            positionPad.values = positionPad.defaults;
            // The pad holds four values that also have faders. updateParameters reads those from
            // the faders and only azimuth and elevation from the pad, so the faders must take the
            // pad's values first or the edit would be lost.
            positionPad.onChange = [this]
            {
                effecttab::showValue (hrtfIntensityFader, positionPad.values.intensity);
                effecttab::showValue (headSizeFader, positionPad.values.headSize);
                effecttab::showValue (pinnaFader, positionPad.values.pinnaDepth);
                effecttab::showValue (shoulderFader, positionPad.values.shoulderReflect);
                updateParameters();
            };
            addAndMakeVisible (positionPad);
        }
    }
    // The processor lists the cabinet types by their language keys.
    for (const auto& name : SpeakerSimulationProcessor::getCabTypeNames())
        cabTypeBox.addItem (TRANS (name), cabTypeBox.getNumItems() + 1);
    cabTypeBox.setSelectedId (1, juce::dontSendNotification);
    cabTypeBox.onChange = [this] { cabTypeChosen(); };
    addAndMakeVisible (cabTypeBox);

    updateFromProcessor();
}

SpeakerSimulationControl::~SpeakerSimulationControl()
{
    resetButton.removeListener (this);
}

// Gives four null pointers without a processor, so callers must check before dereferencing.
std::array<std::atomic<bool>*, 4> SpeakerSimulationControl::stageFlags() const
{
    if (processor == nullptr)
        return {};
    return { &processor->bypassCrossfeed, &processor->bypassHRTF, &processor->bypassRoom, &processor->bypassCab };
}

std::array<CardComponent*, 4> SpeakerSimulationControl::cards() const
{
    return { crossfeedCard.get(), hrtfCard.get(), roomCard.get(), cabinetCard.get() };
}

void SpeakerSimulationControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    for (size_t i = 0; i < std::size (SSC::faderRows); ++i)
        effecttab::showValue (this->*(SSC::faderRows[i].fader), q.*(SSC::faderFields[i]));

    auto& v = positionPad.values;
    // Only the pad's copy is limited to these ranges; the processor keeps its own values until the
    // next updateParameters.
    v.azimuth = juce::jlimit (-90.0f, 90.0f, q.azimuth);
    v.elevation = juce::jlimit (-90.0f, 90.0f, q.elevation);
    v.intensity = juce::jlimit (0.0f, 1.0f, q.hrtfIntensity);
    v.headSize = juce::jlimit (0.0f, 1.0f, q.headSize);
    v.pinnaDepth = juce::jlimit (0.0f, 1.0f, q.pinnaDepth);
    v.shoulderReflect = juce::jlimit (0.0f, 1.0f, q.shoulderReflect);
    positionPad.repaint();

    // cabType is a zero-based index kept as a float, so 2.0 selects id 3. A notification would run
    // cabTypeChosen, which replaces the four cabinet values just shown with the type's defaults.
    cabTypeBox.setSelectedId ((int) q.cabType + 1, juce::dontSendNotification);
    const auto flags = stageFlags();
    const auto cardList = cards();
    for (size_t i = 0; i < 4; ++i)
        effecttab::showSwitch (cardList[i]->headerSwitch, ! flags[i]->load());
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
    presetBox.setSelectedId (processor->currentPreset.load() + 1, juce::dontSendNotification);
    updateBlockEnabledStates();
}

// Reads the bypass flags, so it must run after they are stored. The header switches are left
// alone, as disabling them would keep a stage from being turned on again.
void SpeakerSimulationControl::updateBlockEnabledStates()
{
    if (processor == nullptr)
        return;
    const bool crossfeed = ! processor->bypassCrossfeed.load(), hrtf = ! processor->bypassHRTF.load(),
               room = ! processor->bypassRoom.load(), cab = ! processor->bypassCab.load();
    for (auto* c : std::initializer_list<juce::Component*> { &crossfeedFader, &cutoffFader, &delayFader })
        c->setEnabled (crossfeed);
    for (auto* c : std::initializer_list<juce::Component*> { &hrtfIntensityFader, &headSizeFader, &positionPad, &pinnaFader, &shoulderFader })
        c->setEnabled (hrtf);
    for (auto* c : std::initializer_list<juce::Component*> { &roomSizeFader, &earlyMixFader, &lateMixFader, &dampingFader })
        c->setEnabled (room);
    for (auto* c : std::initializer_list<juce::Component*> { &cabTypeBox, &cabIntensityFader, &cabSizeFader, &offAxisFader, &outputFader })
        c->setEnabled (cab);
}

void SpeakerSimulationControl::updateParameters()
{
    if (processor == nullptr)
        return;
    // Starts from the processor's present parameters, so fields that have no control here are
    // carried over unchanged.
    auto q = processor->getParameters();
    for (size_t i = 0; i < std::size (SSC::faderRows); ++i)
        q.*(SSC::faderFields[i]) = faderValueOr (this->*(SSC::faderRows[i].fader), q.*(SSC::faderFields[i]));
    q.azimuth = positionPad.values.azimuth;
    q.elevation = positionPad.values.elevation;
    // With no cabinet selected the processor keeps its own.
    if (cabTypeBox.getSelectedId() >= 1)
        q.cabType = (float) (cabTypeBox.getSelectedId() - 1);
    processor->setParameters (q);
}

// Returns the controls to the table's defaults, the first cabinet type and the first preset, with
// all four stages on. The processor's overall bypassed flag is not written here. Without a
// processor only the controls change.
void SpeakerSimulationControl::resetToDefaults()
{
    // Must be taken before the first change, or it would already contain new values.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    for (const auto& row : SSC::faderRows)
        effecttab::showValue (this->*(row.fader), row.defaultValue);
    positionPad.values = positionPad.defaults;
    positionPad.repaint();
    cabTypeBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    updateParameters();
    if (processor != nullptr)
    {
        // These stores must come before updateBlockEnabledStates below, which would otherwise
        // leave the controls of a bypassed stage disabled.
        for (auto* flag : stageFlags())
            flag->store (false);
        processor->currentPreset.store (0);
    }
    for (auto* card : cards())
        if (! card->headerSwitch.isOn())
            effecttab::showSwitch (card->headerSwitch, true);
    updateBlockEnabledStates();
    DSPUndoHelper::tryRecord (this, before);
}

void SpeakerSimulationControl::buttonClicked (juce::Button* b)
{
    if (b == &resetButton)
        resetToDefaults();
}

void SpeakerSimulationControl::presetChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // With nothing selected the id is 0 and i is -1, which the range check drops; the controls are
    // then only refreshed.
    const int i = presetBox.getSelectedId() - 1;
    if (i >= 0 && i < (int) SpeakerSimulationProcessor::presets.size())
    {
        processor->currentPreset.store (i);
        processor->setParameters (SpeakerSimulationProcessor::presets[(size_t) i].parameters);
    }
    // The preset went straight to the processor, so the faders, pad and cabinet type have to be
    // read back from it.
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

void SpeakerSimulationControl::cabTypeChosen()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    // The third type has id 3, hence row 2, and sets 0.4, 0.6, 0.1 and 0.9, replacing what the
    // four faders held. No selection is limited to row 0.
    const int row = juce::jlimit (0, 5, cabTypeBox.getSelectedId() - 1);
    FaderControl* faders[] = { &cabIntensityFader, &cabSizeFader, &offAxisFader, &outputFader };
    for (int k = 0; k < 4; ++k)
        effecttab::showValue (*faders[k], cabModelDefaults[row][k]);
    // Reads the faders and the combo, so it has to follow the loop above.
    updateParameters();
    DSPUndoHelper::tryRecord (this, before);
}

// Writes the flag directly, as updateParameters carries no bypass state.
void SpeakerSimulationControl::stageSwitched (std::atomic<bool>& bypassFlag, bool on)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    bypassFlag.store (! on);
    updateBlockEnabledStates();
    DSPUndoHelper::tryRecord (this, before);
}

// Heights are fixed: the cards are 274 high with 12 between rows, and their faders start 36 below
// the card's top and end 8 above its bottom. The controls are placed in this component's
// coordinates, so moving a card means moving them too.
void SpeakerSimulationControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    modeLabel.setBounds (16, 52, 50, 32);
    presetBox.setBounds (74, 57, w - 90, 22);

    // 44 is two margins of 16 and a gap of 12. The 3 to 4 split follows the fader counts of the
    // two cards: at w 800 they get 324 and 432, giving faders of 105 and 106.
    const int cw = (int) (3.0 * (double) (w - 44) / 7.0);
    crossfeedCard->setBounds (16, 92, cw, 274);
    roomCard->setBounds (cw + 28, 92, w - 44 - cw, 274);
    SSC::faderRow ({ &crossfeedFader, &cutoffFader, &delayFader }, 16, cw, 128);
    SSC::faderRow ({ &roomSizeFader, &earlyMixFader, &lateMixFader, &dampingFader }, cw + 28, w - 44 - cw, 128);

    hrtfCard->setBounds (16, 378, w - 32, 274);
    positionPad.setBounds (20, 414, 340, 230);
    {
        const int fw = juce::jmin ((w - 396) / 4, 130);
        const int g = juce::jmax ((w - 396 - 4 * fw) / 4, 6);
        FaderControl* faders[] = { &hrtfIntensityFader, &headSizeFader, &pinnaFader, &shoulderFader };
        for (int k = 0; k < 4; ++k)
            faders[k]->setBounds (376 + k * (fw + g), 414, fw, 230);
    }

    cabinetCard->setBounds (16, 664, w - 32, 274);
    const int bw = juce::jmax ((w - 32) / 4, 150);
    // Centred on the faders beside it: 804 + 11 and 700 + 115 are both 815.
    cabTypeBox.setBounds (20, 804, bw, 22);
    {
        // 74 covers 20 before the combo, 16 after it, three gaps of 6 and 20 at the right. At w
        // 1000, bw is 242 and fw is capped at 130; half of the spare 164 goes before the faders,
        // so x1 is 360.
        const int fw = juce::jmin ((w - bw - 74) / 4, 130);
        const int x1 = bw + (w - bw - 74 - 4 * fw) / 2 + 36;
        FaderControl* faders[] = { &cabIntensityFader, &cabSizeFader, &offAxisFader, &outputFader };
        for (int k = 0; k < 4; ++k)
            faders[k]->setBounds (x1 + k * (fw + 6), 700, fw, 230);
    }
}
