#include <gtest/gtest.h>
#include "EngineRig.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"

// What playback writes to a track's row (a play, a measured loudness) is what a look-up of the
// track finds afterwards, however the write falls against the library's cached record of it.
namespace playbacktrackrecordtest
{
using namespace korvotest;

// One scanned track in library.db, then a library opened afresh on it (nothing cached) and an
// engine that records into it, wired as the main window wires them.
struct Rig
{
    Rig()
    {
        const auto root = dir.file ("Music");
        EXPECT_TRUE (root.createDirectory());
        const auto file = root.getChildFile ("a.wav");
        writePositionWav (file, 44100, 44100.0);
        {
            MusicLibrary first;
            EXPECT_TRUE (first.openDatabase (dir.file ("db/library.db")));
            first.setLibraryFolders ({ root });
            first.database->saveFolders ({ root });
            first.scanAllFolders (fm, false);
        }
        EXPECT_TRUE (library.openDatabase (dir.file ("db/library.db")));
        library.setLibraryFolders ({ root });
        path = file.getFullPathName();
        const auto rows = library.database->getTracksByPaths ({ path }, {}, 0, -1);
        EXPECT_EQ (rows.size(), 1);
        track = rows[0];

        rig = std::make_unique<EngineRig> (1.0);
        rig->engine.musicLibrary = &library;
        rig->engine.libraryDatabase = library.database.get();
        rig->engine.setCurrentPlaybackFiles ({ track });
    }

    ~Rig()
    {
        library.afterTrackRowReadForTests = nullptr;
        rig.reset(); // the engine goes before the library it records into
    }

    TempDir dir;
    juce::AudioFormatManager fm;
    MusicLibrary library;
    juce::String path;
    MusicFile track;
    std::unique_ptr<EngineRig> rig;
};

struct Write
{
    const char* name;
    std::function<void (Rig&)> run;
    std::function<void (const MusicFile&)> expectWritten;
};

struct Timing
{
    const char* name;
    // Runs `write` once, at its moment against the look-ups and the scan.
    std::function<void (Rig&, const std::function<void()>& write)> run;
};

TEST (PlaybackTrackRecord, ALookUpFindsWhatPlaybackWrote)
{
    const Write writes[] {
        { "a play",
          [] (Rig& r) { EXPECT_TRUE (r.rig->engine.playMusicFile (r.track, 0, nullptr)); },
          [] (const MusicFile& m) { EXPECT_EQ (m.playCount, 1); } },
        { "a measured loudness",
          [] (Rig& r) { r.rig->engine.storeMeasuredLoudness (r.path, -14.5, -1.25); },
          [] (const MusicFile& m)
          {
              EXPECT_DOUBLE_EQ (m.integratedLufs, -14.5);
              EXPECT_DOUBLE_EQ (m.truePeak, -1.25);
          } },
    };

    const Timing timings[] {
        { "after a look-up cached the record",
          [] (Rig& r, const std::function<void()>& write)
          {
              MusicFile m;
              ASSERT_TRUE (r.library.findFileByPath (r.path, m));
              write();
          } },
        { "between a look-up's read of the row and its cache fill",
          [] (Rig& r, const std::function<void()>& write)
          {
              int reads = 0;
              r.library.afterTrackRowReadForTests = [&]
              {
                  if (reads++ == 0)
                      write();
              };
              MusicFile m;
              ASSERT_TRUE (r.library.findFileByPath (r.path, m));
              r.library.afterTrackRowReadForTests = nullptr;
              ASSERT_GE (reads, 1);
          } },
        { "while a full scan holds the record it read before",
          [] (Rig& r, const std::function<void()>& write)
          {
              int tracks = 0;
              r.library.scanAllFolders (r.fm, true, [&] (const MusicFile& scanned)
              {
                  if (scanned.filePath == r.path && tracks++ == 0)
                      write();
              });
              ASSERT_EQ (tracks, 1);
          } },
    };

    for (auto& write : writes)
        for (auto& timing : timings)
        {
            SCOPED_TRACE (juce::String (write.name) + ", " + timing.name);
            Rig r;
            timing.run (r, [&] { write.run (r); });

            MusicFile found;
            ASSERT_TRUE (r.library.findFileByPath (r.path, found));
            write.expectWritten (found);
            // And once more: a second look-up is served by what the first one cached.
            ASSERT_TRUE (r.library.findFileByPath (r.path, found));
            write.expectWritten (found);
        }
}
} // namespace playbacktrackrecordtest
