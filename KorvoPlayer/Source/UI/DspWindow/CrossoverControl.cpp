/*
 * Builds the crossover tab and moves values between its widgets and the processor's record. A user
 * edit runs from a widget callback through BandColumn::apply into the record; updateFromProcessor
 * goes the other way and sets sliders, boxes and input buttons without notification, so showing a
 * value does not write it back. CrossoverControl rebuilds its columns when the output count
 * changes, while refresh reuses the existing ones. The columns reach the shared selection and
 * response graph through a raw owner pointer. Undo needs a snapshot taken before the processor is
 * written and a record call after it.
 */
#include "UI/DspWindow/CrossoverControl.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/Theme/Theme.h"

namespace crossoverctl_detail
{
// Position carries the meaning: entry i gets box id i + 1, and filterIdFor and filterFor count in
// blocks of four, four and two. Reordering or inserting a name would pair the text with a
// different family and order.
const char* const filterKeys[10] = { "Butterworth12DBOct",   "Butterworth24DBOct",   "Butterworth36DBOct",   "Butterworth48DBOct",
                                     "LinkwitzRiley12DBOct", "LinkwitzRiley24DBOct", "LinkwitzRiley36DBOct", "LinkwitzRiley48DBOct",
                                     "Bessel12DBOct",        "Bessel24DBOct" };
const char* const channelNames[8] = { "L", "R", "C", "LFE", "SL", "SR", "RL", "RR" };

void styleLabel (juce::Label& l, const juce::String& text, bool semibold, juce::Colour colour)
{
    l.setText (text, juce::dontSendNotification);
    l.setFont (semibold ? Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f) : Theme::Fonts::getBodyFont (12.0f));
    l.setColour (juce::Label::textColourId, colour);
    l.setJustificationType (juce::Justification::centredLeft);
}

void styleSlider (juce::Slider& s)
{
    using namespace Theme::Colours;
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 20);
    s.setColour (juce::Slider::thumbColourId, dspFaderThumb);
    s.setColour (juce::Slider::trackColourId, dspFaderMeterLow);
    s.setColour (juce::Slider::backgroundColourId, dspFaderTrack);
    s.setColour (juce::Slider::textBoxTextColourId, dspTextPrimary);
    s.setColour (juce::Slider::textBoxBackgroundColourId, dspButtonBackground);
}

void styleButton (juce::Button& b)
{
    using namespace Theme::Colours;
    b.setColour (juce::TextButton::buttonColourId, dspButtonBackground);
    b.setColour (juce::TextButton::buttonOnColourId, dspButtonHover);
    b.setColour (juce::TextButton::textColourOffId, dspTextPrimary);
    b.setColour (juce::TextButton::textColourOnId, dspTextPrimary);
}

// Rows cut from the top of the area; each height capped by what remains.
juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop (juce::jmin (height, area.getHeight()));
}

void skip (juce::Rectangle<int>& area, int height) { takeRow (area, height); }

// The cap keeps a widget inside a row that takeRow had to shorten.
juce::Rectangle<int> centredIn (juce::Rectangle<int> row, int height)
{
    return row.withSizeKeepingCentre (row.getWidth(), juce::jmin (height, row.getHeight()));
}

// Uses 30 pixels of the area, 24 for the row and 6 for the gap. The label gets 45 percent of the
// width up to 110: a row of 174 gives it 78, a row of 300 gives it 110.
void labelled (juce::Rectangle<int>& area, juce::Component& label, juce::Component& widget)
{
    auto row = takeRow (area, 24);
    const int lw = juce::jmin ((int) (0.45 * row.getWidth()), 110);
    label.setBounds (centredIn (row.removeFromLeft (lw), 22));
    widget.setBounds (centredIn (row, 22));
    skip (area, 6);
}

// Uses 22 pixels, 18 for the row and 4 for the gap. The toggle is 24 high on an 18 pixel row, so
// it reaches 3 pixels beyond it above and below. Its strip is cut off before the label is placed,
// so the two do not overlap.
void sectionHeader (juce::Rectangle<int>& area, juce::Component& label, juce::Component& toggle)
{
    auto row = takeRow (area, 18);
    toggle.setBounds (row.getRight() - 48, row.getCentreY() - 12, 48, 24);
    row.removeFromRight (48);
    label.setBounds (centredIn (row, 18));
    skip (area, 4);
}
} // namespace crossoverctl_detail

