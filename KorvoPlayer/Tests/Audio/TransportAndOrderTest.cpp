/*
 * Checks a playback engine's listener notifications, transport commands, track order, sources,
 * loudness gain and effect toggles. The event tests follow one path: a command makes the engine
 * notify its listeners, pumping the message loop lets those notifications arrive, and an EventLog
 * turns them into text such as "paused" that is compared whole. Reading the log without pumping
 * first could miss events, so ListRig::drain does both and then empties the log for the next step.
 * The order tests swap the engine's play request callback for one that records the requested
 * index, so they need no audio files.
 */
#include <gtest/gtest.h>
#include "EngineRig.h"
#include "EventLog.h"

using namespace korvotest;

namespace
{
// Three short position WAVs in a list; the rig's callback plays what the engine asks for.
struct ListRig
{
    explicit ListRig (double seconds = 3.0, double speed = 50.0) : rig (speed)
    {
        for (auto name : { "a", "b", "c" })
        {
            auto f = dir.file (juce::String (name) + ".wav");
            // The frame count follows from the length: 3.0 s gives 132300 frames and 0.6 s gives
            // 26460.
            writePositionWav (f, (int) (44100 * seconds), 44100.0);
            list.add (trackFor (f));
        }
        rig.engine.setCurrentPlaybackFiles (list);
        rig.engine.addPlaybackListener (&log);
    }
    // Members are destroyed in reverse order, so the log goes before the engine. Unregistering
    // here keeps the engine from holding a pointer to a dead listener.
    ~ListRig() { rig.engine.removePlaybackListener (&log); }

    // Returns what has arrived since the previous call, so each expectation covers one step only.
    // Calling it and ignoring the result discards setup events.
    juce::String drain()
    {
        EngineRig::pump (30);
        auto s = log.joined();
        log.events.clear();
        return s;
    }

    // Declared first so that it is destroyed last, after the engine that plays from its files.
    TempDir dir;
    EngineRig rig;
    juce::Array<MusicFile> list;
    EventLog log;
};
} // namespace

TEST (PlaybackNotifications, DeliveredLastRegisteredFirstOncePerListener)
{
    EngineRig rig;
    juce::StringArray order;
    EventLog a, b, c;
    a.prefix = "A.";
    b.prefix = "B.";
    c.prefix = "C.";
    for (auto* l : { &a, &b, &c })
        rig.engine.addPlaybackListener (l);
    rig.engine.addPlaybackListener (&b); // already there: ignored
    rig.engine.addPlaybackListener (nullptr);
    // Five add calls leave three entries: the repeated b and the null pointer are not counted.
    EXPECT_EQ (3, rig.engine.getNumPlaybackListeners());

    // All three write into one shared array, which shows the order between listeners. Separate
    // logs could only show the order within each.
    struct Orderer : PlaybackStateListener
    {
        juce::StringArray* out;
        juce::String name;
        void onPlaybackPaused() override { out->add (name); }
    } oa, ob, oc;
    oa.out = ob.out = oc.out = &order;
    oa.name = "A";
    ob.name = "B";
    oc.name = "C";
    PlaybackEngine& e = rig.engine;
    for (auto* l : { &a, &b, &c })
        e.removePlaybackListener (l);
    for (auto* l : { (PlaybackStateListener*) &oa, (PlaybackStateListener*) &ob, (PlaybackStateListener*) &oc })
        e.addPlaybackListener (l);

    // Two notifications go out before a single pump. The expected text holds two full rounds, so
    // pending notifications of the same kind must not be merged into one.
    e.notifyPlaybackPaused();
    e.notifyPlaybackPaused();
    EngineRig::pump();
    EXPECT_EQ ("C B A C B A", order.joinIntoString (" "));
    for (auto* l : { (PlaybackStateListener*) &oa, (PlaybackStateListener*) &ob, (PlaybackStateListener*) &oc })
        e.removePlaybackListener (l);
}

