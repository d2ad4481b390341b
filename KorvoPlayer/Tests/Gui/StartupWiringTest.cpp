/*
 * Builds the whole main window on a temporary data folder and checks that what an earlier run
 * stored, and what menus and cards ask for, reaches the right component. A fixture case runs in a
 * fixed order: SetUp puts the data folder override in place, the case writes library.db and
 * settings, start() builds the window that reads them, and the case then drives pages, callbacks
 * and managers through it. Panels, cards and imports may arrive by the message loop, so cases pump
 * it before they judge. Settings, environment, cover provider and notifications are shared by the
 * process, so cases put back or clear what they change.
 */
#include "UI/BatchConvertWindow.h"
#include <gtest/gtest.h>
#include <optional>
#include "Support/DataFolderOverride.h"
#include "Gui/WindowTestKit.h"
#include "Library/LibraryDatabase.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/ApiEnvelope.h"
#include "Remote/HttpServer.h"
#include "UI/ContextMenuManager.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"
#include "UI/DialogManager.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/PageManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/SidebarManager.h"
#include "UI/Theme/Theme.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/Properties/PropertiesWindow.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/SharedSettings.h"
#include "Web/WebViewPageSetup.h"
#include "Library/CoverManager.h"
#include "Online/AppleMusicWebApi.h"
#include "Online/LrcGet.h"
#include "Web/PluginInstaller.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace
{
// The same shared object the window uses, so a value set here before start() is what the window
// finds as it starts.
juce::PropertiesFile* settings() { return SharedSettings::getAppProperties().getUserSettings(); }

// A start of the player on a data folder left by an earlier run: library.db lists the folders
// the case asks for, and "Music" holds three one-second tracks.
class StartupWiring : public ::testing::Test
{
protected:
    // The override comes first, so that whatever a case stores or starts afterwards finds the
    // temporary folder. "Music" lies beside "data", not inside it, and is no library folder until
    // a case stores or adds it.
    void SetUp() override
    {
        dataFolder.emplace (data());
        music().createDirectory();
        for (auto name : { "a", "b", "c" })
            korvotest::writeSilentWav (music().getChildFile (juce::String (name) + ".wav"), 1.0);
    }

    // The order matters: alerts go while the window still lives, the window goes before the
    // notification manager it may still use, and the data folder override ends last, so that
    // anything written while closing stays in the temporary folder.
    void TearDown() override
    {
        korvotest::closeVisibleAlerts();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        dataFolder.reset();
    }

    // Call this before start(), which reads the stored list. An empty array is saved too, which
    // gives a database that exists but names no folder. The local database object is destroyed on
    // return, so the window opens the file with no other connection from here.
    void storeFolders (const juce::Array<juce::File>& folders)
    {
        LibraryDatabase db; // closed as it goes
        ASSERT_TRUE (db.open (data().getChildFile ("library.db")));
        db.saveFolders (folders);
    }

    // Can be called again in one case once mc has been reset; each call builds a new window from
    // the settings and database as they are at that moment.
    void start()
    {
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        // Well above the 900 px at which the sidebar folds, so cases begin with it open.
        mc->setSize (1728, 972);
    }

    // Every message posted before this call has been handled.
    void drainPosted()
    {
        // Posted messages are handled in the order they were posted, so when this callback runs,
        // those queued earlier have run. Messages that these post in turn may still be waiting.
        bool reached = false;
        juce::MessageManager::callAsync ([&reached] { reached = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return reached; }, 10000));
    }

    // Null while the welcome panel is not up, and again once its start button has closed it. Needs
    // a started window, as does actions().
    FirstLaunchSetupWindow* panel() const { return mc->getDialogManager()->getFirstLaunchSetup()->getWindow(); }
    ContextMenuManager::Callbacks& actions() { return mc->getContextMenuManager()->callbacks; }

    juce::File data() const { return tmp.file ("data"); }
    juce::File music() const { return tmp.file ("Music"); }

    // Declared first and so destroyed last: the override and the window below both depend on files
    // inside it.
    TempDir tmp;
    // Optional so that the override can begin in SetUp and end at a chosen point in TearDown,
    // after the window is gone.
    std::optional<korvotest::DataFolderOverride> dataFolder;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

//==================================================================================================
// Start-up

// Off means off: with online services off, no client of the started window has a built-in
// address, even where the settings hold those addresses themselves (as a settings page that
// saved its defaults leaves them). The same start with them on has them.
TEST_F (StartupWiring, OnlineServicesOffLeaveEveryClientWithoutAPublicAddress)
{
    // The fallback text tells a variable that was never set from one set to an empty string; the
    // last lines put it back only if it existed, even when it was empty.
    const auto itunesEnv = juce::SystemStats::getEnvironmentVariable ("KORVO_ITUNES_BASE_URL", "<unset>");
    ::unsetenv ("KORVO_ITUNES_BASE_URL"); // the test main empties it: this test wants the plain defaults
    // Storing the built-in addresses as if the user had chosen them is the hard case: with
    // services off, a non-empty stored value must still come out as no address.
    settings()->setValue (SettingsKeys::itunesSearchBaseUrl, SettingsDefaults::itunesSearchBaseUrl);
    settings()->setValue ("lyricsServiceUrl", LrcGet::defaultBaseUrl);

    for (const auto* services : { "off", "on" })
    {
        SCOPED_TRACE (services);
        // Set before start() and undone at the end of each round, so the window and the static
        // lookups below see the same switch.
        korvotest::ScopedEnv switchEnv ("KORVO_ONLINE_SERVICES", services);
        const bool on = juce::String (services) == "on";
        start();
        EXPECT_EQ (CoverManager::getItunesProvider() != nullptr, on);
        EXPECT_EQ (mc->getPlaybackEngine().lyricsServiceUrl, on ? juce::String (LrcGet::defaultBaseUrl) : juce::String());
        EXPECT_EQ (korvo::applemusic::WebApiConfig::fromSettingsAndSecrets().itunesSearchBaseUrl.isNotEmpty(), on);
        EXPECT_EQ (PluginInstaller::registryUrl().isNotEmpty(), on);
        EXPECT_EQ (PluginInstaller::registryMirrorUrl().isNotEmpty(), on);
        mc.reset();
        // The provider is static and outlives the window, so it is cleared here; otherwise a later
        // check could find the one left by this start.
        CoverManager::setItunesProvider (nullptr);
    }
    if (itunesEnv != "<unset>")
        ::setenv ("KORVO_ITUNES_BASE_URL", itunesEnv.toRawUTF8(), 1);
}

TEST_F (StartupWiring, WelcomePanelOnlyWhileNoLibraryFolderExists)
{
    struct Case
    {
        const char* what;
        // The two store flags add folders independently. The last case sets both, which shows that
        // one existing folder is enough to keep the panel away even when another stored folder is
        // gone.
        bool storeMissing, storeMusic, expectPanel;
    };
    for (const auto& c : { Case { "no folder stored", false, false, true }, Case { "only a folder that is gone", true, false, true },
                           Case { "an existing folder", true, true, false } })
    {
        SCOPED_TRACE (c.what);
        juce::Array<juce::File> folders;
        if (c.storeMissing)
            folders.add (tmp.file ("Gone"));
        if (c.storeMusic)
            folders.add (music());
        storeFolders (folders);
        start();
        // A missing panel proves something only after the messages queued during the start have
        // been handled; without this the third case would pass too early.
        drainPosted();
        EXPECT_EQ (panel() != nullptr, c.expectPanel);
        // The window goes before its database file is deleted, and the deletion keeps one case's
        // folders from being found by the next.
        mc.reset();
        data().getChildFile ("library.db").deleteFile();
    }
}

TEST_F (StartupWiring, WelcomePanelShowsBelowTheTitleBarAndImportsThroughTheDialogManager)
{
    start();
    // The panel is waited for rather than expected at once, since it may appear only when the
    // message loop runs.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel() != nullptr && panel()->isVisible(); }, 10000));
    auto* shown = panel();
    EXPECT_EQ (shown->getParentComponent(), mc.get());
    EXPECT_EQ (shown->getY(), mc->getTitleBar()->getBottom());
    EXPECT_EQ (shown->getBottom(), mc->getHeight());
    mc->setSize (1400, 800);
    // The panel must follow a resize, not just be placed once: with a title bar 40 px high, a 1400
    // by 800 window would give it y 40 and height 760.
    EXPECT_EQ (shown->getBounds(), juce::Rectangle<int> (0, mc->getTitleBar()->getBottom(), 1400, 800 - mc->getTitleBar()->getBottom()));

    // Asked again while it is up: the same panel.
    mc->getDialogManager()->showFirstLaunchSetup();
    EXPECT_EQ (panel(), shown);

    shown->addFolders ({ music() });
    // Calling onClick directly runs the button's action synchronously, so the panel must be gone
    // on the very next line, while the import itself carries on.
    shown->getStartButton().onClick();
    EXPECT_EQ (panel(), nullptr);
    // The setup object outlives the panel it showed, so it can still be asked whether the import
    // is running after the window pointer has become null.
    auto* setup = mc->getDialogManager()->getFirstLaunchSetup();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! setup->isImporting(); }, 30000));
    // The three results belong together: the chosen folder is stored, its three tracks are in the
    // library, and exactly one watcher follows it.
    EXPECT_EQ (mc->getMusicLibrary().getLibraryFolders(), juce::Array<juce::File> { music() });
    EXPECT_EQ (mc->getMusicLibrary().getStats().trackCount, 3);
    EXPECT_EQ (mc->getMusicLibrary().getNumFolderWatchers(), 1);
}

