#include <gtest/gtest.h>
#include "EngineRig.h"
#include "EventLog.h"

using namespace korvotest;

// Tracks much shorter than a second end on their own and go on as the play order says:
// the end is the transport's stream running out, not a position far enough into the track.
TEST (PlaybackOrder, VeryShortTracksEndInEveryOrder)
{
    struct Case
    {
        PlaybackEngine::PlaybackMode mode;
        double seconds;
    };
    const Case cases[] = {
        { PlaybackEngine::Sequential, 0.1 }, { PlaybackEngine::Sequential, 0.4 },
        { PlaybackEngine::Random, 0.1 },     { PlaybackEngine::Random, 0.4 },
        { PlaybackEngine::RepeatOne, 0.1 },  { PlaybackEngine::RepeatOne, 0.4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("mode ") + juce::String ((int) c.mode) + ", " + juce::String (c.seconds) + " s");
        TempDir dir;
        EngineRig rig (100.0);
        EventLog log;
        juce::Array<MusicFile> list;
        for (auto name : { "a", "b", "c" })
            list.add (positionTrack (dir.file (juce::String (name) + ".wav"), c.seconds, 44100.0));
        auto& e = rig.engine;
        e.setCurrentPlaybackFiles (list);
        e.addPlaybackListener (&log);
        e.setPlaybackMode (c.mode);
        ASSERT_TRUE (e.playMusicFile (list[0], 0, nullptr));

        const auto count = [&] (const juce::String& prefix)
        {
            int n = 0;
            for (auto& ev : log.events)
                n += ev.startsWith (prefix) ? 1 : 0;
            return n;
        };
        // Repeat-one plays the track again (each restart is a seek to 0); the others ask for
        // two further entries, so the second one also ended on its own.
        const bool wentOn = rig.runUntil ([&] {
            return c.mode == PlaybackEngine::RepeatOne ? count ("seeked") >= 2 : rig.requests.size() >= 2;
        }, 20000);
        e.stop();
        EngineRig::pump();
        e.removePlaybackListener (&log);
        EXPECT_TRUE (wentOn) << log.joined();

        EXPECT_GE (count ("finished:a"), 1) << log.joined();
        if (c.mode == PlaybackEngine::RepeatOne)
        {
            EXPECT_TRUE (rig.requests.isEmpty());
            EXPECT_EQ (0, count ("current:b") + count ("current:c")) << log.joined();
        }
        else if (c.mode == PlaybackEngine::Random)
        {
            EXPECT_GE (rig.requests.size(), 1);
            if (! rig.requests.isEmpty())
                EXPECT_NE (0, rig.requests[0]); // never the entry that just ended
        }
        else
        {
            EXPECT_EQ ("1,2", rig.requests.size() >= 2 ? juce::String (rig.requests[0]) + "," + juce::String (rig.requests[1])
                                                      : juce::String ("too few requests")) << log.joined();
        }
    }
}
