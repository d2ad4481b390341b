// Real clicks on the title bar around a popup. While a popup is open its overlay covers the whole
// window, title bar included, and takes the click that closes it: that click never reaches the
// button under it. Once the popup is closed, nothing it left behind (focus, a grab, the hidden
// overlay) may swallow the next click.
#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/RemoteControlPopup.h"
#include "FakeInput.h" // last: Xlib's macros
#include <X11/Xlib.h>

namespace titlebarafterpopup
{
struct ClickCounter : juce::Button::Listener
{
    int clicks = 0;
    void buttonClicked (juce::Button*) override { ++clicks; }
};

TEST (TitleBarAfterPopup, OneClickActsOnceThePopupHasClosed)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::FakeInput input;
    if (! input.ok())
        GTEST_SKIP() << "needs the XTEST extension";
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    juce::DocumentWindow window ("KorvoPlayer", juce::Colours::black, 0, true);
    korvotest::showInTitledWindow (window, *mc);
    auto* bar = mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return bar->remoteControlButton.isShowing(); }, 10000));
    // Shown to the toolkit is not yet mapped by the server: a click sent before would land on the root.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return input.findWindow (1400, 900).has_value(); }, 20000));
    // Offered because the library has no folder: shown a moment after the start, over the whole
    // content, it would take a click meant for the popup's overlay.
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));

    auto* dialogs = mc->getDialogManager();
    const auto popupOpen = [&]
    {
        auto* p = dialogs->getRemoteControlPopup();
        return p != nullptr && p->isVisible();
    };
    const auto centreOf = [] (juce::Component& c) { return c.getScreenBounds().getCentre(); };
    ClickCounter wallpaper;
    bar->wallpaperButton.addListener (&wallpaper);

    // How each round closes the popup: on the page, on its own button, on another title-bar button.
    struct Close { const char* how; std::function<juce::Point<int>()> where; };
    const Close closes[] = {
        { "a click on the page", [&] { return mc->localPointToGlobal (juce::Point<int> (mc->getWidth() / 3, mc->getHeight() / 2)); } },
        { "a click on its button", [&] { return centreOf (bar->remoteControlButton); } },
        { "a click on another title-bar button", [&] { return centreOf (bar->wallpaperButton); } },
        { "a click on the page again", [&] { return mc->localPointToGlobal (juce::Point<int> (mc->getWidth() / 3, mc->getHeight() / 2)); } },
    };
    for (auto& close : closes)
    {
        SCOPED_TRACE (close.how);
        input.click (centreOf (bar->remoteControlButton));
        ASSERT_TRUE (korvotest::runMessageLoopUntil (popupOpen, 10000)) << "one click opens the popup";
        input.click (close.where());
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! popupOpen(); }, 10000));
        korvotest::runMessageLoopUntil ([] { return false; }, 150); // a stray click would land by now
        EXPECT_EQ (wallpaper.clicks, 0) << "the closing click stays with the overlay";
    }
    bar->wallpaperButton.removeListener (&wallpaper);
    window.setVisible (false);
}
} // namespace titlebarafterpopup
