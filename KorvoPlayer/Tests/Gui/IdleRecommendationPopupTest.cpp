// The daily recommendation card: layout, hover, slides on an injected clock and user area, the
// actions, and the main window's idle rule.
#include "Gui/WindowTestKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/IdleRecommendationPopup.h"
#include "UI/TitleBarActions.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

#include <gtest/gtest.h>

namespace idlepopuptest
{
juce::Array<MusicFile> popupTracks (int n)
{
    juce::Array<MusicFile> list;
    for (int i = 0; i < n; ++i)
    {
        MusicFile f;
        f.filePath = "/m/" + juce::String (i) + ".flac";
        f.title = "Song " + juce::String (i);
        f.artist = "Artist";
        list.add (f);
    }
    return list;
}

// The card on the desktop, if there is one.
IdleRecommendationPopup* cardOnDesktop()
{
    return korvotest::firstOnDesktop<IdleRecommendationPopup>();
}

// Opens the card with the title bar's daily pick icon of the real window; `popup` is the card
// once it is on screen.
::testing::AssertionResult openCardFromTitleBar (MainComponent& mc, IdleRecommendationPopup*& popup)
{
    auto& toggle = mc.getTitleBarActions()->targets.toggleDailyPick;
    if (! toggle)
        return ::testing::AssertionFailure() << "the title bar has no daily pick action";
    toggle();
    popup = nullptr;
    if (! korvotest::runMessageLoopUntil ([&] { return (popup = cardOnDesktop()) != nullptr && popup->isOnScreen(); }, 10000))
        return ::testing::AssertionFailure() << "no card came on screen";
    return ::testing::AssertionSuccess();
}

struct PopupRig
{
    juce::int64 now = 1000000;
    IdleRecommendationPopup popup;
    PopupRig()
    {
        popup.clock = [this] { return now; };
        popup.userArea = [] { return juce::Rectangle<double> (0.0, 0.0, 1728.0, 972.0); };
        popup.coverOf = [] (const MusicFile&) { return juce::Image(); };
    }
};
} // namespace idlepopuptest

using namespace idlepopuptest;

TEST (IdleRecommendationPopup, LayoutOfEachMode)
{
    struct Case { int w, h, trackCount; std::vector<int> rowHeights; };
    const Case cases[] = {
        { 300, 400, 3, { 74, 74, 76 } },
        { 300, 400, 4, { 56, 56, 56, 56 } },
        { 300, 400, 6, { 56, 56, 56, 56 } }, // at most 4 rows fit
        { 300, 175, 2, { 1 } },              // one row still (it takes what is left)
    };
    for (const auto& c : cases)
    {
        PopupRig rig;
        rig.popup.setSize (c.w, c.h);
        rig.popup.setTracks (popupTracks (c.trackCount));
        auto& rows = rig.popup.getRows();
        ASSERT_EQ (rows.size(), (int) c.rowHeights.size()) << c.h << " " << c.trackCount;
        if (c.h == 400)
            for (int i = 0; i < rows.size(); ++i)
                EXPECT_EQ (rows[i]->getHeight(), c.rowHeights[(size_t) i]) << i;
    }
    PopupRig rig;
    rig.popup.setTracks (popupTracks (3));
    EXPECT_EQ (rig.popup.titleLabel.getBounds(), juce::Rectangle<int> (52, 14, 204, 38));
    EXPECT_EQ (rig.popup.getRows()[0]->getY(), 60);
    EXPECT_EQ (rig.popup.playAllButton.getBounds().getBottom(), 386);
    EXPECT_EQ (rig.popup.taglineLabel.getY(), 284);
    EXPECT_FALSE (rig.popup.getRows()[0]->isVisible()); // collapsed: the hero shows instead

    rig.popup.setTracks ({});
    EXPECT_TRUE (rig.popup.importButton.isVisible());
    EXPECT_FALSE (rig.popup.playAllButton.isVisible());
    EXPECT_EQ (rig.popup.importButton.getBounds(), juce::Rectangle<int> (75, 60 + 44 + 12, 150, 36));
    EXPECT_EQ (rig.popup.getBackgroundColour(), Theme::Colours::dialogDarkBackground);
}

