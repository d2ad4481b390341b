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

AllMusicSectionHeader::AllMusicSectionHeader()
    : titleFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f)),
      subtitleFont (Theme::Fonts::getCaptionFont (12.0f)),
      titleShadow (Theme::Colours::black.withAlpha ((juce::uint8) 0x80), 4, { 0, 2 }, 0)
{
}

void AllMusicSectionHeader::setTitle (const juce::String& newTitle, const juce::String& newSubtitle)
{
    if (title == newTitle && subtitle == newSubtitle)
        return;
    title = newTitle;
    subtitle = newSubtitle;
    repaint();
}

void AllMusicSectionHeader::setHeaderFontSize (float size)
{
    titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, size > 0.0f ? size : 13.0f);
    repaint();
}

void AllMusicSectionHeader::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds();
    if (title.isNotEmpty())
    {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (titleFont, title, 0.0f, 0.0f, (float) area.getWidth(), (float) area.getHeight(),
                              juce::Justification::centredLeft, 1, 1.0f);
        juce::Path outline;
        glyphs.createPath (outline);
        titleShadow.render (g, outline);

        g.setColour (Theme::Colours::white);
        g.setFont (titleFont);
        g.drawText (title, area, juce::Justification::centredLeft, true);
    }
    if (subtitle.isNotEmpty())
    {
        g.setColour (Theme::Colours::textSecondary);
        g.setFont (subtitleFont);
        g.drawText (subtitle, area.withTrimmedLeft (juce::jmax (0, area.getWidth() - 80)), juce::Justification::centredRight, true);
    }
}
