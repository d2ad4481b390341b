/*
 * Builds a panel for tuning one video effect: a preset list, one labelled slider per parameter,
 * and reset and close buttons. The params member is the working copy that the sliders and the
 * preset list both mirror. A slider move writes its value there and looks for the matching preset
 * again, while a chosen preset replaces the whole copy and refreshes the sliders; both then report
 * through onParamsChanged. Updates made by code are silent, so the two controls do not trigger
 * each other.
 */
#include "UI/Visualization/VideoEffectTweakPanel.h"
#include "UI/Theme/Theme.h"

VideoEffectTweakPanel::VideoEffectTweakPanel (EffectType e, const VideoEffectParams& values)
    : effect (e), params (values),
      paramInfos (VideoEffectPresets::getParamInfos (e)),
      presets (VideoEffectPresets::getPresets (e))
{
    setLookAndFeel (&panelLookAndFeel);

    titleLabel.setName ("TweakTitle");
    titleLabel.setText (juce::translate ("VideoTweakTitle") + " - " + ShaderVisualizationCommon::getEffectName (e), juce::dontSendNotification);
    titleLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    addAndMakeVisible (titleLabel);

    presetLabel.setName ("TweakPresetLabel");
    presetLabel.setText (juce::translate ("VideoTweakPreset"), juce::dontSendNotification);
    presetLabel.setFont (juce::Font (12.0f));
    presetLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    addAndMakeVisible (presetLabel);

    presetBox.setName ("TweakPresetBox");
    // Ids are the preset index plus one, since a ComboBox reserves 0 for no selection. A preset
    // with an empty name is left out without shifting the ids of those after it.
    for (int p = 0; p < presets.size(); ++p)
    {
        const auto name = juce::translate (presets.getReference (p).nameKey);
        if (name.isNotEmpty())
            presetBox.addItem (name, p + 1);
    }
    if (const auto custom = juce::translate ("VideoPresetCustom"); custom.isNotEmpty())
        presetBox.addItem (custom, customPresetId);
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    // The row number ties together paramInfos, paramLabels and paramSliders, so all three must
    // keep the same order; the slider callback captures it.
    for (int row = 0; row < paramInfos.size(); ++row)
    {
        const auto& info = paramInfos.getReference (row);
        auto* label = paramLabels.add (new juce::Label ({}, juce::translate (info.labelKey)));
        label->setFont (juce::Font (12.0f));
        label->setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
        addAndMakeVisible (label);

        auto* slider = paramSliders.add (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight));
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 26);
        // The range must come before the value, which would otherwise be clamped to the slider's
        // default range.
        slider->setRange (info.minValue, info.maxValue, info.step);
        slider->setValue (params.get (info.paramIndex), juce::dontSendNotification);
        slider->setColour (juce::Slider::thumbColourId, Theme::Colours::accent);
        slider->setColour (juce::Slider::trackColourId, Theme::Colours::accent);
        slider->setColour (juce::Slider::backgroundColourId, Theme::Colours::dialogInputBg);
        slider->setColour (juce::Slider::textBoxTextColourId, Theme::Colours::dialogTextPrimary);
        slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        slider->onValueChange = [this, row] { sliderMoved (row); };
        addAndMakeVisible (slider);
    }

    resetButton.setName ("TweakReset");
    resetButton.setButtonText (juce::translate ("VideoTweakReset"));
    // A synchronous change applies the first preset right away.
    resetButton.onClick = [this] { presetBox.setSelectedId (1, juce::sendNotificationSync); };
    addAndMakeVisible (resetButton);

    closeButton.setName ("TweakClose");
    closeButton.setButtonText (juce::translate ("Close"));
    closeButton.onClick = [this] { if (onClose != nullptr) onClose(); };
    addAndMakeVisible (closeButton);

    selectMatchingPreset();
    // Comes last because setSize calls resized(), which lays out the children made above. The
    // height is what resized() uses up: three rows give 3 * 40 + 164 = 284, margins included.
    setSize (380, std::max (paramInfos.size(), 1) * 40 + 164);
}

VideoEffectTweakPanel::~VideoEffectTweakPanel()
{
    // The look-and-feel is a member, so it must be detached before it is destroyed.
    setLookAndFeel (nullptr);
}

void VideoEffectTweakPanel::selectMatchingPreset()
{
    const int match = VideoEffectPresets::findMatchingPreset (effect, params);
    // A match at index 2 selects id 3; a negative result selects the custom entry. Staying silent
    // keeps presetChosen() from running and overwriting the values just matched.
    presetBox.setSelectedId (match >= 0 ? match + 1 : customPresetId, juce::dontSendNotification);
}

