#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/BottomBarContainer.h"
#include "UI/TrackList/FavoritesComponent.h"

using korvotest::runMessageLoopUntil;

namespace favourites_page_follows
{
// The window over a library of its own, Rock (r1..r3) and Jazz (j1, j2) imported through it, with
// the favourites page shown by its navigation row.
class FavouritesPageFollows : public korvotest::WelcomedWindowTest
{
protected:
    void setUpOverWindow() override
    {
        rock = korvotest::makeSilentFolder (tmp.file ("music/Rock"), { "r1", "r2", "r3" });
        jazz = korvotest::makeSilentFolder (tmp.file ("music/Jazz"), { "j1", "j2" });
        for (const auto& folder : { rock, jazz })
            ASSERT_TRUE (korvotest::importThroughWindow (*mc, folder));
    }

    // Favourites in this order, each a millisecond after the one before (the list is newest first).
    void addFavourites (const juce::Array<juce::File>& files)
    {
        for (const auto& file : files)
        {
            const auto before = juce::Time::currentTimeMillis();
            while (juce::Time::currentTimeMillis() == before)
                juce::Thread::yield();
            ASSERT_TRUE (mc->getMusicLibrary().addFavorite (file.getFullPathName())) << file.getFullPathName();
        }
    }

    FavoritesComponent* showFavourites()
    {
        mc->getNavList().setSelectedRow (5);
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::Favorites);
        return dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Favorites));
    }

    static juce::String shownNames (FavoritesComponent& page)
    {
        juce::StringArray names;
        for (const auto& t : page.getTracks())
            names.add (juce::File (t.filePath).getFileNameWithoutExtension());
        return names.joinIntoString (" ");
    }

    static juce::String selectedNames (FavoritesComponent& page)
    {
        juce::StringArray names;
        const auto rows = page.getTable().getSelectedRows();
        for (int i = 0; i < rows.size(); ++i)
            if (const int index = page.trackIndexForRow (rows[i]); index >= 0)
                names.add (juce::File (page.getTracks()[index].filePath).getFileNameWithoutExtension());
        return names.joinIntoString (" ");
    }

    juce::File rock, jazz;
};

// A heart from the transport bar adds the playing track at the top of the shown list and takes it
// away again: the selected tracks stay selected, not the rows they stood in.
TEST_F (FavouritesPageFollows, TheSelectionStaysOnItsTracksWhenTheBarsHeartChangesTheList)
{
    auto& library = mc->getMusicLibrary();
    addFavourites ({ rock.getChildFile ("r1.wav"), rock.getChildFile ("r2.wav"), rock.getChildFile ("r3.wav") });
    auto* page = showFavourites();
    ASSERT_NE (page, nullptr);
    ASSERT_EQ (shownNames (*page), "r3 r2 r1");
    page->getTable().selectRow (1);
    page->getTable().selectRow (2, false, false);
    ASSERT_EQ (selectedNames (*page), "r2 r1");

    MusicFile j1;
    ASSERT_TRUE (library.findFileByPath (jazz.getChildFile ("j1.wav").getFullPathName(), j1));
    mc->playFileFromLibrary (j1);
    auto& engine = mc->getPlaybackEngine();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == j1.filePath; }, 20000));
    ASSERT_EQ (mc->getPageManager()->getCurrentView(), MainView::Favorites);

    const struct { const char* list; } steps[] = { { "j1 r3 r2 r1" }, { "r3 r2 r1" } };
    for (const auto& step : steps)
    {
        mc->getBottomBar().heartButton.onClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return shownNames (*page) == step.list; }, 20000)) << shownNames (*page);
        EXPECT_EQ (selectedNames (*page), "r2 r1") << step.list;
    }
}

// Files of favourites moved by the library organiser (the record follows, the folder is re-read)
// or deleted on disk: the favourites page on screen lists what the library holds now.
TEST_F (FavouritesPageFollows, TheShownPageFollowsFilesMovedOrDeletedOnDisk)
{
    auto& library = mc->getMusicLibrary();
    addFavourites ({ rock.getChildFile ("r1.wav"), jazz.getChildFile ("j1.wav"), jazz.getChildFile ("j2.wav") });
    auto* page = showFavourites();
    ASSERT_NE (page, nullptr);
    ASSERT_EQ (shownNames (*page), "j2 j1 r1");
    // The start reloads the shown favourites once, half a second in: past that, only the change
    // itself can bring the page up to date.
    runMessageLoopUntil ([] { return false; }, 1500);

    const struct
    {
        const char* what;
        std::function<void()> change;
        const char* list;
    } cases[] = {
        { "moved by the organiser",
          [&]
          {
              const auto from = rock.getChildFile ("r1.wav"), to = rock.getChildFile ("Sorted/r1 moved.wav");
              ASSERT_TRUE (to.getParentDirectory().createDirectory());
              ASSERT_TRUE (from.moveFileTo (to));
              ASSERT_TRUE (library.relocateTrack (from.getFullPathName(), to.getFullPathName()));
          },
          "j2 j1 r1 moved" },
        { "deleted", [&] { ASSERT_TRUE (jazz.getChildFile ("j1.wav").deleteFile()); }, "j2 r1 moved" },
    };
    for (const auto& c : cases)
    {
        c.change();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shownNames (*page) == c.list; }, 60000))
            << c.what << ": shown " << shownNames (*page);
        EXPECT_EQ (mc->getPageManager()->getCurrentView(), MainView::Favorites) << c.what;
    }
}
} // namespace favourites_page_follows
