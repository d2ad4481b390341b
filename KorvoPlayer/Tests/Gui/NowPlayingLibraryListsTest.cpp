#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainComponent.h"

using korvotest::TempDir;

namespace nowplaying_library_lists
{
// The now-playing page's list of library picks follows the library: a folder imported after
// the page took its first (empty) snapshot shows up in it, a removed one leaves it.
TEST (NowPlayingLibraryLists, ThePicksFollowFoldersAddedAndRemovedInTheWindow)
{
    TempDir tmp;
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));

    auto& pages = *mc->getPageManager();
    pages.showNowPlayingPage();
    auto* page = dynamic_cast<NowPlayingPageComponent*> (pages.getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->isSharedDataReady(); }, 60000));
    EXPECT_TRUE (page->mostPlayedItems.isEmpty());

    const auto folder = korvotest::makeSilentFolder (tmp.file ("music/Rock"), { "r1", "r2", "r3" });
    ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->isSharedDataReady() && page->mostPlayedItems.size() == 3; }, 60000))
        << page->mostPlayedItems.size();

    ASSERT_TRUE (mc->getSidebarManager()->removeFolder (folder));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->isSharedDataReady() && page->mostPlayedItems.isEmpty(); }, 60000))
        << page->mostPlayedItems.size();

    korvotest::closeWindowOver (mc, previousData);
}
} // namespace nowplaying_library_lists
