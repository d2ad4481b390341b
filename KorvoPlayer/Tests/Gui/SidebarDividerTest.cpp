// The sidebar's divider dragged with the mouse in the window: the sidebar takes the width (icons
// only when dragged far left), the page moves beside it, and the next start comes back with it.

#include "Gui/WindowTestKit.h"
#include "Gui/ApplicationWindowKit.h"
#include "UI/SidebarManager.h"
#include "Utils/SharedSettings.h"

using korvotest::runMessageLoopUntil;

namespace sidebardividertest
{
// A press on the divider, a move to x (in the window) with the button held, and the release,
// through the window's peer as from the desktop.
void dragDividerTo (juce::ComponentPeer& peer, juce::Component& window, juce::Component& divider, int x)
{
    const auto from = window.getLocalPoint (&divider, divider.getLocalBounds().getCentre()).toFloat();
    auto t = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> p, juce::ModifierKeys mods)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, t += 20);
    };
    // One step: every step past 149 sets the expanded width, so steps on the way would too.
    send (from, juce::ModifierKeys::leftButtonModifier);
    send ({ (float) x, from.y }, juce::ModifierKeys::leftButtonModifier);
    send ({ (float) x, from.y }, juce::ModifierKeys());
}

class SidebarDivider : public korvotest::ApplicationWindowTest
{
};
} // namespace sidebardividertest

namespace sdt = sidebardividertest;
using sdt::SidebarDivider;

TEST_F (SidebarDivider, ADragSetsTheWidthAndTheNextStartComesBackWithIt)
{
    auto& mc = app.mc;
    auto& window = app.window;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_GT (mc->getWidth(), 1000);
    auto& divider = mc->getSidebarManager()->getDivider();
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);

    struct Case
    {
        int x;
        int width, expandedWidth;
        bool collapsed;
    };
    for (const auto& c : { Case { 420, 420, 420, false }, Case { 100, 68, 420, true }, Case { 170, 190, 190, false },
                           Case { 5000, mc->getWidth() - 300, mc->getWidth() - 300, false }, Case { 60, 68, mc->getWidth() - 300, true } })
    {
        SCOPED_TRACE ("dragged to " + juce::String (c.x));
        sdt::dragDividerTo (*peer, window, divider, c.x);
        const auto& state = mc->getSidebarState();
        EXPECT_EQ (state.width, c.width);
        EXPECT_EQ (state.collapsed, c.collapsed);
        EXPECT_EQ (divider.getRight(), c.width);
        // The page stands beside the new width.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return mc->getSidebarManager()->getPanelArea().getX() == c.width + 4; }, 5000))
            << mc->getSidebarManager()->getPanelArea().toString();
        EXPECT_EQ (settings->getBoolValue (SidebarManager::sidebarCollapsedKey, ! c.collapsed), c.collapsed);
        EXPECT_EQ (settings->getIntValue (SidebarManager::sidebarExpandedWidthKey, -1), c.expandedWidth);
    }

    // Left collapsed: the next start is too, and expanding gives the width dragged last.
    const int expanded = mc->getWidth() - 300;
    app.close();
    ASSERT_TRUE (app.open());
    EXPECT_TRUE (mc->getSidebarState().collapsed);
    EXPECT_EQ (mc->getSidebarState().width, 68);
    EXPECT_EQ (mc->getSidebarState().expandedWidth, expanded);
}