TEST (IdleRecommendationPopup, CoverTintAndHover)
{
    PopupRig rig;
    juce::Image cover (juce::Image::RGB, 200, 200, true);
    {
        juce::Graphics g (cover);
        g.fillAll (juce::Colour (0xFF9F3E1Fu));
    }
    rig.popup.coverOf = [cover] (const MusicFile&) { return cover; };
    rig.popup.setTracks (popupTracks (3));
    EXPECT_NE (rig.popup.getBackgroundColour(), Theme::Colours::dialogDarkBackground);
    EXPECT_LT (rig.popup.getBackgroundColour().getRed(), 0x9F); // darkened

    auto& desktop = juce::Desktop::getInstance();
    auto source = desktop.getMainMouseSource();
    const juce::MouseEvent enter (source, { 150.0f, 200.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &rig.popup, &rig.popup, juce::Time(), {}, {}, 0, false);
    rig.popup.mouseEnter (enter);
    EXPECT_TRUE (rig.popup.isExpanded());
    EXPECT_TRUE (rig.popup.getRows()[0]->isVisible());
    const juce::MouseEvent ontoChild (source, { 150.0f, 100.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &rig.popup, &rig.popup, juce::Time(), {}, {}, 0, false);
    rig.popup.mouseExit (ontoChild);
    EXPECT_TRUE (rig.popup.isExpanded());
    const juce::MouseEvent out (source, { 310.0f, 100.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &rig.popup, &rig.popup, juce::Time(), {}, {}, 0, false);
    rig.popup.mouseExit (out);
    EXPECT_FALSE (rig.popup.isExpanded());
}

TEST (IdleRecommendationPopup, SlidesOnTheInjectedClock)
{
    struct Case { double fraction; int x; };
    for (const auto& c : { Case { 0.0, 1728 }, Case { 0.5, 1419 }, Case { 1.0, 1316 }, Case { 2.0, 1316 } })
        EXPECT_EQ (IdleRecommendationPopup::slideX (1728, 1316, c.fraction), c.x) << c.fraction;

    PopupRig rig;
    rig.popup.hidePopup(); // never shown: nothing
    EXPECT_EQ (rig.popup.getSlideState(), IdleRecommendationPopup::SlideState::idle);
    rig.popup.showPopup(); // no tracks and no import action: nothing
    EXPECT_FALSE (rig.popup.isVisible());

    int played = -1;
    rig.popup.onPlayTrack = [&played] (int i) { played = i; };
    rig.popup.setTracks (popupTracks (3));
    rig.popup.showPopup();
    EXPECT_EQ (rig.popup.getSlideState(), IdleRecommendationPopup::SlideState::showing);
    EXPECT_EQ (rig.popup.getPosition(), juce::Point<int> (1728, 16));
    rig.popup.showPopup(); // already sliding in: one slide only
    rig.now += 300;
    rig.popup.updateSlidePosition();
    EXPECT_EQ (rig.popup.getX(), 1728 - 300 - 16);
    EXPECT_EQ (rig.popup.getSlideState(), IdleRecommendationPopup::SlideState::idle);
    EXPECT_TRUE (rig.popup.isOnScreen());

    rig.popup.getRows()[1]->mouseUp ({ juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                       rig.popup.getRows()[1], rig.popup.getRows()[1], juce::Time(), {}, {}, 1, false });
    EXPECT_EQ (played, 1);
    EXPECT_EQ (rig.popup.getSlideState(), IdleRecommendationPopup::SlideState::hiding);
    rig.now += 150;
    rig.popup.updateSlidePosition();
    EXPECT_EQ (rig.popup.getX(), IdleRecommendationPopup::slideX (1412, 1728, 0.5));
    rig.now += 150;
    rig.popup.updateSlidePosition();
    EXPECT_FALSE (rig.popup.isVisible());
    EXPECT_FALSE (rig.popup.isOnDesktop());
}

TEST (IdleRecommendationPopup, TheIdleRuleShowsItOnceAfterFiveMinutes)
{
    struct Case { const char* what; bool shown, popup, playing, loaded, welcome; juce::int64 idleMs; bool shows; };
    const Case cases[] = {
        { "five idle minutes", false, true, false, true, false, 300000, true },
        { "one ms short", false, true, false, true, false, 299999, false },
        { "already shown this run", true, true, false, true, false, 600000, false },
        { "playing", false, true, true, true, false, 600000, false },
        { "library not loaded", false, true, false, false, false, 600000, false },
        { "no popup", false, false, false, true, false, 600000, false },
        { "welcome panel up", false, true, false, true, true, 600000, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::idleCheckShows (c.shown, c.popup, c.playing, c.loaded, c.welcome, 1000000 + c.idleMs, 1000000), c.shows)
            << c.what;
}

// At the first start the welcome panel asks for music folders; five idle minutes later the daily
// card waits until the panel is closed instead of sliding in over it.
TEST (IdleRecommendationPopup, TheIdleCardWaitsForTheWelcomePanelToClose)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    using korvotest::runMessageLoopUntil;
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1200, 800 });
    ASSERT_TRUE (shown.ready());
    auto& mc = *shown.mc;
    ASSERT_NE (korvotest::shownWelcomePanel (mc), nullptr);

    // Ten minutes on the idle check's clock, the check run as its timer would.
    const auto later = juce::Time::currentTimeMillis() + 600000;
    mc.idleClock = [later] { return later; };
    const auto idleCheck = [&] { mc.timerCallback (MainComponent::idlePopupTimerId); };
    idleCheck();
    ASSERT_TRUE (korvotest::runPostedMessages (3));
    auto* card = cardOnDesktop();
    EXPECT_TRUE (card == nullptr || ! card->isVisible()) << "the card came in over the welcome panel";
    EXPECT_NE (korvotest::shownWelcomePanel (mc, 0), nullptr);

    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    idleCheck();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return (card = cardOnDesktop()) != nullptr && card->isOnScreen(); }, 10000))
        << "the card never came once the panel was closed";
}

