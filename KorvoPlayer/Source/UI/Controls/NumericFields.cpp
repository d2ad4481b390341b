#include "UI/Controls/NumericFields.h"
#include "UI/Theme/Theme.h"

NumericTextEditor::NumericTextEditor (bool decimal, int maxLen)
    : juce::TextEditor (juce::String()), allowDecimal (decimal), maxLength (maxLen)
{
    setInputRestrictions (maxLength, allowDecimal ? "0123456789." : "0123456789");
    setJustification (juce::Justification::centredLeft);
    setColour (juce::TextEditor::backgroundColourId, Theme::Colours::inputBg);
    setColour (juce::TextEditor::textColourId, Theme::Colours::textPrimary);
    setColour (juce::TextEditor::outlineColourId, Theme::Colours::separator);
    setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colours::accent);
    setFont (Theme::Fonts::getBodyFont (18.0f));
    setIndents (8, 6);
}

void NumericTextEditor::setText (const juce::String& text, bool sendTextChangeMessage)
{
    juce::TextEditor::setText (text, sendTextChangeMessage);
    applyFontToAllText (Theme::Fonts::getBodyFont (18.0f));
}

void NumericTextEditor::insertTextAtCaret (const juce::String& text)
{
    if (text.isEmpty())
    {
        juce::TextEditor::insertTextAtCaret (text);
        return;
    }

    const auto current = getTotalNumChars();
    if (maxLength >= 1 && current >= maxLength)
        return;

    juce::String kept;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if ((c >= '0' && c <= '9') || (allowDecimal && c == '.'))
            kept += juce::String::charToString (c);
    }

    if (maxLength >= 1)
    {
        const auto room = maxLength - current;
        if (room >= 1 && kept.length() > room)
            kept = kept.substring (0, room);
    }

    if (kept.isNotEmpty())
        juce::TextEditor::insertTextAtCaret (kept);
}

//==============================================================================
juce::Font PortEditor::portFont()
{
    return juce::Font (12.0f, juce::Font::plain);
}

PortEditor::PortEditor() : NumericTextEditor (false, 5)
{
    setLookAndFeel (&laf);
    setJustification (juce::Justification::centredLeft);
    setColour (juce::TextEditor::backgroundColourId, Theme::Colours::dialogInputBg);
    setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
    setColour (juce::TextEditor::outlineColourId, Theme::Colours::dialogInputBorder);
    setColour (juce::TextEditor::focusedOutlineColourId, Theme::Colours::accent);
    setColour (juce::TextEditor::highlightColourId, Theme::Colours::accent.withAlpha ((juce::uint8) 0x4C));
    setIndents (10, 0);
    setFont (portFont());
}

PortEditor::~PortEditor()
{
    setLookAndFeel (nullptr);
}

void PortEditor::setPortText (const juce::String& text)
{
    NumericTextEditor::setText (text, false);
    applyFontToAllText (portFont());
}

void PortEditor::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
        g.reduceClipRegion (clip);
        getLookAndFeel().fillTextEditorBackground (g, getWidth(), getHeight(), *this);
    }
    g.setColour (findColour (hasKeyboardFocus (true) ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 6.0f, 1.0f);
}
