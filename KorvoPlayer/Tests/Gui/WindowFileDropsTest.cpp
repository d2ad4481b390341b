// Folders dropped on the real window from a file manager, through the X drag-and-drop protocol:
// the sidebar's folder list and the welcome panel take what the dropped list names on this
// machine and nothing else. Each test runs on an X server of its own: the drag's selection is
// one for the whole display.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "DSP/EnvironmentProcessor.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/DspWindow/EnvironmentControl.h"
#include "UI/PageManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "UI/SidebarFolderTree.h"
#include "UI/Theme/Theme.h"
#include "UI/Controls/NotificationManager.h"

// Last, and compiled on its own out of the test batches: Xlib's macros would reach what follows.
#include "Gui/FakeInput.h"
#include "Support/XdndSource.h"
#include <X11/Xlib.h>

using korvotest::runMessageLoopUntil;

namespace
{
void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }

unsigned long xWindowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer == nullptr ? 0 : (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
}

std::vector<std::string> pathsOf (const juce::Array<juce::File>& files)
{
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back (f.getFullPathName().toStdString());
    return out;
}

juce::String fileUri (const juce::File& f) { return "file://" + f.getFullPathName().replace (" ", "%20"); }

// A drag from another program over `target` that ends in a drop near its top (the window's
// toasts stack up from the bottom) and in the middle across; false when the window refused it or
// never said it was done.
bool dropOn (juce::Component& target, const juce::StringArray& uriLines)
{
    korvotest::XdndSource source;
    const auto bounds = target.getScreenBounds();
    const juce::Point<int> at (bounds.getCentreX(), bounds.getY() + juce::jmin (12, bounds.getHeight() / 2));
    const auto text = (uriLines.joinIntoString ("\r\n") + "\r\n").toStdString();
    if (! (source.isOpen() && source.enter (xWindowOf (*target.getTopLevelComponent()), at.x, at.y, text, pump)
           && source.moveTo (at.x + 4, at.y + 4, pump) && source.drop (pump)))
        return false;
    // The window hands the files to the target in a message it posts as it finishes the drop:
    // one posted after it has run by the time this one does.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([delivered] { return *delivered; }, 10000);
}

// A working folder and a home holding what a line that is no file URI would name: "Albums"
// (a folder) and "Loud.wav" under the working folder, "Stash" and "Secret.wav" under the home.
struct LookalikeFolders
{
    explicit LookalikeFolders (const korvotest::TempDir& tmp)
        : previousWorkingDir (juce::File::getCurrentWorkingDirectory()), home ("HOME", tmp.file ("home").getFullPathName())
    {
        korvotest::makeSilentFolder (tmp.file ("cwd/Albums"), { "w" });
        korvotest::makeSilentFolder (tmp.file ("home/Stash"), { "h" });
        korvotest::writeSilentWav (tmp.file ("cwd/Loud.wav"), 0.2, 8000.0, 1);
        korvotest::writeSilentWav (tmp.file ("home/Secret.wav"), 0.2, 8000.0, 1);
        tmp.file ("cwd").setAsCurrentWorkingDirectory();
    }
    ~LookalikeFolders() { previousWorkingDir.setAsCurrentWorkingDirectory(); }

    const juce::File previousWorkingDir;
    korvotest::ScopedEnv home;
};

const juce::StringArray lookalikeLines { "Albums", "file://Albums", "~/Stash", "http://example.com/Albums", "# a comment" };

juce::StringArray lookalikesThen (const juce::StringArray& more)
{
    juce::StringArray lines (lookalikeLines);
    lines.addArray (more);
    return lines;
}

// The window at its first start: it offers the welcome panel.
class WindowFileDrops : public korvotest::PlainMainWindowTest
{
protected:
    // Waits for the welcome panel to show and hands it out.
    void waitForWelcomePanel (FirstLaunchSetupWindow*& panel)
    {
        auto* setup = main->mc->getFirstLaunchSetup();
        ASSERT_NE (setup, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([setup] { return setup->getWindow() != nullptr && setup->getWindow()->isVisible(); }, 20000));
        panel = setup->getWindow();
    }
};
} // namespace

