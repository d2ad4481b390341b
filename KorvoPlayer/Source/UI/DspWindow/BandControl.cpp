/*
 * Turns edits of one equaliser band into processor calls and brings the band's stored values back
 * to the widgets. A typed frequency is parsed, clamped and handed over through a callback; sliders
 * and buttons arrive through listener methods. These paths take an undo snapshot first, change the
 * processor, call onChange, and then offer the snapshot for recording, so that order matters. In
 * the other direction updateFromProcessor fills the widgets without notifications, which keeps a
 * refresh from being taken for an edit.
 */
#include "UI/DspWindow/BandControl.h"
#include "DSP/EqualizerProcessor.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

FreqTextEditor::FreqTextEditor()
{
    using namespace Theme::Colours;
    setFont (Theme::Fonts::getCaptionFont (10.0f));
    setColour (juce::TextEditor::textColourId, dspTextPrimary);
    setColour (juce::TextEditor::backgroundColourId, dspButtonBackground);
    setColour (juce::TextEditor::outlineColourId, dspButtonBorder);
    setColour (juce::TextEditor::focusedOutlineColourId, dspFaderMeterLow);
    setJustification (juce::Justification::centredLeft);
    setMultiLine (false);
    setReturnKeyStartsNewLine (false);
    // Until a band is read, the field shows the 1000 Hz default of lastFrequency.
    showFrequency (lastFrequency);
}

// Keeps the exact string it puts in the field, because commit compares against it to tell typed
// text from shown text. It leaves lastFrequency alone, so a caller with a new value must set that
// too.
void FreqTextEditor::showFrequency (double hz)
{
    shownText = StringUtil::formatFrequency (hz);
    setText (shownText, juce::dontSendNotification);
}

bool FreqTextEditor::parseFrequency (const juce::String& text, double& hz)
{
    // The test for "k" must come before the letters are stripped. "1.2 kHz" sets kilo, is reduced
    // to "1.2" and gives 1200 Hz.
    const bool kilo = text.containsAnyOf ("kK");
    const auto number = text.removeCharacters ("HzkK ");
    // getDoubleValue returns 0 for text without a number, so "abc" has to be refused here or it
    // would count as 0 Hz.
    if (! number.containsAnyOf ("0123456789"))
        return false;
    hz = number.getDoubleValue() * (kilo ? 1000.0 : 1.0);
    // A number too large for a double is refused too, so commit does not clamp an infinite value.
    return std::isfinite (hz);
}

void FreqTextEditor::commit()
{
    const auto text = getText();
    // This also makes a second commit harmless: the first one ends with the field showing
    // shownText, so the next call returns here without another callback.
    if (text == shownText)
        return;
    double v = 0.0;
    if (! parseFrequency (text, v))
    {
        // Unreadable text is replaced by the last accepted frequency and the callback is not
        // called.
        showFrequency (lastFrequency);
        return;
    }
    // Out-of-range entries are pulled to the nearest limit rather than refused: "5" becomes 20 Hz
    // and "30k" becomes 20000 Hz.
    v = juce::jlimit (20.0, 20000.0, v);
    lastFrequency = v;
    // The display may be rounded, but the callback below receives the unrounded v. The field is
    // refreshed first, so a commit triggered from within the callback finds nothing new.
    showFrequency (v);
    if (onFrequencyChanged)
        onFrequencyChanged (v);
}

void FreqTextEditor::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    commit();
}

void FreqTextEditor::returnPressed()
{
    // Giving the focus away can already run focusLost and its commit; the comparison in commit
    // then turns the call below into a no-op.
    giveAwayKeyboardFocus();
    // Without another focus target the focus may stay: commit anyway.
    commit();
}

