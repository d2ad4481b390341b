#pragma once

#include "KorvoPch.h"
#include "UI/Controls/ToggleSwitch.h"
#include "UI/Settings/SettingsPanelWindow.h"

// The side sheet with the look of the visualisation lyrics and the notch-lyrics switch. Every
// change is saved at once and reported through the handlers, which the lyrics views install;
// they read the current values straight from the controls. The store is read only when the
// sheet is built.
class LyricsSettingsPanel : public SettingsPanelWindow
{
public:
    // A swatch that opens a colour selector in a call-out; edits are reported while dragging.
    class ColourPickerButton : public juce::TextButton, public juce::ChangeListener
    {
    public:
        explicit ColourPickerButton (const juce::String& name);
        void clicked() override;
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
        void changeListenerCallback (juce::ChangeBroadcaster*) override;

        // Black on light swatches, white on dark ones (alpha ignored).
        static juce::Colour textColourFor (juce::Colour swatch);

        std::function<void()> onColourChanged;
        juce::Colour colour { 0xffffffffu };
    };

    LyricsSettingsPanel();
    ~LyricsSettingsPanel() override;

    void resized() override;
    // Opening takes the interface language chosen since the sheet was built (it lives as long as
    // the window).
    void showPanel (juce::Component& parent) override;

    // The colour stored under a key, or the default when missing.
    static juce::Colour readColour (const juce::String& key, const juce::String& defaultText);

    std::function<void()> onColoursChanged;
    std::function<void (bool)> onShowMiniPlayerChanged;
    std::function<void()> onPlainFontSizeChanged, onPlainLineHeightChanged, onSyncedFontSizeChanged, onInactiveOpacityChanged;

    juce::OwnedArray<juce::Label> pickerLabels;
    juce::Label miniPlayerLabel, plainFontSizeLabel, plainLineHeightLabel, syncedFontSizeLabel, inactiveOpacityLabel;
    ToggleSwitch showMiniPlayerSwitch;
    juce::Slider plainFontSizeSlider, plainLineHeightSlider, syncedFontSizeSlider, inactiveOpacitySlider;
    ColourPickerButton activeColourPicker, inactiveColourPicker, plainColourPicker;

private:
    void translateTexts();
    void setupPicker (ColourPickerButton& button, const juce::String& caption, juce::Colour colour);
    void setupSlider (juce::Label& label, const juce::String& caption, juce::Slider& slider, const juce::String& key,
                      double min, double max, double step, double fallback, std::function<void()>& handler);
};