TEST_F (WindowFileDrops, TheSidebarAddsTheDroppedLocalFolderAndNothingElse)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto first = korvotest::makeSilentFolder (tmp.file ("music/First"), { "a", "b" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, first));
    const auto real = korvotest::makeSilentFolder (tmp.file ("music/Real Music"), { "c" });
    const auto other = korvotest::makeSilentFolder (tmp.file ("music/Other"), { "d" });
    LookalikeFolders lookalikes (tmp);

    struct Case
    {
        const char* what;
        juce::StringArray lines;
        juce::Array<juce::File> foldersAfter;
    };
    const Case cases[] = {
        { "lines that name no local file before a folder", lookalikesThen ({ fileUri (real) }), { first, real } },
        { "a file URI with its host written out", { "file://localhost" + other.getFullPathName() }, { first, real, other } },
        { "only lines that name no local file", lookalikeLines, { first, real, other } },
    };
    auto& library = mc.getMusicLibrary();
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (dropOn (list, c.lines));
        auto& import = *mc.getImportManager();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! import.isOverlayShown() && ! library.isScanningNow(); }, 60000));
        EXPECT_EQ (pathsOf (library.getLibraryFolders()), pathsOf (c.foldersAfter));
        EXPECT_EQ (korvotest::findVisibleAlert(), nullptr);
    }
}

// A folder dropped while another page shows is shown once it is in the library: its panel with
// its tracks, the folder's row chosen in the sidebar.
TEST_F (WindowFileDrops, TheDroppedFolderIsShown)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto first = korvotest::makeSilentFolder (tmp.file ("music/First"), { "a" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, first));
    mc.getPageManager()->showFavoritesPage (true, true);
    ASSERT_EQ (mc.getPageManager()->getCurrentView(), MainView::Favorites);

    const auto dropped = korvotest::makeSilentFolder (tmp.file ("music/Dropped"), { "b", "c" });
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    ASSERT_TRUE (dropOn (list, { fileUri (dropped) }));
    auto& import = *mc.getImportManager();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! import.isOverlayShown() && ! mc.getMusicLibrary().isScanningNow(); }, 60000));

    const int index = mc.getSidebarManager()->findFolderPlaylistIndexByPath (dropped.getFullPathName());
    ASSERT_GE (index, 0);
    EXPECT_EQ (mc.getPageManager()->getCurrentView(), MainView::PlaylistPanel);
    auto* panels = mc.getPlaylistPanelManager();
    EXPECT_EQ (panels->getCurrentIndex(), index);
    auto* panel = panels->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel->isShowing() && panel->page.getNumRows() == 2; }, 10000));
    EXPECT_EQ (mc.getSidebarManager()->getCurrentPlaylistIndex(), index);
}

// An empty folder's page asks for files to be dragged onto it: a folder dropped there is taken in
// and shown, as from the sidebar.
TEST_F (WindowFileDrops, AnEmptyFolderPageTakesTheDroppedFolder)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto empty = tmp.file ("music/Empty");
    empty.createDirectory();
    auto& import = *mc.getImportManager();
    import.loadFolder (empty);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! import.isOverlayShown() && ! mc.getMusicLibrary().isScanningNow(); }, 60000));
    ASSERT_TRUE (korvotest::chooseFolderInSidebar (mc, empty));
    auto* panels = mc.getPlaylistPanelManager();
    auto* emptyPanel = panels->getCurrentPanel();
    ASSERT_NE (emptyPanel, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return emptyPanel->isShowing(); }, 10000));

    const auto dropped = korvotest::makeSilentFolder (tmp.file ("elsewhere/Dropped"), { "b", "c" });
    ASSERT_TRUE (dropOn (emptyPanel->page, { fileUri (dropped.getChildFile ("b.wav")) }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! import.isOverlayShown() && ! mc.getMusicLibrary().isScanningNow(); }, 60000));
    EXPECT_EQ (pathsOf (mc.getMusicLibrary().getLibraryFolders()), pathsOf ({ empty, dropped }));
    EXPECT_EQ (panels->getCurrentIndex(), mc.getSidebarManager()->findFolderPlaylistIndexByPath (dropped.getFullPathName()));
}

TEST_F (WindowFileDrops, TheWelcomePanelCollectsOnlyTheDroppedLocalFolders)
{
    FirstLaunchSetupWindow* shown = nullptr;
    ASSERT_NO_FATAL_FAILURE (waitForWelcomePanel (shown));
    auto& panel = *shown;
    const auto real = korvotest::makeSilentFolder (tmp.file ("music/Real Music"), { "c" });
    const auto other = korvotest::makeSilentFolder (tmp.file ("music/Other"), { "d" });
    LookalikeFolders lookalikes (tmp);

    ASSERT_TRUE (dropOn (panel, lookalikesThen ({ fileUri (real), "file://localhost" + other.getFullPathName() })));
    EXPECT_EQ (pathsOf (panel.getSelectedFolders()), pathsOf ({ real, other }));
    EXPECT_TRUE (panel.getStartButton().isEnabled());
}

