#pragma once

#include "KorvoPch.h"
#include "Compat/CachedShadow.h"

// The single-line search input of the title bar and of the pages' filter boxes: a text editor
// with its own look (a pill background, a thin outline while unfocused, a glowing gradient line
// along the bottom while focused, an optional shortcut badge while empty and unfocused) and two
// hooks for its owner. Message thread only.
class SearchTextEditor : public juce::TextEditor
{
public:
    SearchTextEditor();
    ~SearchTextEditor() override;

    void setFieldColours (juce::Colour text, juce::Colour background, juce::Colour outline, juce::Colour focusedOutline);
    void setPlaceholder (const juce::String& text, juce::Colour colour);

    // Called after the caret has moved to the end of the text on gaining focus.
    std::function<void()> onFocusGained;
    // While it answers true, Up, Down, Escape and plain Return are left to the parent (a results
    // list the owner drives), so the field neither moves its caret nor reports them.
    std::function<bool()> passNavigationKeys;
    // The badge drawn at the right end of an empty, unfocused field (the shortcut that focuses it).
    void setShortcutHint (const juce::String& hint);
    const juce::String& getShortcutHint() const noexcept { return shortcutHint; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    // The glow's blur: the 21-tap triangle kernel (11 - |k|) / 121 along rows, then columns, the
    // edge pixel repeated past the border. Returns a blurred copy of an ARGB image.
    static juce::Image blurGlow (const juce::Image& source);
    // Where the badge goes for a hint in a field of that size.
    static juce::Rectangle<int> badgeBounds (const juce::String& hint, int fieldWidth, int fieldHeight);
    // How many times the focused glow was blurred: once per field size, not once per paint.
    int getGlowBuildCount() const noexcept { return glowBuilds; }

private:
    // Draws neither the standard background nor the standard outline: paint() is the only one.
    struct SearchLookAndFeel : public juce::LookAndFeel_V4
    {
        void fillTextEditorBackground (juce::Graphics&, int, int, juce::TextEditor&) override {}
        void drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) override {}
    };

    SearchLookAndFeel searchLookAndFeel;
    bool showsBadge() const;
    juce::String shortcutHint;
    juce::Colour placeholderColour;
    // The blurred glow depends only on the field's size; every key and caret blink repaints the
    // field, and the blur is most of that paint.
    juce::Image glowImage;
    juce::Point<int> glowSize { -1, -1 };
    int glowBuilds = 0;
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
