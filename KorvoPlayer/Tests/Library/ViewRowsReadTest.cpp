#include "KorvoPch.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

#include <thread>

// A read of the view's rows (the whole view for the now-playing figures, a range for the list)
// is long in a large library; the sidebar's rebuild on the message thread must not wait for it.
namespace viewrowsreadtest
{
struct Reader
{
    const char* name;
    std::function<int (MusicLibrary&)> read;  // the number of rows read
};

TEST (ViewRowsRead, TheSidebarRebuildDoesNotWaitForAReadOfTheView)
{
    const Reader readers[] {
        { "the whole view", [] (MusicLibrary& lib) { auto view = lib.getViewPlaylistFiles(); return view != nullptr ? view->size() : -1; } },
        { "a range of the view",
          [] (MusicLibrary& lib)
          {
              juce::Array<MusicFile> rows;
              lib.loadViewPlaylistRange (0, 10, rows);
              return rows.size();
          } },
    };

    for (auto& reader : readers)
    {
        SCOPED_TRACE (reader.name);
        korvotest::TempDir tmp;
        MusicLibrary lib;
        ASSERT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        juce::Array<MusicFile> tracks;
        for (int i = 0; i < 3; ++i)
        {
            MusicFile m;
            m.filePath = tmp.file ("t" + juce::String (i) + ".mp3").getFullPathName();
            m.fileName = "t" + juce::String (i) + ".mp3";
            m.title = "T" + juce::String (i);
            tracks.add (m);
        }
        ASSERT_TRUE (lib.database->upsertTracks (tracks));
        lib.rebuildPlaylistItems();
        lib.updateViewPlaylist (0);  // all music

        // The read is held where it starts reading rows until the rebuild has run (or it is clear
        // that the rebuild waits for it).
        juce::WaitableEvent readStarted, readMayGoOn, rebuilt;
        lib.atViewRowsReadForTests = [&]
        {
            readStarted.signal();
            readMayGoOn.wait (60000);
        };
        int rowsRead = -1;
        std::thread readThread ([&] { rowsRead = reader.read (lib); });
        const bool started = readStarted.wait (20000);

        std::thread sidebarThread ([&]
        {
            lib.rebuildPlaylistItems();
            rebuilt.signal();
        });
        const bool rebuiltDuringTheRead = started && rebuilt.wait (10000);
        readMayGoOn.signal();
        readThread.join();
        sidebarThread.join();
        lib.atViewRowsReadForTests = nullptr;

        EXPECT_TRUE (started);
        EXPECT_TRUE (rebuiltDuringTheRead);
        EXPECT_EQ (rowsRead, 3);
        EXPECT_EQ (lib.getPlaylistItems()[0].count, 3);
    }
}
} // namespace viewrowsreadtest
