// The bar's heart over a library.db that takes no more bytes (a full disk): the change is told
// and not shown, and what library.db holds stays as it was.
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "Support/FileSizeLimit.h"
#include "UI/BottomBarContainer.h"
#include "UI/Controls/NotificationManager.h"

#include <sqlite3.h>

using korvotest::runMessageLoopUntil;

namespace
{
// The real window over a data folder of its own, given back however the test ends.
struct WindowOverOwnData
{
    WindowOverOwnData() { mc = korvotest::makeWindowOver (tmp.file ("data"), previousData); }
    ~WindowOverOwnData() { korvotest::closeWindowOver (mc, previousData); }
    korvotest::TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
};
} // namespace

TEST (FavoritesOnAFullDisk, AHeartTheLibraryCannotStoreIsToldAndNotShown)
{
    WindowOverOwnData window;
    auto& mc = window.mc;
    auto& tmp = window.tmp;
    ASSERT_NE (mc, nullptr);
    auto& library = mc->getMusicLibrary();
    auto& engine = mc->getPlaybackEngine();
    auto& heart = mc->getBottomBar().heartButton;
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "kept", "other" }, 5.0);
    library.addFavorite (tracks[0].filePath);
    ASSERT_TRUE (library.isFavorite (tracks[0].filePath));
    const auto wal = juce::File (juce::String::fromUTF8 (sqlite3_db_filename (library.database->connection.db, "main")) + "-wal");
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