// Folders inside one another, dropped together or one after another: the panel keeps the outer
// one, so that the library does not list the same files under two of its folders.
TEST_F (WindowFileDrops, TheWelcomePanelKeepsTheOuterOfNestedFolders)
{
    FirstLaunchSetupWindow* shown = nullptr;
    ASSERT_NO_FATAL_FAILURE (waitForWelcomePanel (shown));
    auto& panel = *shown;
    const auto outer = tmp.file ("music/Outer"), other = tmp.file ("music/Other");
    for (const auto& f : { outer.getChildFile ("Artist/Album"), outer.getChildFile ("Second"), other })
        korvotest::makeSilentFolder (f, { "t" });

    ASSERT_TRUE (dropOn (panel, { fileUri (outer.getChildFile ("Artist")), fileUri (other) }));
    EXPECT_EQ (pathsOf (panel.getSelectedFolders()), pathsOf ({ outer.getChildFile ("Artist"), other }));
    ASSERT_TRUE (dropOn (panel, { fileUri (outer), fileUri (outer.getChildFile ("Artist/Album")), fileUri (outer.getChildFile ("Second")) }));
    EXPECT_EQ (pathsOf (panel.getSelectedFolders()), pathsOf ({ other, outer }));
}

TEST_F (WindowFileDrops, TheAmbienceTabImportsOnlyTheDroppedLocalFiles)
{
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*main->mc));
    auto* dsp = korvotest::openDspWindow (*main->mc);
    ASSERT_NE (dsp, nullptr);
    dsp->selectTab (17);
    auto* env = dynamic_cast<EnvironmentControl*> (dsp->getControl (17));
    ASSERT_NE (env, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([env] { return env->isShowing(); }, 5000));
    juce::StringArray warnings;
    env->warningSeam = [&] (const juce::String&, const juce::String& message) { warnings.add (message); };
    const auto real = tmp.file ("sounds/Real Rain.wav");
    real.getParentDirectory().createDirectory();
    korvotest::writeSilentWav (real, 0.2, 8000.0, 1);
    LookalikeFolders lookalikes (tmp);

    ASSERT_TRUE (dropOn (*env, { "Loud.wav", "file://Loud.wav", "~/Secret.wav", fileUri (real) }));
    auto& engine = main->mc->getPlaybackEngine();
    ASSERT_TRUE (engine.environment.waitForLoads (5000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.environment.getParameters().fileName == "Real Rain.wav"; }, 5000))
        << engine.environment.getParameters().fileName;
    EXPECT_EQ (pathsOf (EnvironmentProcessor::getUserEnvironmentDir().findChildFiles (juce::File::findFiles, false)),
               pathsOf ({ EnvironmentProcessor::getUserEnvironmentDir().getChildFile ("Real Rain.wav") }));
    EXPECT_TRUE (warnings.isEmpty()) << warnings.joinIntoString ("; ");
}

