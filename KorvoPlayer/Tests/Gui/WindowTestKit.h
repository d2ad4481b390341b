#pragma once

// Pieces the window tests share: a loaded main window, tracks in its library, and synthetic
// input for boxes, popups and lists.

#include <gtest/gtest.h>
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/PageManager.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/DialogManager.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "Web/StoreAuthManager.h"

namespace korvotest
{
inline bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// The alert box on screen, if any.
// A real pointer click at a point of the screen (physical pixels) on this process's display,
// through xdotool; false when it could not be sent.
inline bool xdotoolClickAt (juce::Point<int> p)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    return runCommand ("DISPLAY=" + display + " xdotool mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " click 1") == 0;
}

// The first component of that type in c's tree, c itself included (depth first).
template <typename T>
T* firstInTree (juce::Component& c)
{
    if (auto* found = dynamic_cast<T*> (&c))
        return found;
    for (auto* child : c.getChildren())
        if (auto* found = firstInTree<T> (*child))
            return found;
    return nullptr;
}

// The first window of that type on the desktop, if there is one.
template <typename T>
T* firstOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = dynamic_cast<T*> (desktop.getComponent (i)))
            return c;
    return nullptr;
}

inline juce::AlertWindow* findVisibleAlert()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->isVisible())
                return alert;
    return nullptr;
}

// Closes every box still up (a failed test must not leave one for the next).
inline void closeVisibleAlerts()
{
    while (auto* alert = findVisibleAlert())
    {
        alert->exitModalState (0);
        runMessageLoopUntil ([alert] { return findVisibleAlert() != alert; }, 2000);
    }
}

// A left-button event at a point of the component.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p)
{
    const auto pf = p.toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pf,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), pf, juce::Time::getCurrentTime(), 1, false);
}

// A key pressed in the window as the desktop hands it one: through the window's peer.
inline void pressOnPeer (juce::ComponentPeer& peer, int keyCode, juce::ModifierKeys mods = {})
{
    peer.handleKeyPress (juce::KeyPress (keyCode, mods, 0));
}

// A left click at a point of a component in `window`, through the window's peer as from the
// desktop: the press, and the release 40 ms later.
inline void clickOnPeer (juce::ComponentPeer& peer, juce::Component& window, juce::Component& c, juce::Point<int> at)
{
    const auto p = window.getLocalPoint (&c, at).toFloat();
    const auto t = juce::Time::currentTimeMillis();
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys::leftButtonModifier,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 40);
}

// Tab until the focus reaches the component (at most one round of a window's controls); false
// when it never did.
inline bool tabUntilFocused (juce::ComponentPeer& peer, juce::Component& target)
{
    for (int i = 0; i < 60 && ! target.hasKeyboardFocus (false); ++i)
        pressOnPeer (peer, juce::KeyPress::tabKey);
    return target.hasKeyboardFocus (false);
}

// When KORVO_SHOT_DIR names a folder: a picture of the shown component and one of the whole
// screen once it has painted, for looking at them.
inline void keepSnapshot (juce::Component& c, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
    if (dir.isEmpty())
        return;
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 2.0f);
    juce::FileOutputStream out (juce::File (dir).getChildFile (name + ".png"));
    if (out.openedOk())
    {
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    runMessageLoopUntil ([] { return false; }, 300);
    runCommand ("import -window root '" + juce::File (dir).getChildFile (name + "-screen.png").getFullPathName() + "'");
}

// A main window whose start has finished (null when it did not within 10 s): the first library
// load and the work posted after it (folder watchers, file-change announcements), which a busy
// message loop may run only some turns later.
inline std::unique_ptr<MainComponent> makeLoadedMainComponent()
{
    auto mc = std::make_unique<MainComponent>();
    bool loaded = false;
    mc->onLibraryLoaded = [&loaded] { loaded = true; };
    if (! runMessageLoopUntil ([&] { return loaded && ! mc->isStartupWorkPending(); }, 10000))
        return {};
    mc->onLibraryLoaded = nullptr;
    if (! mc->getPlaybackEngine().hasOutputDevice())
        mc->getPlaybackEngine().transportSource.prepareToPlay (512, 44100.0);
    return mc;
}

// A loaded main window over a data folder of its own, 1400 x 900 (null when it did not load);
// `previousData` keeps the folder to give back.
inline std::unique_ptr<MainComponent> makeWindowOver (const juce::File& dataFolder, juce::File& previousData)
{
    previousData = AppPaths::getDataFolder();
    AppPaths::setDataFolderOverride (dataFolder);
    auto mc = makeLoadedMainComponent();
    if (mc != nullptr)
        mc->setSize (1400, 900);
    return mc;
}

