#include <gtest/gtest.h>
#include "EngineRig.h"
#include "Library/LibraryDatabase.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"

using namespace korvotest;

namespace
{
struct LibraryRig
{
    LibraryRig()
    {
        EXPECT_TRUE (db.open (dir.file ("library.db")));
        for (auto name : { "a", "b" })
        {
            auto f = dir.file (juce::String (name) + ".wav");
            writePositionWav (f, 44100 * 3, 44100.0);
            list.add (trackFor (f));
        }
        list.getReference (0).integratedLufs = -20.0;
        list.getReference (0).truePeak = -3.0;
        EXPECT_TRUE (db.upsertTracks (list));
        history.setDatabase (&db);
        rig.engine.libraryDatabase = &db;
        rig.engine.playbackHistory = &history;
        rig.engine.setCurrentPlaybackFiles (list);
    }

    int playCount (const MusicFile& f)
    {
        const juce::ScopedLock sl (db.mutex);
        auto st = db.connection.prepare ("SELECT play_count FROM tracks WHERE file_path = ?;");
        st.bindText (1, f.filePath);
        return st.step() ? st.getInt (0) : -1;
    }

    TempDir dir;
    LibraryDatabase db;
    PlaybackHistory history;
    EngineRig rig { 1.0 };
    juce::Array<MusicFile> list;
};
} // namespace

TEST (PlaybackLibrary, LoudnessGainFollowsTheStoredMeasurement)
{
    LibraryRig r;
    auto& e = r.rig.engine;

    e.loudnessNormalizationEnabled = false;
    ASSERT_TRUE (e.playMusicFile (r.list[0], 0, nullptr));
    EXPECT_FLOAT_EQ (1.0f, e.getLoudnessTarget());

    // -20 LUFS wants +6 dB, but a -3 dBTP peak allows only +2 dB
    e.loudnessNormalizationEnabled = true;
    e.applyLoudnessNormalization (&e.currentFile);
    EXPECT_NEAR (std::pow (10.0, 2.0 / 20.0), e.getLoudnessTarget(), 1e-5);

    // switching off ramps back to unity at once
    e.loudnessNormalizationEnabled = false;
    e.applyLoudnessNormalization (&e.currentFile);
    EXPECT_FLOAT_EQ (1.0f, e.getLoudnessTarget());

    // an unmeasured track plays at unity even with normalisation on
    e.loudnessNormalizationEnabled = true;
    ASSERT_TRUE (e.playMusicFile (r.list[1], 1, nullptr));
    EXPECT_FLOAT_EQ (1.0f, e.getLoudnessTarget());
}

TEST (PlaybackLibrary, PlaysAreCountedAndListeningIsTimed)
{
    LibraryRig r;
    auto& e = r.rig.engine;
    juce::TemporaryFile settingsFile (".settings");
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (settingsFile.getFile(), options);

    ASSERT_TRUE (e.playMusicFile (r.list[0], 0, &settings));
    EXPECT_EQ (1, r.playCount (r.list[0]));
    EXPECT_EQ (1, r.history.getTotalPlays());
    EXPECT_EQ (r.list[0].filePath, settings.getValue ("lastPlayedFilePath"));

    juce::Thread::sleep (300);
    ASSERT_TRUE (e.playMusicFile (r.list[1], 1, &settings));
    EXPECT_EQ (1, r.playCount (r.list[1]));
    EXPECT_EQ (2, r.history.getTotalPlays());

    const auto recent = r.history.getRecent();
    ASSERT_EQ (2, recent.size());
    EXPECT_EQ (r.list[1].filePath, recent[0].filePath);
    EXPECT_EQ (0.0, recent[0].duration); // the new event starts at 0 listened seconds

    // the replaced track's event got its wall-clock listening time
    juce::Thread::sleep (200);
    e.stop();
    {
        const juce::ScopedLock sl (r.db.mutex);
        auto st = r.db.connection.prepare ("SELECT file_path, duration FROM play_events ORDER BY id;");
        ASSERT_TRUE (st.step());
        EXPECT_EQ (r.list[0].filePath, st.getString (0));
        EXPECT_NEAR (0.3, st.getDouble (1), 0.2);
        ASSERT_TRUE (st.step());
        EXPECT_NEAR (0.2, st.getDouble (1), 0.2);
    }
    EXPECT_EQ (0.0, e.listenStartMs);

    // a failed start is not counted and not remembered
    MusicFile missing = trackFor (r.dir.file ("gone.wav"));
    EXPECT_FALSE (e.playMusicFile (missing, 0, &settings));
    EXPECT_EQ (r.list[1].filePath, settings.getValue ("lastPlayedFilePath"));
    EXPECT_EQ (2, r.history.getTotalPlays());
}