// Does not call onParamsChanged; presetChosen() does that itself afterwards.
void VideoEffectTweakPanel::showParams (const VideoEffectParams& values)
{
    params = values;
    // A notification here would run sliderMoved() for each row, reporting half-updated sets and
    // writing values snapped to the slider's step back into params.
    for (int row = 0; row < paramSliders.size(); ++row)
        paramSliders[row]->setValue (params.get (paramInfos.getReference (row).paramIndex), juce::dontSendNotification);
    selectMatchingPreset();
}

void VideoEffectTweakPanel::sliderMoved (int row)
{
    const int slot = paramInfos.getReference (row).paramIndex;
    // A slot outside the parameter array is not written, though the callback below still runs.
    if (juce::isPositiveAndBelow (slot, VideoEffectParams::numParams))
        params.values[(size_t) slot] = (float) paramSliders[row]->getValue();
    selectMatchingPreset();
    if (onParamsChanged != nullptr)
        onParamsChanged (params);
}

void VideoEffectTweakPanel::presetChosen()
{
    const int id = presetBox.getSelectedId();
    // Choosing the custom entry keeps the current values and reports nothing.
    if (id <= 0 || id == customPresetId || presets.isEmpty())
        return;
    const int index = juce::isPositiveAndBelow (id - 1, presets.size()) ? id - 1 : 0;
    showParams (presets.getReference (index).params);
    // showParams() selects whichever preset matches the values, which may be another entry with
    // equal ones; this restores the user's choice.
    presetBox.setSelectedId (id, juce::dontSendNotification);
    if (onParamsChanged != nullptr)
        onParamsChanged (params);
}

void VideoEffectTweakPanel::resized()
{
    auto area = getLocalBounds().reduced (18);
    const int width = area.getWidth();
    // Heights are capped at what is left, so in a panel that is too short the lower rows shrink to
    // nothing.
    auto take = [&area] (int h) { return area.removeFromTop (std::min (area.getHeight(), h)); };
    auto gap = [&area] (int h) { area.removeFromTop (std::min (area.getHeight(), h)); };

    titleLabel.setBounds (take (28));
    gap (14);

    auto presetRow = take (34);
    presetLabel.setBounds (presetRow.removeFromLeft (std::min (width, 110)));
    presetBox.setBounds (presetRow.withTrimmedTop (2).withHeight (std::max (0, presetRow.getHeight() - 4)));
    gap (14);

    for (int row = 0; row < paramSliders.size(); ++row)
    {
        auto line = take (34);
        paramLabels[row]->setBounds (line.removeFromLeft (std::min (width, 110)));
        paramSliders[row]->setBounds (line);
        if (row + 1 < paramSliders.size())
            gap (6);
    }

    gap (14);
    auto buttons = take (30);
    const int resetWidth = std::min (width, 110);
    resetButton.setBounds (buttons.removeFromLeft (resetWidth));
    // The close button gets at most what reset leaves: at a width of 150, reset takes 110 and
    // close 40.
    closeButton.setBounds (buttons.removeFromRight (std::min (width - resetWidth, 110)));
}

// The shared dark-panel slider hides its thumb at the minimum and draws it white: on this light
// panel a value of 0 showed no handle at all. Track, fill and thumb take the slider's own colours.
void VideoEffectTweakPanel::PanelLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                                float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto track = juce::Rectangle<float> ((float) x, (float) y + ((float) height - 4.0f) / 2.0f, (float) width, 4.0f);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle (track, 2.0f);
    // The input grey is close to the panel's own: an outline shows the track's length.
    g.setColour (Theme::Colours::dialogTextSecondary.withAlpha (0.45f));
    g.drawRoundedRectangle (track, 2.0f, 1.0f);
    // Keeps the fill and the thumb's centre on the track; at either end half the thumb, 6 pixels,
    // extends past it.
    const float pos = juce::jlimit ((float) x, (float) (x + width), sliderPos);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.fillRoundedRectangle (track.withRight (pos), 2.0f);
    const auto thumb = juce::Rectangle<float> (12.0f, 12.0f).withCentre ({ pos, track.getCentreY() });
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (thumb);
    g.setColour (juce::Colours::white);
    g.drawEllipse (thumb.reduced (0.5f), 1.0f);
}
