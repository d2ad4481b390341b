// The playback actions pages ask for, run on a real engine: argument rules, error texts and
// what each action does to the engine.
#include <gtest/gtest.h>
#include "EngineRig.h"
#include "Utils/Engine/PlaybackActions.h"

using namespace korvotest;

namespace
{
// Together with trackSeconds this gives 200 * 8000 = 1,600,000 frames. The seek checks derive
// their expected positions from the same length, so a change to trackSeconds also moves "half way"
// (100 s now, written out in the table).
constexpr double rate = 8000.0;
constexpr double trackSeconds = 200.0;

// The 200 s file behind every queue: no action writes it, so one copy serves every case.
const juce::File& sharedLongWav()
{
    // Both statics are set up once, on the first call, and in this order: the lambda for wav needs
    // dir. They last until the program ends, so the reference handed out stays valid for every
    // Fixture.
    static const TempDir dir;
    static const juce::File wav = []
    {
        const auto f = dir.file ("long.wav");
        writePositionWav (f, (int) (trackSeconds * rate), rate);
        return f;
    }();
    return wav;
}

// A queue of seven entries; the first is a real 200 s file, the others name files that are
// never opened unless an action plays them.
struct Fixture
{
    // Must stay above e, which binds to the engine inside it: members are initialised in
    // declaration order.
    EngineRig rig { 1.0 };
    PlaybackEngine& e = rig.engine;
    int nothingToPlayCalls = 0;
    juce::Array<MusicFile> queue;

    // Builds the list but does not give it to the engine, so a case that skips withQueue() runs
    // with an empty queue. Every entry comes from the same WAV; only the titles differ, and
    // titles() tells them apart by these.
    Fixture()
    {
        const auto& wav = sharedLongWav();
        queue.add (trackFor (wav));
        for (int i = 1; i < 7; ++i)
        {
            auto f = trackFor (wav);
            f.title = "entry" + juce::String (i);
            queue.add (f);
        }
        rig.requests.clear();
    }

    // Starts nothing and selects no entry: this alone is the "queue and no index" state that the
    // play/pause cases rely on.
    void withQueue() { e.setCurrentPlaybackFiles (queue); }

    // Entry 0 loaded and current (paused), as after playing it and pausing.
    // Loaded and paused; the track may have played a little before the pause on a busy machine.
    void loaded()
    {
        withQueue();
        e.playFileAtIndex (0);
        // A failed ASSERT leaves only loaded(), not the test: the case then goes on unpaused, with
        // pausedAt still 0, and its later failures follow from this one.
        ASSERT_TRUE (rig.runUntil ([this] { return e.isSourceLoaded() && e.currentIndex.load() == 0; }));
        e.pause();
        EngineRig::pump (60);
        pausedAt = e.getAccuratePlaybackPosition();
        // Starting entry 0 may itself have been recorded as a request. Clearing last means a check
        // sees only what the action asked for, such as { 1 } after "playNext".
        rig.requests.clear();
    }
    double pausedAt = 0.0;

    // Reads the engine's list rather than the fixture's queue, which keeps its seven entries
    // whatever an action removes or moves.
    juce::String titles() const
    {
        juce::StringArray t;
        for (const auto& f : e.playbackFiles)
            t.add (f.title);
        return t.joinIntoString (",");
    }
};

using Step = std::function<void (Fixture&)>;

// One row of the table: setup brings the engine into a state, action and args are dispatched, then
// check looks at the engine. The rows are filled by position, so the field order matters. The type
// inside each var matters too: 0.5 and the text "0.5" are different inputs to setVolume.
struct Case
{
    const char* what;
    Step setup;
    juce::String action;
    juce::Array<juce::var> args;
    juce::String error; // empty: success expected
    Step check;
};

// As a setup it leaves a bare engine without a queue; as a check it means that only the result is
// compared.
void nothing (Fixture&) {}
// Also fills the local queue, so the read-only cases can show that its order was left alone.
void appleMusic (Fixture& f) { f.withQueue(); f.e.appleMusicMirrorActive = true; f.e.appleMusicMirror.durationSec = 100.0; }
} // namespace

