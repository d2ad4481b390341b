#pragma once

#include "KorvoPch.h"
#include "UI/Controls/AwayFromPlayer.h"
#include "UI/Search/SearchResultsComponent.h"

// The borderless popup under the title bar's search field that hosts the results view. It is a
// desktop window of its own, always on top of the main window; while shown, an invisible overlay
// over the main window's content turns any click outside it (except on the search field) into a
// dismissal. Translucent where a compositor runs, opaque otherwise. Message thread only.
class SearchResultsWindow : public juce::Component
{
public:
    class Overlay : public juce::Component
    {
    public:
        void mouseDown (const juce::MouseEvent&) override;
        bool hitTest (int x, int y) override;
        void paint (juce::Graphics&) override {}

        std::function<void()> onClick;
        juce::WeakReference<juce::Component> searchField;
    };

    SearchResultsWindow();
    ~SearchResultsWindow() override;

    // The caller sets the window's screen bounds first.
    void showPopup (juce::Component& parent);
    void hidePopup();

    void paint (juce::Graphics&) override;
    void resized() override;
    // A press on the popup makes the windowing layer give its window the input focus; it goes
    // straight back to the field's window, so the field keeps the focus and typing goes on.
    void broughtToFront() override;

    std::function<void()> onDismiss;
    SearchResultsComponent results;
    std::unique_ptr<Overlay> overlay;
    juce::WeakReference<juce::Component> searchField;

    // Whether the translucent fill is used (a compositor shows what lies behind the window).
    bool translucent = false;
    // The panel as painted for the current size and fill, copied onto every frame.
    juce::Image panelCache;
    bool panelCacheTranslucent = false;
    // The panel's rounded corners and border lie within this many pixels of its edges.
    static constexpr int panelEdge = 12;
    juce::Colour panelFill() const;

private:
    // The window is one the window manager does not stack, kept over the main window: the user
    // gone to another program dismisses it.
    struct ActivityWatch : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    } activityWatch;
    AwayFromPlayer awayWatch;
    void followPlayerActivity();
    static bool playerHasFocus();

    JUCE_DECLARE_NON_COPYABLE (SearchResultsWindow)
};
