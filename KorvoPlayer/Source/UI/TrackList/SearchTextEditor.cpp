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

void SearchTextEditor::setShortcutHint (const juce::String& hint)
{
    shortcutHint = hint;
    repaint();
}

bool SearchTextEditor::keyPressed (const juce::KeyPress& key)
{
    const bool handedOn = key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey)
                          || key.isKeyCode (juce::KeyPress::escapeKey)
                          || key == juce::KeyPress (juce::KeyPress::returnKey);
    if (handedOn && keyPredicate && keyPredicate())
        return false;
    return juce::TextEditor::keyPressed (key);
}

void SearchTextEditor::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    moveCaretToEnd();
    if (onFocusGained)
        onFocusGained();
}

void SearchTextEditor::paintOverChildren (juce::Graphics& g)
{
    juce::TextEditor::paintOverChildren (g);
    if (shortcutHint.isEmpty() || ! isEmpty())
        return;
    const auto area = getLocalBounds().withTrimmedRight (hintRightInset).withTrimmedLeft (getWidth() / 2);
    g.setColour (findColour (juce::TextEditor::textColourId).withAlpha (0.35f));
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    g.drawText (shortcutHint, area, juce::Justification::centredRight, false);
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