TEST (PlaybackNotifications, RemovalAndAdditionDuringDelivery)
{
    EngineRig rig;
    auto& e = rig.engine;
    juce::StringArray calls;

    struct Named : PlaybackStateListener
    {
        std::function<void()> action;
        void onPlaybackStopped() override { action(); }
    } first, selfRemover, late;

    first.action = [&] { calls.add ("first"); };
    late.action = [&] { calls.add ("late"); };
    // Changes the listener list from inside a callback. The list goes from first, selfRemover to
    // first, late. Delivery runs from the last entry down, so after index 1 it must still reach
    // first at index 0, neither skipping it nor calling the new entry at index 1.
    selfRemover.action = [&]
    {
        calls.add ("remover");
        e.removePlaybackListener (&selfRemover);
        e.addPlaybackListener (&late); // lands above: not called by this delivery
    };
    e.addPlaybackListener (&first);
    e.addPlaybackListener (&selfRemover);

    e.notifyPlaybackStopped();
    EngineRig::pump();
    EXPECT_EQ ("remover first", calls.joinIntoString (" "));

    calls.clear();
    // The second delivery sees the changed list: late was added last and so is called first, and
    // the removed listener is silent.
    e.notifyPlaybackStopped();
    EngineRig::pump();
    EXPECT_EQ ("late first", calls.joinIntoString (" "));
    // These listeners are locals declared after the rig and are destroyed before it, so they have
    // to be unregistered here.
    e.removePlaybackListener (&first);
    e.removePlaybackListener (&late);
}

TEST (PlaybackNotifications, NothingDeliveredAfterShutdown)
{
    // Declared outside the inner scope so that it outlives the engine. A delivery that came too
    // late would then be recorded here instead of reaching a destroyed object.
    EventLog log;
    {
        EngineRig rig;
        rig.engine.addPlaybackListener (&log);
        // Nothing pumps between this notification and the shutdown, so it may still be pending
        // when the engine shuts down and must then be dropped.
        rig.engine.notifyPlaybackStopped();
        rig.engine.shutdown();
        rig.engine.shutdown(); // second call does nothing
    }
    EngineRig::pump();
    EXPECT_TRUE (log.events.isEmpty()) << log.joined().toStdString();
}

TEST (PlaybackTransport, OperationsAndTheirNotifications)
{
    ListRig r (3.0, 1.0); // real time: the track must not end during the steps
    auto& e = r.rig.engine;

    // One command and the exact joined events it must cause. An empty text means that no event at
    // all may arrive.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        const char* expected;
    };

    // The steps share one engine, so their order matters. For example, "unmuted volume:0.50" is
    // expected only because an earlier step muted the engine and setting the volume to 0 left it
    // muted. Moving or removing a step changes what the later ones should report.
    const std::vector<Step> steps {
        { "play with nothing current", [&] { e.play(); }, "" },
        { "start a", [&] { e.playMusicFile (r.list[0], 0, nullptr); }, "current:a@0 started:a" },
        { "pause", [&] { e.pause(); }, "paused" },
        { "pause again", [&] { e.pause(); }, "" },
        { "play", [&] { e.play(); }, "resumed" },
        { "play while playing", [&] { e.play(); }, "" },
        { "toggle pauses", [&] { e.playPauseToggle(); }, "paused" },
        { "toggle resumes", [&] { e.playPauseToggle(); }, "resumed" },
        { "stop", [&] { e.stop(); }, "stopped" },
        { "volume", [&] { e.setVolumeLinear (0.5f); }, "volume:0.50" },
        { "mute", [&] { e.toggleMute(); }, "muted" },
        { "volume 0 keeps mute", [&] { e.setVolumeLinear (0.0f); }, "volume:0.00" },
        { "volume unmutes first", [&] { e.setVolumeLinear (0.5f); }, "unmuted volume:0.50" },
        { "volume above 1 is clamped", [&] { e.setVolumeLinear (3.0f); }, "volume:1.00" },
        { "negative volume is clamped", [&] { e.setVolumeLinear (-2.0f); }, "volume:0.00" },
        { "mode", [&] { e.setPlaybackMode (PlaybackEngine::RepeatOne); }, "mode:2" },
    };

    for (const auto& s : steps)
    {
        s.action();
        EXPECT_EQ (juce::String (s.expected), r.drain()) << s.what;
    }

    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_EQ (r.list[0].filePath, e.currentFile.filePath); // stop keeps the track
    EXPECT_EQ (0, e.currentIndex.load());
    EXPECT_NEAR (0.0, e.transportSource.getCurrentPosition(), 1e-9);
    // The last volume step asked for -2, which was clamped to 0. The mute had already been lifted
    // by the step that set 0.5.
    EXPECT_FLOAT_EQ (0.0f, e.volumeLinear);
    EXPECT_FALSE (e.isMuted.load());
}