namespace
{
constexpr juce::int64 fixedNow = 1715774400000LL; // 2024-05-15 12:00 UTC

// A music library (with its database and a fixed statistics clock), a play history on the same
// database and an engine on the recording device, wired as the main window wires them.
struct ListeningRig
{
    explicit ListeningRig (double seconds, double deviceSpeed)
    {
        EXPECT_TRUE (library.openDatabase (dir.file ("library.db")));
        library.listeningStats.clock = [] { return fixedNow; };
        const char* tags[][3] = { { "a", "Jazz", "Ann" }, { "b", "Rock", "Bob" } };
        for (auto& t : tags)
        {
            auto m = positionTrack (dir.file (juce::String (t[0]) + ".wav"), seconds, 44100.0);
            m.genre = t[1];
            m.artist = t[2];
            list.add (m);
        }
        EXPECT_TRUE (library.database->upsertTracks (list));
        history.setDatabase (library.database.get());

        rig = std::make_unique<EngineRig> (deviceSpeed);
        auto& e = rig->engine;
        e.musicLibrary = &library;
        e.libraryDatabase = library.database.get();
        e.playbackHistory = &history;
        e.setCurrentPlaybackFiles (list);
    }

    ~ListeningRig()
    {
        rig.reset(); // the engine goes before the library it records into
    }

    juce::int64 column (const juce::String& sql, const MusicFile& f)
    {
        const juce::ScopedLock sl (library.database->mutex);
        auto st = library.database->connection.prepare (sql);
        st.bindText (1, f.filePath);
        return st.step() ? st.getInt64 (0) : -1;
    }

    TempDir dir;
    MusicLibrary library;
    PlaybackHistory history;
    juce::Array<MusicFile> list;
    std::unique_ptr<EngineRig> rig;
};
} // namespace

// Two tracks played through the device to their ends: each end is a listening event of the
// track's whole length with the library's tags, each start a play, and the statistics see both.
TEST (PlaybackListening, TracksPlayedToTheEndBecomeEventsPlaysAndStatistics)
{
    ListeningRig r (0.5, 50.0);
    auto& e = r.rig->engine;
    EXPECT_EQ (r.library.getStats().totalPlays, 0);
    EXPECT_EQ (r.library.getListeningStatistics().totalEvents, 0); // cached before playing

    const auto before = juce::Time::currentTimeMillis();
    e.playFileAtIndex (0);
    // a ends -> b starts; b ends -> the list wraps to a
    ASSERT_TRUE (r.rig->runUntil ([&] { return r.library.getListeningEvents().size() >= 2; }, 20000));
    e.stop();
    const auto after = juce::Time::currentTimeMillis();

    const auto events = r.library.getListeningEvents();
    ASSERT_EQ (events.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (events[i].filePath, r.list[i].filePath);
        EXPECT_LE (events[i].durationListened, 0.5);
        EXPECT_GE (events[i].durationListened, 0.5 - 2048.0 / 44100.0);
        EXPECT_DOUBLE_EQ (events[i].trackDuration, 0.5);
        EXPECT_EQ (events[i].genre, r.list[i].genre);
        EXPECT_EQ (events[i].artist, r.list[i].artist);
        EXPECT_EQ (events[i].timestamp, fixedNow);
    }
    EXPECT_EQ (r.column ("SELECT COUNT(*) FROM listening_events WHERE file_path = ?;", r.list[0]), 1);

    // starts: a twice (first and after the wrap), b once
    EXPECT_EQ (r.column ("SELECT play_count FROM tracks WHERE file_path = ?;", r.list[0]), 2);
    EXPECT_EQ (r.column ("SELECT play_count FROM tracks WHERE file_path = ?;", r.list[1]), 1);
    for (auto& f : r.list)
    {
        const auto lastPlayed = r.column ("SELECT last_played FROM tracks WHERE file_path = ?;", f);
        EXPECT_GE (lastPlayed, before);
        EXPECT_LE (lastPlayed, after);
    }
    EXPECT_EQ (r.history.getTotalPlays(), 3);

    // the caches computed before playing were marked stale
    EXPECT_EQ (r.library.getStats().totalPlays, 3);
    const auto stats = r.library.getListeningStatistics();
    EXPECT_EQ (stats.totalEvents, 2);
    EXPECT_EQ (stats.uniqueTracksToday, 2);
    EXPECT_NEAR (stats.todayListeningSeconds, events[0].durationListened + events[1].durationListened, 1e-9);
    EXPECT_GT (stats.completionRateToday, 0.9);
    EXPECT_EQ (r.library.getDailyStats (1)[0].playCount, 2);
}