// A folder already in the library, dropped again: its tracks count wherever they lie below it, so
// only a folder without any is offered a new scan; a folder with tracks, or one inside a library
// folder, is reported as there and not added.
TEST_F (WindowFileDrops, AFolderAlreadyInTheLibraryIsNotAddedAgain)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto nested = tmp.file ("music/Nested");
    korvotest::makeSilentFolder (nested.getChildFile ("Artist/Album"), { "a", "b" });
    const auto flat = korvotest::makeSilentFolder (tmp.file ("music/Flat"), { "c" });
    const auto empty = tmp.file ("music/Empty");
    empty.createDirectory();
    for (const auto& f : { nested, flat })
        ASSERT_TRUE (korvotest::importThroughWindow (mc, f));
    // An empty folder's scan may end before its overlay is seen.
    auto& import = *mc.getImportManager();
    import.loadFolder (empty);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! import.isOverlayShown() && ! mc.getMusicLibrary().isScanningNow(); }, 60000));
    ASSERT_EQ (mc.getMusicLibrary().getStats().trackCount, 3);
    // The same folders reached through links: their files are the library's already.
    const auto nestedLink = tmp.file ("links/Nested"), artistLink = tmp.file ("links/Artist");
    ASSERT_TRUE (tmp.file ("links").createDirectory());
    ASSERT_TRUE (nested.createSymbolicLink (nestedLink, false));
    ASSERT_TRUE (nested.getChildFile ("Artist").createSymbolicLink (artistLink, false));

    const struct
    {
        juce::File folder;
        int buttons; // 1: reported as in the library; 2: a new scan offered (OK, Cancel)
    } cases[] = { { nested, 1 },
                  { flat, 1 },
                  { empty, 2 },
                  { nested.getChildFile ("Artist"), 1 },
                  { nested.getChildFile ("Artist/Album"), 1 },
                  { nestedLink, 1 },
                  { artistLink, 1 },
                  { nestedLink.getChildFile ("Artist/Album"), 1 } };
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName());
        ASSERT_TRUE (dropOn (list, { fileUri (c.folder) }));
        ASSERT_TRUE (runMessageLoopUntil ([] { return korvotest::findVisibleAlert() != nullptr; }, 5000));
        auto* box = korvotest::findVisibleAlert();
        EXPECT_EQ (box->getName(), TRANS ("FolderAlreadyAdded"));
        EXPECT_EQ (box->getNumButtons(), c.buttons);
        korvotest::closeVisibleAlerts();
        EXPECT_EQ (pathsOf (mc.getMusicLibrary().getLibraryFolders()), pathsOf ({ nested, flat, empty }));
        // The warning toasts stack up over the sidebar; closed, as a user waits them out.
        auto& notifications = NotificationManager::getInstance();
        for (int i = notifications.getNumVisibleToasts(); --i >= 0;)
            notifications.getVisibleToast (i)->dismiss();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return notifications.getNumVisibleToasts() == 0; }, 10000));
    }
}

// Folders dragged from a file manager where a toast lies over the sidebar's folder list: the list
// shows where they would go and takes them when they are dropped there, as anywhere else on it,
// and a toast that goes in the middle of the drag takes the list's line with it. The toast took
// the drag, so nothing showed, and a drop on it was lost.
TEST_F (WindowFileDrops, AToastOverTheFolderListLetsItsDropsThrough)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto first = korvotest::makeSilentFolder (tmp.file ("music/First"), { "a" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, first));
    const auto dropped = korvotest::makeSilentFolder (tmp.file ("music/Dropped"), { "b" });
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    auto& notifications = NotificationManager::getInstance();
    const auto text = (fileUri (dropped) + "\r\n").toStdString();

    // A toast that stays for the whole drag, fully shown.
    const auto toastOverList = [&]() -> NotificationToast*
    {
        notifications.showInAppToast (&mc, "Over the list", "It stays a while", NotificationToast::Style::Info, { 0.3, 0.3, 600.0 }, nullptr);
        auto* toast = notifications.getNumVisibleToasts() > 0 ? notifications.getVisibleToast (notifications.getNumVisibleToasts() - 1) : nullptr;
        if (toast == nullptr || ! runMessageLoopUntil ([toast] { return toast->getState() == 1; }, 5000))
            return nullptr;
        return toast;
    };
    const auto lineShowsAt = [&] (korvotest::XdndSource& source, juce::Point<int> at)
    {
        if (! source.enter (xWindowOf (main->window), at.x, at.y, text, pump))
            return false;
        for (int step = 1; step < 50 && ! list.isDragLineShown(); ++step)
            if (! source.moveTo (at.x + (step % 2), at.y, pump))
                return false;
        return list.isDragLineShown();
    };

    {
        juce::Component::SafePointer<NotificationToast> toast = toastOverList();
        ASSERT_NE (toast, nullptr);
        const auto at = toast->getScreenBounds().getCentre();
        ASSERT_TRUE (list.getScreenBounds().contains (at)) << "the toast does not lie over the folder list";
        ASSERT_EQ (main->window.getComponentAt (main->window.getLocalPoint (nullptr, at)), toast.getComponent())
            << "the toast is not what the pointer is over";
        korvotest::XdndSource source;
        ASSERT_TRUE (source.isOpen());
        ASSERT_TRUE (lineShowsAt (source, at));
        toast->dismiss();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return toast == nullptr && ! list.isDragLineShown(); }, 10000));
        source.leave();
    }
    {
        auto* toast = toastOverList();
        ASSERT_NE (toast, nullptr);
        const auto at = toast->getScreenBounds().getCentre();
        korvotest::XdndSource source;
        ASSERT_TRUE (source.isOpen());
        ASSERT_TRUE (lineShowsAt (source, at));
        ASSERT_TRUE (source.drop (pump));
        auto& import = *mc.getImportManager();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.getMusicLibrary().getLibraryFolders().size() == 2 && ! import.isOverlayShown()
                                                       && ! mc.getMusicLibrary().isScanningNow(); }, 60000));
        EXPECT_EQ (pathsOf (mc.getMusicLibrary().getLibraryFolders()), pathsOf ({ first, dropped }));
        EXPECT_FALSE (list.isDragLineShown());
    }
}