TEST (PlaybackTransport, SkipsAndEndOfTrackResume)
{
    ListRig r (3.0, 5.0);
    auto& e = r.rig.engine;
    ASSERT_TRUE (e.playMusicFile (r.list[0], 0, nullptr));
    e.pause();
    // Discards the start and pause events so that the next drain shows only the skip.
    r.drain();

    const double length = e.getTransportLengthSeconds();
    ASSERT_NEAR (3.0, length, 0.01);

    // Moves the transport directly, which reports no seek, so the log holds only the engine's own
    // skip. Going back 10 s from 2 s would give -8 s and is clamped to 0.
    e.transportSource.setPosition (2.0);
    e.rewind10Seconds();
    EXPECT_EQ ("seeked:0.00", r.drain());

    e.transportSource.setPosition (1.0); // 2 s before the end
    // 1 s plus 10 s would be 11 s, so the seek stops at the track's length of about 3 s.
    e.forward10Seconds();
    EXPECT_EQ ("seeked:" + juce::String (length, 2), r.drain());

    // play near the end: within 0.5 s restarts at 0, further away resumes in place
    e.transportSource.setPosition (length - 0.3);
    e.play();
    // With 0.3 s left the track restarts. The margin of 0.2 s allows for audio already played
    // since then, as the rig runs at five times real time.
    EXPECT_LT (e.transportSource.getCurrentPosition(), 0.2);
    e.pause();
    // 0.6 s before the end is outside the restart range, so playback goes on from about 2.4 s
    // instead of 0.
    e.transportSource.setPosition (length - 0.6);
    e.play();
    EXPECT_GT (e.transportSource.getCurrentPosition(), length - 0.7);
    e.pause();
}

namespace
{
struct OrderCase
{
    const char* what;
    // A plain int rather than the engine's enum, so the table can hold a mode such as 7 that the
    // engine does not define.
    int mode;
    int current;        // index of the current file in the list, -1 = not in the list
    const char* op;     // "next", "previous", "end"
    int expectedIndex;  // requested index, -1 = none
};
} // namespace

TEST (PlaybackOrder, NextPreviousAndTrackEndTable)
{
    const std::vector<OrderCase> cases {
        { "sequential next", 0, 0, "next", 1 },
        { "sequential next wraps", 0, 2, "next", 0 },
        { "sequential previous", 0, 2, "previous", 1 },
        { "sequential previous wraps", 0, 0, "previous", 2 },
        { "repeat-one next advances", 2, 1, "next", 2 },
        { "unknown mode plays sequentially", 7, 2, "next", 0 },
        { "not in list: next goes to first", 0, -1, "next", 0 },
        { "not in list: previous goes to last", 0, -1, "previous", 2 },
        { "sequential end", 0, 1, "end", 2 },
        { "sequential end wraps", 0, 2, "end", 0 },
        { "repeat-one end restarts in place", 2, 1, "end", -1 },
        { "not in list: end goes to first", 0, -1, "end", 0 },
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& e = rig.engine;
        juce::Array<MusicFile> list;
        for (auto n : { "a", "b", "c" })
        {
            MusicFile m;
            m.filePath = juce::String ("/music/") + n + ".flac";
            m.title = n;
            list.add (m);
        }
        e.setCurrentPlaybackFiles (list);
        juce::Array<int> requested;
        // Records the request and plays nothing, so the invented paths need not exist.
        e.playRequestCallback = [&] (const MusicFile&, int i) { requested.add (i); };
        e.playbackMode = c.mode;
        if (c.current >= 0)
        {
            e.currentFile = list[c.current];
            e.currentIndex = c.current;
        }
        else
        {
            e.currentFile.filePath = "/elsewhere/x.flac";
            // The index is deliberately stale. If the engine trusted it instead of looking for the
            // file in the list, next would request 2 and previous 0, while the table expects 0 and
            // 2.
            e.currentIndex = 1;
        }

        const juce::String op (c.op);
        if (op == "next")
            e.playNextFile();
        else if (op == "previous")
            e.playPreviousFile();
        else
            e.handleTrackEnded();

        // Repeat-one restarts the track without asking for a new one, so the request list must
        // stay empty. The other cases compare the whole list, which also catches a second request.
        if (c.expectedIndex < 0)
            EXPECT_TRUE (requested.isEmpty()) << c.what;
        else
            EXPECT_EQ (juce::Array<int> ({ c.expectedIndex }), requested) << c.what;
    }
}

