#include <gtest/gtest.h>

#include "EngineRig.h"

using namespace korvotest;

namespace
{
struct LyricsEvents : PlaybackStateListener
{
    void onLyricsLoaded (const juce::File& f, bool ok) override { loaded.add ({ f.getFileName(), ok }); }
    void onLyricsCleared() override { ++cleared; }
    void onLyricsActiveEntryChanged (int index) override { active.push_back (index); }

    juce::Array<std::pair<juce::String, bool>> loaded;
    int cleared = 0;
    std::vector<int> active;
};

struct LyricsRig
{
    LyricsRig() { rig.engine.addPlaybackListener (&events); }
    ~LyricsRig() { rig.engine.removePlaybackListener (&events); }

    juce::File track (const juce::String& name, double seconds = 40.0)
    {
        auto f = dir.file (name + ".wav");
        writePositionWav (f, (int) (seconds * 48000), 48000.0);
        return f;
    }

    bool play (const juce::File& f)
    {
        const int before = events.loaded.size() + events.cleared;
        const bool ok = rig.engine.playMusicFile (trackFor (f), 0, nullptr);
        rig.engine.pause();
        return ok && runMessageLoopUntil ([&] { return events.loaded.size() + events.cleared > before; }, 10000);
    }

    // Puts the transport at `seconds` and runs the playback tick's lyrics step once.
    void tickAt (double seconds)
    {
        rig.engine.seekToPosition (seconds);
        rig.engine.advanceLyricsClock (rig.engine.getAccuratePlaybackPosition());
    }

    TempDir dir;
    EngineRig rig;
    LyricsEvents events;
};
} // namespace

TEST (CurrentTrackLyrics, PositionLightsTheRightLine)
{
    LyricsRig r;
    const auto f = r.track ("song");
    f.withFileExtension ("lrc").replaceWithText ("[ar:Someone]\n[00:12.00]one\n[00:20.00]two\n[00:30.00]three\n");
    ASSERT_TRUE (r.play (f));
    ASSERT_EQ (r.events.loaded.getLast(), std::make_pair (juce::String ("song.wav"), true));
    ASSERT_EQ (r.rig.engine.currentLyrics.entries.size(), 3);

    struct Case { double position; float offset; double lead; int engineIndex; int viewIndex; };
    const Case cases[] = {
        { 1.0, 0.0f, 0.5, 0, 0 },       // before the first line
        { 12.0, 0.0f, 0.5, 0, 0 },      // on a stamp
        { 19.999, 0.0f, 0.5, 0, 1 },    // 1 ms before; a view with a 0.5 s lead is already there
        { 20.0, 0.0f, 0.5, 1, 1 },
        { 35.0, 0.0f, 0.5, 2, 2 },      // after the last
        { 19.5, 0.5f, 0.0, 1, 0 },      // the engine's own offset
        { 29.4, 0.5f, 0.7, 1, 2 },
    };
    for (auto& c : cases)
    {
        r.rig.engine.lyricsTimeOffset = c.offset;
        r.tickAt (c.position);
        EXPECT_NEAR (r.rig.engine.getAccuratePlaybackPosition(), c.position, 1.0 / 48000.0);
        EXPECT_EQ (r.rig.engine.currentLyrics.activeIndex, c.engineIndex) << c.position;
        // What a view with its own lead shows, asked without moving the shared entry.
        EXPECT_EQ (r.rig.engine.currentLyrics.indexAt (r.rig.engine.getAccuratePlaybackPosition(), c.lead), c.viewIndex) << c.position;
        EXPECT_EQ (r.rig.engine.currentLyrics.activeIndex, c.engineIndex) << c.position;
    }
}

TEST (CurrentTrackLyrics, SweepNotifiesOncePerChange)
{
    LyricsRig r;
    const auto f = r.track ("sweep", 10.0);
    f.withFileExtension ("lrc").replaceWithText ("[00:01.00]a\n[00:02.00]b\n[00:04.00]c\n[00:04.00]c2\n[00:08.00]d\n");
    ASSERT_TRUE (r.play (f));
    r.rig.engine.lyricsTimeOffset = 0.5f;
    r.events.active.clear();

    // Two readers per tick as the mini and notch players have: the engine's clock and a view
    // asking with a 0.5 s lead. Only the clock may change the entry.
    for (int ms = 0; ms <= 9500; ms += 33)
    {
        r.tickAt (ms / 1000.0);
        (void) r.rig.engine.currentLyrics.indexAt (ms / 1000.0, 0.5);
        EngineRig::pump (1);
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.events.active.size() >= 3; }, 5000));
    EngineRig::pump (50);
    // Load put entry 0 in place at position 0; the sweep then passes 1.5, 3.5 and 7.5 s.
    EXPECT_EQ (r.events.active, (std::vector<int> { 1, 2, 3 }));
}

TEST (CurrentTrackLyrics, SourcesInOrderOfPreference)
{
    LyricsRig r;
    struct Case { const char* name; const char* ttml; const char* lrc; const char* firstLine; bool loaded; };
    const Case cases[] = {
        { "ttml first", "<tt><body><p begin=\"1\">from ttml</p></body></tt>", "[00:01.00]from lrc", "from ttml", true },
        { "empty ttml falls back", "<tt><body></body></tt>", "[00:01.00]from lrc", "from lrc", true },
        { "broken ttml falls back", "<tt><p begin=", "plain lrc", "plain lrc", true },
        { "lrc alone", nullptr, "[00:01.00]only", "only", true },
        { "nothing", nullptr, nullptr, nullptr, false },
        { "empty ttml alone", "<tt/>", nullptr, nullptr, false },
    };
    int n = 0;
    for (auto& c : cases)
    {
        const auto f = r.track ("t" + juce::String (n++), 2.0);
        if (c.ttml != nullptr) f.withFileExtension ("ttml").replaceWithText (c.ttml);
        if (c.lrc != nullptr) f.withFileExtension ("lrc").replaceWithText (c.lrc);
        ASSERT_TRUE (r.play (f)) << c.name;
        EXPECT_EQ (r.events.loaded.getLast(), std::make_pair (f.getFileName(), c.loaded)) << c.name;
        auto& lyrics = r.rig.engine.currentLyrics;
        if (c.firstLine != nullptr)
        {
            ASSERT_FALSE (lyrics.entries.isEmpty()) << c.name;
            EXPECT_EQ (lyrics.entries[0].lines[0], c.firstLine) << c.name;
            EXPECT_EQ (lyrics.activeIndex, 0) << c.name;
        }
        else
            EXPECT_TRUE (lyrics.entries.isEmpty()) << c.name; // the previous track's lines are gone
    }

    // A track that cannot be played still drops the previous lyrics.
    const auto bad = r.dir.file ("bad.wav");
    bad.replaceWithText ("not audio");
    r.rig.engine.playMusicFile (trackFor (r.track ("withlyrics")), 0, nullptr);
    r.rig.engine.loadLyricsForFile (r.dir.file ("t0.wav"));
    ASSERT_FALSE (r.rig.engine.currentLyrics.entries.isEmpty());
    EXPECT_FALSE (r.rig.engine.playMusicFile (trackFor (bad), 1, nullptr));
    EXPECT_TRUE (r.rig.engine.currentLyrics.entries.isEmpty());
}