// A folder's row dragged with the mouse onto a toast that lies over the folder list below its rows
// moves the folder to the end of the list, as a drop on that empty part of the list does. The
// toast took the drop and the folders stayed where they were.
TEST_F (WindowFileDrops, AToastOverTheFolderListLetsARowDroppedThereThrough)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    juce::Array<juce::File> folders;
    for (const auto* name : { "A", "B", "C" })
    {
        folders.add (korvotest::makeSilentFolder (tmp.file ("music/" + juce::String (name)), { "t" }));
        ASSERT_TRUE (korvotest::importThroughWindow (mc, folders.getLast()));
    }
    auto& notifications = NotificationManager::getInstance();
    notifications.showInAppToast (&mc, "Over the list", "It stays a while", NotificationToast::Style::Info, { 0.3, 0.3, 600.0 }, nullptr);
    juce::Component::SafePointer<NotificationToast> toast = notifications.getVisibleToast (notifications.getNumVisibleToasts() - 1);
    ASSERT_NE (toast, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return toast != nullptr && toast->getState() == 1; }, 5000));

    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    const auto rowsEnd = list.getViewport()->getY() + list.getRowHeight() * list.getModel()->getNumRows();
    const auto to = list.getLocalPoint (toast, toast->getLocalBounds().getCentre());
    ASSERT_TRUE (list.getLocalBounds().contains (to) && to.y > rowsEnd) << "the toast does not lie over the list below its rows";
    auto* peer = main->window.getPeer();
    ASSERT_NE (peer, nullptr);

    // Pressed on the first row, dragged in steps onto the toast and let go there.
    const juce::Point<int> from (list.getWidth() / 2, list.getViewport()->getY() + list.getRowHeight() / 2);
    const auto inWindow = [&] (juce::Point<int> p) { return main->window.getLocalPoint (&list, p).toFloat(); };
    auto t = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<int> p, juce::ModifierKeys mods)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow (p), mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, t += 20);
        pump();
    };
    send (from, juce::ModifierKeys::leftButtonModifier);
    for (int step = 1; step <= 20; ++step)
        send (from + (to - from) * step / 20, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (mc.isDragAndDropActive()) << "the row's drag did not start";
    EXPECT_TRUE (list.isDragLineShown());
    send (to, {});

    EXPECT_TRUE (runMessageLoopUntil ([&] { return mc.getMusicLibrary().getLibraryFolders().getFirst() == folders[1]; }, 10000));
    EXPECT_EQ (pathsOf (mc.getMusicLibrary().getLibraryFolders()), pathsOf ({ folders[1], folders[2], folders[0] }));
    EXPECT_FALSE (list.isDragLineShown());
}