// The card opened with the title bar's icon on a desktop with a window manager: in the top right
// corner of the screen while the main window lies elsewhere, below the title bar once the window
// is maximised, so its buttons (downloads, minimise, maximise, close) stay in reach.
TEST (IdleRecommendationPopup, TheCardLeavesTheMaximisedWindowsButtonsInReach)
{
    constexpr const char* childFlag = "KORVO_DAILY_PICK_CHILD";
    if (korvotest::runsItselfOnOwnDesktop (childFlag, "1920x1080x24"))
        return;
    if (korvotest::runCommand ("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool";
    using korvotest::runMessageLoopUntil;

    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1200, 800 });
    ASSERT_TRUE (shown.ready());
    auto& main = shown.window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main.isShowing(); }, 10000));
    korvotest::closeOfferedWelcomePanel (*shown.mc);
    auto* bar = shown.mc->getTitleBar();
    ASSERT_NE (bar, nullptr);
    const auto work = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto click = [&] (juce::Component& c)
    {
        const auto p = c.getScreenBounds().getCentre();
        return korvotest::runCommand ("DISPLAY=" + display + " xdotool mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click 1") == 0;
    };
    const int restingX = work.getRight() - 300 - 16;

    struct Case
    {
        const char* name;
        bool maximise;
    };
    for (const auto& c : { Case { "window in the middle", false }, Case { "maximised window", true } })
    {
        SCOPED_TRACE (c.name);
        if (c.maximise)
        {
            auto* maximise = bar->findButton ("Maximize");
            ASSERT_NE (maximise, nullptr);
            ASSERT_TRUE (click (*maximise));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return main.getScreenBounds() == work; }, 10000)) << main.getScreenBounds().toString();
        }
        ASSERT_TRUE (click (bar->getIcon()));
        IdleRecommendationPopup* popup = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (popup = cardOnDesktop()) != nullptr && popup->isVisible() && popup->getX() == restingX; }, 10000));
        const auto shownAt = popup->getScreenBounds();
        if (c.maximise)
        {
            EXPECT_FALSE (shownAt.intersects (bar->getScreenBounds())) << shownAt.toString() << " over " << bar->getScreenBounds().toString();
            int buttons = 0;
            for (const char* name : { "Downloads", "Minimize", "Maximize", "Close" })
                if (auto* b = bar->findButton (name); b != nullptr && b->isShowing())
                {
                    ++buttons;
                    EXPECT_FALSE (shownAt.intersects (b->getScreenBounds())) << name;
                }
            EXPECT_GE (buttons, 3);
            EXPECT_LE (shownAt.getBottom(), work.getBottom());
        }
        else
        {
            ASSERT_FALSE (main.getScreenBounds().intersects (shownAt.withX (restingX)));
            EXPECT_EQ (shownAt.getY(), work.getY() + 16) << "nothing of the window there: the screen's corner";
        }
        // The icon again slides it out.
        ASSERT_TRUE (click (bar->getIcon()));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! popup->isOnDesktop(); }, 10000));
    }
}

