#pragma once

#include "DSP/CrossoverProcessor.h"
#include "UI/DspWindow/FrequencyResponseComponent.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/DspWindow/DSPControl.h"

// The crossover tab: the response graph and one column per output with its input, filters,
// gain, delay and polarity. Every edit copies the processor's record, changes one field and
// writes the record back. Message thread only.
class CrossoverControl : public DSPControl, public juce::Button::Listener
{
public:
    class BandColumn : public juce::Component, public juce::Button::Listener
    {
    public:
        BandColumn (int channel, CrossoverProcessor*, CrossoverControl*);

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;
        void buttonClicked (juce::Button*) override;
        void updateFromProcessor();

        juce::Label nameLabel;
        ToggleSwitch enableSwitch;
        juce::Label inputLabel;
        juce::TextButton leftButton, rightButton;
        juce::Label hpHeader;
        ToggleSwitch hpSwitch;
        juce::Label hpCutoffLabel;
        juce::Slider hpCutoff;
        juce::Label hpTypeLabel;
        juce::ComboBox hpType;
        juce::Label lpHeader;
        ToggleSwitch lpSwitch;
        juce::Label lpCutoffLabel;
        juce::Slider lpCutoff;
        juce::Label lpTypeLabel;
        juce::ComboBox lpType;
        juce::Label gainLabel;
        juce::Slider gainSlider;
        juce::Label delayLabel;
        juce::Slider delaySlider;
        juce::Label revertLabel;
        ToggleSwitch revertSwitch;

        const int channelIndex;
        CrossoverProcessor* const processor;
        CrossoverControl* const owner;
        juce::String dragSnapshot;

    private:
        // Copies the record, lets `change` edit this column's channel, writes it back; inside an
        // undo scope when `undoable`.
        void apply (bool undoable, const std::function<void (CrossoverProcessor::Channel&)>& change);
        void setupFilter (bool highPass);
    };

    explicit CrossoverControl (CrossoverProcessor* processor);

    void paint (juce::Graphics&) override;
    void resized() override;
    void resetToDefaults() override;
    void updateFromProcessor() override;
    void buttonClicked (juce::Button*) override;

    void setNumOutputChannels (int n);
    void refresh();
    void parentHierarchyChanged() override { updateScrollHeight(); }
    // The content height the columns need: two rows of eight outputs do not fit the usual 820.
    int minimumHeightFor (int columns) const;

    static void populateFilterBox (juce::ComboBox&);
    // The box id of a stored family and order, and the family and order an id stands for.
    static int filterIdFor (int type, int order);
    static std::pair<int, int> filterFor (int id);
    static const char* channelName (int channel);

    CrossoverProcessor* const processor;
    FrequencyResponseComponent responseView;
    int outputChannelCount = 2;
    juce::Component footer;
    juce::Label footerLabel;
    ResetButton resetButton;
    juce::OwnedArray<BandColumn> columns;
    int selectedColumn = 0;

private:
    void updateScrollHeight();
};