TEST (PlaybackOrder, RandomNeverRepeatsTheCurrentEntry)
{
    EngineRig rig;
    auto& e = rig.engine;
    e.playbackMode = PlaybackEngine::Random;
    int last = -1;
    // Stands in for real playback by making the requested entry current, so the next random pick
    // has to avoid it.
    e.playRequestCallback = [&] (const MusicFile& f, int i) { last = i; e.currentIndex = i; e.currentFile = f; };

    juce::Array<MusicFile> list;
    for (int i = 0; i < 4; ++i)
    {
        MusicFile m;
        m.filePath = "/m/" + juce::String (i);
        list.add (m);
    }

    for (int size : { 1, 2, 4 })
    {
        juce::Array<MusicFile> sub;
        for (int i = 0; i < size; ++i)
            sub.add (list[i]);
        e.setCurrentPlaybackFiles (sub);
        // Index and current file still agree here in the later rounds, although only the index is
        // reset. Size 1 stays on entry 0, and at size 2 the 40 picks alternate and end on entry 0
        // again. An odd number of picks would break that.
        e.currentIndex = 0;
        for (int k = 0; k < 40; ++k)
        {
            const int before = e.currentIndex.load();
            e.playNextFile();
            // A single entry has no alternative, so it is requested again. With two entries the
            // pick is forced to be the other one.
            if (size == 1)
                EXPECT_EQ (0, last);
            else
                EXPECT_NE (before, last) << "size " << size;
            if (size == 2)
                EXPECT_EQ (1 - before, last);
        }
    }
}

TEST (PlaybackOrder, ModeCycleAndUnvalidatedMode)
{
    ListRig r;
    auto& e = r.rig.engine;
    e.cyclePlaybackMode();
    e.cyclePlaybackMode();
    e.cyclePlaybackMode();
    // An undefined mode is stored and reported as it is. Cycling from 7 then leads to 0, where a
    // plain (mode + 1) % 3 would give 2.
    e.setPlaybackMode ((PlaybackEngine::PlaybackMode) 7);
    e.cyclePlaybackMode();
    EXPECT_EQ ("mode:1 mode:2 mode:0 mode:7 mode:0", r.drain());
}

// Whole tracks end on their own: the list advances, each end is reported once, and the
// sequential end of the last entry wraps to the first.
TEST (PlaybackOrder, TracksEndAndAdvanceThroughTheList)
{
    ListRig r (0.6, 100.0);
    auto& e = r.rig.engine;
    e.playMusicFile (r.list[1], 1, nullptr);
    // At 100 times real time a 0.6 s track lasts about 6 ms. The end of b requests index 2 and the
    // end of c requests index 0; the first start was a direct call and is not among the requests.
    ASSERT_TRUE (r.rig.runUntil ([&] { return r.rig.requests.size() >= 2; }, 15000));
    EngineRig::pump (30);
    e.stop();

    const auto events = r.drain();
    // Only the beginning is compared, because the short track a may also end before the stop and
    // add further events. The request count is a minimum for the same reason.
    EXPECT_TRUE (events.startsWith ("current:b@1 started:b finished:b current:c@2 started:c finished:c current:a@0 started:a"))
        << events;
    ASSERT_GE (r.rig.requests.size(), 2);
    EXPECT_EQ (2, r.rig.requests[0]);
    EXPECT_EQ (0, r.rig.requests[1]);
}

