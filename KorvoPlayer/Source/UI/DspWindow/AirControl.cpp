#include "UI/DspWindow/AirControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/PanelFaders.h"
#include "UI/SvgIcons.h"

AirControl::AirControl (AirProcessor* p)
    : processor (p),
      resetButton ("Reset", [] (float s, juce::Colour c, juce::uint8 a) { return SvgIcons::createResetIcon (s, c, a); }),
      card (TRANS ("Air"))
{
    titleLabel.setText (TRANS ("Air"), juce::dontSendNotification);
    resetButton.addListener (this);
    addAndMakeVisible (resetButton);
    addAndMakeVisible (card);

    struct Row
    {
        const char* key;
        FaderStyle style;
    };
    static const Row rows[] = { { "22KTap", FaderStyle::Meter }, { "15KTap", FaderStyle::Meter }, { "11KTap", FaderStyle::Meter },
                                { "FilterQ", FaderStyle::Meter }, { "Output", FaderStyle::Cap },  { "Wet", FaderStyle::Cap } };
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
        setupFader (faders[i], TRANS (rows[i].key), 0.0, 1.0, 0.01, defaults[i], FaderType::Percentage, rows[i].style);

    bypassOnPower (processor);
    updateFromProcessor();
}

void AirControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto p = processor->getParameters();
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
    {
        faders[i].slider.setValue (p.field (i), juce::dontSendNotification);
        faders[i].updateValueText();
    }
    const bool on = ! processor->bypassed.load();
    if (powerSwitch.isOn() != on)
        powerSwitch.setOn (on);
}

void AirControl::updateParameters()
{
    if (processor == nullptr)
        return;
    auto p = processor->getParameters();
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
        p.field (i) = faderValueOr (faders[i], p.field (i));
    processor->setParameters (p);
}

void AirControl::resetToDefaults()
{
    const auto before = DSPUndoHelper::snapshotAbove (this);
    for (int i = 0; i < AirProcessor::Parameters::numFields; ++i)
    {
        faders[i].slider.setValue (defaults[i], juce::dontSendNotification);
        faders[i].updateValueText();
    }
    if (processor != nullptr)
        processor->setParameters (AirProcessor::Parameters {});
    DSPUndoHelper::tryRecord (this, before);
}

void AirControl::buttonClicked (juce::Button* b)
{
    if (b == &resetButton)
        resetToDefaults();
}

void AirControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    resetButton.setBounds (w - 141, 12, 55, 22);
    card.setBounds (16, 52, w - 32, 274);
    const int n = AirProcessor::Parameters::numFields;
    const int d = juce::jmin ((w - 40) / n, 130);
    const int g = juce::jlimit (4, 20, (w - n * d - 40) / (n - 1));
    const int x0 = (w - n * d - (n - 1) * g - 32) / 2 + 16;
    for (int i = 0; i < n; ++i)
        faders[i].setBounds (x0 + i * (d + g), 88, d, 230);
}