// A page switched to from code while the welcome panel is up (a page's link, a playlist card, a
// restored last page, a jump to now playing) goes under the panel: the panel still takes the
// clicks at its centre and at its corner over the bottom bar.
TEST_F (StartupWiring, PagesShownFromCodeStayUnderTheWelcomePanel)
{
    start();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel() != nullptr && panel()->isVisible(); }, 10000));
    auto* shown = panel();
    // The window's front-most child at a point (the window itself is not on screen here).
    const auto owns = [&] (juce::Point<int> where)
    {
        // Later children are drawn over earlier ones, so the search runs from the last index down,
        // and the first visible child containing the point decides. Anything else lying over the
        // panel there makes the result false.
        for (int i = mc->getNumChildComponents(); --i >= 0;)
            if (auto* child = mc->getChildComponent (i); child->isVisible() && child->getBounds().contains (where))
                return child == shown;
        return false;
    };

    // As it first shows, too.
    EXPECT_TRUE (owns (shown->getBounds().getCentre()));
    // A rectangle's bottom edge lies just outside it, so the point is moved 4 px in and up: for a
    // window 972 px high it becomes (4, 968), over the bottom bar.
    EXPECT_TRUE (owns (shown->getBounds().getBottomLeft().translated (4, -4)));

    struct Case { const char* what; MainView view; std::function<void()> open; };
    const Case cases[] = {
        { "a page's link", MainView::History, [&] { mc->navigateToPageNamed ("history"); } },
        { "a playlist card", MainView::Favorites, [&] { mc->openPlaylistCard ("favorites"); } },
        { "the restored last page", MainView::Dsp, [&]
          {
              // restorePage() takes the page from the settings, so the value has to be stored just
              // before the call.
              settings()->setValue (SessionManager::lastPageKey, (int) MainView::Dsp);
              mc->getSessionManager()->restorePage();
          } },
        { "all music from the statistics page", MainView::AllMusic, [&] { mc->getPageManager()->showAllMusicPage (false); } },
        { "now playing", MainView::NowPlaying, [&] { mc->getPageManager()->showNowPlayingPage (true); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.open();
        // Checked first and fatally: if the page had not changed, the panel being in front would
        // prove nothing.
        ASSERT_EQ (mc->getCurrentView(), c.view);
        EXPECT_TRUE (owns (shown->getBounds().getCentre()));
        EXPECT_TRUE (owns (shown->getBounds().getBottomLeft().translated (4, -4)));
        ASSERT_NE (mc->getPageManager()->getCurrentPage(), nullptr);
        // The page is really shown and merely lies lower in the stack; hiding it would also leave
        // the panel in front, but the page would then be missing once the panel closes.
        EXPECT_TRUE (mc->getPageManager()->getCurrentPage()->isVisible());
    }
    EXPECT_EQ (panel(), shown);
}

// A window made narrower than the collapse width folds the sidebar to its icons: the folder tree
// goes with the names (it would lie over the page), and both come back when the window widens.
TEST_F (StartupWiring, ASidebarFoldedByTheWindowsWidthHidesItsFolderTreeUntilItOpensAgain)
{
    storeFolders ({ music() });
    start();
    auto& folders = mc->getSidebarManager()->getFolderList();
    const auto withinSidebar = [&]
    {
        // The navigation list's right edge is taken as the sidebar's edge. A hidden list passes,
        // so a folder tree may keep its old wide bounds while folded as long as it is not visible.
        const int right = mc->getNavList().getRight();
        for (auto* list : { static_cast<juce::Component*> (&mc->getNavList()), static_cast<juce::Component*> (&folders) })
            if (list->isVisible() && list->getRight() > right)
                return false;
        return true;
    };
    ASSERT_TRUE (folders.isVisible());
    // The steps go narrow, wide, narrow, so the second fold starts from a sidebar that was
    // reopened by a resize rather than from its starting state.
    struct Step { int width, height; bool folded; };
    // Below 900 px every window folds it, whatever width it started at.
    for (const auto& step : { Step { 880, 620, true }, Step { 1728, 972, false }, Step { 880, 620, true } })
    {
        SCOPED_TRACE (step.width);
        mc->setSize (step.width, step.height);
        EXPECT_EQ (mc->getNavModel().compact, step.folded);
        EXPECT_EQ (folders.isVisible(), ! step.folded);
        EXPECT_TRUE (withinSidebar());
    }
}

TEST_F (StartupWiring, StartPageIsFavouritesWithoutABackButton)
{
    storeFolders ({ music() });
    start();
    EXPECT_EQ (mc->getCurrentView(), MainView::Favorites);
    // The pointer is kept for the whole case and read again after later openings, which relies on
    // the page manager reusing the same favourites page.
    auto* favourites = dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getCurrentPage());
    ASSERT_NE (favourites, nullptr);
    EXPECT_FALSE (favourites->isBackButtonVisible());
    EXPECT_EQ (mc->getNavList().getSelectedRow(), 5);

    // Reached from a playlist card there is a page to go back to; from the sidebar there is not.
    struct Case
    {
        const char* what;
        std::function<void()> open;
        bool back;
    };
    const Case cases[] = {
        { "favourites card", [&] { mc->openPlaylistCard ("favorites"); }, true },
        { "sidebar entry", [&] { mc->getPageManager()->showFavoritesPage (false, true); }, false },
    };
    for (const auto& c : cases)
    {
        // Both ways in start from the playlists page, so the back button depends on how favourites
        // was opened and not on what was shown before.
        mc->getPageManager()->showPlaylistsPage();
        c.open();
        EXPECT_EQ (mc->getCurrentView(), MainView::Favorites) << c.what;
        EXPECT_EQ (favourites->isBackButtonVisible(), c.back) << c.what;
    }
}

