#pragma once

#include "KorvoPch.h"

// Return or space without a modifier: the keys that press a control Tab reached, as a click does.
inline bool pressesFocusedControl (const juce::KeyPress& key) noexcept
{
    return ! key.getModifiers().isAnyModifierKeyDown()
           && (key.getKeyCode() == juce::KeyPress::returnKey || key.getKeyCode() == juce::KeyPress::spaceKey);
}

// A control whose rows the keyboard walks without being a juce::ListBox: the ring goes round
// its current row, and a key that moves that row shows the ring.
class KeyboardRows
{
public:
    virtual ~KeyboardRows() = default;
    // The row the keys act on, or -1.
    virtual int getKeyboardRow() const = 0;
    // Where that row is drawn, in the control's coordinates (empty for none). Rows drawn with
    // round ends get a ring with round ends.
    virtual juce::Rectangle<int> getKeyboardRowArea() const = 0;
};

// Shows which control holds the keyboard focus once the keyboard moved it there (Tab, shift+Tab,
// or an arrow or page key that moved the focus or a list's current row), as a browser's
// :focus-visible does; the next mouse press in that window hides it, so pointer users never see
// it. One object serves every window of the process. The ring is a child of the focused
// control's window (its content component when it has one), above the other children, around
// the control or, in a list, around its current row. Text fields show their focus themselves
// and get none. Message thread only; nothing runs while the ring is hidden and no key moves.
class KeyboardFocusRing : private juce::FocusChangeListener,
                          private juce::KeyListener,
                          private juce::MouseListener,
                          private juce::AsyncUpdater,
                          private juce::Timer
{
public:
    KeyboardFocusRing();
    ~KeyboardFocusRing() override;

    // The control the ring surrounds, or null while it is hidden.
    juce::Component* getRingedComponent() const noexcept;
    // The component the ring draws in, and the ring's bounds there (empty while hidden).
    juce::Component* getRingHost() const noexcept;
    juce::Rectangle<int> getRingBounds() const;

    // The ring's two tones: the light focus blue between two black lines. Any colour beside
    // it contrasts at least 3:1 with one of the two, on light and dark surfaces alike.
    static void paintRing (juce::Graphics&, juce::Rectangle<float> outer, float cornerSize);
    static constexpr int ringWidth = 4;

private:
    struct Overlay;
    struct Watcher;

    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void listenTo (juce::Component* focused);
    void showOn (juce::Component& c);
    void hide();
    void place();

    std::vector<juce::WeakReference<juce::Component>> keySources;
    juce::WeakReference<juce::Component> mouseSource;

    // The navigation key waiting for its effect: where the focus was and which row was current.
    bool keyPending = false, pendingWasTab = false;
    juce::WeakReference<juce::Component> focusBeforeKey;
    int rowBeforeKey = -1;

    juce::WeakReference<juce::Component> ringed;
    std::unique_ptr<Watcher> watcher;
    std::unique_ptr<Overlay> overlay;

    JUCE_DECLARE_NON_COPYABLE (KeyboardFocusRing)
};
