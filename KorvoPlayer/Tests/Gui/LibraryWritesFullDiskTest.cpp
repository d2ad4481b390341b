// The window over a library.db that takes no more bytes (a full disk): what it could not store is
// told, and what library.db holds stays as it was.
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Library/PlaybackHistory.h"
#include "Support/FileSizeLimit.h"
#include "UI/BottomBarContainer.h"
#include "UI/Controls/NotificationManager.h"

#include <optional>
#include <sqlite3.h>

using korvotest::runMessageLoopUntil;

namespace librarywritesfulldisktest
{
// The window's error notices with this text so far.
int noticesSaying (const juce::String& text)
{
    int n = 0;
    for (const auto& m : NotificationManager::getInstance().getRecentMessages())
        if (m.message == text && m.type == NotificationToast::Style::Error)
            ++n;
    return n;
}

// The real window over a data folder of its own, given back however the test ends.
class WindowOverOwnData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
        ASSERT_NE (mc, nullptr);
    }
    void TearDown() override { korvotest::closeWindowOver (mc, previousData); }

    // The write-ahead log of library.db: every write goes to its end.
    juce::File libraryWal() const
    {
        return juce::File (juce::String::fromUTF8 (sqlite3_db_filename (mc->getMusicLibrary().database->connection.db, "main")) + "-wal");
    }

    korvotest::TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};

using FavoritesOnAFullDisk = WindowOverOwnData;
using HistoryOnAFullDisk = WindowOverOwnData;
using LibraryScanOnAFullDisk = WindowOverOwnData;

TEST_F (FavoritesOnAFullDisk, AHeartTheLibraryCannotStoreIsToldAndNotShown)
{
    auto& library = mc->getMusicLibrary();
    auto& engine = mc->getPlaybackEngine();
    auto& heart = mc->getBottomBar().heartButton;
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "kept", "other" }, 5.0);
    library.addFavorite (tracks[0].filePath);
    ASSERT_TRUE (library.isFavorite (tracks[0].filePath));
    const auto wal = libraryWal();
    const auto stored = [&]
    {
        juce::StringArray paths;
        library.database->loadFavorites (paths);
        return paths;
    };

    const struct
    {
        const char* what;
        int track;
    } cases[] = {
        { "a heart set", 1 },
        { "a heart taken off", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = tracks[c.track].filePath;
        mc->playFileAtIndex (tracks, c.track);
        const bool was = library.isFavorite (path);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentFile.filePath == path && heart.isFavorite() == was; }, 10000));

        auto& notes = NotificationManager::getInstance();
        const auto told = [&, before = notes.getRecentMessages().size()]
        {
            const auto messages = notes.getRecentMessages();
            return messages.size() > before && messages.back().message == TRANS ("FavoriteNotStored")
                   && messages.back().type == NotificationToast::Style::Error;
        };
        {
            // Writes go to the end of the write-ahead log: none of them fits any more.
            ASSERT_TRUE (wal.existsAsFile());
            korvotest::MemoryLog log;
            korvotest::FileSizeLimit full ((rlim_t) wal.getSize());
            heart.getButton().triggerClick();
            EXPECT_TRUE (runMessageLoopUntil (told, 10000));
        }
        EXPECT_EQ (library.isFavorite (path), was);
        EXPECT_EQ (heart.isFavorite(), was);
        EXPECT_EQ (stored(), juce::StringArray (tracks[0].filePath));
    }

    // With room again the same click is stored and shown.
    heart.getButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! library.isFavorite (tracks[0].filePath); }, 10000));
    EXPECT_FALSE (heart.isFavorite());
    EXPECT_TRUE (stored().isEmpty());
}