// Folders dragged over a tall toast that lies partly over the sidebar's folder list: the window
// takes them where the list lies under the toast and nowhere else, as without the toast, also
// when the pointer goes back and forth across the card; behind the import's overlay the list
// takes nothing, toast or not. The toast said yes over the whole card once anything under it
// would take the folders, also where the list was hidden behind the overlay or was not under the
// pointer at all, and a drop there was lost.
TEST_F (WindowFileDrops, OverAToastFoldersAreTakenOnlyWhereWhatLiesBeneathTakesThem)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto first = korvotest::makeSilentFolder (tmp.file ("music/First"), { "a" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, first));
    const auto dropped = korvotest::makeSilentFolder (tmp.file ("music/Dropped"), { "b" });
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    auto& notifications = NotificationManager::getInstance();
    notifications.shutdown();
    const auto text = (fileUri (dropped) + "\r\n").toStdString();
    const auto tallToast = [&]() -> NotificationToast*
    {
        notifications.showInAppToast (&mc, "Over the list",
                                      "A message of a few lines that says what went wrong, what was kept and what the user can do "
                                      "now to get it back again.",
                                      NotificationToast::Style::Info, { 0.3f, 0.3f, 600.0f }, nullptr);
        auto* toast = notifications.getVisibleToast (notifications.getNumVisibleToasts() - 1);
        if (toast == nullptr || ! runMessageLoopUntil ([toast] { return toast->getState() == 1; }, 5000))
            return nullptr;
        return toast;
    };

    {
        auto* toast = tallToast();
        ASSERT_NE (toast, nullptr);
        const auto card = toast->getScreenBounds(), overList = card.getIntersection (list.getScreenBounds());
        ASSERT_GT (overList.getHeight(), 4) << "the toast does not lie over the folder list";
        const juce::Point<int> onList (card.getCentreX(), overList.getCentreY()), offList (card.getCentreX(), card.getBottom() - 6);
        ASSERT_FALSE (list.getScreenBounds().contains (offList));

        korvotest::XdndSource source;
        ASSERT_TRUE (source.isOpen());
        EXPECT_FALSE (source.enter (xWindowOf (main->window), offList.x, offList.y, text, pump)) << "taken where the list is not";
        EXPECT_TRUE (source.moveTo (onList.x, onList.y, pump));
        EXPECT_TRUE (list.isDragLineShown());
        EXPECT_FALSE (source.moveTo (offList.x, offList.y, pump)) << "taken where the list is not";
        EXPECT_FALSE (list.isDragLineShown());
        EXPECT_TRUE (source.moveTo (onList.x + 1, onList.y, pump));
        ASSERT_TRUE (source.drop (pump));
        auto& import = *mc.getImportManager();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc.getMusicLibrary().getLibraryFolders().size() == 2 && ! import.isOverlayShown()
                                                       && ! mc.getMusicLibrary().isScanningNow(); }, 60000));
        EXPECT_EQ (pathsOf (mc.getMusicLibrary().getLibraryFolders()), pathsOf ({ first, dropped }));

        // With the drag over, the pointer back in the window reaches the toast again: its close button closes it.
        // The real pointer of the test's own display: a button asks where the pointer is while it is held,
        // and events made up inside the program lost their press to a pointer somewhere else.
        korvotest::FakeInput input;
        ASSERT_TRUE (input.ok());
        input.click (toast->getCloseButton().getScreenBounds().getCentre());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return toast->isDismissing(); }, 10000)) << "the close button took no click";
        toast->dismiss();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return notifications.getNumVisibleToasts() == 0; }, 10000));
    }
    {
        const auto another = korvotest::makeSilentFolder (tmp.file ("music/Another"), { "c" });
        const auto anotherText = (fileUri (another) + "\r\n").toStdString();
        auto& import = *mc.getImportManager();
        import.hooks.showOverlay ("Importing", nullptr, nullptr);
        auto* toast = tallToast();
        ASSERT_NE (toast, nullptr);
        const auto card = toast->getScreenBounds(), overList = card.getIntersection (list.getScreenBounds());
        ASSERT_GT (overList.getHeight(), 4);
        const auto at = mc.getLocalPoint (nullptr, overList.getCentre());
        ASSERT_TRUE (toast->isParentOf (mc.getComponentAt (at)) || mc.getComponentAt (at) == toast) << "the toast lies under the overlay";
        toast->setVisible (false);
        auto* beneath = mc.getComponentAt (at);
        toast->setVisible (true);
        ASSERT_FALSE (beneath == &list || list.isParentOf (beneath)) << "the overlay does not hide the list";

        korvotest::XdndSource source;
        ASSERT_TRUE (source.isOpen());
        EXPECT_FALSE (source.enter (xWindowOf (main->window), card.getCentreX(), overList.getCentreY(), anotherText, pump))
            << "taken where the list is hidden";
        EXPECT_FALSE (source.moveTo (card.getCentreX() + 1, overList.getCentreY(), pump)) << "taken where the list is hidden";
        EXPECT_FALSE (list.isDragLineShown());
        source.leave();
        import.hooks.closeOverlay();
        EXPECT_EQ (pathsOf (mc.getMusicLibrary().getLibraryFolders()), pathsOf ({ first, dropped }));
    }
}

