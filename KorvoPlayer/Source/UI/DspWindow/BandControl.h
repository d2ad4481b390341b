#pragma once

#include "KorvoPch.h"

class EqualizerProcessor;

// A band's frequency field. Return or leaving the field commits what was typed; text the field
// shows itself (also "1.2 kHz" for 1234 Hz) is not read back, so an unedited field never moves
// the band.
class FreqTextEditor : public juce::TextEditor
{
public:
    FreqTextEditor();

    // Shows a frequency without committing it.
    void showFrequency (double hz);
    // Reads a typed frequency in Hz: "k"/"K" multiplies by 1000, "Hz" and spaces are ignored.
    // False when the text holds no digit.
    static bool parseFrequency (const juce::String& text, double& hz);
    // Takes the typed text (what focus loss does).
    void commit();

    void focusLost (FocusChangeType) override;
    void returnPressed() override;

    std::function<void (double)> onFrequencyChanged;
    double lastFrequency = 1000.0;

private:
    juce::String shownText;
};

// One band of the equaliser: type, Enable and Solo, frequency field, gain and Q sliders. Edits go
// through the processor's setters; a slider drag, a button click or a committed field is one undo
// step in the DSP window around it.
class BandControl : public juce::Component, private juce::Slider::Listener, private juce::Button::Listener
{
public:
    BandControl (int index, juce::String typeName, EqualizerProcessor*);
    ~BandControl() override;

    void updateFromProcessor();
    static juce::String typeTitle (int type);

    void resized() override;
    void paint (juce::Graphics&) override;

    std::function<void()> onChange;
    int bandIndex = 0;
    EqualizerProcessor* processor = nullptr;
    juce::Label titleLabel;
    juce::Slider gainSlider, qSlider;
    juce::TextButton enableButton, soloButton;
    juce::Label freqLabel;
    FreqTextEditor freqEditor;
    juce::Label gainLabel, qLabel;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void updateValueLabels();
    bool validIndex() const noexcept;

    juce::String gestureBefore;
};