// The end of such a window: alerts closed, the window and the notifications gone, the data
// folder given back.
inline void closeWindowOver (std::unique_ptr<MainComponent>& mc, const juce::File& previousData)
{
    closeVisibleAlerts();
    mc.reset();
    NotificationManager::getInstance().shutdown();
    AppPaths::setDataFolderOverride (previousData);
}

// The top-level windows showing now, the main window left out.
inline juce::Array<juce::TopLevelWindow*> otherShowingWindows (const juce::Component& main)
{
    juce::Array<juce::TopLevelWindow*> out;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w != nullptr && w != &main && w->isShowing())
            out.add (w);
    return out;
}

// A loopback port nothing listens on (bound for a moment and let go): a service named there is away.
inline int closedLocalPort()
{
    juce::StreamingSocket s;
    return s.createListener (0, "127.0.0.1") ? s.getBoundPort() : 0;
}

// The main component in a window of 1400x900 with the system's title bar, shown, as the tests
// that send input through the X server use it (wait for findWindow before sending any).
inline void showInTitledWindow (juce::DocumentWindow& window, MainComponent& mc)
{
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (&mc, false);
    window.centreWithSize (1400, 900);
    window.setVisible (true);
}

// The main component as the application shows it: in a borderless window that takes no focus,
// the component taking it.
inline void showInPlainWindow (juce::DocumentWindow& window, MainComponent& mc, juce::Rectangle<int> bounds)
{
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (0);
    window.setContentNonOwned (&mc, false);
    window.setWantsKeyboardFocus (false);
    mc.setWantsKeyboardFocus (true);
    window.setBounds (bounds);
    mc.mainWindow = &window;
}

// A loaded main window as the application shows it, centred at `size`, over a data folder of its
// own and with the store at a closed port (no sign-in reaches out); ended as the player ends it.
struct PlainMainWindow
{
    PlainMainWindow (const juce::File& dataFolder, juce::Point<int> size)
        : previousData (AppPaths::getDataFolder()), storePort (closedLocalPort()),
          store ("KORVO_STORE_BASE_URL", "http://127.0.0.1:" + juce::String (storePort))
    {
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (dataFolder);
        mc = makeLoadedMainComponent();
        if (mc == nullptr)
            return;
        showInPlainWindow (window, *mc, {});
        window.centreWithSize (size.x, size.y);
        window.setVisible (true);
    }
    ~PlainMainWindow()
    {
        closeVisibleAlerts();
        if (mc != nullptr)
            mc->mainWindow = nullptr;
        window.clearContentComponent();
        mc.reset();
        StoreAuthManager::deleteInstance();
        NotificationManager::getInstance().shutdown();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }
    bool ready() const { return storePort != 0 && mc != nullptr; }

    const juce::File previousData;
    const int storePort;
    ScopedEnv store;
    std::unique_ptr<MainComponent> mc;
    juce::DocumentWindow window { "KorvoPlayer", juce::Colours::black, 0 };
};

// Tests over such a window, 1400 x 900, over a data folder in a temporary folder of their own;
// skipped without a display. What a fixture sets up over the window goes in setUpOverWindow,
// which runs only once the window is ready.
class PlainMainWindowTest : public ::testing::Test
{
protected:
    void SetUp() final
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
        main = std::make_unique<PlainMainWindow> (tmp.file ("data"), juce::Point<int> (1400, 900));
        ASSERT_TRUE (main->ready());
        setUpOverWindow();
    }
    virtual void setUpOverWindow() {}

    TempDir tmp;
    std::unique_ptr<PlainMainWindow> main;
};

// A loaded window over a data folder of its own for the settings window's tests: the page asks
// the desktop nothing (xdg-mime takes seconds per build), and a settings window still shown is
// hidden before the window ends.
class SettingsOverLoadedWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SharedSettings::shutdown();
        SettingsPanel::systemHooks() = {};
        SettingsPanel::systemHooks().isDefaultPlayer = [] { return false; };
        mc = makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
    }

    void TearDown() override
    {
        if (mc != nullptr && mc->getDialogManager() != nullptr)
            if (auto* p = mc->getDialogManager()->getSettingsPanel())
                p->setVisible (false);
        closeWindowOver (mc, previousData);
        SettingsPanel::systemHooks() = {};
        SharedSettings::shutdown();
    }

    // The settings window as the gear opens it; nullptr without one.
    SettingsPanel* openSettings()
    {
        auto* dialogs = mc != nullptr ? mc->getDialogManager() : nullptr;
        if (dialogs == nullptr)
            return nullptr;
        dialogs->showSettings();
        return dialogs->getSettingsPanel();
    }

    // The settings window's text button that reads `text`.
    static juce::Button* textButtonOf (SettingsPanel& p, const juce::String& text)
    {
        for (auto* c : p.getOwnedComponents())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == text)
                return b;
        return nullptr;
    }

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};

