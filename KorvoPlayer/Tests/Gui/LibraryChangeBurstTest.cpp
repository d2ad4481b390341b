#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/ImportProgressOverlay.h"
#include "UI/Shell/ImportManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/SidebarManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "Support/ScopedLogger.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{
// Counts the run-log lines that contain a text: the window writes one each time it shows a track
// list again, the library one each time it starts reading a folder.
class RunLogCounter : public juce::Logger
{
public:
    explicit RunLogCounter (const juce::String& readFolder) : folder (readFolder) {}

    int trackListShowings() const { return showings.load(); }
    int folderReads() const { return reads.load(); }

private:
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("[Pages] showing track list"))
            ++showings;
        if (message.contains ("folder scan: starting " + folder))
            ++reads;
    }

    const juce::String folder;

    std::atomic<int> showings { 0 }, reads { 0 };
    korvotest::ScopedLogger installed { *this };
};

// A window whose library holds one folder, Jazz with two tracks, imported through the window and
// shown as the user picks it in the sidebar.
class LibraryChangeBurst : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
        jazz = korvotest::makeSilentFolder (tmp.file ("music/Jazz"), { "j1", "j2" });
        ASSERT_TRUE (korvotest::importThroughWindow (*mc, jazz));
    }

    void TearDown() override { korvotest::closeWindowOver (mc, previousData); }

    MusicLibrary& library() { return mc->getMusicLibrary(); }

    void showJazz()
    {
        ASSERT_TRUE (korvotest::chooseFolderInSidebar (*mc, jazz)) << "no sidebar row for Jazz";
    }

    int shownTrackCount()
    {
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        return panel != nullptr && panel->isVisible() ? panel->page.getNumRows() : -1;
    }

    int sidebarTrackCount()
    {
        for (const auto& row : mc->getSidebarManager()->getFolderList().getModel().rows)
            if (row.path == jazz.getFullPathName())
                return row.trackCount;
        return -1;
    }

    bool settled()
    {
        return ! library().isScanningNow() && (mc->getUpdateOverlay() == nullptr || ! mc->getUpdateOverlay()->isVisible());
    }

    ImportProgressOverlay* importOverlay()
    {
        for (auto* child : mc->getChildren())
            if (auto* overlay = dynamic_cast<ImportProgressOverlay*> (child))
                return overlay;
        return nullptr;
    }

    TempDir tmp;
    RunLogCounter log { tmp.file ("music/Jazz").getFullPathName() };
    juce::File previousData, jazz;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

// Files announced one after another, as the watcher announces a folder moved in file by file:
// the shown list is refreshed once after the last announcement, and a lone announcement still
// refreshes it a moment later.
TEST_F (LibraryChangeBurst, AnnouncementsInABurstRefreshTheShownListOnceAfterTheLast)
{
    showJazz();
    ASSERT_EQ (shownTrackCount(), 2);
    // Only the announcements below reach the window.
    library().clearFolderWatchers();
    runMessageLoopUntil ([] { return false; }, ImportManager::pageRefreshMaxDelayMs);

    for (int burst : { 40, 1 })
    {
        SCOPED_TRACE (burst);
        const int before = log.trackListShowings();
        for (int i = 0; i < burst; ++i)
            library().onFileChangeDetected ("moved " + juce::String (i) + ".mp3", true);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return log.trackListShowings() > before; }, 5000));
        runMessageLoopUntil ([] { return false; }, ImportManager::pageRefreshMaxDelayMs + ImportManager::pageRefreshQuietMs);
        EXPECT_EQ (log.trackListShowings(), before + 1);
        EXPECT_EQ (shownTrackCount(), 2);
    }
}