TEST_F (StartupWiring, PagesReachTheSidebarInkThroughTheWindowWhileItLives)
{
    storeFolders ({ music() });
    start();
    // The value changes at least twice whichever ink the theme starts with, so a call that did
    // nothing could not pass all three rounds.
    for (const bool dark : { true, false, true })
    {
        const auto reply = WebViewPageSetup::setSidebarTextDark ({ dark });
        EXPECT_TRUE ((bool) reply["ok"]) << dark;
        EXPECT_EQ ((bool) reply["dark"], dark);
        EXPECT_EQ (MainComponent::isDarkInk (Theme::Colours::sidebarText), dark);
    }
    // Gone with the window: pages fall back to setting the colours themselves.
    mc.reset();
    // With no window to carry out the request the reply is not ok. The loop ended on dark ink, so
    // the direct call below has a real change to make.
    EXPECT_FALSE ((bool) WebViewPageSetup::setSidebarTextDark ({ false })["ok"]);
    WebViewPageSetup::setSidebarInkDark (false);
    EXPECT_FALSE (MainComponent::isDarkInk (Theme::Colours::sidebarText));
}

//==================================================================================================
// Wallpaper restore

TEST (WallpaperRestore, StoredValuesAreBroughtBackIntoRange)
{
    TempDir tmp;
    juce::PropertiesFile::Options options;
    juce::PropertiesFile file (tmp.file ("settings.xml"), options);
    struct Case
    {
        const char* key;
        // Held as a var because the cases store integers, a double and strings, including text
        // where a number is expected.
        juce::var stored;
        std::function<bool (const WallpaperStateSnapshot&)> holds;
    };
    // Out-of-range numbers go to the nearest limit: type 7 becomes 2 and -3 becomes 0, font scale
    // 3.5 becomes 2.0 and 0.1 becomes 0.5. What has no nearest limit takes the default, so "nan"
    // gives 1.0. Style properties must be a JSON object: an array parses but still becomes "{}",
    // while a valid object keeps its text unchanged.
    const Case cases[] = {
        { "wallpaperType", 7, [] (auto& w) { return w.type == 2; } },
        { "wallpaperType", -3, [] (auto& w) { return w.type == 0; } },
        { "wallpaperLyricsFontScale", 3.5, [] (auto& w) { return w.fontScale == 2.0; } },
        { "wallpaperLyricsFontScale", 0.1, [] (auto& w) { return w.fontScale == 0.5; } },
        { "wallpaperLyricsFontScale", "nan", [] (auto& w) { return w.fontScale == 1.0; } },
        { "wallpaperLyricsStyleProps", "[1, 2]", [] (auto& w) { return w.styleProps == "{}"; } },
        { "wallpaperLyricsStyleProps", "not json", [] (auto& w) { return w.styleProps == "{}"; } },
        { "wallpaperLyricsStyleProps", "{\"glow\": 1}", [] (auto& w) { return w.styleProps == "{\"glow\": 1}"; } },
        { "wallpaperLyricsStyle", "", [] (auto& w) { return w.lyricsStyle == "sweep"; } },
        { "wallpaperWebPage", "clock", [] (auto& w) { return w.webPage == "clock"; } },
    };
    for (const auto& c : cases)
    {
        // Leaves one stored key for each case, so a result cannot come from the value of the case
        // before.
        file.clear();
        file.setValue (c.key, c.stored);
        EXPECT_TRUE (c.holds (WallpaperStateSnapshot::fromSettings (file))) << c.key << " = " << c.stored.toString();
    }
    file.clear();
    const auto defaults = WallpaperStateSnapshot::fromSettings (file);
    EXPECT_EQ (defaults.webPage, "audio_visualizer");
    EXPECT_EQ (defaults.lyricsStyle, "sweep");
    EXPECT_FALSE (defaults.enabled);
}