// A window loads the stored language once the assets are loaded, as an earlier test in the same
// process may have done. For a test that checks texts as their keys (as in a process of its own,
// with no assets), after the window is made: no language table, as when the user switches to none.
inline void dropLanguageTable() { juce::LocalisedStrings::setCurrentMappings (nullptr); }

// The source tree's language files, loaded as the settings' language choice loads them; the
// assets folder and English come back when it ends.
struct ShippedLanguages
{
    ShippedLanguages() { AssetsManager::getInstance().assetsRoot = testSourceDir().getSiblingFile ("Assets"); }
    ~ShippedLanguages()
    {
        AssetsManager::getInstance().assetsRoot = savedRoot;
        SettingsPanel::currentLanguage = 0;
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    // The name the loaded file gives itself ("" when none loaded).
    juce::String choose (int index)
    {
        SettingsPanel::currentLanguage = index;
        SettingsPanel::loadLanguage();
        auto* mappings = juce::LocalisedStrings::getCurrentMappings();
        return mappings != nullptr ? mappings->getLanguageName() : juce::String();
    }

    juce::File savedRoot = AssetsManager::getInstance().assetsRoot;
};

// A folder of short silent one-channel tracks `<name>.wav`.
inline juce::File makeSilentFolder (const juce::File& folder, const juce::StringArray& names)
{
    folder.createDirectory();
    for (const auto& n : names)
        writeSilentWav (folder.getChildFile (n + ".wav"), 0.05, 8000.0, 1);
    return folder;
}

// The folder added to the library as a user adds it, through the window's import and its
// overlay; false when the overlay did not show or did not go within a minute.
// Picks the folder's row in the sidebar's folder tree, as a click on it does; false when the tree
// has no row for the folder.
inline bool chooseFolderInSidebar (MainComponent& mc, const juce::File& folder)
{
    auto& sidebar = *mc.getSidebarManager();
    const int index = sidebar.findFolderPlaylistIndexByPath (folder.getFullPathName());
    auto& tree = sidebar.getFolderList();
    const auto& rows = tree.getModel().rows;
    for (size_t row = 0; index >= 0 && row < rows.size(); ++row)
        if (rows[row].playlistIndex == index)
        {
            tree.onItemSelected ((int) row);
            return true;
        }
    return false;
}

inline bool importThroughWindow (MainComponent& mc, const juce::File& folder)
{
    auto& import = *mc.getImportManager();
    import.loadFolder (folder);
    return import.isOverlayShown() && runMessageLoopUntil ([&] { return ! import.isOverlayShown(); }, 60000);
}

// True once the window's DSP window exists and shows (within 5 s).
inline bool dspWindowShows (MainComponent& mc)
{
    return runMessageLoopUntil ([&mc] { return mc.getDspPanel() != nullptr && mc.getDspPanel()->isShowing(); }, 5000);
}

// The DSP window opened as a user opens it, with the transport bar's DSP button; null when it
// did not show.
inline DSPPanel* openDspWindow (MainComponent& mc)
{
    mc.getBottomBar().dspButton.triggerClick();
    return dspWindowShows (mc) ? mc.getDspPanel() : nullptr;
}

// The welcome panel a window started with no library folder shows a moment later over the whole
// content, once it shows; null when it did not show in time.
inline FirstLaunchSetupWindow* shownWelcomePanel (MainComponent& mc, int timeoutMs = 20000)
{
    auto* setup = mc.getFirstLaunchSetup();
    if (setup == nullptr
        || ! runMessageLoopUntil ([setup] { return setup->getWindow() != nullptr && setup->getWindow()->isShowing(); }, timeoutMs))
        return nullptr;
    return setup->getWindow();
}

// A window started with no library folder offers the welcome panel, which shows a moment later
// over the whole content: waits for it and closes it as Escape does. False when it never showed.
inline bool closeOfferedWelcomePanel (MainComponent& mc, int timeoutMs = 20000)
{
    auto* setup = mc.getFirstLaunchSetup();
    if (setup == nullptr)
        return false;
    if (! runMessageLoopUntil ([setup] { return setup->getWindow() != nullptr && setup->getWindow()->isVisible(); }, timeoutMs))
        return false;
    setup->getWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    return setup->getWindow() == nullptr;
}

// Tests over a loaded window (makeWindowOver) over a data folder in a temporary folder of their
// own. What a fixture sets up over the window goes in setUpOverWindow, which runs only once the
// window is ready; what it ends before the window goes in tearDownOverWindow.
class LoadedWindowTest : public ::testing::Test
{
protected:
    explicit LoadedWindowTest (bool closesWelcomePanel = false) : closeWelcome (closesWelcomePanel) {}

