/*
 * Moves delay settings between the processor's parameter record and a bank of faders, matching
 * them purely by index. The two tables, the faders array and Parameters::field share one order, so
 * a field inserted in one place must be inserted in all, and the index ranges in the constructor
 * and resized must follow. Presets and reset go through applyRecord, which wraps the change in an
 * undo step; updateParameters writes the faders to the processor without recording one.
 */
#include "UI/DspWindow/DualDelayControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

namespace dualdelaycontrol_detail
{
struct FaderRow
{
    // Passed through TRANS, so it is the translation lookup key and also the caption shown when no
    // translation exists.
    const char* key;
    double min, max, step, def;
    FaderType type;
    FaderStyle style;
};

// In record order.
const FaderRow faderRows[DualDelayProcessor::Parameters::numFields] = {
    { "Dry", -60, 0, 0.1, 0, FaderType::Decibels, FaderStyle::Cap },
    { "WetL", -60, 0, 0.1, -6, FaderType::Decibels, FaderStyle::Cap },
    { "WetR", -60, 0, 0.1, -6, FaderType::Decibels, FaderStyle::Cap },
    { "DelayL", 10, 500, 0.1, 500, FaderType::Milliseconds, FaderStyle::Cap },
    { "DelayR", 10, 500, 0.1, 375, FaderType::Milliseconds, FaderStyle::Cap },
    { "FBL", -60, 0, 0.1, -8, FaderType::Decibels, FaderStyle::Cap },
    { "FBR", -60, 0, 0.1, -8, FaderType::Decibels, FaderStyle::Cap },
    { "XFBL", -60, 0, 0.1, -20, FaderType::Decibels, FaderStyle::Cap },
    { "XFBR", -60, 0, 0.1, -20, FaderType::Decibels, FaderStyle::Cap },
    { "LPL", 20, 20000, 1, 20000, FaderType::Frequency, FaderStyle::Meter },
    { "LPR", 20, 20000, 1, 20000, FaderType::Frequency, FaderStyle::Meter },
    { "HPL", 20, 20000, 1, 100, FaderType::Frequency, FaderStyle::Meter },
    { "HPR", 20, 20000, 1, 100, FaderType::Frequency, FaderStyle::Meter },
    { "RateL", 0, 10, 0.01, 0, FaderType::Frequency, FaderStyle::Cap },
    { "RateR", 0, 10, 0.01, 0, FaderType::Frequency, FaderStyle::Cap },
    { "DepthL", 0, 10, 0.01, 0, FaderType::Milliseconds, FaderStyle::Cap },
    { "DepthR", 0, 10, 0.01, 0, FaderType::Milliseconds, FaderStyle::Cap },
    { "Mix", 0, 1, 0.01, 1, FaderType::Percentage, FaderStyle::Cap },
};

// Columns 2..6 of the preset table, in record order ("Default" is the faders' defaults).
const float presetColumns[5][DualDelayProcessor::Parameters::numFields] = {
    { 0, -6, -6, 90, 90, -60, -60, -60, -60, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
    { 0, -10, -10, 240, 300, -18, -18, -60, -60, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
    { 0, -10, -10, 200, 200, -60, -60, -10, -10, 20000, 20000, 100, 100, 0, 0, 0, 0, 1 },
    { 0, -8, -8, 360, 340, -10, -10, -18, -18, 3000, 3000, 100, 100, 0.3f, 0.27f, 1.5f, 1.5f, 1 },
    { 0, -6, -6, 150, 150, -15, -15, -20, -20, 8000, 8000, 100, 100, 1.5f, 1.7f, 0.8f, 0.8f, 1 },
};
} // namespace dualdelaycontrol_detail

DualDelayProcessor::Parameters DualDelayControl::presetRecord (int id)
{
    using namespace dualdelaycontrol_detail;
    DualDelayProcessor::Parameters p;
    // The preset table starts at id 2, hence the offset: id 4 reads row 2 and gets delays of 200
    // and 200. Id 1, and the 0 a combo box reports for no selection, take the fader defaults, with
    // delays of 500 and 375.
    for (int i = 0; i < DualDelayProcessor::Parameters::numFields; ++i)
        p.field (i) = id >= 2 && id <= 6 ? presetColumns[id - 2][i] : (float) faderRows[i].def;
    return p;
}

DualDelayControl::DualDelayControl (DualDelayProcessor* p) : processor (p)
{
    using namespace dualdelaycontrol_detail;
    titleLabel.setText (TRANS ("DualDelay"), juce::dontSendNotification);
    bypassOnPower (processor);
    resetButton = effecttab::makeResetButton();
    addResetButton (*resetButton);

    effecttab::styleComboLabel (presetLabel, TRANS ("Preset"));
    addAndMakeVisible (presetLabel);
    effecttab::styleCombo (presetBox);
    // Ids count up from 1 in list order, and presetRecord depends on that: reordering the names
    // without the table rows would apply the wrong preset.
    presetBox.addItemList ({ "Default", "Slap Back", "Stereo Echo", "Ping-Pong", "Ambient Wash", "Tape Modulation" }, 1);
    // Selected silently and before onChange is attached, so building the tab does not overwrite
    // the processor's current settings with the defaults.
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this] { applyRecord (presetRecord (presetBox.getSelectedId())); };
    addAndMakeVisible (presetBox);

    auto card = [this] (const char* key)
    {
        auto c = std::make_unique<CardComponent> (TRANS (key));
        addAndMakeVisible (*c);
        return c;
    };
    // The range is half open: 3 to 5 sets up faders 3 and 4. The calls below run on from each
    // other, so every fader is set up exactly once.
    auto faderRange = [this] (int from, int to)
    {
        for (int i = from; i < to; ++i)
        {
            const auto& r = faderRows[i];
            setupFader (faders[(size_t) i], TRANS (r.key), r.min, r.max, r.step, r.def, r.type, r.style);
        }
    };
    levelsCard = card ("Levels");
    faderRange (0, 3);
    timeCard = card ("Time");
    faderRange (3, 5);
    feedbackCard = card ("Feedback");
    faderRange (5, 9);
    filtersCard = card ("Filters");
    faderRange (9, 13);
    modCard = card ("ModOutput");
    faderRange (13, 18);
    // Comes last because a JUCE slider limits a new value to its range, so the ranges have to be
    // in place first.
    updateFromProcessor();
}

void DualDelayControl::applyRecord (const DualDelayProcessor::Parameters& record)
{
    if (processor == nullptr)
        return;
    // Must be read before setParameters; taken afterwards it would equal the new state and undoing
    // the step would change nothing.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    processor->setParameters (record);
    updateFromProcessor();
    DSPUndoHelper::tryRecord (this, before);
}

void DualDelayControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto p = processor->getParameters();
    // Values are shown without notification, so a refresh is not mistaken for a user's edit and
    // sent back to the processor.
    for (int i = 0; i < DualDelayProcessor::Parameters::numFields; ++i)
        effecttab::showValue (faders[(size_t) i], p.field (i));
    // The switch shows power, the inverse of the stored bypass flag.
    effecttab::showSwitch (powerSwitch, ! processor->bypassed.load());
}