TEST (WallpaperRestore, RestoreReadsNothingWhenSwitchedOffAndSwitchesOnWhenItWasOn)
{
    TempDir tmp;
    juce::PropertiesFile::Options options;
    juce::PropertiesFile file (tmp.file ("settings.xml"), options);
    file.setValue ("wallpaperType", 1);
    file.setValue ("wallpaperWebUrl", "https://example.invalid/page");
    file.setValue ("wpDuckedVolume", 0.5);
    file.setValue ("wallpaperEnabled", true);
    file.setValue ("wallpaperHideIcons", true);

    // Both rounds read the same stored wallpaper with a new manager each; only the restore switch
    // differs, so the differences below come from it alone.
    struct Case
    {
        const char* what;
        bool restoreOnStartup;
    };
    for (const auto& c : { Case { "restore off", false }, Case { "restore on", true } })
    {
        SCOPED_TRACE (c.what);
        file.setValue ("wallpaperRestoreOnStartup", c.restoreOnStartup);
        DesktopWallpaperManager manager;
        // With an empty display list the manager can be enabled without creating a window for a
        // screen, which keeps this to the restored state.
        manager.displaySource = [] { return juce::Array<juce::Displays::Display>(); }; // no window made here
        juce::StringArray told;
        manager.userNotifier = [&] (const juce::String& text) { told.add (text); };
        manager.restoreFromSettings (&file);
        const auto state = manager.getState();
        // With the switch off the manager keeps its own starting values, type 0, no address and a
        // ducked volume of 0.2, although the file holds 1, an address and 0.5.
        EXPECT_EQ (state.type, c.restoreOnStartup ? 1 : 0);
        EXPECT_EQ (state.webUrl, c.restoreOnStartup ? "https://example.invalid/page" : "");
        EXPECT_EQ (manager.duckedVolume, c.restoreOnStartup ? 0.5 : 0.2);
        EXPECT_EQ (manager.hideDesktopIcons.load(), c.restoreOnStartup);
        // Restoring also raises the style-changed flag, so that the restored lyrics style is
        // picked up as a change.
        EXPECT_EQ (manager.lyricsStyleChanged.load(), c.restoreOnStartup);
        EXPECT_EQ (manager.isEnabled(), c.restoreOnStartup);
        EXPECT_TRUE (told.isEmpty());
    }

    DesktopWallpaperManager unset;
    // Null settings are accepted and leave the defaults in place.
    unset.restoreFromSettings (nullptr);
    EXPECT_EQ (unset.getState().webPage, "audio_visualizer");
}