//==================================================================================================
CrossoverControl::BandColumn::BandColumn (int channel, CrossoverProcessor* p, CrossoverControl* o)
    : channelIndex (channel), processor (p), owner (o)
{
    using namespace crossoverctl_detail;
    using namespace Theme::Colours;
    styleLabel (nameLabel, channelName (channel), true, dspTextTitle);
    styleLabel (inputLabel, TRANS ("Input"), true, dspTextSecondary);
    styleLabel (gainLabel, TRANS ("Gain"), true, dspTextSecondary);
    styleLabel (delayLabel, TRANS ("DelayMs"), true, dspTextSecondary);
    styleLabel (revertLabel, TRANS ("Revert"), true, dspTextSecondary);
    for (auto* c : std::initializer_list<juce::Component*> { &nameLabel, &enableSwitch, &inputLabel, &leftButton, &rightButton })
        addAndMakeVisible (c);

    // The owner's refresh reloads the columns but keeps the objects, so this callback does not
    // destroy the switch it runs from.
    enableSwitch.onToggle = [this] (bool on)
    {
        apply (true, [on] (CrossoverProcessor::Channel& c) { c.enabled = on; });
        repaint();
        if (owner != nullptr)
            owner->refresh();
    };

    leftButton.setButtonText (TRANS ("L"));
    rightButton.setButtonText (TRANS ("R"));
    for (auto* b : { &leftButton, &rightButton })
    {
        styleButton (*b);
        b->setClickingTogglesState (true);
        // The shared id makes JUCE turn one button off when the other goes on. A group spans the
        // children of one parent, so columns do not affect each other.
        b->setRadioGroupId (100 + channel);
        b->addListener (this);
    }

    setupFilter (true);
    setupFilter (false);

    gainSlider.setRange (-12.0, 12.0, 0.1);
    delaySlider.setRange (0.0, 20.0, 0.01);
    for (auto* s : { &gainSlider, &delaySlider })
        styleSlider (*s);
    // Gain and delay reach the record only when the drag ends. Nothing was written before that, so
    // the snapshot taken inside apply still holds the old value.
    gainSlider.onDragEnd = [this]
    {
        const float v = (float) gainSlider.getValue();
        apply (true, [v] (CrossoverProcessor::Channel& c) { c.gain = v; });
    };
    delaySlider.onDragEnd = [this]
    {
        const float v = (float) delaySlider.getValue();
        apply (true, [v] (CrossoverProcessor::Channel& c) { c.delay = v; });
    };
    revertSwitch.onToggle = [this] (bool on) { apply (true, [on] (CrossoverProcessor::Channel& c) { c.revert = on; }); };
    for (auto* c : std::initializer_list<juce::Component*> { &gainLabel, &gainSlider, &delayLabel, &delaySlider, &revertLabel, &revertSwitch })
        addAndMakeVisible (c);
    // No picture of its own: the window keeps the shown tab as one picture and redraws only the
    // parts marked as changed, so repainting the graph or one column does not redraw the others.
}