TEST (PlaybackOrder, RepeatOneRestartsAndReportsTheEndOnce)
{
    ListRig r (0.6, 100.0);
    auto& e = r.rig.engine;
    e.setPlaybackMode (PlaybackEngine::RepeatOne);
    e.playMusicFile (r.list[0], 0, nullptr);

    // Each restart shows up as a seek, so two seeks mean that the track has ended at least twice.
    // The log is read in place here, since draining would lose the earlier events.
    ASSERT_TRUE (r.rig.runUntil ([&] {
        int seeks = 0;
        for (auto& ev : r.log.events)
            seeks += ev.startsWith ("seeked") ? 1 : 0;
        return seeks >= 2;
    }, 15000));
    e.stop();
    EngineRig::pump();
    int finished = 0;
    for (auto& ev : r.log.events)
        finished += ev == "finished:a" ? 1 : 0;
    EXPECT_EQ (1, finished) << r.log.joined();
    EXPECT_TRUE (r.rig.requests.isEmpty());
}

TEST (PlaybackSources, LoadFailureAndClearing)
{
    ListRig r;
    auto& e = r.rig.engine;

    const auto missing = r.dir.file ("missing.flac");
    MusicFile bad = trackFor (missing);
    EXPECT_FALSE (e.playMusicFile (bad, 0, nullptr));
    // The current file is announced even though loading fails, so listeners see the track that was
    // asked for but no start event.
    EXPECT_EQ ("current:missing@0", r.drain()); // no start on failure
    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_FALSE (e.isSourceLoaded());

    e.stopAndClearPlayback();
    EXPECT_EQ ("stopped queue current:@-1", r.drain());
    EXPECT_TRUE (e.playbackFiles.isEmpty());
    EXPECT_EQ (-1, e.currentIndex.load());

    e.stopAndClearPlayback(); // nothing current: no current-file notification
    EXPECT_EQ ("stopped queue", r.drain());
}

// Seeks stay inside the timeline; playing runs on past its end into silence, as a file's reader
// source does, so that whatever follows sees it run out.
TEST (PlaybackSources, SilentSourceSeeksInsideAndPlaysPastItsEnd)
{
    SilentPositionableSource s (1000);
    s.setNextReadPosition (-5);
    EXPECT_EQ (0, s.getNextReadPosition());
    s.setNextReadPosition (5000);
    EXPECT_EQ (1000, s.getNextReadPosition());
    s.setNextReadPosition (900);
    juce::AudioBuffer<float> buffer (2, 256);
    // A non-zero sample put in beforehand shows that the source really writes silence instead of
    // leaving the buffer untouched.
    buffer.setSample (0, 0, 1.0f);
    s.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    // Reading 256 samples from 900 ends at 1156, past the length of 1000. The clamp applies to
    // seeks only.
    EXPECT_EQ (1156, s.getNextReadPosition());
    EXPECT_EQ (0.0f, buffer.getMagnitude (0, 256));
}

