// Plays in the real window and the counts of the lists they change (most played, rediscover): the
// playlists page's cards and the sidebar's entries follow each play. They stayed at what the last
// rebuild of the sidebar found (0 on a new library) until a favourite changed or a rescan ran,
// while the list itself, opened, held the tracks played.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/PageManager.h"
#include "UI/TrackList/PlaylistsPageComponent.h"

using korvotest::runMessageLoopUntil;

namespace
{
class PlayedListCounts : public korvotest::FolderWindowTest
{
protected:
    void fillFolder() override
    {
        for (int i = 0; i < 5; ++i)
            korvotest::writeSilentWav (folder.getChildFile ("t" + juce::String (i) + ".wav"), 90.0, 8000.0, 1);
    }
    void setUpOverWindow() override { mc = win->mc.get(); }
    void TearDown() override { win.reset(); }

    PlaylistsPageComponent* cardsPage() const
    {
        return dynamic_cast<PlaylistsPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Playlists));
    }

    // What the card of a list shows (-1 without such a card).
    int onCard (const juce::String& id) const
    {
        if (auto* page = cardsPage())
            for (int i = 0; i < page->getNumCards(); ++i)
                if (page->getCard (i)->getInfo().id == id)
                    return page->getCard (i)->getInfo().trackCount;
        return -1;
    }

    // The count of the sidebar's entry for a list (-1 without one).
    int inSidebar (const juce::String& id) const
    {
        for (const auto& item : mc->getMusicLibrary().getPlaylistItems())
            if (item.type == PlaylistItemType::Playlist && item.id == id)
                return item.count;
        return -1;
    }

    ::testing::AssertionResult cardsShowSoon (int played) const
    {
        if (runMessageLoopUntil ([&] { return onCard ("most_played") == played && onCard ("rediscover") == played; }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "after " << played << " plays the cards show most played " << onCard ("most_played")
                                             << " and rediscover " << onCard ("rediscover") << ", the sidebar "
                                             << inSidebar ("most_played") << " and " << inSidebar ("rediscover");
    }

    juce::String playing() const { return mc->getPlaybackEngine().currentFile.filePath; }

    // The sidebar entry of a list opened, as a click on it does; its table page.
    TrackListPageComponent* openEntry (const juce::String& id)
    {
        int entry = -1;
        for (const auto& item : mc->getMusicLibrary().getPlaylistItems())
            if (item.type == PlaylistItemType::Playlist && item.id == id)
                entry = item.index;
        if (entry < 0)
            return nullptr;
        mc->getSidebarManager()->setCurrentPlaylistIndex (entry);
        mc->getPageManager()->showPlaylistPanel (entry);
        auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
        return panel != nullptr && panel->playlistIndex == entry ? &panel->page : nullptr;
    }

    // The rows a page shows, as file names.
    static juce::String rowsOf (TrackListPageComponent& page)
    {
        juce::StringArray names;
        for (int row = 0; row < page.getNumRows(); ++row)
            if (const auto* file = page.getCachedRowData (row))
                names.add (juce::File (file->filePath).getFileNameWithoutExtension());
        return names.joinIntoString (",");
    }

    static juce::String selectedOf (TrackListPageComponent& page)
    {
        juce::StringArray names;
        const auto rows = page.getTable().getSelectedRows();
        for (int i = 0; i < rows.size(); ++i)
            if (const auto* file = page.getCachedRowData (rows[i]))
                names.add (juce::File (file->filePath).getFileNameWithoutExtension());
        return names.joinIntoString (",");
    }

    // The queue's entry `index` played through the window, once the clock has passed the last
    // play (the lists order by the millisecond of a play).
    void playEntry (int index)
    {
        const auto after = juce::Time::currentTimeMillis();
        ASSERT_TRUE (runMessageLoopUntil ([after] { return juce::Time::currentTimeMillis() > after; }, 5000));
        auto& engine = mc->getPlaybackEngine();
        ASSERT_TRUE (juce::isPositiveAndBelow (index, engine.playbackFiles.size()));
        const auto file = engine.playbackFiles[index];
        mc->playMusicFile (file, index, false);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return playing() == file.filePath; }, 10000));
    }

    MainComponent* mc = nullptr;
};
} // namespace

