// The bell's list in the main window at its smallest, opened and closed by real clicks on a desktop
// of its own: how the empty list looks, and that a click beside it closes it over a web page too.
#include "Compat/WebBrowserComponent.h"
#include "Gui/WindowTestKit.h"
#include "Platform/X11ClientWindows.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/NotificationDetailDialog.h"
#include "UI/NotificationPanel.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/SettingsPanel.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/ToolsPopup.h"
#include "UI/WindowGeometry.h"

#include <gtest/gtest.h>
#include "Support/XWindowPlace.h" // last: Xlib's macros
#include <X11/Xlib.h>
#undef Success // the notification kind below

namespace
{
using korvotest::runMessageLoopUntil;

float luma (juce::Colour c) { return 0.299f * c.getFloatRed() + 0.587f * c.getFloatGreen() + 0.114f * c.getFloatBlue(); }
} // namespace

TEST (NotificationPanelWindow, TheEmptyListIsTheRoundedPopupFaceWithItsTextAndABesideClickClosesItOverAWebPage)
{
    constexpr const char* childFlag = "KORVO_NOTIFICATION_PANEL_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1280x800x24", { "xdotool" }))
        return;

    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight });
    ASSERT_TRUE (shown.ready());
    auto& mc = *shown.mc;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (mc);
    ASSERT_TRUE (NotificationManager::getInstance().getHistory().empty());
    auto* bar = mc.getTitleBar();
    ASSERT_NE (bar, nullptr);
    auto* bell = bar->findButton ("Notifications");
    ASSERT_NE (bell, nullptr);
    const auto clickAt = korvotest::xdotoolClickAt;
    const auto panel = [&] { return bar->getNotificationPanel(); };
    const auto openedStill = [&] { return panel() != nullptr && panel()->isShowing() && ! panel()->isHiding() && panel()->getFade() >= 1.0f; };

    // The tools popup's face, read where nothing lies on it: the list wears the same.
    ASSERT_TRUE (clickAt (bar->findButton ("Tools")->getScreenBounds().getCentre()));
    auto* tools = mc.getToolsManager()->getToolsPopup();
    ASSERT_TRUE (runMessageLoopUntil ([&] { tools = mc.getToolsManager()->getToolsPopup(); return tools != nullptr && tools->isShowing(); }, 10000));
    const auto toolsShot = tools->createComponentSnapshot (tools->getLocalBounds(), true, 1.0f);
    const auto face = toolsShot.getPixelAt (toolsShot.getWidth() / 2, 4);
    ASSERT_TRUE (clickAt (bar->findButton ("Tools")->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! tools->isShowing(); }, 10000));

    ASSERT_TRUE (clickAt (bell->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil (openedStill, 10000));
    ASSERT_EQ (panel()->getNumCards(), 0);
    const auto shot = panel()->createComponentSnapshot (panel()->getLocalBounds(), true, 1.0f);
    const int w = shot.getWidth(), h = shot.getHeight();
    const auto text = panel()->getEmptyLabel().getBounds();
    ASSERT_FALSE (text.isEmpty());

    // Rounded where a compositor shows the desktop through the window's unpainted corners; without
    // one they would come out black on the screen, so they are painted with the face. The edges
    // carry a line darker than the face.
    const bool rounded = PlatformUtils::isCompositorRunning();
    for (const auto corner : { juce::Point<int> (0, 0), { w - 1, 0 }, { 0, h - 1 }, { w - 1, h - 1 } })
    {
        const auto c = shot.getPixelAt (corner.x, corner.y);
        EXPECT_EQ (c.getAlpha(), rounded ? 0 : 255) << corner.toString();
        if (! rounded)
            EXPECT_GT (luma (c), 0.5f) << corner.toString() << " " << c.toDisplayString (true);
    }
    for (const auto edge : { juce::Point<int> (0, h / 4), { w - 1, h / 4 }, { w / 2, 0 }, { w / 2, h - 1 } })
    {
        const auto c = shot.getPixelAt (edge.x, edge.y);
        EXPECT_EQ (c.getAlpha(), 255) << edge.toString();
        EXPECT_LT (luma (c), luma (face)) << edge.toString() << " " << c.toDisplayString (true);
    }

    // The face everywhere but the text and the rounded corners, which is drawn (dark on it) and only inside its line.
    int inked = 0, strayInk = 0, offFace = 0;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
        {
            if ((x < 10 || x >= w - 10) && (y < 10 || y >= h - 10))
                continue; // the rounded corners
            const auto c = shot.getPixelAt (x, y);
            const bool ink = luma (c) < luma (face) - 0.25f;
            if (text.contains (x, y))
                inked += ink ? 1 : 0;
            else if (ink)
                ++strayInk;
            else if (std::abs (c.getRed() - face.getRed()) > 2 || std::abs (c.getGreen() - face.getGreen()) > 2
                     || std::abs (c.getBlue() - face.getBlue()) > 2 || c.getAlpha() != 255)
                ++offFace;
        }
    EXPECT_GT (inked, 0) << "the empty text is not drawn";
    EXPECT_EQ (strayInk, 0);
    EXPECT_EQ (offFace, 0) << "face " << face.toDisplayString (true);
    ASSERT_TRUE (clickAt (bell->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }, 10000));

    // Over the home page (a web page in a window of its own) a click beside the list closes it.
    auto& pages = *mc.getPageManager();
    pages.showHomePage();
    korvo::WebBrowserComponent* page = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        auto* home = pages.getPage (PageManager::Slot::Home);
        page = home != nullptr ? korvotest::firstInTree<korvo::WebBrowserComponent> (*home) : nullptr;
        return page != nullptr && page->isPageViewOnScreen();
    }, 60000));
    ASSERT_TRUE (clickAt (bell->getScreenBounds().getCentre()));
    ASSERT_TRUE (runMessageLoopUntil (openedStill, 10000));
    const auto onPage = page->getScreenBounds();
    const juce::Point<int> beside { onPage.getX() + 40, onPage.getCentreY() };
    ASSERT_FALSE (panel()->getScreenBounds().contains (beside));
    ASSERT_TRUE (clickAt (beside));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }, 10000)) << "the click went to the page";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return page->isPageViewOnScreen(); }, 30000));
    EXPECT_EQ (pages.getCurrentView(), MainView::Home);
}