// Wires one filter section. The flag picks the widgets once, while `field` picks the matching
// Filter in whichever channel copy apply hands over, so high-pass and low-pass share the same
// code.
void CrossoverControl::BandColumn::setupFilter (bool highPass)
{
    using namespace crossoverctl_detail;
    using namespace Theme::Colours;
    auto& header = highPass ? hpHeader : lpHeader;
    auto& toggle = highPass ? hpSwitch : lpSwitch;
    auto& cutoffLabel = highPass ? hpCutoffLabel : lpCutoffLabel;
    auto& cutoff = highPass ? hpCutoff : lpCutoff;
    auto& typeLabel = highPass ? hpTypeLabel : lpTypeLabel;
    auto& type = highPass ? hpType : lpType;
    auto field = [highPass] (CrossoverProcessor::Channel& c) -> CrossoverProcessor::Filter& { return highPass ? c.highPass : c.lowPass; };

    styleLabel (header, TRANS (highPass ? "HIGHPASSFILTER" : "LOWPASSFILTER"), true, dspTextSecondary);
    styleLabel (cutoffLabel, TRANS ("CutOffFrequency"), false, dspTextPrimary);
    styleLabel (typeLabel, TRANS ("FilterType"), false, dspTextSecondary);

    // The callback outlives this call, so it holds `field` by value. The inner lambda can take it
    // by reference because apply runs it before returning.
    toggle.onToggle = [this, field] (bool on)
    {
        apply (true, [&field, on] (CrossoverProcessor::Channel& c) { field (c).enabled = on; });
        if (owner != nullptr)
            owner->responseView.repaint();
    };

    cutoff.setRange (10.0, 20000.0, 1.0);
    // Puts 1000 Hz at the middle of the slider: 990 / 19990 is about 0.0495, and raised to the
    // resulting skew of about 0.23 it gives 0.5.
    cutoff.setSkewFactor (std::log (0.5) / std::log ((1000.0 - 10.0) / (20000.0 - 10.0)));
    styleSlider (cutoff);
    // Writes on each value change so the graph follows the drag, without an undo step of its own.
    // `cutoff` refers to a member of the column, so the reference stays valid after setupFilter
    // returns.
    cutoff.onValueChange = [this, field, &cutoff]
    {
        const float v = (float) cutoff.getValue();
        apply (false, [&field, v] (CrossoverProcessor::Channel& c) { field (c).frequency = v; });
        if (owner != nullptr)
            owner->responseView.repaint();
    };
    // The state from before the drag has to be kept here, because by the end of the drag the value
    // changes have already been written to the record.
    cutoff.onDragStart = [this] { dragSnapshot = DSPUndoHelper::snapshotAbove (this); };
    cutoff.onDragEnd = [this] { DSPUndoHelper::tryRecord (this, dragSnapshot); };

    populateFilterBox (type);
    effecttab::styleCombo (type);
    type.onChange = [this, field, &type]
    {
        const auto [family, order] = filterFor (type.getSelectedId());
        // The init-captures copy the structured bindings into ordinary variables, since C++17 does
        // not allow a lambda to capture a binding directly.
        apply (true, [&field, family = family, order = order] (CrossoverProcessor::Channel& c)
        {
            field (c).type = family;
            field (c).order = order;
        });
        if (owner != nullptr)
            owner->responseView.repaint();
    };
    for (auto* c : std::initializer_list<juce::Component*> { &header, &toggle, &cutoffLabel, &cutoff, &typeLabel, &type })
        addAndMakeVisible (c);
}

// Writing back a full copy leaves the other channels as they were read. The snapshot has to come
// before setRecord, or the undo step would start from the changed state. With a null processor the
// edit is dropped.
void CrossoverControl::BandColumn::apply (bool undoable, const std::function<void (CrossoverProcessor::Channel&)>& change)
{
    if (processor == nullptr)
        return;
    const auto before = undoable ? DSPUndoHelper::snapshotAbove (this) : juce::String();
    auto record = processor->getRecord();
    change (record.channels[channelIndex]);
    processor->setRecord (record);
    if (undoable)
        DSPUndoHelper::tryRecord (this, before);
}

// Serves both buttons and reads their states instead of the argument. Left stores mask 1, right
// stores 2, and 1 is also the fallback when neither is on.
void CrossoverControl::BandColumn::buttonClicked (juce::Button*)
{
    const int mask = leftButton.getToggleState() ? 1 : rightButton.getToggleState() ? 2 : 1;
    apply (true, [mask] (CrossoverProcessor::Channel& c) { c.inputChannelMask = mask; });
}

