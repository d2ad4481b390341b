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
