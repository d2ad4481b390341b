#include <gtest/gtest.h>
#include "EngineRig.h"
#include "Library/LibraryDatabase.h"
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
    EXPECT_FLOAT_EQ (1.0f, e.loudnessGain.getGainLinear());

    // -20 LUFS wants +6 dB, but a -3 dBTP peak allows only +2 dB
    e.loudnessNormalizationEnabled = true;
    e.applyLoudnessNormalization (&e.currentFile);
    EXPECT_NEAR (std::pow (10.0, 2.0 / 20.0), e.loudnessGain.getGainLinear(), 1e-5);

    // switching off ramps back to unity at once
    e.loudnessNormalizationEnabled = false;
    e.applyLoudnessNormalization (&e.currentFile);
    EXPECT_FLOAT_EQ (1.0f, e.loudnessGain.getGainLinear());

    // an unmeasured track plays at unity even with normalisation on
    e.loudnessNormalizationEnabled = true;
    ASSERT_TRUE (e.playMusicFile (r.list[1], 1, nullptr));
    EXPECT_FLOAT_EQ (1.0f, e.loudnessGain.getGainLinear());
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
