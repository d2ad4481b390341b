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

    // Called after the caret has moved to the end of the text on gaining focus.
    std::function<void()> onFocusGained;
    // While it answers true, Up, Down, Escape and plain Return are left to the parent (a results
    // list the owner drives), so the field neither moves its caret nor reports them.
    std::function<bool()> keyPredicate;
    // Drawn at the right end of an empty field (e.g. the shortcut that focuses it).
    void setShortcutHint (const juce::String& hint);
    const juce::String& getShortcutHint() const noexcept { return shortcutHint; }
    // Space kept free at the right end for a child drawn over the field (an icon).
    int hintRightInset = 30;

    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void paintOverChildren (juce::Graphics& g) override;

private:
    juce::String shortcutHint;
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
