#pragma once

#include "KorvoPch.h"

// A single-line field that takes digits only (and "." when allowed), up to a maximum length.
class NumericTextEditor : public juce::TextEditor
{
public:
    NumericTextEditor (bool allowDecimal, int maxLength);
    ~NumericTextEditor() override = default;

    void setText (const juce::String& text, bool sendTextChangeMessage = true);
    void insertTextAtCaret (const juce::String& text) override;

    const bool allowDecimal;
    const int maxLength;
};

// A port-number field (up to five digits) with its own rounded look for the light dialogs.
class PortEditor : public NumericTextEditor
{
public:
    PortEditor();
    ~PortEditor() override;

    void setPortText (const juce::String& text);
    void paint (juce::Graphics&) override;

    static juce::Font portFont();

    struct Laf : public juce::LookAndFeel_V4
    {
        void drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) override {}
    };

private:
    Laf laf;
};