// While folders are dragged over a scrolled folder list, the insertion line stands at the row
// boundary nearest the pointer as the list shows it, and goes when the drag leaves.
TEST_F (WindowFileDrops, TheInsertionLineFollowsThePointerInAScrolledFolderList)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    for (const auto* root : { "A", "B", "C" })
    {
        const auto folder = tmp.file ("music/" + juce::String (root));
        for (int i = 0; i < 10; ++i)
            korvotest::makeSilentFolder (folder.getChildFile ("Album " + juce::String (i)), { "t" });
        ASSERT_TRUE (korvotest::importThroughWindow (mc, folder));
    }
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    auto* view = list.getViewport();
    ASSERT_NE (view, nullptr);
    const int rowHeight = list.getRowHeight();
    // Whole rows scrolled away, so that the rows shown start at the list's top.
    const int scroll = juce::jmin (10, (view->getViewedComponent()->getHeight() - view->getViewHeight()) / rowHeight) * rowHeight;
    ASSERT_GE (scroll, 3 * rowHeight) << "the list needs rows below what it shows";
    view->setViewPosition (0, scroll);

    // The pointer in the upper half of the fourth row shown: the boundary above that row.
    const juce::Point<int> pointer (list.getWidth() / 2, view->getY() + 3 * rowHeight + rowHeight / 4);
    const int lineY = view->getY() + 3 * rowHeight - 1;
    const auto at = list.getScreenPosition() + pointer;
    korvotest::XdndSource source;
    ASSERT_TRUE (source.isOpen());
    ASSERT_TRUE (source.enter (xWindowOf (main->window), at.x, at.y, (fileUri (tmp.file ("music")) + "\r\n").toStdString(), pump));
    // The window reads the dragged list after the first position; the next one shows the line.
    for (int step = 1; step < 50 && ! list.isDragLineShown(); ++step)
        ASSERT_TRUE (source.moveTo (at.x + (step % 2), at.y, pump));
    ASSERT_TRUE (list.isDragLineShown());

    const auto shot = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    std::vector<int> lineRows;
    for (int y = 0; y < shot.getHeight(); ++y)
        if (shot.getPixelAt (list.getWidth() / 2, y) == Theme::Colours::accent)
            lineRows.push_back (y);
    EXPECT_EQ (lineRows, (std::vector<int> { lineY, lineY + 1 }));

    source.leave();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! list.isDragLineShown(); }, 10000));
}

// A folder dropped that holds library folders takes their place, where the first of them stood,
// as one folder listing all its tracks; their rows stay the same (ids, play counts), and so do
// the favourites and playlists that hold them.
TEST_F (WindowFileDrops, ADroppedFolderTakesThePlaceOfTheLibraryFoldersItHolds)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto outer = tmp.file ("music/Outer");
    const auto first = outer.getChildFile ("First"), second = outer.getChildFile ("Second");
    korvotest::makeSilentFolder (first.getChildFile ("Album"), { "a", "b" });
    korvotest::makeSilentFolder (second, { "c" });
    korvotest::makeSilentFolder (outer, { "d" });
    const auto other = korvotest::makeSilentFolder (tmp.file ("music/Other"), { "e" });
    for (const auto& f : { first, other, second })
        ASSERT_TRUE (korvotest::importThroughWindow (mc, f));

    auto& library = mc.getMusicLibrary();
    const auto a = first.getChildFile ("Album/a.wav").getFullPathName(), c = second.getChildFile ("c.wav").getFullPathName();
    {
        const juce::ScopedLock sl (library.database->mutex);
        ASSERT_TRUE (library.database->connection.execute ("UPDATE tracks SET play_count = 5;"));
    }
    library.addFavorite (a);
    const auto playlist = library.createPlaylist ("Mix", {});
    library.addTracksToPlaylist (playlist, { c, a });
    // Every row: path, id, play count.
    auto rows = [&]
    {
        juce::StringArray out;
        const juce::ScopedLock sl (library.database->mutex);
        library.database->connection.query ("SELECT file_path || ' ' || id || ' ' || play_count FROM tracks ORDER BY file_path;",
                                            [&] (SqliteUtil::Statement& st) { out.add (st.getString (0)); });
        return out;
    };
    const auto rowsBefore = rows();
    ASSERT_EQ (rowsBefore.size(), 4);

    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    ASSERT_TRUE (dropOn (list, { fileUri (outer) }));
    auto& import = *mc.getImportManager();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! import.isOverlayShown() && ! library.isScanningNow(); }, 60000));
    EXPECT_EQ (korvotest::findVisibleAlert(), nullptr);

    EXPECT_EQ (pathsOf (library.getLibraryFolders()), pathsOf ({ outer, other }));
    const auto after = rows();
    EXPECT_EQ (after.size(), 5);
    for (const auto& row : rowsBefore)
        EXPECT_TRUE (after.contains (row)) << row;
    EXPECT_TRUE (library.isFavorite (a));
    juce::StringArray listed;
    for (const auto& t : library.getPlaylistTracks (playlist, TrackSortMode::Default))
        listed.add (t.filePath);
    EXPECT_EQ (listed, juce::StringArray (c, a));

    // The sidebar's top level lists the outer folder once; the inner ones, with their tracks,
    // are folders below it.
    const auto items = library.getPlaylistItems();
    juce::StringArray top, below;
    int outerIndex = -1;
    for (const auto& item : items)
        if (item.type == PlaylistItemType::Folder && item.parentIndex < 0)
        {
            top.add (item.id + " " + juce::String (item.count));
            if (item.id == outer.getFullPathName())
                outerIndex = item.index;
        }
    for (const auto& item : items)
    {
        int up = item.parentIndex;
        while (up >= 0 && up != outerIndex && up < items.size())
            up = items.getReference (up).parentIndex;
        if (item.type == PlaylistItemType::Folder && outerIndex >= 0 && up == outerIndex)
            below.add (item.name + " " + juce::String (item.count));
    }
    below.sort (false);
    EXPECT_EQ (top.joinIntoString ("; "), outer.getFullPathName() + " 1; " + other.getFullPathName() + " 1");
    EXPECT_EQ (below.joinIntoString ("; "), "Album 2; Second 1");

    // Its page, shown for it, lists the two folders inside it and its own track.
    auto* panels = mc.getPlaylistPanelManager();
    ASSERT_GE (outerIndex, 0);
    EXPECT_EQ (panels->getCurrentIndex(), outerIndex);
    auto* panel = panels->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel->isShowing() && panel->page.getNumRows() == 3; }, 10000))
        << panel->page.getNumRows();
}

