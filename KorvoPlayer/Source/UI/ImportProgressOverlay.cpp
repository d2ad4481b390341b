#include "UI/ImportProgressOverlay.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Theme/Theme.h"

namespace
{
juce::String countText (int count)
{
    return juce::String (count) + " " + TRANS ("TracksScanned");
}

void styleLabel (juce::Label& label, const juce::Font& font, juce::Colour colour, juce::Justification just)
{
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (just);
    label.setInterceptsMouseClicks (false, false);
}
} // namespace

ImportProgressOverlay::ImportProgressOverlay (const juce::String& folderPath)
{
    korvo::WebBrowserComponent::addCover (*this);
    setOpaque (false);
    setInterceptsMouseClicks (true, true);

    titleLabel.setText (TRANS ("ImportingFolder"), juce::dontSendNotification);
    styleLabel (titleLabel, Theme::Fonts::makeOpts (Theme::Fonts::dSemiBold, 18.0f), Theme::Colours::textPrimary, juce::Justification::centred);
    folderLabel.setText (juce::File (folderPath).getFileName(), juce::dontSendNotification);
    styleLabel (folderLabel, Theme::Fonts::getBodyFont (14.0f), Theme::Colours::textSecondary, juce::Justification::centred);
    styleLabel (statusLabel, Theme::Fonts::getCaptionFont (11.0f), Theme::Colours::textSecondary, juce::Justification::centredLeft);
    countLabel.setText (countText (0), juce::dontSendNotification);
    styleLabel (countLabel, Theme::Fonts::getCaptionFont (13.0f), Theme::Colours::textSecondary, juce::Justification::centred);

    progressBar.setColour (juce::ProgressBar::foregroundColourId, Theme::Colours::accent);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, Theme::Colours::backgroundSurface);
    progressBar.setPercentageDisplay (false);

    cancelButton.setButtonText (TRANS ("Cancel"));
    cancelButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    cancelButton.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::inputBg);
    cancelButton.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    cancelButton.setColour (juce::TextButton::textColourOnId, Theme::Colours::textPrimary);
    cancelButton.onClick = [this]
    {
        if (onCancel)
            onCancel();
    };

    addAndMakeVisible (dimmer);
    addAndMakeVisible (panel);
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &folderLabel, &progressBar, &statusLabel, &countLabel, &cancelButton })
        panel.addAndMakeVisible (child);

    startTimer (100);
}

ImportProgressOverlay::~ImportProgressOverlay()
{
    stopTimer();
}

void ImportProgressOverlay::resized()
{
    dimmer.setBounds (getLocalBounds());
    panel.setBounds ((getWidth() - 360) / 2, (getHeight() - 230) / 2, 360, 230);

    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.justifyContent = juce::FlexBox::JustifyContent::center;
    box.alignItems = juce::FlexBox::AlignItems::stretch;
    const auto item = [] (juce::Component& c, float height, float below)
    {
        return juce::FlexItem (c).withHeight (height).withFlex (0.0f, 1.0f, 0.0f).withMargin ({ 0, 0, below, 0 });
    };
    box.items.add (item (titleLabel, 26, 4));
    box.items.add (item (folderLabel, 22, 12));
    box.items.add (item (progressBar, 6, 10));
    box.items.add (item (statusLabel, 16, 8));
    box.items.add (item (countLabel, 20, 14));
    box.items.add (juce::FlexItem (cancelButton).withWidth (100.0f).withHeight (32.0f).withFlex (0.0f, 1.0f, 0.0f)
                       .withAlignSelf (juce::FlexItem::AlignSelf::center));
    const auto inner = panel.getLocalBounds().reduced (12);
    box.performLayout (inner.withSize (juce::jmax (0, inner.getWidth()), juce::jmax (0, inner.getHeight())));
}

void ImportProgressOverlay::setCountSource (std::shared_ptr<const std::atomic<int>> source)
{
    countSource = std::move (source);
}

void ImportProgressOverlay::timerCallback()
{
    const int count = countSource != nullptr ? countSource->load() : scannedCount.load();
    if (count == lastShownCount)
        return;
    lastShownCount = count;
    countLabel.setText (countText (count), juce::dontSendNotification);
}

void ImportProgressOverlay::Dimmer::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::overlay);
}

void ImportProgressOverlay::Panel::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::backgroundSurface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
}

void UpdateOverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::scrollBarTrack.withAlpha ((juce::uint8) 0x99));
}

FolderUpdateOverlay::FolderUpdateOverlay()
{
    korvo::WebBrowserComponent::addCover (*this);
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    styleLabel (label, Theme::Fonts::makeOpts (Theme::Fonts::dSemiBold, 16.0f), Theme::Colours::textPrimary, juce::Justification::centred);
    label.setMinimumHorizontalScale (1.0f);
    bar.setColour (juce::ProgressBar::foregroundColourId, Theme::Colours::accent);
    bar.setColour (juce::ProgressBar::backgroundColourId, Theme::Colours::backgroundSurface);
    bar.setPercentageDisplay (false);
    addAndMakeVisible (label);
    addAndMakeVisible (bar);
}

void FolderUpdateOverlay::setText (const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

void FolderUpdateOverlay::resized()
{
    // The line and the bar under it, centred as one block; long folder names end with an ellipsis.
    constexpr int lineHeight = 24, gap = 12, barHeight = 6, margin = 24;
    const auto width = juce::jmax (0, getWidth() - 2 * margin);
    const auto top = (getHeight() - (lineHeight + gap + barHeight)) / 2;
    label.setBounds (margin, top, width, lineHeight);
    const auto barWidth = juce::jmin (width, 320);
    bar.setBounds ((getWidth() - barWidth) / 2, top + lineHeight + gap, barWidth, barHeight);
}