    void SetUp() final
    {
        mc = makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        if (closeWelcome)
            ASSERT_TRUE (closeOfferedWelcomePanel (*mc));
        setUpOverWindow();
    }
    void TearDown() final
    {
        tearDownOverWindow();
        closeWindowOver (mc, previousData);
    }
    virtual void setUpOverWindow() {}
    virtual void tearDownOverWindow() {}

    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;

private:
    const bool closeWelcome;
};

// Such tests with the welcome panel of a first start closed.
class WelcomedWindowTest : public LoadedWindowTest
{
protected:
    WelcomedWindowTest() : LoadedWindowTest (true) {}
};

// A loaded plain window at `size` over the data folder, in `win`, with the welcome panel of a
// first start closed and the folder added to the library through the window.
inline ::testing::AssertionResult openWindowWithFolder (std::unique_ptr<PlainMainWindow>& win, const juce::File& data,
                                                         juce::Point<int> size, const juce::File& folder)
{
    win = std::make_unique<PlainMainWindow> (data, size);
    if (! win->ready())
        return ::testing::AssertionFailure() << "the window did not load";
    if (! closeOfferedWelcomePanel (*win->mc))
        return ::testing::AssertionFailure() << "the window offered no welcome panel";
    if (! importThroughWindow (*win->mc, folder))
        return ::testing::AssertionFailure() << "the import of " << folder.getFullPathName() << " did not run through";
    return ::testing::AssertionSuccess();
}

// The window's page for this view, shown as the sidebar shows it; null when it made none.
inline juce::Component* showPageOf (MainComponent& mc, MainView view, PageManager::Slot slot)
{
    mc.getPageManager()->showPageForView (view);
    return mc.getPageManager()->getPage (slot);
}

// The real window at 1400 x 900 with one folder, music/Set, imported through it: fillFolder writes
// the folder's files first. Skipped where there is no display.
class FolderWindowTest : public ::testing::Test
{
protected:
    void SetUp() final
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
        folder = tmp.file ("music/Set");
        folder.createDirectory();
        fillFolder();
        ASSERT_TRUE (openWindowWithFolder (win, tmp.file ("data"), { 1400, 900 }, folder));
        setUpOverWindow();
    }
    virtual void fillFolder() {}
    virtual void setUpOverWindow() {}

    TempDir tmp;
    std::unique_ptr<PlainMainWindow> win;
    juce::File folder;
};

// `count` tracks of a folder that is not on disk, /music/<folder>/<i>.flac titled "<folder> <i>",
// for a library or a list larger than any folder a test writes.
inline juce::Array<MusicFile> madeUpTracks (const juce::String& folder, int count)
{
    juce::Array<MusicFile> tracks;
    tracks.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
    {
        MusicFile f;
        f.fileName = juce::String (i) + ".flac";
        f.filePath = "/music/" + folder + "/" + f.fileName;
        f.title = folder + " " + juce::String (i);
        f.folder = folder;
        tracks.add (f);
    }
    return tracks;
}

// Silent one-channel files named `<name>.wav` in the folder, stored in the library as tracks
// titled with the name.
inline juce::Array<MusicFile> addSilentTracks (MusicLibrary& library, const juce::File& folder, const juce::StringArray& names,
                                               double seconds)
{
    folder.createDirectory();
    juce::Array<MusicFile> tracks;
    for (const auto& name : names)
    {
        const auto f = folder.getChildFile (name + ".wav");
        writeSilentWav (f, seconds, 8000.0, 1);
        MusicFile m;
        m.filePath = f.getFullPathName();
        m.fileName = f.getFileName();
        m.title = name;
        m.duration = seconds;
        tracks.add (m);
    }
    EXPECT_TRUE (library.database->upsertTracks (tracks));
    return tracks;
}

