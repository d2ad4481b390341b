#pragma once

#include "KorvoPch.h"
#include "UI/PopupPresentation.h"

// The title bar's tools popup: the tool manager's list in one coloured card per section
// (built-in, marketplace, installed), a row per tool; a click runs the tool and closes the
// popup. 280 px wide, as tall as its cards. Shown as every popup of the main window is
// (PopupPresentation). Message thread only.
class ToolsPopup : public juce::Component
{
public:
    struct ToolItem
    {
        juce::String name;
        juce::String description;
        int section = 0; // 0 built-in, 1 marketplace, 2 installed web tools
        std::function<void()> onClick;
    };

    class ToolRow : public juce::Component
    {
    public:
        ToolRow (juce::String name, juce::String description);
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        // The row's slot in its card: 52 px, 14 more when the description takes two lines at
        // the popup's width.
        int slotHeight() const;
        static constexpr int oneLineSlot = 52, secondLine = 14;

        std::function<void()> onClick;
        juce::String name, description;
        bool hovered = false;
    };

    class SectionCard : public juce::Component
    {
    public:
        SectionCard (int section, juce::String title);
        void paint (juce::Graphics&) override;
        void resized() override;
        // 26 + the rows' slots + 4 per row.
        int preferredHeight() const;

        int section;
        juce::OwnedArray<ToolRow> rows;
        juce::String title;
    };

    ToolsPopup();
    ~ToolsPopup() override;

    void setTools (const juce::Array<ToolItem>& tools);
    // Covers `parent` with the overlay and opens under the tools button.
    void showPopup (juce::Component& parent, juce::Rectangle<int> anchorOnScreen, int titleBarBottomOnScreen);
    void close();

    static constexpr int categoryOrder[] = { 0, 1, 2 };
    static juce::String sectionTitleKey (int section);
    // 64 without cards; else 54 + the cards' heights + 12 x (cards - 1) + 10.
    int heightForCards() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onClose;
    // What the help button does (the help window is not built yet: it says so by default).
    std::function<void()> onHelp;
    juce::Label titleLabel;
    juce::OwnedArray<SectionCard> cards;
    std::unique_ptr<popup::Overlay> overlay;
    std::unique_ptr<juce::DrawableButton> helpButton;
};