// Nine notifications in the smallest window, with the window at the top, low on the screen and
// with its title bar at the work area's end: the list stays inside the work area without
// covering the bell, the wheel brings its last card into view, and a click on it opens that one,
// whose dialog lies in the work area too, its "OK" within reach.
TEST (NotificationPanelWindow, TheListStaysInTheWorkAreaAndScrollsToItsLastCard)
{
    constexpr const char* childFlag = "KORVO_NOTIFICATION_LIST_PLACE_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1920x1080x24", { "xdotool" }))
        return;

    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight });
    ASSERT_TRUE (shown.ready());
    auto& mc = *shown.mc;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (mc);
    auto& notes = NotificationManager::getInstance();
    for (int i = 0; i < 9; ++i)
        notes.showSystemNotification ("Entry " + juce::String (i), "Message " + juce::String (i), NotificationToast::Style::Info,
                                      nullptr, {}, {}, {});
    ASSERT_EQ (notes.getHistory().size(), 9u);

    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    std::unique_ptr<::Display, int (*) (::Display*)> x (XOpenDisplay (nullptr), XCloseDisplay);
    ASSERT_NE (x, nullptr);
    auto* bar = mc.getTitleBar();
    ASSERT_NE (bar, nullptr);
    auto* bell = bar->findButton ("Notifications");
    ASSERT_NE (bell, nullptr);
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto xdo = [&] (const juce::String& args) { return korvotest::runCommand ("DISPLAY=" + display + " xdotool " + args) == 0; };
    const auto clickAt = [&] (juce::Point<int> p) { return xdo ("mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click 1"); };
    const auto panel = [&] { return bar->getNotificationPanel(); };
    const auto openedStill = [&] { return panel() != nullptr && panel()->isShowing() && ! panel()->isHiding() && panel()->getFade() >= 1.0f; };

    struct Case { const char* where; int windowTop; };
    const Case cases[] = {
        { "at the top", work.getY() },
        { "low", work.getBottom() - WindowGeometry::mainMinHeight + 300 },
        { "title bar at the work area's end", work.getBottom() - 50 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        auto* peer = shown.window.getPeer();
        ASSERT_NE (peer, nullptr);
        shown.window.setTopLeftPosition (work.getX() + 100, c.windowTop);
        // The window reports the asked place at once; the clicks need it there on the X server,
        // after the window manager has moved it, and the window told where it went.
        const auto xPlace = [&] { return korvotest::placeOnScreen (x.get(), (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()); };
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            const auto onServer = xPlace();
            return std::abs (onServer.getY() - c.windowTop) <= 40 && onServer.getPosition() == peer->getBounds().getPosition();
        }, 20000)) << shown.window.getScreenBounds().toString() << " on the server " << xPlace().toString();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bell->isShowing(); }, 10000));
        const auto bellArea = bell->getScreenBounds();
        ASSERT_TRUE (clickAt (bellArea.getCentre()));
        ASSERT_TRUE (runMessageLoopUntil (openedStill, 10000));
        auto* list = panel();
        const auto placed = list->getScreenBounds();
        EXPECT_TRUE (work.contains (placed)) << placed.toString() << " in " << work.toString();
        EXPECT_FALSE (placed.intersects (bellArea)) << placed.toString() << " over the bell " << bellArea.toString();
        EXPECT_GE (placed.getHeight(), 2 * 64) << placed.toString();
        ASSERT_EQ (list->getNumCards(), 9);
        EXPECT_TRUE (placed.contains (list->getCard (0)->getScreenBounds()));

        // The wheel over the list, a notch at a time, until the oldest card shows whole.
        auto* last = list->getCard (8);
        const auto lastInView = [&] { return list->getScreenBounds().contains (last->getScreenBounds()); };
        for (int notch = 0; notch < 40 && ! lastInView(); ++notch)
        {
            const auto before = last->getScreenY();
            const auto over = list->getScreenBounds().getCentre();
            ASSERT_TRUE (xdo ("mousemove " + juce::String (over.x) + " " + juce::String (over.y) + " click 5"));
            if (! runMessageLoopUntil ([&] { return last->getScreenY() != before; }, 15000))
                break;   // the list did not move: it cannot scroll
        }
        ASSERT_TRUE (lastInView()) << "last card " << last->getScreenBounds().toString() << ", list " << list->getScreenBounds().toString();
        ASSERT_TRUE (clickAt (last->getScreenBounds().getCentre()));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return list->getDetailDialog() != nullptr; }, 10000));
        auto* detail = list->getDetailDialog();
        EXPECT_EQ (detail->getMessageEditor().getText(), "Message 0");
        EXPECT_TRUE (work.contains (detail->getScreenBounds())) << detail->getScreenBounds().toString() << " in " << work.toString();
        EXPECT_TRUE (work.contains (detail->getOkButton().getScreenBounds()));
        list->hide();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! list->isVisible(); }, 10000));
    }
}