// Plays the library cannot store are told at the first of them, not at every track, and again
// only after a play was stored; the plays stored before stay.
TEST_F (HistoryOnAFullDisk, PlaysTheLibraryCannotStoreAreToldOncePerRun)
{
    auto& library = mc->getMusicLibrary();
    auto& engine = mc->getPlaybackEngine();
    auto& history = mc->getPlaybackHistory();
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "a", "b", "c" }, 5.0);
    const auto wal = libraryWal();
    const auto storedPaths = [&]
    {
        juce::Array<PlaybackHistoryEntry> rows;
        library.database->loadRecentPlayEvents (rows, 100);
        juce::StringArray paths;
        for (const auto& r : rows)
            paths.add (r.filePath);
        return paths;
    };
    const auto play = [&] (int i)
    {
        mc->playFileAtIndex (tracks, i);
        return runMessageLoopUntil ([&] { return engine.currentFile.filePath == tracks[i].filePath && ! history.getRecent().isEmpty()
                                                 && history.getRecent().getFirst().filePath == tracks[i].filePath; }, 10000);
    };
    const auto text = TRANS ("PlayNotStored");
    const auto playOnAFullDisk = [&] (std::initializer_list<int> order)
    {
        ASSERT_TRUE (wal.existsAsFile());
        korvotest::MemoryLog log;
        korvotest::FileSizeLimit full ((rlim_t) wal.getSize());
        for (const int i : order)
        {
            ASSERT_TRUE (play (i));
            korvotest::runPostedMessages (4);
        }
    };

    ASSERT_TRUE (play (0));
    ASSERT_EQ (storedPaths(), juce::StringArray (tracks[0].filePath));
    const int told = noticesSaying (text);

    playOnAFullDisk ({ 1, 2 });
    EXPECT_EQ (noticesSaying (text), told + 1);
    EXPECT_EQ (storedPaths(), juce::StringArray (tracks[0].filePath));
    EXPECT_EQ (library.database->getTotalPlays(), 1);

    // A stored play ends the run: the next refused one is told again.
    ASSERT_TRUE (play (2));
    EXPECT_EQ (storedPaths(), juce::StringArray (tracks[2].filePath, tracks[0].filePath));
    playOnAFullDisk ({ 1 });
    EXPECT_EQ (noticesSaying (text), told + 2);
    EXPECT_EQ (storedPaths(), juce::StringArray (tracks[2].filePath, tracks[0].filePath));
}

// Tracks a folder import read but library.db refused are told at the first refusal, not at every
// folder, and again only after tracks were stored; with room again a folder's tracks are stored.
TEST_F (LibraryScanOnAFullDisk, TracksTheLibraryCannotStoreAreToldOncePerRun)
{
    auto& library = mc->getMusicLibrary();
    korvotest::addSilentTracks (library, tmp.file ("first"), { "first" }, 1.0);
    const auto wal = libraryWal();
    ASSERT_TRUE (wal.existsAsFile());
    const auto notice = TRANS ("TracksNotStored");

    int folders = 0;
    juce::String said;
    const auto import = [&] (bool diskFull)
    {
        const auto folder = tmp.file ("Music" + juce::String (++folders));
        EXPECT_TRUE (folder.createDirectory());
        for (auto name : { "a", "b" })
            korvotest::writeSilentWav (folder.getChildFile (juce::String (name) + ".wav"), 1.0, 8000.0, 1);
        korvotest::MemoryLog log;
        std::optional<korvotest::FileSizeLimit> full;
        if (diskFull)
            full.emplace ((rlim_t) wal.getSize());
        bool done = false;
        library.addFolder (folder, mc->getPlaybackEngine().formatManager, [&done] { done = true; });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return done; }, 20000));
        full.reset();
        korvotest::runPostedMessages (4);
        said = log.take();
        return library.database->countTracksByPaths ({ folder.getChildFile ("a.wav").getFullPathName(),
                                                        folder.getChildFile ("b.wav").getFullPathName() });
    };

    const struct
    {
        bool diskFull;
        int noticesAfter;
    } steps[] = { { true, 1 }, { true, 1 }, { false, 1 }, { true, 2 } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (folders + 1);
        EXPECT_EQ (import (s.diskFull), s.diskFull ? 0 : 2) << said;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return noticesSaying (notice) >= s.noticesAfter; }, 10000));
        EXPECT_EQ (noticesSaying (notice), s.noticesAfter);
    }
}
} // namespace librarywritesfulldisktest