TEST (PlaybackLoudness, GainTable)
{
    struct Case
    {
        double lufs, truePeak, expectedDb;
    };
    // The expected gain is -14 minus the loudness, limited to 30 dB either way, and with a
    // measured peak also to -1 minus that peak. For -20 LUFS and a -3 dBTP peak, the loudness asks
    // for +6 dB but the peak allows only +2 dB.
    const std::vector<Case> cases {
        { -8.0, MusicFile::truePeakNotMeasured, -6.0 },
        { -20.0, MusicFile::truePeakNotMeasured, 6.0 },
        { -50.0, MusicFile::truePeakNotMeasured, 30.0 },
        { 20.0, MusicFile::truePeakNotMeasured, -30.0 },
        { -20.0, -3.0, 2.0 },    // +6 dB would push the peak to +3 dBTP
        { -8.0, -0.5, -6.0 },    // attenuation is never limited
        { -30.0, -10.0, 9.0 },   // +16 dB capped at -1 dBTP
        { -50.0, -40.0, 30.0 },  // the +-30 dB range still applies
        { -14.0, 0.5, -1.5 },    // an already-hot master is pulled below -1 dBTP
    };
    for (const auto& c : cases)
        EXPECT_NEAR (c.expectedDb, PlaybackEngine::computeLoudnessGainDb (c.lufs, c.truePeak), 1e-9)
            << c.lufs << " LUFS, " << c.truePeak << " dBTP";
}

TEST (PlaybackLoudness, NoLibraryMeansUnityGain)
{
    EngineRig rig;
    rig.engine.loudnessNormalizationEnabled = true;
    MusicFile f;
    f.filePath = "/x.flac";
    rig.engine.applyLoudnessNormalization (&f);
    // The value is a linear factor, so 1.0 leaves the level unchanged although normalization is
    // switched on.
    EXPECT_FLOAT_EQ (1.0f, rig.engine.getLoudnessTarget());
}

TEST (PlaybackEffects, ToggleListOrderIdsAndFlags)
{
    EngineRig rig;
    auto& e = rig.engine;
    juce::StringArray names;
    juce::Array<int> ids;
    std::map<juce::String, std::function<void (bool)>> setters;
    std::map<juce::String, std::function<bool()>> getters;
    // The getters and setters are kept and called after the walk has finished, so they must not
    // depend on anything that lives only during it.
    e.forEachEffectToggle ([&] (const char* name, int id, std::function<bool()> get, std::function<void (bool)> set)
    {
        names.add (name);
        ids.add (id);
        getters[name] = get;
        setters[name] = set;
        EXPECT_FALSE (get()) << name << " starts enabled";
    });

    EXPECT_EQ ("Equalizer|Reverb|Speaker Sim|Tube Sat|Transient|MUSES02|M/S Phase|Psycho EQ|Crossover|DSEE|"
               "Time Domain|Dual Delay|Compressor|Ambisonic Spatial|Environment|Zaviv DSP",
               names.joinIntoString ("|"));
    // Ids are matched to the names by position and do not follow the display order: Reverb is
    // second but has id 8. The values 13 to 16 do not occur.
    EXPECT_EQ (juce::Array<int> ({ 0, 8, 9, 3, 5, 4, 7, 1, 18, 2, 11, 10, 6, 12, 17, 19 }), ids);

    // One toggle drives two bypass flags, and enabling means clearing both. If the multiband flag
    // were left behind, the two parts would disagree.
    setters["Compressor"] (true);
    EXPECT_FALSE (e.compressor.bypassed.load());
    EXPECT_FALSE (e.compressor.multiband.bypassed.load());
    setters["Compressor"] (false);
    EXPECT_TRUE (e.compressor.bypassed.load());
    EXPECT_TRUE (e.compressor.multiband.bypassed.load());

    setters["Zaviv DSP"] (true);
    EXPECT_TRUE (getters["Zaviv DSP"]());
    EXPECT_FALSE (e.zavivDsp.bypassed.load());
}

TEST (PlaybackEngineLife, ConstructionDefaults)
{
    // Built without the rig, so the values checked are the engine's own defaults and not something
    // the rig has set.
    PlaybackEngine e;
    EXPECT_EQ (-1, e.currentIndex.load());
    EXPECT_FLOAT_EQ (1.0f, e.volumeLinear);
    EXPECT_FALSE (e.isMuted.load());
    EXPECT_FALSE (e.isPlaying.load());
    EXPECT_EQ (0, e.getNumPlaybackListeners());
    EXPECT_EQ (DSPChainOrder::defaultOrder(), *e.chainOrder.getOrder());
    EXPECT_TRUE (e.timeDomain.kernelDirty.load());
    EXPECT_EQ (1, e.timeDomain.getParameters().filterMode);
}