// Loads one channel of the record into the widgets. A notification from a slider or box here would
// run its callback and write the value straight back.
void CrossoverControl::BandColumn::updateFromProcessor()
{
    using namespace crossoverctl_detail;
    if (processor == nullptr)
        return;
    const auto c = processor->getRecord().channels[channelIndex];
    effecttab::showSwitch (enableSwitch, c.enabled);
    gainSlider.setValue (c.gain, juce::dontSendNotification);
    delaySlider.setValue (c.delay, juce::dontSendNotification);
    effecttab::showSwitch (revertSwitch, c.revert);
    // Left wins when both bits are set: a mask of 3 shows left, 2 shows right, and 0 falls back to
    // left. The radio group clears the other button.
    auto& input = (c.inputChannelMask & 1) != 0 ? leftButton : (c.inputChannelMask & 2) != 0 ? rightButton : leftButton;
    input.setToggleState (true, juce::dontSendNotification);
    effecttab::showSwitch (hpSwitch, c.highPass.enabled);
    hpCutoff.setValue (c.highPass.frequency, juce::dontSendNotification);
    hpType.setSelectedId (filterIdFor (c.highPass.type, c.highPass.order), juce::dontSendNotification);
    effecttab::showSwitch (lpSwitch, c.lowPass.enabled);
    lpCutoff.setValue (c.lowPass.frequency, juce::dontSendNotification);
    lpType.setSelectedId (filterIdFor (c.lowPass.type, c.lowPass.order), juce::dontSendNotification);
    nameLabel.setText (channelName (channelIndex), juce::dontSendNotification);
}

// Selects this column for the graph. A click on a slider or button goes to that child, so it does
// not change the selection.
void CrossoverControl::BandColumn::mouseDown (const juce::MouseEvent&)
{
    if (owner == nullptr)
        return;
    owner->selectedColumn = channelIndex;
    owner->responseView.selectedChannel = channelIndex;
    owner->responseView.repaint();
    for (auto* c : owner->columns)
        c->repaint();
    updateFromProcessor();
}

void CrossoverControl::BandColumn::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> r (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    // The translucent column colour over the panel's background, as one opaque colour: a large
    // blended fill costs several times an opaque one.
    g.setColour (Theme::Colours::dspPanelBackground.overlaidWith (Theme::Colours::dspBandColumnBackground));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (Theme::Colours::dspCardBorder);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
    g.setColour (Theme::Colours::accent);
    g.fillRect (4.0f, 0.0f, w - 8.0f, 2.0f);
}

// Cuts rows from the top, 344 pixels in all: 16 for the margins, 64 down to the first filter, 90
// for each filter, 60 for gain and delay, and 24 for the last row. minimumHeightFor depends on
// this sum, so a new row must be counted there too.
void CrossoverControl::BandColumn::resized()
{
    using namespace crossoverctl_detail;
    auto area = getLocalBounds().reduced (10, 8);

    auto header = takeRow (area, 18);
    enableSwitch.setBounds (header.getRight() - 48, header.getCentreY() - 12, 48, 24);
    header.removeFromRight (48);
    nameLabel.setBounds (header);
    skip (area, 8);

    auto input = takeRow (area, 24);
    const int lw = juce::jmin ((int) (0.45 * input.getWidth()), 110);
    const int bw = (input.getWidth() - lw - 4) / 2;
    inputLabel.setBounds (centredIn (input.removeFromLeft (lw), 22));
    leftButton.setBounds (centredIn (input.removeFromLeft (bw), 22));
    rightButton.setBounds (centredIn (input.removeFromLeft (bw), 22));
    skip (area, 6);
    skip (area, 8);

    sectionHeader (area, hpHeader, hpSwitch);
    labelled (area, hpCutoffLabel, hpCutoff);
    labelled (area, hpTypeLabel, hpType);
    skip (area, 8);
    sectionHeader (area, lpHeader, lpSwitch);
    labelled (area, lpCutoffLabel, lpCutoff);
    labelled (area, lpTypeLabel, lpType);
    skip (area, 8);
    labelled (area, gainLabel, gainSlider);
    labelled (area, delayLabel, delaySlider);

    auto revert = takeRow (area, 24);
    revertLabel.setBounds (centredIn (revert.removeFromLeft (juce::jmin ((int) (0.45 * revert.getWidth()), 110)), 22));
    revertSwitch.setBounds (centredIn (revert.removeFromLeft (48), 22));
}

