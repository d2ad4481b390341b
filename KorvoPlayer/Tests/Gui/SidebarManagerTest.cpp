#include <gtest/gtest.h>
#include "SidebarRig.h"

namespace
{
// Two roots, Rock (with 70s and 70s/Live below it) and Jazz, each folder holding one track.
struct SidebarRig : korvotest::SidebarRig
{
    SidebarRig()
    {
        rock = tmp.file ("Lib/Rock");
        jazz = tmp.file ("Lib/Jazz");
        for (auto* rel : { "Lib/Rock/a.wav", "Lib/Rock/70s/b.wav", "Lib/Rock/70s/Live/c.wav", "Lib/Jazz/d.wav" })
            addTrack (rel);
        library.setLibraryFolders ({ rock, jazz });
        library.scanAllFolders (formats, false);
        library.rebuildPlaylistItems();
        pages->createStartupPages();
        sidebar->getFolderList().onItemSelected = [this] (int row) { folderSelections.push_back (row); };
        sidebar->rebuildSidebarModelFromLibrary();
    }

    int indexOf (const juce::File& folder) const { return sidebar->findFolderPlaylistIndexByPath (folder.getFullPathName()); }

    juce::String rowNames()
    {
        juce::StringArray names;
        const auto& model = sidebar->getFolderList().getModel();
        for (size_t i = 0; i < model.rows.size(); ++i)
            names.add (model.rows[i].name + (model.rows[i].expanded ? "+" : "") + ((int) i == model.selectedRow ? "*" : ""));
        return names.joinIntoString (" ");
    }

    juce::File rock, jazz;
    std::vector<int> folderSelections;
};
} // namespace

TEST (SidebarManager, TreeFromTheLibraryAndSelectingADeepFolder)
{
    SidebarRig rig;
    // Top-level folders open, deeper ones closed.
    EXPECT_EQ (rig.rowNames(), "Rock+ 70s Jazz");

    const int live = rig.indexOf (rig.rock.getChildFile ("70s/Live"));
    ASSERT_GE (live, 0);
    rig.sidebar->syncNavSelectionForIndex (live);
    EXPECT_EQ (rig.rowNames(), "Rock+ 70s+ Live* Jazz");
    EXPECT_TRUE (rig.folderSelections.empty());
    EXPECT_EQ (rig.navList.getSelectedRow(), -1);

    // The all-music item highlights its entry, runs its action and clears the folder.
    rig.sidebar->syncNavSelectionForIndex (0);
    EXPECT_EQ (rig.navList.getSelectedRow(), 3);
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::AllMusic);
    EXPECT_EQ (rig.sidebar->getFolderList().getModel().selectedRow, -1);

    // Out of range: nothing changes.
    rig.sidebar->syncNavSelectionForIndex (10000);
    EXPECT_EQ (rig.navList.getSelectedRow(), 3);
}

TEST (SidebarManager, FolderLookupsCompareExactly)
{
    SidebarRig rig;
    const std::pair<juce::String, bool> cases[] = {
        { rig.rock.getFullPathName(), true },
        { rig.rock.getChildFile ("70s").getFullPathName(), true },
        { rig.rock.getFullPathName().toLowerCase(), false },
        { rig.rock.getFullPathName() + "/", false },
        { {}, false },
    };
    for (const auto& [path, found] : cases)
        EXPECT_EQ (rig.sidebar->findFolderPlaylistIndexByPath (path) >= 0, found) << path;

    rig.sidebar->setCurrentPlaylistIndex (rig.indexOf (rig.jazz));
    EXPECT_EQ (rig.sidebar->getCurrentFolderPath(), rig.jazz.getFullPathName());
    rig.sidebar->setCurrentPlaylistIndex (0);
    EXPECT_TRUE (rig.sidebar->getCurrentFolderPath().isEmpty());
}

TEST (SidebarManager, RemovingAFolderStopsOnlyItsOwnPlayback)
{
    struct Case
    {
        const char* playing;  // below the library folder
        bool stops;
    };
    const Case cases[] = { { "Rock/70s/Live/c.wav", true }, { "Jazz/d.wav", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.playing);
        SidebarRig rig;
        const auto playing = rig.tmp.file ("Lib").getChildFile (c.playing).getFullPathName();
        ASSERT_TRUE (rig.library.findFileByPath (playing, rig.engine.currentFile));

        EXPECT_TRUE (rig.sidebar->removeFolder (0)); // Rock
        EXPECT_EQ (rig.engine.currentFile.filePath.isEmpty(), c.stops);
        EXPECT_EQ (rig.rowNames(), "Jazz");
        EXPECT_EQ (rig.library.database->getTrackCount ({}), 1);
        EXPECT_EQ (rig.indexOf (rig.rock), -1);

        // Indices and paths the library does not list change nothing.
        EXPECT_FALSE (rig.sidebar->removeFolder (5));
        EXPECT_FALSE (rig.sidebar->removeFolder (-1));
        EXPECT_FALSE (rig.sidebar->removeFolder (rig.jazz.getChildFile ("x")));
        EXPECT_EQ (rig.library.database->getTrackCount ({}), 1);
    }
}