void DualDelayControl::updateParameters()
{
    if (processor == nullptr)
        return;
    DualDelayProcessor::Parameters p;
    // The record is rebuilt whole, so moving one fader also rewrites the other fields with the
    // values their sliders show. The sliders must therefore mirror the processor before an edit.
    for (int i = 0; i < DualDelayProcessor::Parameters::numFields; ++i)
        p.field (i) = (float) faders[(size_t) i].slider.getValue();
    processor->setParameters (p);
}

void DualDelayControl::resetToDefaults()
{
    applyRecord (presetRecord (1));
}

void DualDelayControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton->setBounds (w - 141, 12, 55, 22);
    presetLabel.setBounds (16, 52, 50, 32);
    presetBox.setBounds (74, 57, w - 90, 22);

    // The 56 is two 16-pixel margins plus two 12-pixel gaps. The rest is split 3:2:4, the number
    // of faders per card, and the last card absorbs the rounding. For w = 956 the widths are 300,
    // 200 and 400, at x = 16, 328 and 540, ending at 940.
    const int d = (w - 56) / 3, e = (2 * (w - 56)) / 9, h = w - 56 - d - e;
    levelsCard->setBounds (16, 92, d, 274);
    timeCard->setBounds (d + 28, 92, e, 274);
    feedbackCard->setBounds (d + e + 40, 92, h, 274);
    // Two cards need only one gap, hence 44, and share the width 4:5. For w = 956 they get 405 and
    // 507, and the second again ends at 940.
    const int E = (4 * (w - 44)) / 9, F = w - 44 - E;
    filtersCard->setBounds (16, 378, E, 274);
    modCard->setBounds (E + 28, 378, F, 274);

    auto row = [this] (int from, int to, const juce::Rectangle<int>& card)
    {
        std::vector<FaderControl*> list;
        for (int i = from; i < to; ++i)
            list.push_back (&faders[(size_t) i]);
        effecttab::layoutFaderRowInCard (list, card);
    };
    // Faders are placed in this component's coordinates from the cards' bounds, so the cards must
    // be positioned first.
    row (0, 3, levelsCard->getBounds());
    row (3, 5, timeCard->getBounds());
    row (5, 9, feedbackCard->getBounds());
    row (9, 13, filtersCard->getBounds());
    row (13, 18, modCard->getBounds());
}
