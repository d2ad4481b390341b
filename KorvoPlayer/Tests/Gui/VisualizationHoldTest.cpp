// The full-window visualisation over the real main window: nothing brings a page or the bottom
// bar up over it while it shows, and leaving it puts the window back as it was before.

#include "Gui/WindowTestKit.h"
#include "Remote/OscManager.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/Video/VideoPageComponent.h"
#include "Utils/SharedSettings.h"
#include "UI/Visualization/VisualizationOverlay.h"

namespace vishold_test
{
// The components of the window shown besides the mode's renderer and overlay.
juce::StringArray shownOverTheMode (MainComponent& mc, VisualizationManager& vis)
{
    // Looks at direct children only. An unnamed component is listed by its runtime type, so a
    // failed check still tells which one showed.
    juce::StringArray shown;
    for (auto* c : mc.getChildren())
        if (c->isVisible() && c != vis.getRenderer() && c != vis.getOverlay())
            shown.add (c->getName().isNotEmpty() ? c->getName() : juce::String (typeid (*c).name()));
    return shown;
}

// Returns the position of the first item of that type, or -1 if there is none. The position
// doubles as the playlist index given to the sidebar and the pages.
int itemIndexOf (MusicLibrary& library, PlaylistItemType type)
{
    const auto items = library.getPlaylistItems();
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).type == type)
            return i;
    return -1;
}

// The page the window stores for the next start goes back to what it was: the next window's
// start page is not this test's.
struct KeptStartPage
{
    KeptStartPage()
    {
        // A void var records that the key was absent, which keeps that case apart from a stored
        // empty string.
        if (auto* s = SharedSettings::getAppProperties().getUserSettings())
            for (auto* key : keys)
                values.add (s->containsKey (key) ? juce::var (s->getValue (key)) : juce::var());
    }
    ~KeptStartPage()
    {
        // A key that was absent is removed again, not written back empty, so containsKey answers
        // as it did before the test.
        if (auto* s = SharedSettings::getAppProperties().getUserSettings())
            for (int i = 0; i < 2; ++i)
                values[i].isVoid() ? s->removeValue (keys[i]) : s->setValue (keys[i], values[i]);
    }
    // values[i] belongs to keys[i]; the restoring loop's bound of 2 has to follow the length of
    // this array.
    const char* keys[2] = { SessionManager::lastPageKey, SessionManager::lastPageEntryKey };
    juce::Array<juce::var> values;
};
} // namespace vishold_test

// Each case opens the video grid, enters the mode, triggers something that would normally show or
// refresh a page, and checks that the window still shows only the renderer and overlay. Escape
// then has to reveal the page asked for meanwhile, or the video grid if none was.
TEST (VisualizationHold, LibraryChangesAndPageRequestsWaitForTheEndOfTheMode)
{
    korvotest::TempDir tmp;
    // Declared before the window and so destroyed after it, also when an ASSERT returns early: the
    // keys are put back after the window's last chance to write them.
    vishold_test::KeptStartPage keptStartPage;
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);
    auto& library = mc->getMusicLibrary();
    auto* sidebar = mc->getSidebarManager();
    auto* pages = mc->getPageManager();
    auto* panels = mc->getPlaylistPanelManager();
    ASSERT_TRUE (sidebar != nullptr && pages != nullptr && panels != nullptr);

    auto music = korvotest::addSilentTracks (library, tmp.file ("lib"), { "song" }, 5.0);
    auto videos = korvotest::addSilentTracks (library, tmp.file ("lib"), { "clip one", "clip two" }, 5.0);
    for (auto& v : videos)
        v.isVideo = true;
    // The video flag was set on local copies, so it must reach the database before the playlist
    // items are rebuilt, and these before the sidebar model. The index of the video list is looked
    // up last, because the rebuild can move it.
    ASSERT_TRUE (library.database->upsertTracks (videos));
    library.rebuildPlaylistItems();
    sidebar->rebuildSidebarModelFromLibrary();
    const int allVideos = vishold_test::itemIndexOf (library, PlaylistItemType::AllVideos);
    ASSERT_GE (allVideos, 0);

    auto& vis = *mc->getVisualizationManager();
    // A fixed shader effect keeps the result independent of whichever effect was remembered.
    vis.setVisualizationEffect (ShaderVisualizationCommon::CyberGrid);
    const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);
    // The video page may not exist yet; that counts as not shown.
    auto videoGridShown = [&] { return panels->getVideoPage() != nullptr && panels->getVideoPage()->isVisible(); };

    struct Case
    {
        const char* what;
        std::function<void()> during;
        MainView after;
    };
    // `during` runs while the mode is on and `after` is the view due once it ends. For the
    // favourites link, nothing may show during the mode, yet Escape must land on Favorites and not
    // on the grid.
    const Case cases[] = {
        { "nothing", [] {}, MainView::PlaylistPanel },
        { "a library change", [&] { sidebar->refreshViewsAfterLibraryMutation(); }, MainView::PlaylistPanel },
        { "the end of a scan", [&] { sidebar->makeAfterScan (false, {}) (); }, MainView::PlaylistPanel },
        { "the track list asked for directly", [&] { pages->showPlaylistPanel (allVideos); }, MainView::PlaylistPanel },
        { "a link naming a page", [&] { mc->navigateToPageNamed ("favorites"); }, MainView::Favorites },
        { "the now-playing page asked for", [&] { pages->showNowPlayingPage(); }, MainView::NowPlaying },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The case before may have ended on Favorites or the now-playing page, so the starting
        // point is set up again each time.
        sidebar->setCurrentPlaylistIndex (allVideos);
        pages->showPlaylistPanel (allVideos);
        ASSERT_EQ (pages->getCurrentView(), MainView::PlaylistPanel);
        ASSERT_TRUE (videoGridShown());

        vis.enterVisualizationMode (false);
        ASSERT_TRUE (vis.active);
        c.during();
        // Comparing the joined names with an empty string makes a failure print the components
        // that came up.
        EXPECT_EQ (vishold_test::shownOverTheMode (*mc, vis).joinIntoString (", "), "");
        EXPECT_TRUE (vis.getOverlay()->isVisible());

        EXPECT_TRUE (mc->keyPressed (escape));
        ASSERT_FALSE (vis.active);
        EXPECT_EQ (pages->getCurrentView(), c.after);
        EXPECT_EQ (mc->getBottomBar().isVisible(), c.after != MainView::NowPlaying) << "the page's own bottom bar";
        if (c.after == MainView::PlaylistPanel)
        {
            EXPECT_TRUE (videoGridShown());
            // The right page is not enough: a refresh during the mode must not have switched the
            // library to another list either.
            EXPECT_EQ (library.getCurrentViewIndex(), allVideos);
        }
        else
        {
            EXPECT_FALSE (videoGridShown());
            ASSERT_NE (pages->getCurrentPage(), nullptr);
            EXPECT_TRUE (pages->getCurrentPage()->isVisible());
        }
    }
    korvotest::closeWindowOver (mc, previousData);
}

