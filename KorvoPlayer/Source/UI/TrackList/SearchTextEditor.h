#pragma once

#include "KorvoPch.h"
#include "Compat/CachedShadow.h"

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

// A one-line section heading: the title at the left, white with a soft shadow under its glyphs,
// and an optional short subtitle at the right edge.
class AllMusicSectionHeader : public juce::Component
{
public:
    AllMusicSectionHeader();

    void setTitle (const juce::String& title, const juce::String& subtitle);
    // The title's size (13 for a size of 0 or less); the subtitle keeps its font.
    void setHeaderFontSize (float size);
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getSubtitle() const noexcept { return subtitle; }
    const juce::Font& getTitleFont() const noexcept { return titleFont; }
    int getShadowRenderCount() const noexcept { return titleShadow.getRenderCount(); }
    void paint (juce::Graphics&) override;

private:
    juce::String title, subtitle;
    juce::Font titleFont, subtitleFont;
    CachedShadow titleShadow;
};
