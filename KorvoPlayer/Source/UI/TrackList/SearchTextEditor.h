#pragma once

#include "KorvoPch.h"

// The text field of the search boxes: a text editor whose owner sets its look in one call and
// hears every change of the text through onTextChange.
class SearchTextEditor : public juce::TextEditor
{
public:
    SearchTextEditor();

    void setFieldColours (juce::Colour text, juce::Colour background, juce::Colour outline, juce::Colour focusedOutline);
    void setPlaceholder (const juce::String& text, juce::Colour colour);
};

// A painted section title with an optional subtitle under it.
class AllMusicSectionHeader : public juce::Component
{
public:
    void setTitle (const juce::String& title, const juce::String& subtitle);
    const juce::String& getTitle() const noexcept { return title; }
    void paint (juce::Graphics&) override;

    juce::Font titleFont { 28.0f, juce::Font::bold };

private:
    juce::String title, subtitle;
};