//==================================================================================================
CrossoverControl::CrossoverControl (CrossoverProcessor* p)
    : processor (p), responseView (p),
      resetButton ("Reset", effecttab::resetIcon)
{
    // Only reads the processor: building the window must leave a switched-on crossover on.
    titleLabel.setText (TRANS ("Crossover"), juce::dontSendNotification);
    // The switch says on while the flag says bypassed, hence the inversion here and in refresh.
    onPowerChanged = [this] (bool on)
    {
        if (processor == nullptr)
            return;
        processor->bypassed.store (! on);
        refresh();
    };
    responseView.selectedChannel = 0;
    addAndMakeVisible (responseView);

    // The footer's own area lets clicks through, while its children still receive them.
    footer.setInterceptsMouseClicks (false, true);
    crossoverctl_detail::styleLabel (footerLabel, TRANS ("BandPassFilter"), true, Theme::Colours::dspTextSecondary);
    crossoverctl_detail::styleButton (resetButton);
    resetButton.addListener (this);
    footer.addAndMakeVisible (footerLabel);
    footer.addAndMakeVisible (resetButton);
    addAndMakeVisible (footer);

    setNumOutputChannels (processor != nullptr ? processor->getRecord().numChannels : 2);
}

// Deletes all columns and builds n new ones, with n held between 1 and maxChannels so that each
// column's index fits the record. It must not run from a column's own callback, which would
// destroy that column. A selection past the new end returns to 0 in both places that store it.
void CrossoverControl::setNumOutputChannels (int n)
{
    outputChannelCount = juce::jlimit (1, CrossoverProcessor::maxChannels, n);
    columns.clear();
    for (int i = 0; i < outputChannelCount; ++i)
        addAndMakeVisible (columns.add (new BandColumn (i, processor, this)));
    if (selectedColumn >= outputChannelCount)
    {
        selectedColumn = 0;
        responseView.selectedChannel = 0;
    }
    if (processor != nullptr)
        refresh();
    // Has no effect until a scroll wrapper is among the parents; parentHierarchyChanged repeats it
    // then. The resized call after it places the new columns even when a null processor skipped
    // refresh.
    updateScrollHeight();
    resized();
}

int CrossoverControl::minimumHeightFor (int n) const
{
    // A column's rows take 344 pixels; the grid starts 402 above the bottom at most heights.
    const int perRow = juce::jlimit (2, 4, n);
    const int rows = (n + perRow - 1) / perRow;
    // 394 is the grid's top at 386 plus a bottom margin of 16, less 8 because the last row has no
    // gap after it. Each row adds 344 and a gap of 8. Eight outputs make two rows and need 394 +
    // 704 = 1098; two outputs need 746 and get 820.
    return juce::jmax (820, 394 + rows * 352);
}

void CrossoverControl::updateScrollHeight()
{
    if (auto* wrapper = findParentComponentOfClass<DSPPanel::ScrollableTabWrapper>())
    {
        const int h = minimumHeightFor (columns.size());
        if (wrapper->minimumContentHeight != h)
        {
            wrapper->minimumContentHeight = h;
            wrapper->resized();
        }
    }
}

// Leaves the number of columns alone, so a changed numChannels has to go through
// updateFromProcessor instead.
void CrossoverControl::refresh()
{
    if (processor == nullptr)
        return;
    for (auto* c : columns)
        c->updateFromProcessor();
    const bool on = ! processor->bypassed.load();
    effecttab::showSwitch (powerSwitch, on);
    resized();
    repaint();
}

void CrossoverControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    // The columns follow the record's output count (a restored state may carry up to eight).
    const int n = juce::jlimit (1, CrossoverProcessor::maxChannels, processor->getRecord().numChannels);
    // Rebuilding already ends in a refresh, so only one of the two paths is needed. A record with
    // 6 outputs shown in 2 columns takes the first.
    if (n != outputChannelCount)
        setNumOutputChannels (n);
    else
        refresh();
    responseView.repaint();
}

void CrossoverControl::buttonClicked (juce::Button* b)
{
    if (b == &resetButton)
        resetToDefaults();
}

// The loop runs to maxChannels, so channels without a column are reset too, while numChannels
// keeps the present count. The bypass flag is not touched.
void CrossoverControl::resetToDefaults()
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    CrossoverProcessor::Record r;
    r.numChannels = outputChannelCount;
    for (int i = 0; i < CrossoverProcessor::maxChannels; ++i)
    {
        auto& c = r.channels[i];
        c.inputChannelMask = 1;
        c.gain = 0.0f;
        c.delay = 0.0f;
        c.revert = false;
        c.enabled = false;
        // Channel 1 differs from the rest: its high-pass is on at 300, while the others are off at
        // 100. The low-pass filters are all off, at 300 for channel 0, 8000 for channel 1 and 3000
        // for the others.
        c.highPass = { 0, 4, i == 1 ? 300.0f : 100.0f, i == 1 };
        c.lowPass = { 1, 4, i == 0 ? 300.0f : i == 1 ? 8000.0f : 3000.0f, false };
    }
    processor->setRecord (r);
    for (auto* c : columns)
        c->updateFromProcessor();
    responseView.repaint();
    repaint();
    DSPUndoHelper::tryRecord (this, before);
}