// The cards' time beside the title keeps its width; in French and German every time it can
// show is drawn whole there, at a size still meant for reading (no ellipsis).
TEST (NotificationPanelWindow, TheCardsTimesFitTheirPlaceInFrenchAndGerman)
{
    constexpr const char* childFlag = "KORVO_NOTIFICATION_TIMES_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1280x800x24", { "xdotool" }))
        return;

    korvotest::TempDir tmp;
    korvotest::ShippedLanguages languages;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { WindowGeometry::mainMinWidth, WindowGeometry::mainMinHeight });
    ASSERT_TRUE (shown.ready());
    auto& mc = *shown.mc;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown.window.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (mc);
    NotificationManager::getInstance().showSystemNotification ("Import", "Done", NotificationToast::Style::Success, nullptr, {}, {}, {});
    auto* bar = mc.getTitleBar();
    auto* bell = bar->findButton ("Notifications");
    ASSERT_NE (bell, nullptr);
    const auto clickBell = [&] { return korvotest::xdotoolClickAt (bell->getScreenBounds().getCentre()); };
    const auto panel = [&] { return bar->getNotificationPanel(); };
    ASSERT_TRUE (clickBell());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel() != nullptr && panel()->isShowing() && ! panel()->isHiding(); }, 10000));
    panel()->hide();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }, 10000));

    const juce::int64 posted = NotificationManager::getInstance().getHistory().front().timestamp;
    for (int language = 0; SettingsPanel::languageFileName (language).isNotEmpty(); ++language)
    {
        const auto file = SettingsPanel::languageFileName (language);
        if (! file.startsWith ("fr") && ! file.startsWith ("de"))
            continue;
        ASSERT_NE (languages.choose (language), juce::String()) << file;
        for (const juce::int64 age : { 0LL, 59LL * 60, 23LL * 3600 + 59 * 60, 40LL * 86400 })
        {
            SCOPED_TRACE (file + ", " + juce::String (age) + " s old");
            panel()->clock = [posted, age] { return posted + age * 1000; };
            ASSERT_TRUE (clickBell());
            ASSERT_TRUE (runMessageLoopUntil ([&] { return panel()->isShowing() && ! panel()->isHiding() && panel()->getNumCards() == 1; }, 10000));
            juce::Label* time = nullptr;
            for (auto* child : panel()->getCard (0)->getChildren())
                if (auto* l = dynamic_cast<juce::Label*> (child); l != nullptr && l->getText() == NotificationPanel::relativeTime (posted, posted + age * 1000))
                    time = l;
            ASSERT_NE (time, nullptr);
            EXPECT_EQ (time->getWidth(), 44);
            const auto font = time->getFont();
            const auto shown = time->getText();
            // A label narrows its text down to its minimum scale (0: the framework's 0.7) and cuts what is wider still.
            const float narrowest = time->getMinimumHorizontalScale() > 0 ? time->getMinimumHorizontalScale() : 0.7f;
            EXPECT_LE (font.getStringWidthFloat (shown) * narrowest, (float) time->getWidth()) << shown << " at " << font.getHeight();
            EXPECT_GE (font.getHeight(), 9.0f) << shown;
            panel()->hide();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! panel()->isVisible(); }, 10000));
        }
    }
}