// Files dropped into the watched folder together, and later deleted together: the library reads
// the folder again in a few runs for all their events, and the shown list follows with one
// refresh for the announcements and one per run, where it used to refresh twice per file. The
// list and the sidebar show the new count at the end.
TEST_F (LibraryChangeBurst, FilesDroppedInAndDeletedTogetherRefreshTheShownListOncePerReRead)
{
    showJazz();
    ASSERT_EQ (shownTrackCount(), 2);
    ASSERT_EQ (library().getNumWatchingFolderWatchers(), 1);

    constexpr int files = 40;
    juce::StringArray names;
    for (int i = 0; i < files; ++i)
        names.add ("moved" + juce::String (i).paddedLeft ('0', 2));
    const auto outside = korvotest::makeSilentFolder (tmp.file ("incoming"), names);
    const auto eachFile = [&] (const std::function<bool (const juce::String&)>& act)
    {
        for (const auto& name : names)
            if (! act (name + ".wav"))
                return false;
        return true;
    };

    const struct
    {
        const char* step;
        std::function<bool()> change;
        int tracks;
    } steps[] = {
        // Written elsewhere and moved in whole, as a file manager drops a selection.
        { "dropped", [&] { return eachFile ([&] (const juce::String& n) { return outside.getChildFile (n).moveFileTo (jazz.getChildFile (n)); }); }, 2 + files },
        { "deleted", [&] { return eachFile ([&] (const juce::String& n) { return jazz.getChildFile (n).deleteFile(); }); }, 2 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.step);
        const int showingsBefore = log.trackListShowings(), readsBefore = log.folderReads();
        ASSERT_TRUE (s.change());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shownTrackCount() == s.tracks && sidebarTrackCount() == s.tracks && settled(); }, 60000))
            << "shown " << shownTrackCount() << ", sidebar " << sidebarTrackCount();
        // Late announcements of the burst still refresh once.
        runMessageLoopUntil ([] { return false; }, ImportManager::pageRefreshMaxDelayMs + ImportManager::pageRefreshQuietMs);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return settled(); }, 60000));

        const int reads = log.folderReads() - readsBefore;
        EXPECT_GE (reads, 1);
        EXPECT_LE (log.trackListShowings() - showingsBefore, reads + 1) << reads << " re-reads";
        EXPECT_EQ (shownTrackCount(), s.tracks);
        EXPECT_EQ (sidebarTrackCount(), s.tracks);
    }
}

// The import overlay counts the tracks the scan writes, for an import, for a rescan of a folder
// from its menu and for the window's rescan of all folders (which re-reads every track of both).
// The overlay is held open at the end of the scan, once every track is in.
TEST_F (LibraryChangeBurst, TheImportOverlayCountsTheScannedTracks)
{
    auto& import = *mc->getImportManager();
    const auto realClose = import.hooks.closeOverlay;
    bool closeAsked = false;
    import.hooks.closeOverlay = [&] { closeAsked = true; };

    const auto albums = korvotest::makeSilentFolder (tmp.file ("music/Albums"),
                                                     { "a01", "a02", "a03", "a04", "a05", "a06", "a07", "a08", "a09", "a10", "a11", "a12" });
    const struct
    {
        const char* how;
        std::function<void()> start;
        int tracks;
    } cases[] = {
        { "import", [&] { import.loadFolder (albums); }, 12 },
        { "rescan", [&] { import.rescanFolderByPath (jazz); }, 2 },
        { "rescan all", [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::rescanAllFolders); }, 14 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        closeAsked = false;
        c.start();
        auto* overlay = importOverlay();
        ASSERT_NE (overlay, nullptr);
        EXPECT_EQ (overlay->getCountLabel().getText(), "0 " + TRANS ("TracksScanned"));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return closeAsked; }, 60000));
        ASSERT_EQ (importOverlay(), overlay);
        const auto expected = juce::String (c.tracks) + " " + TRANS ("TracksScanned");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return overlay->getCountLabel().getText() == expected; }, 2000))
            << overlay->getCountLabel().getText();
        realClose();
        EXPECT_EQ (importOverlay(), nullptr);
    }
}