TEST_F (StartupWiring, StartRestoresTheWallpaperAndTheStoreAppliesItsWallpapers)
{
    storeFolders ({ music() });
    // Stored before start(), since the wallpaper is restored as part of it.
    settings()->setValue ("wallpaperEnabled", true);
    settings()->setValue ("wallpaperType", 2);
    settings()->setValue ("wallpaperMediaPath", "/pictures/sea.jpg");
    start();
    auto* wallpaper = mc->getWallpaperManager();
    EXPECT_EQ (wallpaper->getState().type, 2);
    EXPECT_EQ (wallpaper->getState().mediaPath, "/pictures/sea.jpg");
    EXPECT_TRUE (mc->isDesktopWallpaperEnabled());
    // The expected number of entries is taken from the desktop, one for each display, so the case
    // does not depend on how many screens the machine has.
    const int displays = juce::Desktop::getInstance().getDisplays().displays.size();
    ASSERT_EQ (wallpaper->getEntries().size(), displays);
    for (auto* e : wallpaper->getEntries())
        EXPECT_EQ (e->component->pageName, "media");
    for (const auto& m : NotificationManager::getInstance().getRecentMessages())
        EXPECT_NE (m.message, TRANS ("FeatureNotAvailable"));

    // A store folder without an entry page changes nothing.
    const auto bare = tmp.file ("Wallpapers/bare");
    // create() also makes the missing parent folders, so this gives a folder that exists and has a
    // preview but no page to show.
    bare.getChildFile ("preview.png").create();
    mc->getDialogManager()->applyWebWallpaperDir (bare);
    EXPECT_EQ (wallpaper->getState().type, 2);

    // One with "dist/index.html" (preferred over "index.html") becomes the web page shown.
    const auto folder = tmp.file ("Wallpapers/ocean waves");
    for (auto name : { "index.html", "dist/index.html" })
    {
        // Both candidate pages exist, so the entry checked below shows which one was preferred and
        // not which one happened to be there.
        folder.getChildFile (name).create();
        folder.getChildFile (name).replaceWithText ("<html><body style='background:#123456'></body></html>");
    }
    // Switched off first, so that finding it on afterwards is the work of applying the folder and
    // not of the restore at start.
    wallpaper->setEnabled (false);
    mc->getDialogManager()->applyWebWallpaperDir (folder);
    const auto entry = folder.getChildFile ("dist/index.html");
    EXPECT_TRUE (mc->isDesktopWallpaperEnabled()) << "applying switches the wallpaper on";
    EXPECT_EQ (wallpaper->getState().type, 0);
    // Type 0 goes with a web page, and its address is stored as a file URL of the entry page. The
    // comparison uses juce::URL for the expected text because the folder name contains a space.
    EXPECT_EQ (wallpaper->getState().webUrl, juce::URL (entry).toString (false));
    ASSERT_EQ (wallpaper->getEntries().size(), displays);
    for (auto* e : wallpaper->getEntries())
    {
        // The folder served is the one holding the entry page, here "dist" and not the wallpaper's
        // own folder. The component loads the resource provider's root instead of the stored file
        // URL.
        EXPECT_EQ (e->component->localPageFolder, entry.getParentDirectory().getFullPathName());
        EXPECT_EQ (e->component->url, korvo::WebBrowserComponent::getResourceProviderRoot());
        EXPECT_TRUE (e->component->isVisible());
    }
    // Saved at once, and read back as it was applied.
    juce::PropertiesFile saved (settings()->getFile(), SharedSettings::makeOptions());
    // This second properties object reads the file from disk, so values that were only set in
    // memory would not be found.
    EXPECT_TRUE (saved.getBoolValue ("wallpaperEnabled"));
    // The fallback of -1 differs from the expected 0, so a key that was never saved fails here.
    EXPECT_EQ (saved.getIntValue ("wallpaperType", -1), 0);
    EXPECT_EQ (saved.getValue ("wallpaperWebUrl"), juce::URL (entry).toString (false));
}