TEST (SidebarManager, LibraryChangeOnAPageWithoutTrackListShowsTheCurrentPanel)
{
    SidebarRig rig;
    rig.pages->showHomePage();
    const int jazz = rig.indexOf (rig.jazz);
    rig.sidebar->setCurrentPlaylistIndex (jazz);
    rig.sidebar->refreshViewsAfterLibraryMutation();
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::PlaylistPanel);
    EXPECT_EQ (rig.rowNames(), "Rock+ 70s Jazz*");

    // A page view stays where it is.
    rig.pages->showHistoryPage();
    rig.sidebar->refreshViewsAfterLibraryMutation();
    EXPECT_EQ (rig.pages->getCurrentView(), MainView::History);
}

TEST (SidebarManager, LaterScanFromHomeShowsThePanelOrNowPlaying)
{
    for (const bool emptyLibrary : { false, true })
    {
        SCOPED_TRACE (emptyLibrary ? "empty library" : "library with tracks");
        SidebarRig rig;
        rig.sidebar->setCurrentPlaylistIndex (rig.indexOf (rig.jazz));
        if (emptyLibrary)
        {
            rig.library.removeLibraryFolder (rig.rock);
            rig.library.removeLibraryFolder (rig.jazz);
            rig.library.rebuildPlaylistItems();
        }
        rig.pages->showHomePage();
        bool done = false;
        rig.sidebar->buildSidebarFromLibrary (false, [&] { done = true; }, false);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));
        // With no folder left the all-music entry becomes current, and an empty all-music page gives way.
        EXPECT_EQ (rig.pages->getCurrentView(), emptyLibrary ? MainView::NowPlaying : MainView::PlaylistPanel);
    }
}

TEST (SidebarManager, LayoutOfTheSidebarColumn)
{
    SidebarRig rig;
    rig.sidebar->layoutMainArea ({ 0, 48, 1728, 850 });
    auto& folders = rig.sidebar->getFolderList();
    auto& tools = rig.sidebar->getToolsList();
    // Nine rows of 30 and the selected one at 36, plus 2.
    EXPECT_EQ (rig.navList.getHeight(), 8 * 30 + 36 + 2);
    EXPECT_EQ (rig.sidebar->getDivider().getBounds(), juce::Rectangle<int> (296, 48, 4, 850));
    EXPECT_EQ (tools.getHeight(), 2 * 32 + 2);
    EXPECT_EQ (tools.getBottom(), 48 + 850 - 15);
    EXPECT_EQ (folders.getY(), rig.navList.getBottom());
    EXPECT_EQ (folders.getBottom(), tools.getY() - 15);
    EXPECT_EQ (rig.sidebar->getPanelArea(), juce::Rectangle<int> (304, 52, 1728 - 308, 850 - 8 - 4));

    // A collapsed section keeps its header only; a collapsed sidebar hides the section.
    folders.toggleSection();
    rig.sidebar->layoutMainArea ({ 0, 48, 1728, 850 });
    EXPECT_EQ (folders.getHeight(), ExpandedListbox::headerHeight);
    rig.sidebar->setSidebarCollapsed (true);
    EXPECT_FALSE (folders.isVisible());
    EXPECT_EQ (rig.state.width, MainWindowLayout::collapsedSidebarWidth);
}

// A library change (here a favourite toggled, which refreshes the views as the main window
// wires it) stops only a track it took away: a file opened from outside the library plays on,
// favourite or not; a library track whose file went and whose record a rescan dropped stops.
TEST (SidebarManager, LibraryChangesStopOnlyATrackTheyTookAway)
{
    struct Case
    {
        const char* what;
        const char* playing; // below the test folder
        bool deleteFirst;
        bool stops;
    };
    const Case cases[] = {
        { "a file outside the library", "Outside/e.wav", false, false },
        { "a library track", "Lib/Jazz/d.wav", false, false },
        { "a library track deleted from the disk", "Lib/Jazz/d.wav", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SidebarRig rig;
        rig.addTrack ("Outside/e.wav");
        rig.library.onPlaylistsChanged = [&rig] { rig.sidebar->refreshViewsAfterLibraryMutation(); };
        const auto playing = rig.tmp.file (c.playing);
        rig.engine.currentFile.filePath = playing.getFullPathName();
        if (c.deleteFirst)
        {
            ASSERT_TRUE (playing.deleteFile());
            bool done = false;
            rig.library.rescanFolderAsync (rig.jazz, rig.formats, [&] { done = true; });
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));
        }

        for (int toggle = 0; toggle < 2; ++toggle)
        {
            rig.library.toggleFavorite (playing.getFullPathName());
            EXPECT_EQ (rig.library.isFavorite (playing.getFullPathName()), toggle == 0);
            EXPECT_EQ (rig.engine.currentFile.filePath.isEmpty(), c.stops) << "after toggle " << toggle;
        }
    }
}
