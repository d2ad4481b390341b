#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "DSP/EQPresets.h"
#include "UI/Controls/Buttons.h"
#include "UI/DspWindow/BandControl.h"
#include "UI/DspWindow/DSPControl.h"
#include "UI/DspWindow/EQDisplay.h"
#include <map>

class EqualizerProcessor;

// The equaliser tab: presets, phase mode, AutoEQ headphone curves, preset and parametric-EQ
// files, the response graph with the master fader, and one row per band. Every user edit is one
// undo step in the DSP window around it; writes go through the processor's setters.
class EqualizerControl : public DSPControl, private juce::Button::Listener, private juce::ComboBox::Listener
{
public:
    explicit EqualizerControl (EqualizerProcessor*);
    ~EqualizerControl() override;

    void updateFromProcessor() override;
    void updatePresetSelector();
    void populatePresets();
    void applyPreset (const EQPreset&);
    void layoutTopBar();
    void resetToDefaults() override;
    void populateModelBox();

    // Shipped headphone curves, one file per brand, read once per process.
    static void loadAutoEQData();
    // Reads the tables from `folder`, replacing what they held (tests use their own folder).
    static void loadAutoEQDataFrom (const juce::File& folder);
    // Fills the brand selector from the tables.
    void populateBrandBox();

    // The button actions after their dialogs: a preset saved under `name`, the custom preset at
    // `index` deleted (the curve goes back to flat as one step from `before`), a text file read
    // in or written out. Import and export report through message boxes.
    bool savePresetNamed (const juce::String& name);
    void deleteCustomPresetConfirmed (const juce::String& name, const juce::String& before);
    bool importFromFile (const juce::File&);
    bool exportToFile (const juce::File&);
    // The parametric-EQ text of the current curve (CR LF lines).
    juce::String parametricEQText() const;

    void saveCustomPreset();
    void deleteCustomPreset();
    void importParametricEQFile();
    void exportParametricEQFile();

    // Stands in for the file dialogs when set: (save dialog?, patterns, result callback).
    std::function<void (bool, const juce::String&, std::function<void (juce::File)>)> chooseFileSeam;

    void paint (juce::Graphics&) override;
    void resized() override;

    float getMasterDb() const;

    EqualizerProcessor* processor = nullptr;
    juce::Component topBar;
    juce::Label presetLabel;
    juce::ComboBox presetBox;
    juce::Label phaseLabel;
    juce::ComboBox phaseBox;
    juce::Label autoEqLabel;
    juce::ComboBox brandBox, modelBox;
    ResetButton saveButton, deleteButton, resetButton, importButton, exportButton;
    juce::Component masterColumn;
    juce::Label masterLabel, masterValueLabel;
    juce::Slider masterSlider;
    juce::String masterDragStartState;
    EQDisplay display;
    juce::OwnedArray<BandControl> bandControls;
    std::unique_ptr<korvo::platform::FileDialog> importChooser, exportChooser;
    int firstBuiltInIndex = 1;
    int customSectionStart = 1;

    static juce::StringArray autoEqBrands;
    static std::map<juce::String, juce::StringArray> autoEqBrandModels;
    static std::map<juce::String, juce::String> autoEqModelPEQ;

private:
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void setAutoEqShown (bool);
    void refreshMasterFromProcessor();
    void chooseFile (bool save, const juce::String& title, const juce::String& patterns, std::function<void (juce::File)> done);
};