//==================================================================================================
// Context-menu actions

TEST_F (StartupWiring, FolderPropertiesAndBatchConversionOfALibraryFolder)
{
    // Holds a text file in a subfolder, so it has content to search but nothing that can be
    // converted.
    const auto empty = tmp.file ("Empty");
    empty.getChildFile ("notes").createDirectory();
    empty.getChildFile ("notes/readme.txt").replaceWithText ("no music");
    storeFolders ({ music(), empty });
    start();
    ASSERT_EQ (mc->getMusicLibrary().getStats().trackCount, 3);

    // Out of range: nothing opens.
    for (int index : { -1, 2 })
    {
        // Two folders are stored, so 0 and 1 are valid; -1 and 2 are the nearest indices outside
        // on either side.
        actions().onShowFolderProperties (index);
        actions().onBatchConvertFolder (index);
    }
    EXPECT_EQ (mc->getPropertiesWindow(), nullptr);
    EXPECT_EQ (korvotest::findVisibleAlert(), nullptr);

    actions().onShowFolderProperties (0);
    ASSERT_NE (mc->getPropertiesWindow(), nullptr);
    EXPECT_EQ (mc->getPropertiesWindow()->getName(), "Music - " + TRANS ("Properties"));

    // Without audio files the user is told so; with them the conversion tool is asked for.
    actions().onBatchConvertFolder (1);
    auto* alert = korvotest::findVisibleAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), TRANS ("BatchConvert"));
    // Closed now so that the last check can tell that converting the music folder raises no alert
    // of its own.
    korvotest::closeVisibleAlerts();

    actions().onBatchConvertFolder (0);
    ASSERT_NE (mc->getToolsManager()->getBatchConvertWindow(), nullptr);
    EXPECT_TRUE (mc->getToolsManager()->getBatchConvertWindow()->isVisible());
    // The window must already list files when it opens; an empty conversion window would mean the
    // folder's tracks were not handed over.
    EXPECT_GT (mc->getToolsManager()->getBatchConvertWindow()->listModel.items.size(), 0);
    EXPECT_EQ (korvotest::findVisibleAlert(), nullptr);
}

TEST (BatchConvertFiles, EveryReadableFileUnderTheFolderInListingOrder)
{
    TempDir tmp;
    // The files hold only "x", so they are picked by extension and not by content. "track.MP3"
    // shows that case does not matter, and "deep/er" that the search goes down more than one
    // level.
    for (auto name : { "top.wav", "deep/er/inner.flac", "deep/cover.jpg", "notes.txt", "deep/er/track.MP3" })
    {
        tmp.file (name).getParentDirectory().createDirectory();
        tmp.file (name).replaceWithText ("x");
    }
    juce::StringArray found;
    for (const auto& f : MenuCommandManager::supportedAudioFilesIn (tmp.get()))
        found.add (f.getRelativePathFrom (tmp.get()));
    // Sorting takes the file system's reading order out of the comparison.
    found.sort (false);
    EXPECT_EQ (found, juce::StringArray ({ "deep/er/inner.flac", "deep/er/track.MP3", "top.wav" }));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE (MenuCommandManager::supportedAudioFilesIn (tmp.file ("missing")).isEmpty());
}

TEST (DownloadLink, HashOfThePathInLowerCaseHexOnTheServersPort)
{
    struct Case
    {
        const char* path;
        const char* id;
    };
    // h = h * 101 + c over the code points, modulo 2^64; no leading zeros.
    const Case cases[] = { { "a", "61" }, { "\t", "9" }, { "ab", "26a7" }, { "", "0" } };
    // Worked through for "ab": 97 * 101 + 98 = 9895, which is 26a7 in hexadecimal. A tab has code
    // 9 and gives the single digit "9", with no padding, and an empty path leaves h at 0 and gives
    // "0".
    for (const auto& c : cases)
        EXPECT_EQ (remote::downloadLink ("192.168.1.5", 8081, c.path),
                   juce::String ("http://192.168.1.5:8081/api/v1/download/") + c.id)
            << c.path;
}

