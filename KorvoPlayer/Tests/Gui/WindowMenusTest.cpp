// Real clicks on a combo box in a window that has the system's title bar. A window manager that
// raises the window on a click sends it a configure that leaves it where it was; a quick click
// (press and release a few milliseconds apart, as a touchpad tap) opens the menu just before that
// configure arrives. Only a window that really moved (its title bar dragged) closes the menu.
#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/DialogManager.h"
#include "UI/WallpaperStyleWindow.h"
#include "Support/XWindowPlace.h"
#include "FakeInput.h" // last: Xlib's macros
#include <X11/Xlib.h>

namespace windowmenus
{
// The window's place on the screen as the server has it.
static juce::Rectangle<int> serverBounds (::Display* d, ::Window w)
{
    XWindowAttributes a {};
    XGetWindowAttributes (d, w, &a);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, a.width, a.height };
}

TEST (WindowMenus, AQuickClickOpensAComboMenuThatARaisingWindowManagerLeavesOpen)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::FakeInput input;
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1400, 900);
    auto& wallpaper = *mc->getWallpaperManager();
    wallpaper.displaySource = [] { return juce::Array<juce::Displays::Display>(); };

    // The title bar's wallpaper button opens the settings window, which has the system's title bar.
    mc->getTitleBar()->onWallpaperClicked();
    auto* window = mc->getDialogManager()->getWallpaperWindow();
    ASSERT_NE (window, nullptr);
    auto& combo = window->getContent().lyricsStyleCombo;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return combo.isShowing() && window->getPeer() != nullptr; }, 10000));
    const auto handle = (::Window) window->getPeer()->getNativeHandle();
    const auto menu = [] { return juce::Component::getCurrentlyModalComponent(); };
    const auto centre = [&] { return combo.getScreenBounds().getCentre(); };
    input.moveTo (centre());
    ASSERT_TRUE (input.waitForFocusAt (centre())); // no window manager here: the focus follows the pointer

    // The window manager raises the window: the menu stays, and a quick click picks an item.
    combo.setSelectedId (1, juce::sendNotificationSync);
    input.click (centre());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return menu() != nullptr; }, 10000)) << "one quick click opens the menu";
    const auto openedAt = juce::Time::getMillisecondCounter();
    korvotest::sendSyntheticConfigure (input.display, handle, serverBounds (input.display, handle));
    // A menu takes no release in its first 250 ms (the framework's guard against the click that
    // opened it): the user's second click comes later than that.
    korvotest::runMessageLoopUntil ([&] { return menu() == nullptr || juce::Time::getMillisecondCounter() > openedAt + 400; }, 5000);
    ASSERT_NE (menu(), nullptr) << "a configure that leaves the window where it was closed the menu";
    const auto items = menu()->getScreenBounds().reduced (0, 4);
    const auto rowHeight = items.getHeight() / combo.getNumItems();
    input.click ({ items.getCentreX(), items.getY() + rowHeight * 2 + rowHeight / 2 });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return combo.getSelectedId() == 3; }, 10000)) << combo.getSelectedId();
    EXPECT_EQ (wallpaper.getState().lyricsStyle, "bounce");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return menu() == nullptr; }, 10000));

    // The title bar dragged: the window moves and the open menu closes.
    input.click (centre());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return menu() != nullptr; }, 10000));
    const auto before = serverBounds (input.display, handle);
    XMoveWindow (input.display, handle, before.getX() + 40, before.getY());
    XSync (input.display, False);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return menu() == nullptr; }, 10000)) << "a moved window keeps its menu open";
    EXPECT_EQ (combo.getSelectedId(), 3);
    window->setVisible (false);
}
} // namespace windowmenus
