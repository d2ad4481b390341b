/*
 * Checks that a CopyButton is painted again when the pointer comes over it and when it leaves. The
 * test shows a real window, moves the pointer with moveTo, which also hands the move to the
 * window's peer, and runs the message loop until WatchedCopyButton has recorded a new paint with
 * the expected hover state.
 */
#include "Gui/WindowTestKit.h"
#include "UI/Controls/Buttons.h"
#include <gtest/gtest.h>

using korvotest::runMessageLoopUntil;

namespace copybuttonhovertest
{
// Counts the paints the window really makes, and whether each showed the pointer over the button.
struct WatchedCopyButton : CopyButton
{
    WatchedCopyButton() : CopyButton ("text", 14.0f) {}
    void paint (juce::Graphics& g) override
    {
        ++paints;
        lastPaintHovered = isMouseOverOrDragging();
        CopyButton::paint (g);
    }
    int paints = 0;
    bool lastPaintHovered = false;
};

TEST (CopyButtonHover, EnteringAndLeavingRedrawTheHoverPill)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    juce::Component window;
    WatchedCopyButton copy;
    window.setSize (200, 120);
    window.addAndMakeVisible (copy);
    copy.setBounds (40, 40, 24, 24);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return copy.paints > 0; }, 10000));

    auto t = juce::Time::currentTimeMillis();
    // The pointer itself goes there (the framework asks the display where it is) and the window
    // hears of the move at once.
    const auto moveTo = [&] (juce::Point<float> p)
    {
        juce::Desktop::setMousePosition (window.localPointToGlobal (p).roundToInt());
        // The time stamp grows by 20 with each move, so no event is as old as the one before it.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, t += 20);
    };

    moveTo ({ 150.0f, 100.0f });
    ASSERT_FALSE (copy.isMouseOver());
    // The button covers 40 to 64 on both axes, so (150, 100) is outside and (52, 52) is its
    // centre. The count is taken with the pointer known to be outside, so paints from the first
    // showing are not taken for the redraw on entry.
    const auto idlePaints = copy.paints;
    moveTo ({ 52.0f, 52.0f });
    ASSERT_TRUE (copy.isMouseOver());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return copy.paints > idlePaints && copy.lastPaintHovered; }, 5000))
        << "the pointer came over the button and the pill was not drawn";

    const auto hoverPaints = copy.paints;
    moveTo ({ 150.0f, 100.0f });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return copy.paints > hoverPaints && ! copy.lastPaintHovered; }, 5000))
        << "the pointer left and the pill stayed drawn";
    window.removeFromDesktop();
}
} // namespace copybuttonhovertest