//==================================================================================================
BandControl::BandControl (int index, juce::String typeName, EqualizerProcessor* eq) : bandIndex (index), processor (eq)
{
    using namespace Theme::Colours;
    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 10.0f));
    titleLabel.setColour (juce::Label::textColourId, dspFaderMeterLow);
    titleLabel.setText (typeName, juce::dontSendNotification);

    // The sliders have no text box of their own; gainLabel and qLabel show the values instead. The
    // listener is added after the range is set, so that step cannot reach sliderValueChanged.
    auto setupSlider = [this] (juce::Slider& s, double lo, double hi, double step, juce::Colour track)
    {
        s.setSliderStyle (juce::Slider::LinearHorizontal);
        s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s.setRange (lo, hi, step);
        s.setColour (juce::Slider::thumbColourId, dspFaderThumb);
        s.setColour (juce::Slider::trackColourId, track);
        s.setColour (juce::Slider::backgroundColourId, dspButtonBackground);
        s.addListener (this);
    };
    setupSlider (gainSlider, -12.0, 12.0, 0.1, accentPink);
    // The limits are floats widened to double, so a float Q of 0.1f equals the lower limit
    // exactly.
    setupSlider (qSlider, (double) 0.1f, (double) 10.0f, (double) 0.01f, dspFaderMeterLow);
    // Puts Q 1.0 in the middle of the track. On a linear scale from 0.1 to 10 it would sit about 9
    // % from the left, leaving little travel for low Q values.
    qSlider.setSkewFactorFromMidPoint (1.0);

    auto setupButton = [this] (juce::TextButton& b, const char* key, juce::Colour onText)
    {
        b.setButtonText (TRANS (key));
        // The button flips its state before the listener is called, so buttonClicked reads the new
        // state.
        b.setClickingTogglesState (true);
        b.setColour (juce::TextButton::buttonColourId, dspButtonBackground);
        b.setColour (juce::TextButton::textColourOnId, onText);
        b.addListener (this);
    };
    setupButton (enableButton, "Enable", eqBandEnableOn);
    setupButton (soloButton, "Solo", eqBandSoloOn);

    freqLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 11.0f));
    freqLabel.setColour (juce::Label::textColourId, dspTextSecondary);
    freqLabel.setText (TRANS ("Freq"), juce::dontSendNotification);
    for (auto* l : { &gainLabel, &qLabel })
    {
        l->setFont (Theme::Fonts::getCaptionFont (10.0f));
        l->setColour (juce::Label::textColourId, dspTextSecondary);
        l->setJustificationType (juce::Justification::centredLeft);
    }

    // The snapshot has to be taken before the setter runs, or the undo step would hold the new
    // frequency as its starting point.
    freqEditor.onFrequencyChanged = [this] (double v)
    {
        const auto before = DSPUndoHelper::snapshotAbove (this);
        if (processor != nullptr && validIndex())
            processor->setBandFrequency (bandIndex, (float) v);
        if (onChange)
            onChange();
        DSPUndoHelper::tryRecord (this, before);
    };

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &gainSlider, &qSlider, &enableButton, &soloButton,
                                                             &freqLabel, &freqEditor, &gainLabel, &qLabel })
        addAndMakeVisible (c);
    // Comes last because it overwrites the texts set above. Without a processor or with an invalid
    // index it returns at once, and typeName and the plain "Freq" text stay.
    updateFromProcessor();
}

BandControl::~BandControl()
{
    gainSlider.removeListener (this);
    qSlider.removeListener (this);
}

// True for 0 up to numBands - 1. Callers test it before they use bandIndex on the processor.
bool BandControl::validIndex() const noexcept
{
    return juce::isPositiveAndBelow (bandIndex, EqualizerProcessor::numBands);
}

// Maps the band's stored type number to its title; an unknown number gives an empty title.
juce::String BandControl::typeTitle (int type)
{
    switch (type)
    {
        case 0: return "HPF";
        case 1: return "Low Shelf";
        case 2: return "Peak";
        case 3: return "High Shelf";
        case 4: return "LPF";
        default: return {};
    }
}

// Reads the sliders, not the processor, for use after a slider move. One decimal for gain and two
// for Q match the slider steps of 0.1 and 0.01.
void BandControl::updateValueLabels()
{
    gainLabel.setText ("Gain: " + juce::String (gainSlider.getValue(), 1) + " dB", juce::dontSendNotification);
    qLabel.setText ("Q: " + juce::String (qSlider.getValue(), 2), juce::dontSendNotification);
}