// A one-track list plays its track again at each end: every finished play keeps the time it
// was listened to, in the history window and in its play event.
TEST (PlaybackListening, ATrackThatRepeatsItselfKeepsTheListeningOfEachPlay)
{
    ListeningRig r (0.5, 1.0);
    auto& e = r.rig->engine;
    e.setCurrentPlaybackFiles ({ r.list[0] });

    e.playFileAtIndex (0);
    ASSERT_TRUE (r.rig->runUntil ([&] { return r.history.getTotalPlays() >= 3; }, 20000));
    e.pause();

    const auto recent = r.history.getRecent();
    ASSERT_GE (recent.size(), 3);
    for (int i = 1; i < 3; ++i)
        EXPECT_GE (recent[i].duration, 0.4) << i; // newest first: the finished plays

    const juce::ScopedLock sl (r.library.database->mutex);
    auto st = r.library.database->connection.prepare ("SELECT duration FROM play_events ORDER BY id LIMIT 2;");
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (st.step());
        EXPECT_GE (st.getDouble (0), 0.4) << i;
    }
}

// Moving on mid-track records the position reached; the same file again and a stop record none.
TEST (PlaybackListening, OnlyAReplacedTrackWithAPositionIsAnEvent)
{
    ListeningRig r (3.0, 1.0);
    auto& e = r.rig->engine;

    ASSERT_TRUE (e.playMusicFile (r.list[0], 0, nullptr));
    e.pause(); // the transport holds its position from here on
    e.seekToPosition (1.25);
    ASSERT_TRUE (e.playMusicFile (r.list[0], 0, nullptr)); // the same file again: nothing to close
    EXPECT_EQ (r.library.getListeningEvents().size(), 0);

    e.pause();
    e.seekToPosition (1.25);
    ASSERT_TRUE (e.playMusicFile (r.list[1], 1, nullptr));
    auto events = r.library.getListeningEvents();
    ASSERT_EQ (events.size(), 1);
    EXPECT_EQ (events[0].filePath, r.list[0].filePath);
    EXPECT_DOUBLE_EQ (events[0].durationListened, 1.25);
    EXPECT_DOUBLE_EQ (events[0].trackDuration, 3.0);
    EXPECT_EQ (events[0].genre, "Jazz");

    // A track replaced before any of it was heard is no listening.
    e.pause();
    e.seekToPosition (0.0);
    ASSERT_TRUE (e.playMusicFile (r.list[0], 0, nullptr));
    // stop closes the play event only; the listening event is the host's at quit
    e.stop();
    EXPECT_EQ (r.library.getListeningEvents().size(), 1);
    EXPECT_EQ (r.library.getListeningStatistics().totalEvents, 1);
}