// The table also pins the order of the checks: "moveQueueItem" without arguments in Apple Music
// mode reports the read-only queue, not the missing indices. Range rules differ by action: playing
// index 7 of seven entries is an error, removing index 40 succeeds and changes nothing.
TEST (PlaybackActions, EachActionChecksItsArgumentsAndDrivesTheEngine)
{
    const juce::String order = "long,entry1,entry2,entry3,entry4,entry5,entry6";
    // A seek ratio is clamped and then multiplied by the duration: 0.5 gives 100 s, 1.5 gives 200
    // s. A move target is a gap counted before the entry is taken out, so 0 to 2 puts "long"
    // behind entry1, at index 1. Both moves with a text argument expect this result: the text "2"
    // as second index is read as 2, while the text "1" as first index is read as 0. Had it been
    // read as 1, the order would not have changed.
    const std::vector<Case> cases {
        { "volume above 1 is clamped", nothing, "setVolume", { 1.7 }, {},
          [] (Fixture& f) { EXPECT_FLOAT_EQ (f.e.volumeLinear, 1.0f); } },
        { "volume below 0 is clamped", nothing, "setVolume", { -0.2 }, {},
          [] (Fixture& f) { EXPECT_FLOAT_EQ (f.e.volumeLinear, 0.0f); } },
        { "volume text counts as 0", nothing, "setVolume", { juce::var ("0.5") }, {},
          [] (Fixture& f) { EXPECT_FLOAT_EQ (f.e.volumeLinear, 0.0f); } },
        { "volume 0.25", nothing, "setVolume", { 0.25 }, {},
          [] (Fixture& f) { EXPECT_FLOAT_EQ (f.e.volumeLinear, 0.25f); } },
        { "volume without argument", [] (Fixture& f) { f.e.setVolumeLinear (0.6f); }, "setVolume", {},
          "setVolume needs a 0..1 argument", [] (Fixture& f) { EXPECT_FLOAT_EQ (f.e.volumeLinear, 0.6f); } },

        { "seek half way", [] (Fixture& f) { f.loaded(); }, "seekTo", { 0.5 }, {},
          [] (Fixture& f) { EXPECT_NEAR (f.e.getAccuratePlaybackPosition(), 100.0, 0.05); } },
        { "seek past the end goes to the end", [] (Fixture& f) { f.loaded(); }, "seekTo", { 1.5 }, {},
          [] (Fixture& f) { EXPECT_NEAR (f.e.getAccuratePlaybackPosition(), trackSeconds, 0.05); } },
        { "seek below 0 goes to the start", [] (Fixture& f) { f.loaded(); f.e.seekToPosition (50.0); }, "seekTo", { -1 }, {},
          [] (Fixture& f) { EXPECT_NEAR (f.e.getAccuratePlaybackPosition(), 0.0, 0.05); } },
        { "seek with nothing loaded", nothing, "seekTo", { 0.5 }, "no duration to seek", nothing },
        { "seek without argument", [] (Fixture& f) { f.loaded(); }, "seekTo", {}, "seekTo needs a 0..1 ratio",
          [] (Fixture& f) { EXPECT_NEAR (f.e.getAccuratePlaybackPosition(), f.pausedAt, 0.05); } },

        { "queue item index is truncated", [] (Fixture& f) { f.withQueue(); }, "playQueueItem", { 2.9 }, {},
          [] (Fixture& f) { EXPECT_EQ (f.rig.requests, juce::Array<int> ({ 2 })); } },
        { "queue item equal to the length", [] (Fixture& f) { f.withQueue(); }, "playQueueItem", { 7 },
          "queue index out of range", [] (Fixture& f) { EXPECT_TRUE (f.rig.requests.isEmpty()); } },
        { "queue item negative", [] (Fixture& f) { f.withQueue(); }, "playQueueItem", { -1 },
          "queue index out of range", [] (Fixture& f) { EXPECT_TRUE (f.rig.requests.isEmpty()); } },
        { "queue item without argument in Apple Music mode", appleMusic, "playQueueItem", {}, "queue index out of range", nothing },
        { "queue item in Apple Music mode is not range-checked", appleMusic, "playQueueItem", { 7 }, {},
          [] (Fixture& f) { EXPECT_TRUE (f.rig.requests.isEmpty()); } },

        { "remove in Apple Music mode", appleMusic, "removeQueueItem", { 1 }, "Apple Music queue is read-only",
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "move in Apple Music mode", appleMusic, "moveQueueItem", {}, "Apple Music queue is read-only",
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "clear in Apple Music mode", appleMusic, "clearQueue", {}, "Apple Music queue is read-only",
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "remove without argument", [] (Fixture& f) { f.withQueue(); }, "removeQueueItem", {}, "removeQueueItem needs an index",
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "remove out of range is still success", [] (Fixture& f) { f.withQueue(); }, "removeQueueItem", { 40 }, {},
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "remove entry 1", [] (Fixture& f) { f.withQueue(); }, "removeQueueItem", { 1 }, {},
          [] (Fixture& f) { EXPECT_EQ (f.titles(), "long,entry2,entry3,entry4,entry5,entry6"); } },
        { "move with one argument", [] (Fixture& f) { f.withQueue(); }, "moveQueueItem", { 0 }, "moveQueueItem needs from/to indices",
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "move reads a numeric text as the second index", [] (Fixture& f) { f.withQueue(); }, "moveQueueItem", { 0, juce::var ("2") }, {},
          [] (Fixture& f) { EXPECT_EQ (f.titles(), "entry1,long,entry2,entry3,entry4,entry5,entry6"); } },
        { "move reads a text first index as 0", [] (Fixture& f) { f.withQueue(); }, "moveQueueItem", { juce::var ("1"), 2 }, {},
          [] (Fixture& f) { EXPECT_EQ (f.titles(), "entry1,long,entry2,entry3,entry4,entry5,entry6"); } },
        { "move with a huge index changes nothing", [] (Fixture& f) { f.withQueue(); }, "moveQueueItem", { 1.0e300, 2 }, {},
          [order] (Fixture& f) { EXPECT_EQ (f.titles(), order); } },
        { "clear the queue", [] (Fixture& f) { f.withQueue(); }, "clearQueue", {}, {},
          [] (Fixture& f) { EXPECT_TRUE (f.e.playbackFiles.isEmpty()); EXPECT_EQ (f.e.currentIndex.load(), -1); } },

        { "play/pause with nothing anywhere", nothing, "playPause", {}, "nothing to play", nothing },
        { "play/pause with an index but nothing loaded starts that entry",
          [] (Fixture& f) { f.withQueue(); f.e.currentIndex = 3; }, "playPause", {}, {},
          [] (Fixture& f) { EXPECT_EQ (f.rig.requests, juce::Array<int> ({ 3 })); } },
        { "play/pause with a queue and no index plays the next",
          [] (Fixture& f) { f.withQueue(); }, "playPause", {}, {},
          [] (Fixture& f) { EXPECT_EQ (f.rig.requests.size(), 1); } },
        { "play/pause resumes a loaded track", [] (Fixture& f) { f.loaded(); }, "playPause", {}, {},
          [] (Fixture& f) { EXPECT_TRUE (f.rig.requests.isEmpty()); EXPECT_TRUE (f.e.isPlaying.load()); } },

        { "next", [] (Fixture& f) { f.loaded(); }, "playNext", {}, {},
          [] (Fixture& f) { EXPECT_EQ (f.rig.requests, juce::Array<int> ({ 1 })); } },
        { "mute", nothing, "toggleMute", {}, {}, [] (Fixture& f) { EXPECT_TRUE (f.e.isMuted.load()); } },
        { "play order", nothing, "cyclePlaybackMode", {}, {}, [] (Fixture& f) { EXPECT_EQ (f.e.playbackMode, 1); } },
        { "forward 10 s", [] (Fixture& f) { f.loaded(); }, "forward10", {}, {},
          [] (Fixture& f) { EXPECT_NEAR (f.e.getAccuratePlaybackPosition(), f.pausedAt + 10.0, 0.05); } },

        { "unknown name", nothing, "stop", {}, "unknown playback action: stop", nothing },
        { "names are case-sensitive", nothing, "PlayPause", {}, "unknown playback action: PlayPause", nothing },
    };

    for (const auto& c : cases)
    {
        // Puts the case name on every failure below, including those raised inside setup and
        // check, which do not name it themselves.
        SCOPED_TRACE (c.what);
        // A new engine for each case, so volume, mute and play order cannot carry over to the next
        // one.
        Fixture f;
        c.setup (f);
        // The empty last argument means no callback for "nothing to play", which is why that case
        // expects an error here.
        const auto result = PlaybackActions::dispatch (f.e, c.action, c.args, {});
        // Flag and text are compared separately, so a failure without a message or a success with
        // one is caught.
        EXPECT_EQ (result.ok, c.error.isEmpty());
        EXPECT_EQ (result.error, c.error);
        // Gives effects that arrive through the message loop time to land before the check reads
        // the engine.
        EngineRig::pump (60);
        c.check (f);
    }
}

// The same call on the same bare engine as the "nothing to play" case, but with a callback: it
// turns the error into a success.
TEST (PlaybackActions, NothingToPlayCallbackIsTheLastResort)
{
    Fixture f;
    int calls = 0;
    const auto result = PlaybackActions::dispatch (f.e, "playPause", {}, [&] { ++calls; });
    EXPECT_TRUE (result.ok);
    // There is no pump in between, so the callback has to run inside dispatch itself.
    EXPECT_EQ (calls, 1);

    // With a queue the callback is not needed.
    f.withQueue();
    EXPECT_TRUE (PlaybackActions::dispatch (f.e, "playPause", {}, [&] { ++calls; }).ok);
    // The counter is not reset: still 1 means that the second dispatch did not call back.
    EXPECT_EQ (calls, 1);
}