void BandControl::updateFromProcessor()
{
    if (processor == nullptr || ! validIndex())
        return;
    const auto b = processor->getBand (bandIndex);
    // Without dontSendNotification this would call sliderValueChanged, which would write gain and
    // the still old Q back to the band.
    gainSlider.setValue (b.gain, juce::dontSendNotification);
    qSlider.setValue (b.qFactor, juce::dontSendNotification);
    // The button says Enable while the band stores bypass, so the value is inverted here and again
    // in buttonClicked.
    enableButton.setToggleState (! b.bypass, juce::dontSendNotification);
    soloButton.setToggleState (b.solo, juce::dontSendNotification);
    titleLabel.setText (typeTitle (b.type), juce::dontSendNotification);
    freqLabel.setText ("Freq: " + StringUtil::formatFrequency (b.frequency), juce::dontSendNotification);
    // Stores the full value, since showFrequency keeps only the formatted text. A later invalid
    // entry falls back to this number.
    freqEditor.lastFrequency = b.frequency;
    freqEditor.showFrequency (b.frequency);
    gainLabel.setText ("Gain: " + juce::String (b.gain, 1) + " dB", juce::dontSendNotification);
    qLabel.setText ("Q: " + juce::String (b.qFactor, 2), juce::dontSendNotification);
}

void BandControl::sliderDragStarted (juce::Slider*)
{
    // Held until the drag ends. The value changes in between are not recorded one by one, which
    // makes the whole drag a single step.
    gestureBefore = DSPUndoHelper::snapshotAbove (this);
}

void BandControl::sliderDragEnded (juce::Slider*)
{
    DSPUndoHelper::tryRecord (this, gestureBefore);
}

void BandControl::sliderValueChanged (juce::Slider*)
{
    if (processor == nullptr)
        return;
    if (validIndex())
    {
        // setBand takes frequency, gain and Q together, so the frequency is read back from the
        // band. The text field is no source for it, as it may hold rounded or uncommitted text.
        const auto b = processor->getBand (bandIndex);
        processor->setBand (bandIndex, b.frequency, (float) gainSlider.getValue(), (float) qSlider.getValue());
    }
    updateValueLabels();
    if (onChange)
        onChange();
}

void BandControl::buttonClicked (juce::Button* button)
{
    if (processor == nullptr)
        return;
    const auto before = DSPUndoHelper::snapshotAbove (this);
    const bool s = button->getToggleState();
    if (button == &enableButton)
    {
        if (validIndex())
            processor->setBandBypass (bandIndex, ! s);
        if (onChange)
            onChange();
    }
    else if (button == &soloButton)
    {
        if (validIndex())
            processor->setBandSolo (bandIndex, s);
        if (onChange)
            onChange();
        // Reads the band again after the solo change, so the widgets show what the processor now
        // holds.
        updateFromProcessor();
    }
    DSPUndoHelper::tryRecord (this, before);
}

void BandControl::resized()
{
    const int W = getWidth();
    // Two equal buttons with 8 px margins and a 4 px gap. At W = 200 each is 90 wide: Enable
    // covers 8 to 98 and Solo 102 to 192.
    const int a = (W - 20) / 2;
    titleLabel.setBounds (8, 6, W - 16, 18);
    enableButton.setBounds (8, 26, a, 20);
    soloButton.setBounds (a + 12, 26, a, 20);
    freqLabel.setBounds (8, 50, W - 16, 16);
    freqEditor.setBounds (8, 66, W - 16, 22);
    gainLabel.setBounds (8, 94, W - 16, 16);
    gainSlider.setBounds (8, 110, W - 16, 24);
    qLabel.setBounds (8, 138, W - 16, 16);
    qSlider.setBounds (8, 154, W - 16, 24);
}

void BandControl::paint (juce::Graphics& g)
{
    // The 2 px inset keeps the 1 px border inside the component, and jmax prevents a negative size
    // when it is less than 4 px wide or high.
    const auto r = juce::Rectangle<float> (2.0f, 2.0f, (float) juce::jmax (getWidth() - 4, 0), (float) juce::jmax (getHeight() - 4, 0));
    g.setColour (Theme::Colours::dspCardBackground);
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (Theme::Colours::dspCardBorder);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);
}