TEST (VisualizationHold, LeavingTheModeLeavesFullScreenWhicheverWayItIsLeft)
{
    // A bare frame off the desktop plays the main window. It is declared before the component that
    // will point to it, so it is destroyed later and the pointer cannot outlive it.
    juce::ResizableWindow frame ("Main", false);
    auto mc = korvotest::makeLoadedMainComponent();
    ASSERT_NE (mc, nullptr);
    mc->setSize (1200, 700);
    mc->mainWindow = &frame;
    const juce::Rectangle<int> normal { 120, 80, 1200, 700 };
    frame.setBounds (normal);
    frame.setVisible (true);
    auto& vis = *mc->getVisualizationManager();
    auto* osc = mc->getPlaybackEngine().oscManager.get();

    struct Case
    {
        const char* what;
        std::function<void (VisualizationOverlay&)> leave;
    };
    // Every way out must end in the same state, whether it starts from a key, a button's handler
    // or a remote command.
    const Case cases[] = {
        { "Escape", [&] (VisualizationOverlay& o) { EXPECT_TRUE (o.onKeyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "back button", [] (VisualizationOverlay& o) { o.backButton.onClick(); } },
        { "close button", [] (VisualizationOverlay& o) { o.closeButton.onClick(); } },
        { "OSC exit", [&] (VisualizationOverlay&)
          {
              // An ASSERT in a lambda returns from the lambda alone. The test would carry on and
              // stop at the check that the mode has ended.
              ASSERT_NE (osc, nullptr);
              ASSERT_NE (osc->onVisualizationExit, nullptr);
              osc->onVisualizationExit();
          } },
    };
    // Two window states times four routes make eight runs on the same window and overlay.
    for (const bool fullScreen : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (fullScreen ? ", full screen" : ", windowed"));
            // Without an OSC manager that route cannot be taken, so it is passed over and the
            // other three still run.
            if (osc == nullptr && juce::String (c.what).startsWith ("OSC"))
                continue;
            vis.enterVisualizationMode (true);
            auto* overlay = vis.getOverlay();
            ASSERT_NE (overlay, nullptr);
            if (fullScreen)
            {
                // Full screen is entered through the overlay's own callback, and both the frame
                // and the overlay must report it; otherwise the checks after leaving would prove
                // nothing.
                overlay->onToggleFullscreen();
                ASSERT_TRUE (frame.isFullScreen());
                ASSERT_TRUE (overlay->isFullscreen());
            }
            c.leave (*overlay);
            ASSERT_FALSE (vis.active);
            EXPECT_FALSE (frame.isFullScreen());
            // The overlay is read after the mode has ended, so leaving may hide it but must not
            // delete it.
            EXPECT_FALSE (overlay->isFullscreen());
            // A window left windowed keeps its place (the size full screen keeps is the shared
            // switch's, which a window off the desktop does not remember).
            if (! fullScreen)
                EXPECT_EQ (frame.getBounds(), normal);
            // A full-screen run can leave other bounds behind, and the next windowed run compares
            // against these.
            frame.setBounds (normal);
        }
    // Detaches the frame before the component is torn down.
    mc->mainWindow = nullptr;
}
