#include "SearchTextEditor.h"

#include "UI/Theme.h"

SearchTextEditor::SearchTextEditor()
{
    setMultiLine (false);
    setReturnKeyStartsNewLine (false);
    setScrollbarsShown (false);
    setPopupMenuEnabled (true);
}

void SearchTextEditor::setFieldColours (juce::Colour text, juce::Colour background, juce::Colour outline,
                                        juce::Colour focusedOutline)
{
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::backgroundColourId, background);
    setColour (juce::TextEditor::outlineColourId, outline);
    setColour (juce::TextEditor::focusedOutlineColourId, focusedOutline);
    applyColourToAllText (text, true);
}

void SearchTextEditor::setPlaceholder (const juce::String& text, juce::Colour colour)
{
    setTextToShowWhenEmpty (text, colour);
}

void AllMusicSectionHeader::setTitle (const juce::String& newTitle, const juce::String& newSubtitle)
{
    if (title == newTitle && subtitle == newSubtitle)
        return;
    title = newTitle;
    subtitle = newSubtitle;
    repaint();
}

void AllMusicSectionHeader::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour (Theme::Colours::textPrimary);
    g.setFont (titleFont);
    if (subtitle.isEmpty())
    {
        g.drawFittedText (title, area, juce::Justification::centredLeft, 1, 1.0f);
        return;
    }
    auto top = area.removeFromTop (juce::roundToInt (titleFont.getHeight()) + 2);
    g.drawFittedText (title, top, juce::Justification::centredLeft, 1, 1.0f);
    g.setColour (Theme::Colours::textSecondary);
    g.setFont (Theme::Fonts::getCaptionFont (13.0f));
    g.drawFittedText (subtitle, area, juce::Justification::topLeft, 1, 1.0f);
}