TEST_F (StartupWiring, DownloadByQrCodeNeedsTheHttpServer)
{
    storeFolders ({ music() });
    start();
    MusicFile track;
    track.filePath = music().getChildFile ("a.wav").getFullPathName();
    track.title = "Song";
    track.artist = "Band";
    auto& server = mc->getPlaybackEngine().httpServer;
    // The server object may be absent or present, depending on the settings. A present one is
    // stopped but not destroyed, so the action has to look at whether it is running and not just
    // at the pointer.
    if (server != nullptr)
        server->stop();
    actions().onDownloadByQRCode (track);
    auto* popup = mc->getDialogManager()->getQrCodePopup();
    // The popup may never have been created or may exist hidden; either counts as no code shown.
    EXPECT_TRUE (popup == nullptr || ! popup->isVisible());
    const auto history = NotificationManager::getInstance().getRecentMessages();
    // Guards the back() calls below, which read the newest message and are undefined on an empty
    // history.
    ASSERT_FALSE (history.empty());
    EXPECT_EQ (history.back().title, TRANS ("DownloadByQRCode"));
    EXPECT_EQ (history.back().message, TRANS ("QrNeedHttpServer"));
    EXPECT_EQ (history.back().type, NotificationToast::Style::Warning);
}

TEST_F (StartupWiring, PlaylistEntryActionsTouchOnlyTheUserPlaylistShown)
{
    storeFolders ({ music() });
    start();
    auto& library = mc->getMusicLibrary();
    MusicFile a, b;
    ASSERT_TRUE (library.findFileByPath (music().getChildFile ("a.wav").getFullPathName(), a));
    ASSERT_TRUE (library.findFileByPath (music().getChildFile ("b.wav").getFullPathName(), b));
    const auto id = library.createPlaylist ("Mine", {});
    library.addTrackToPlaylist (id, a.filePath);
    const auto emptyId = library.createPlaylist ("Empty", {});
    // Brings the new lists into the items, whose positions are what the add action and the panel
    // take.
    library.rebuildPlaylistItems();

    auto indexOf = [&] (const juce::String& wanted)
    {
        // Looks the entry up by id because the actions take positions. Library folders are entries
        // too, with their full path as id, which is how the folder's position is found below.
        const auto items = library.getPlaylistItems();
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).id == wanted)
                return i;
        return -1;
    };
    auto tracksOf = [&] (const juce::String& wanted)
    {
        for (const auto& p : library.getUserPlaylists())
            if (p.id == wanted)
                return p.tracks;
        return juce::StringArray();
    };
    const int mine = indexOf (id), folder = indexOf (music().getFullPathName());
    ASSERT_GE (mine, 0);
    ASSERT_GE (folder, 0);

    // Adding: only to an entry that has tracks already; out of range does nothing.
    actions().onAddToPlaylistAt (mine, b);
    actions().onAddToPlaylistAt (indexOf (emptyId), b);
    // The size is one past the last valid position.
    actions().onAddToPlaylistAt (library.getPlaylistItems().size(), b);
    EXPECT_EQ (tracksOf (id), juce::StringArray (a.filePath, b.filePath));
    EXPECT_TRUE (tracksOf (emptyId).isEmpty());

    // Removing: from the list the panel shows, and nothing while it shows a folder.
    mc->getPlaylistPanelManager()->switchToPlaylistPanel (folder);
    // Row 0 is a plausible row in either list, so what protects the playlist here is that the
    // panel shows a folder; its two tracks must both remain.
    actions().onRemoveFromPlaylist (a, 0);
    EXPECT_EQ (tracksOf (id).size(), 2);
    mc->getPlaylistPanelManager()->switchToPlaylistPanel (indexOf (id));
    actions().onRemoveFromPlaylist (a, 0);
    // The same call as before now removes the track, since the panel shows the user list; the
    // other track stays.
    EXPECT_EQ (tracksOf (id), juce::StringArray (b.filePath));
}