void CrossoverControl::populateFilterBox (juce::ComboBox& box)
{
    for (int i = 0; i < 10; ++i)
        box.addItem (TRANS (crossoverctl_detail::filterKeys[i]), i + 1);
}

// Two orders make one box entry, and the families start at ids 1, 5 and 9. Family 1 with order 4
// gives 2 + 4 = 6, the LinkwitzRiley24DBOct entry. Orders below 2 count as 2, and an unknown
// family shows entry 1.
int CrossoverControl::filterIdFor (int type, int order)
{
    const int k = juce::jmax (order / 2, 1);
    return type == 0 ? k : type == 1 ? k + 4 : type == 2 ? k + 8 : 1;
}

// Reverses filterIdFor for ids 1 to 10: id 6 gives family 1 and order 12 - 8 = 4, id 9 gives
// family 2 and order 18 - 16 = 2.
std::pair<int, int> CrossoverControl::filterFor (int id)
{
    if (id <= 4)
        return { 0, 2 * id };
    if (id > 8)
        return { 2, 2 * id - 16 };
    return { 1, 2 * id - 8 };
}

// The double modulo brings negative numbers into range as well: -1 becomes 7, "RR", and 9 becomes
// 1, "R".
const char* CrossoverControl::channelName (int channel)
{
    return crossoverctl_detail::channelNames[((channel % 8) + 8) % 8];
}

void CrossoverControl::paint (juce::Graphics& g)
{
    using namespace Theme::Colours;
    const int W = getWidth();
    DSPControl::paint (g);
    // The card's top of 58 matches the footer placed in resized, so the two have to move together.
    const juce::Rectangle<float> card (10.0f, 58.0f, (float) W - 20.0f, 54.0f);
    g.setColour (dspCardBackground);
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (dspCardBorder);
    g.drawRoundedRectangle (card, 8.0f, 1.0f);
}

void CrossoverControl::resized()
{
    DSPControl::resized();
    const int W = getWidth(), H = getHeight();
    footer.setBounds (16, 58, W - 32, 44);

    const juce::Rectangle<int> row (8, 0, juce::jmax (0, footer.getWidth() - 16), footer.getHeight());
    resetButton.setBounds (row.getRight() - 72, row.getCentreY() - 12, 72, 24);
    footerLabel.setBounds (row.getX(), row.getCentreY() - 13, juce::jmax (0, row.getWidth() - 80), 26);

    // Sets the split between graph and columns. At a height of 820 it is 540: the graph ends at
    // 374 and the columns start at 386. Below a height of 654 it shrinks, but stops at 460 so the
    // graph keeps at least 180.
    const int h = juce::jlimit (460, 540, H - 114);
    responseView.setBounds (16, 114, W - 32, h - 280);

    // Skips the grid while its area has no width or height. With no columns, rows would be 0 and
    // the division below would fail.
    if (W > 32 && H - h + 138 >= 1 && ! columns.isEmpty())
    {
        const juce::Rectangle<int> area (16, h - 154, W - 32, H - h + 138);
        const int perRow = juce::jlimit (2, 4, columns.size());
        const int rows = (columns.size() + perRow - 1) / perRow;
        // The gaps come off before the division: a width of 800 with four columns gives (800 - 24)
        // / 4 = 194 each.
        const int cw = (area.getWidth() - (perRow - 1) * 8) / perRow;
        const int ch = (area.getHeight() - (rows - 1) * 8) / rows;
        for (int j = 0; j < columns.size(); ++j)
            columns[j]->setBounds (area.getX() + (j % perRow) * (cw + 8), area.getY() + (j / perRow) * (ch + 8), cw, ch);
    }
}