// A pick whose file went from the library folder while the card was away is not offered when it
// comes back: its row would play nothing but a "File not found".
TEST (IdleRecommendationPopup, APickThatLeftTheLibraryIsNotOfferedAgain)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    using korvotest::runMessageLoopUntil;
    korvotest::TempDir tmp;
    const auto music = korvotest::makeSilentFolder (tmp.file ("Music"), { "a", "b", "c", "d", "e" });
    std::unique_ptr<korvotest::PlainMainWindow> shown;
    ASSERT_TRUE (korvotest::openWindowWithFolder (shown, tmp.file ("data"), { 1200, 800 }, music));
    auto& library = shown->mc->getMusicLibrary();
    const auto tracksInLibrary = [&library] { return library.getAllMusicTracks (0, 100).size(); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tracksInLibrary() == 5; }, 30000)) << tracksInLibrary();
    auto& toggle = shown->mc->getTitleBarActions()->targets.toggleDailyPick;
    ASSERT_TRUE (toggle);

    toggle();
    IdleRecommendationPopup* popup = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (popup = cardOnDesktop()) != nullptr && popup->isOnScreen(); }, 10000));
    ASSERT_EQ (popup->getTracks().size(), 3);
    const auto gone = popup->getTracks()[0].filePath;
    toggle();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! popup->isOnDesktop(); }, 10000));

    ASSERT_TRUE (juce::File (gone).deleteFile());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tracksInLibrary() == 4; }, 60000)) << "the library kept the deleted file";
    toggle();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return popup->isOnScreen(); }, 10000));
    EXPECT_EQ (popup->getTracks().size(), 3);
    for (const auto& t : popup->getTracks())
        EXPECT_NE (t.filePath, gone);
    for (auto* row : popup->getRows())
        EXPECT_NE (row->track.filePath, gone);
}

// The card of an empty library, opened with the title bar's icon in the real window: the
// application icon in its header is drawn at full strength, and "Import songs" reads in white on
// its blue button.
TEST (IdleRecommendationPopup, TheEmptyLibrarysCardIsDrawnAtFullStrength)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    using korvotest::runMessageLoopUntil;
    AssetsManager::getInstance().load(); // the pictures, as the player loads them at start
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1200, 800 });
    ASSERT_TRUE (shown.ready());
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*shown.mc));
    IdleRecommendationPopup* popup = nullptr;
    ASSERT_TRUE (openCardFromTitleBar (*shown.mc, popup));
    ASSERT_TRUE (popup->importButton.isShowing()) << "no empty state";
    const auto card = popup->createComponentSnapshot (popup->getLocalBounds(), true, 1.0f);

    const auto& icon = AssetsManager::getInstance().icon128;
    ASSERT_TRUE (icon.isValid());
    juce::Image expected (juce::Image::ARGB, 28, 28, true);
    {
        juce::Graphics g (expected);
        g.fillAll (popup->getBackgroundColour());
        g.drawImageWithin (icon, 0, 0, 28, 28, juce::RectanglePlacement::centred);
    }
    // Up to a level of rounding in the blend; an icon at half strength is a hundred levels off.
    EXPECT_LE (korvotest::largestPixelDifference (card.getClippedImage ({ 14, 19, 28, 28 }).createCopy(), expected), 1);

    const auto button = card.getClippedImage (popup->importButton.getBounds().reduced (6)).createCopy(); // inside its rounded corners
    int whiteInk = 0, darkInk = 0;
    for (int y = 0; y < button.getHeight(); ++y)
        for (int x = 0; x < button.getWidth(); ++x)
        {
            const auto c = button.getPixelAt (x, y);
            whiteInk += c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200 ? 1 : 0;
            darkInk += c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() < 40 ? 1 : 0;
        }
    EXPECT_GT (whiteInk, 0) << "no white text on the button";
    EXPECT_EQ (darkInk, 0) << "dark text on the blue button";
}

// At the first start the welcome panel is still up when the empty library's card comes in and
// takes the keys. The card's Import songs brings that open panel back with the keys (Escape
// closes it again); before, it did nothing and the panel sat there without the focus.
TEST (IdleRecommendationPopup, ImportSongsOverTheOpenWelcomePanelGivesItTheKeys)
{
    // The keys follow the X focus, which other tests' windows on a shared display take.
    if (korvotest::runsItselfOnOwnDesktop ("KORVO_IMPORT_OVER_PANEL_CHILD", "1920x1080x24"))
        return;
    using korvotest::runMessageLoopUntil;
    korvotest::TempDir tmp;
    korvotest::PlainMainWindow shown (tmp.file ("data"), { 1200, 800 });
    ASSERT_TRUE (shown.ready());
    auto* setup = shown.mc->getFirstLaunchSetup();
    ASSERT_NE (setup, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return setup->getWindow() != nullptr && setup->getWindow()->hasKeyboardFocus (true); }, 20000))
        << "the welcome panel never had the keys";
    auto* panel = setup->getWindow();

    IdleRecommendationPopup* popup = nullptr;
    ASSERT_TRUE (openCardFromTitleBar (*shown.mc, popup));
    ASSERT_TRUE (popup->importButton.isShowing()) << "no empty state";
    ASSERT_FALSE (panel->hasKeyboardFocus (true)) << "the card did not take the keys";

    popup->importButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! popup->isOnDesktop(); }, 10000)) << "the card stayed";
    ASSERT_EQ (setup->getWindow(), panel) << "a second panel";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel->hasKeyboardFocus (true); }, 10000)) << "the panel did not get the keys back";
    EXPECT_TRUE (panel->isShowing());
}