// A playlist renamed or filled from its card opens under its new name, and the track menu's
// "Remove from playlist" knows its new tracks: both read the sidebar's items.
TEST_F (StartupWiring, APlaylistChangedOnItsCardOpensAsChanged)
{
    storeFolders ({ music() });
    start();
    auto& library = mc->getMusicLibrary();
    const auto a = music().getChildFile ("a.wav").getFullPathName(), b = music().getChildFile ("b.wav").getFullPathName();
    const auto id = library.createPlaylist ("Road Trip", {});
    library.addTrackToPlaylist (id, a);

    // Goes back to the cards page first, so that each title comes from opening the card again and
    // not from a panel left open. A missing panel or banner gives a readable text that fails the
    // comparison instead of a null access.
    auto openedTitle = [&] (const juce::String& card)
    {
        mc->getPageManager()->showPlaylistsPage();
        mc->openPlaylistCard (card);
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        auto* banner = panel != nullptr && panel->isVisible() ? panel->page.getBanner() : nullptr;
        return banner != nullptr ? banner->title : juce::String ("(no banner)");
    };
    EXPECT_EQ (openedTitle (id), "Road Trip");

    mc->getPageManager()->showPlaylistsPage();
    auto* cards = dynamic_cast<PlaylistsPageComponent*> (mc->getPageManager()->getCurrentPage());
    ASSERT_NE (cards, nullptr);
    // The spaces around the name are trimmed, so the title and the item both read "Road Two". No
    // rebuild is called after the rename or the added track: the items have to follow by
    // themselves.
    ASSERT_TRUE (cards->applyRename (id, "  Road Two "));
    library.addTrackToPlaylist (id, b);
    EXPECT_EQ (openedTitle (id), "Road Two");
    const auto index = mc->playlistCardIndex (id);
    ASSERT_GE (index, 0);
    const auto item = library.getPlaylistItems()[index];
    EXPECT_EQ (item.name, "Road Two");
    EXPECT_EQ (item.trackPaths, juce::StringArray (a, b));
    EXPECT_EQ (item.count, 2);

    // A list made or deleted later moves no other entry: the shown view and the panels go by place.
    const auto other = library.createPlaylist ("Other", {});
    const auto otherIndex = mc->playlistCardIndex (other);
    EXPECT_GT (otherIndex, index);
    library.deletePlaylist (id);
    EXPECT_EQ (mc->playlistCardIndex (other), otherIndex);
    // The deleted list's place stays as an entry without tracks. If it was at 5 and the other list
    // at 6, the other list is still at 6 and does not slide down to 5.
    EXPECT_TRUE (library.getPlaylistItems()[index].trackPaths.isEmpty());
    EXPECT_EQ (openedTitle (other), "Other");
}

//==================================================================================================
// Playlists page

TEST_F (StartupWiring, PlaylistsPageIsTheCardsPageAndFollowsTheLibrary)
{
    storeFolders ({ music() });
    start();
    auto& library = mc->getMusicLibrary();
    mc->getPageManager()->showPlaylistsPage();
    auto* cards = dynamic_cast<PlaylistsPageComponent*> (mc->getPageManager()->getCurrentPage());
    ASSERT_NE (cards, nullptr);
    // The cards may be filled in after the page shows, so the count is taken only once some exist;
    // the later comparison with before + 1 depends on that.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cards->getNumCards() > 0; }, 10000));
    const int before = cards->getNumCards();

    // A new list: its card is there when the page shows again.
    const auto id = library.createPlaylist ("Road trip", {});
    library.rebuildPlaylistItems();
    mc->getPageManager()->showPlaylistsPage();
    // The page is the same component as before, so the pointer stays valid and the new card has to
    // come from a refresh, not from a new page.
    ASSERT_EQ (mc->getPageManager()->getCurrentPage(), cards);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cards->getNumCards() == before + 1; }, 10000));

    // Opening cards: a smart list by its fixed entry, a user list by its entry, unknown ids nothing.
    struct Case
    {
        const char* id;
        int expectedIndex; // -1: the page stays
    };
    for (const auto& c : { Case { "recently_added", 2 }, Case { "most_played", 3 }, Case { "no-such-list", -1 } })
    {
        // Each case starts on the cards page. For the unknown id this is what makes "the page
        // stays" checkable, since the case before left a panel open.
        mc->getPageManager()->showPlaylistsPage();
        mc->openPlaylistCard (c.id);
        if (c.expectedIndex < 0)
            EXPECT_EQ (mc->getCurrentView(), MainView::Playlists) << c.id;
        else
        {
            EXPECT_EQ (mc->getCurrentView(), MainView::PlaylistPanel) << c.id;
            EXPECT_EQ (mc->getPlaylistPanelManager()->getCurrentIndex(), c.expectedIndex) << c.id;
        }
    }

    const int userIndex = mc->playlistCardIndex (id);
    // Positions below 4 belong to the fixed entries, such as the two opened above at 2 and 3, so a
    // user list comes after them.
    ASSERT_GE (userIndex, 4);
    EXPECT_EQ (library.getPlaylistItems()[userIndex].id, id);
    mc->openPlaylistCard (id);
    EXPECT_EQ (mc->getPlaylistPanelManager()->getCurrentIndex(), userIndex);

    // Playing a card plays its tracks; a card without tracks plays nothing.
    library.addTrackToPlaylist (id, music().getChildFile ("c.wav").getFullPathName());
    // The library reads lists back from its store, which its save thread writes.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library.getPlaylistTracks (id, TrackSortMode::Default).size() == 1; }, 10000));
    // Tried before anything has been played, so an empty play queue shows that the unknown id
    // started nothing.
    mc->playPlaylistCard ("no-such-list");
    EXPECT_TRUE (mc->getPlaybackEngine().playbackFiles.isEmpty());
    mc->playPlaylistCard (id);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ (mc->getPlaybackEngine().playbackFiles.size(), 1);
    EXPECT_EQ (mc->getPlaybackEngine().playbackFiles[0].filePath, music().getChildFile ("c.wav").getFullPathName());
}