// Files dragged over the window are taken only over a place that takes them: the folder list and
// a folder's page do, the transport bar and a playlist's page do not, and the answer follows the
// pointer within one drag.
TEST_F (WindowFileDrops, TheWindowTakesDraggedFilesOnlyWhereAPlaceTakesThem)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    const auto folder = korvotest::makeSilentFolder (tmp.file ("music/First"), { "a" });
    ASSERT_TRUE (korvotest::importThroughWindow (mc, folder));
    const auto dragged = korvotest::makeSilentFolder (tmp.file ("music/Dragged"), { "b" });
    auto& library = mc.getMusicLibrary();
    const auto playlist = library.createPlaylist ("Mix", {});
    library.addTracksToPlaylist (playlist, { folder.getChildFile ("a.wav").getFullPathName() });

    auto folderPage = [&]() -> juce::Component*
    {
        if (! korvotest::chooseFolderInSidebar (mc, folder))
            return nullptr;
        auto* panel = mc.getPlaylistPanelManager()->getCurrentPanel();
        return panel != nullptr && runMessageLoopUntil ([panel] { return panel->page.isShowing(); }, 10000) ? &panel->page : nullptr;
    };
    auto playlistPage = [&]() -> juce::Component*
    {
        if (! korvotest::clickPlaylistCard (mc, playlist))
            return nullptr;
        auto* panel = mc.getPlaylistPanelManager()->getCurrentPanel();
        return panel != nullptr && runMessageLoopUntil ([panel] { return panel->page.isShowing(); }, 10000) ? &panel->page : nullptr;
    };
    auto& folderList = mc.getSidebarManager()->getFolderList().getListBox();
    const struct
    {
        const char* what;
        std::function<juce::Component*()> place;
        bool taken;
    } cases[] = {
        { "the folder list", [&] { return &folderList; }, true },
        { "the transport bar", [&] { return &mc.getBottomBar(); }, false },
        { "a folder's page", folderPage, true },
        { "a playlist's page", playlistPage, false },
    };

    korvotest::XdndSource source;
    ASSERT_TRUE (source.isOpen());
    const auto text = (fileUri (dragged) + "\r\n").toStdString();
    const auto list = folderList.getScreenBounds().getCentre();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* place = c.place();
        ASSERT_NE (place, nullptr);
        ASSERT_TRUE (place->isShowing());
        const auto at = place->getScreenBounds().getCentre();
        source.enter (xWindowOf (main->window), at.x, at.y, text, pump);
        EXPECT_EQ (source.accepted, c.taken);
        ASSERT_TRUE (source.moveTo (list.x, list.y, pump)) << "the folder list refused it";
        source.moveTo (at.x + 2, at.y + 2, pump);
        EXPECT_EQ (source.accepted, c.taken);
        source.leave();
    }
    EXPECT_EQ (pathsOf (library.getLibraryFolders()), pathsOf ({ folder }));
}
