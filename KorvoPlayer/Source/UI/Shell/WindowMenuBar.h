#pragma once

#include "KorvoPch.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/MainLookAndFeel.h"

// The application's menus as a bar inside the main window, under its title bar: hidden until
// Alt or F10 asks for it, hidden again once its menu closes, on Escape or on a click elsewhere.
class WindowMenuBar : public juce::Component,
                      private juce::MenuBarModel::Listener,
                      private juce::ComponentListener,
                      private PlatformUtils::MainMenuViewer
{
public:
    static constexpr int barHeight = 26;

    WindowMenuBar (juce::Component& host, juce::MenuBarModel& model);
    ~WindowMenuBar() override;

    // Shows the bar across the host from `top` down; with openFirst its first menu opens too.
    void showAt (int top, bool openFirst);
    void dismiss();
    bool isShowingBar() const { return isVisible(); }
    bool isMenuOpen() const noexcept { return menuOpen; }
    juce::MenuBarComponent& getMenuBar() noexcept { return bar; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct Look : public MainLookAndFeel
    {
        juce::Font getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&) override;
        int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
        // Each item: its tick, its icon and its label in columns, its key shortcut at the right.
        void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                                bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                const juce::Drawable* icon, const juce::Colour* textColour) override;
        void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                        int& idealHeight) override;
        void drawMenuBarBackground (juce::Graphics&, int, int, bool, juce::MenuBarComponent&) override {}
        void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText, bool isMouseOverItem,
                              bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;
    };

    void menuBarItemsChanged (juce::MenuBarModel*) override {}
    void menuCommandInvoked (juce::MenuBarModel*, const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    void menuBarActivated (juce::MenuBarModel*, bool isActive) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    // Also a listener of every mouse press on the desktop.
    void mouseDown (const juce::MouseEvent&) override;
    void mainMenuRemoved() override;
    void layout();

    juce::Component& host;
    juce::MenuBarModel* model;
    Look look;
    juce::MenuBarComponent bar;
    bool menuOpen = false;
};