TEST_F (PlayedListCounts, TheCardsAndTheSidebarCountTheTracksPlayed)
{
    auto& pages = *mc->getPageManager();
    auto& engine = mc->getPlaybackEngine();
    pages.showPlaylistsPage();
    auto* page = cardsPage();
    ASSERT_NE (page, nullptr);
    ASSERT_EQ (onCard ("most_played"), 0);
    ASSERT_EQ (onCard ("rediscover"), 0);
    const int dailyMixBefore = onCard ("daily_mix");

    // Played from a card while the page shows, then the next track.
    ASSERT_NE (page->onPlayPlaylist, nullptr);
    page->onPlayPlaylist ("recently_added");
    ASSERT_TRUE (cardsShowSoon (1));
    EXPECT_EQ (inSidebar ("most_played"), 1);
    EXPECT_EQ (inSidebar ("rediscover"), 1);
    const auto first = playing();
    engine.playNextFile();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return playing() != first; }, 10000));
    ASSERT_TRUE (cardsShowSoon (2));
    EXPECT_EQ (inSidebar ("most_played"), 2);
    EXPECT_EQ (onCard ("daily_mix"), dailyMixBefore);

    // Two more while another page shows: the sidebar at once, the cards when they show again.
    pages.showHomePage();
    for (int played = 3; played <= 4; ++played)
    {
        const auto before = playing();
        engine.playNextFile();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return playing() != before; }, 10000));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return inSidebar ("most_played") == played; }, 10000))
            << "the sidebar counts " << inSidebar ("most_played") << " after " << played << " plays";
    }
    EXPECT_EQ (inSidebar ("rediscover"), 4);
    pages.showPlaylistsPage();
    EXPECT_TRUE (cardsShowSoon (4));
    engine.stop();
}

// A list ordered by plays open while tracks play takes each play in: its rows and their order
// follow, and the track selected stays selected where it moved to. Before, it kept the rows it
// had when it was opened. The daily mix open meanwhile keeps its rows and order.
TEST_F (PlayedListCounts, AnOpenListOrderedByPlaysFollowsEachPlay)
{
    auto& engine = mc->getPlaybackEngine();
    mc->playPlaylistCard ("recently_added");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.playbackFiles.size() == 5 && playing().isNotEmpty(); }, 10000));
    juce::StringArray e; // the queue's entries by name; e[0] has played once
    for (const auto& f : engine.playbackFiles)
        e.add (juce::File (f.filePath).getFileNameWithoutExtension());
    ASSERT_EQ (juce::File (playing()).getFileNameWithoutExtension(), e[0]);

    TrackListPageComponent* page = nullptr;
    auto shows = [&] (const std::function<bool (const juce::String&)>& rows)
    {
        if (runMessageLoopUntil ([&] { return rows (rowsOf (*page)); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the list shows " << rowsOf (*page);
    };
    auto exactly = [] (const juce::String& expected) { return [expected] (const juce::String& rows) { return rows == expected; }; };
    auto select = [&] (const juce::String& name)
    {
        for (int row = 0; row < page->getNumRows(); ++row)
            if (const auto* file = page->getCachedRowData (row); file != nullptr && juce::File (file->filePath).getFileNameWithoutExtension() == name)
                page->getTable().selectRow (row);
        return selectedOf (*page) == name;
    };

    // Rediscover: the least recently played first.
    page = openEntry ("rediscover");
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (shows (exactly (e[0])));
    playEntry (1);
    ASSERT_TRUE (shows (exactly (e[0] + "," + e[1])));
    ASSERT_TRUE (select (e[0]));
    playEntry (0);
    EXPECT_TRUE (shows (exactly (e[1] + "," + e[0])));
    EXPECT_EQ (selectedOf (*page), e[0]);

    // Most played (e0 twice, e1 once): the most played first; a new track joins the list.
    page = openEntry ("most_played");
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (shows (exactly (e[0] + "," + e[1])));
    ASSERT_TRUE (select (e[0]));
    playEntry (2);
    EXPECT_TRUE (shows ([&] (const juce::String& rows) { return rows == e[0] + "," + e[1] + "," + e[2] || rows == e[0] + "," + e[2] + "," + e[1]; }));
    playEntry (1);
    playEntry (1);
    EXPECT_TRUE (shows ([&] (const juce::String& rows) { return rows.startsWith (e[1] + "," + e[0] + ","); }));
    EXPECT_EQ (selectedOf (*page), e[0]);

    // The daily mix keeps its shuffle while it shows.
    page = openEntry ("daily_mix");
    ASSERT_NE (page, nullptr);
    const auto mix = rowsOf (*page);
    ASSERT_EQ (juce::StringArray::fromTokens (mix, ",", {}).size(), 5);
    ASSERT_TRUE (select (e[3]));
    playEntry (3);
    playEntry (4);
    // Both plays have reached the window: the sidebar counts them.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return inSidebar ("most_played") == 5; }, 10000));
    EXPECT_EQ (rowsOf (*page), mix);
    EXPECT_EQ (selectedOf (*page), e[3]);
    engine.stop();
}