// The library's tracks of the folder's `.wav` files stored again as `tag` edits them, and the
// library's summaries and playlist rows built again; a failure names a file the library lacks.
inline ::testing::AssertionResult retagFolder (MusicLibrary& library, const juce::File& folder,
                                               const std::function<void (MusicFile&)>& tag)
{
    juce::Array<MusicFile> rows;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        MusicFile track;
        if (! library.findFileByPath (f.getFullPathName(), track))
            return ::testing::AssertionFailure() << f.getFullPathName() << " is not in the library";
        tag (track);
        rows.add (track);
    }
    if (! library.database->upsertTracks (rows))
        return ::testing::AssertionFailure() << "the tracks of " << folder.getFullPathName() << " were not stored";
    library.rebuildSummaries();
    library.rebuildPlaylistItems();
    return ::testing::AssertionSuccess();
}

// A user playlist of these files, in this order, as its edit dialog saves it; its id.
inline juce::String createPlaylistOf (MainComponent& mc, const juce::String& name, const juce::StringArray& paths)
{
    auto& library = mc.getMusicLibrary();
    const auto id = library.createPlaylist (name, {});
    library.addTracksToPlaylist (id, paths);
    return id;
}

// The playlists page shown and the playlist's card clicked; false where the page has no cards.
inline bool clickPlaylistCard (MainComponent& mc, const juce::String& id)
{
    auto& pages = *mc.getPageManager();
    pages.showPlaylistsPage();
    auto* cards = dynamic_cast<PlaylistsPageComponent*> (pages.getPage (PageManager::Slot::Playlists));
    if (cards == nullptr || cards->onPlaylistClicked == nullptr)
        return false;
    cards->onPlaylistClicked (id);
    return true;
}

// The playlist opened from its card on the playlists page; its page, or null where none shows.
inline TrackListPageComponent* openPlaylistFromCard (MainComponent& mc, const juce::String& id)
{
    if (! clickPlaylistCard (mc, id))
        return nullptr;
    auto* panel = mc.getPlaylistPanelManager()->getCurrentPanel();
    return panel != nullptr && panel->isVisible() ? &panel->page : nullptr;
}
// Two pictures with the same size and every pixel equal.
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
// The largest difference of one channel between two images of one size (256 when the sizes differ).
inline int largestPixelDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (auto [u, v] : { std::pair { p.getRed(), q.getRed() }, { p.getGreen(), q.getGreen() }, { p.getBlue(), q.getBlue() },
                                 { p.getAlpha(), q.getAlpha() } })
                largest = juce::jmax (largest, std::abs ((int) u - (int) v));
        }
    return largest;
}
// A place a keyboard walk may land on, by the name a test gives it.
struct FocusStop
{
    const char* name;
    juce::Component* c;
};

// The focused component by its name in `stops`, else by its kind and place in the window `mc`.
inline juce::String focusedName (juce::Component* c, const std::vector<FocusStop>& stops, juce::Component& mc)
{
    if (c == nullptr)
        return "nothing";
    for (const auto& s : stops)
        if (s.c == c)
            return s.name;
    if (c == &mc)
        return "the window itself";
    return juce::String (typeid (*c).name()) + " at " + mc.getLocalArea (c, c->getLocalBounds()).toString();
}

// Brings `window` to the front until its peer holds the keyboard focus; false when it never does.
inline bool bringToFrontFocused (juce::Component& window)
{
    return runMessageLoopUntil ([&window]
    {
        window.toFront (true);
        return window.getPeer() != nullptr && window.getPeer()->isFocused();
    }, 10000);
}

// Runs a keyboard-focus step on a window that shares the display with other tests: any of them
// may take the X input focus for a moment, which clears JUCE's focused component. A try during
// which the window lost its focus says nothing and is repeated; true once `act` led to `done`
// while the window held the focus.
inline bool focusStep (juce::Component& window, const std::function<void()>& act, const std::function<bool()>& done,
                       int attempts = 5)
{
    for (int i = 0; i < attempts; ++i)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return false;
        bool lost = false;
        if (! runMessageLoopUntil ([&] { peer->grabFocus(); return peer->isFocused(); }, 5000))
            continue;
        act();
        if (runMessageLoopUntil ([&] { lost = lost || ! peer->isFocused(); return done() || lost; }, 5000) && done() && ! lost)
            return true;
    }
    return false;
}
} // namespace korvotest
