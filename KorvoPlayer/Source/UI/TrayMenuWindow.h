#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

// The program's own popup menu: a borderless rounded window with an optional header, an optional
// row of transport buttons and item rows with icon, label, tick and a highlight that follows the
// mouse and the arrow keys. Modal while open; closes on a choice, a click outside, Escape or loss
// of focus, and is reused for the next menu. Message thread only.
class TrayMenuWindow : public juce::Component
{
public:
    struct MenuItem
    {
        enum Type { item = 0, separator = 1, transportButton = 3 };
        int type = item;
        int id = 0;
        juce::String text;
        juce::String icon;                  // an emoji key, drawn with the matching line icon
        juce::Drawable* drawable = nullptr; // not owned; transport buttons
        bool enabled = true;
        bool keepOpen = false;
        bool danger = false;
        bool ticked = false;

        static MenuItem row (int id, const juce::String& icon, const juce::String& text, bool enabled = true, bool danger = false)
        {
            MenuItem m;
            m.id = id;
            m.icon = icon;
            m.text = text;
            m.enabled = enabled;
            m.danger = danger;
            return m;
        }
        static MenuItem separatorRow()
        {
            MenuItem m;
            m.type = separator;
            return m;
        }
    };

    std::function<void (int id)> onItemChosen;
    juce::Array<MenuItem> items;
    juce::Array<MenuItem> transportButtons;
    juce::String title, subtitle;
    bool showTransport = false;
    int hoveredId = 0;

    TrayMenuWindow();

    // The height the window needs for its header, transport row, rows and separators.
    int computeHeight() const;

    // A plain menu of these rows (no header, no transport row), 240 wide and as high as its
    // rows, where it is; shown afterwards with showAt or showAtPointer.
    void setMenu (const juce::Array<MenuItem>& rows, std::function<void (int id)> chosen);

    // A display as the placement sees it: its whole area and the part left by panels.
    struct DisplayArea
    {
        juce::Rectangle<int> total, user;
    };
    // Where a w x h popup opened at (x, y) goes: near the point, kept inside the user area and
    // away from panels. The display is the one overlapping the point most (the last on ties),
    // else the primary one; with no display at all the point itself.
    static juce::Point<int> placeAt (int x, int y, int w, int h, const std::vector<DisplayArea>& displays, int primaryIndex);
    // The display under the point (the last on ties), else the primary one; null without displays.
    static const DisplayArea* displayAt (int x, int y, const std::vector<DisplayArea>& displays, int primaryIndex);
    static std::vector<DisplayArea> currentDisplays (int& primaryIndex);
    // Where a context menu opened at the pointer goes: its top-left corner on the point, opening
    // upwards or leftwards where there is no room below or to the right, always inside the user
    // area of the display under the point (the primary one when none is).
    static juce::Point<int> placeAtPointer (int x, int y, int w, int h, const std::vector<DisplayArea>& displays, int primaryIndex);

    // The tray popup: near the point, as placeAt says.
    void showAt (int x, int y, bool unused = false);
    // A context menu: at the pointer, as placeAtPointer says.
    void showAtPointer (int x, int y);
    void hide();

    // Header and transport row for the current track of the tray popup.
    void updateTrayContent (int index, const MusicFile& file, bool isPlaying, juce::Drawable* previous, juce::Drawable* play,
                            juce::Drawable* pause, juce::Drawable* next);

    // The id under a point (enabled rows and buttons only); 0 for none.
    int idAt (juce::Point<int> p) const;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent&) override {}
    void focusLost (FocusChangeType cause) override;
    void inputAttemptWhenModal() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void showAtPlace (juce::Point<int> topLeft);
    // What held the keyboard when the menu took it: it has it back when the menu closes while
    // still holding it (Escape, a row whose action takes no focus of its own).
    juce::Component::SafePointer<juce::Component> focusBeforeMenu;
    static void handFocusBack (juce::Component::SafePointer<juce::Component> target, int triesLeft);
    struct Hit
    {
        const MenuItem* item = nullptr;
        bool isButton = false;
    };
    Hit hitTest (juce::Point<int> p) const;
    int headerHeight() const;
    void setHovered (int id);
    void choose (int id, bool keepOpen);

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrayMenuWindow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrayMenuWindow)
};
