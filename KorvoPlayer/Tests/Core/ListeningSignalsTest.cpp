// The listening signal store: its file, the append rule, the behavioural profile, the summary
// text and the trend comparison, on a fixed clock and a time zone with summer time.
#include "AI/ListeningSignalCollector.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace signalstest
{
// Local wall-clock time in the zone set by the test (Berlin: CEST in July).
juce::int64 localMs (int y, int mo, int d, int h, int mi, int s = 0)
{
    // juce::Time counts months from 0, so July goes in as 6, and the final true makes it read the
    // fields as local time. The result therefore depends on the TZ in force at the call.
    return juce::Time (y, mo - 1, d, h, mi, s, 0, true).toMilliseconds();
}

// Sets the skipped flag straight from the argument instead of going through setProgress, so a test
// can pair any completion with any flag. The title comes from the milliseconds within the second:
// all timestamps on a whole second share the title "T0", and one a millisecond later gives "T1".
TrackSignal signalAt (juce::int64 ts, const char* genre, const char* artist, double completion, bool skipped, const char* mood = "",
                 const char* bpm = "0")
{
    TrackSignal s;
    s.timestamp = ts;
    s.genre = genre;
    s.artist = artist;
    s.title = juce::String ("T") + juce::String (ts % 1000);
    s.mood = mood;
    s.bpm = bpm;
    s.completionRatio = completion;
    s.listenedSeconds = completion * 200.0;
    s.trackSeconds = 200.0;
    s.skipped = skipped;
    s.skipPosition = skipped ? completion : 0.0;
    s.volumeStart = s.volumeEnd = 0.5;
    return s;
}

// A collector on its own temporary folder with a clock that stands still at noon on 15 July 2026.
// Tests place signals relative to nowMs, so window edges can be hit to the millisecond.
struct SignalRig
{
    // Must stay the first member: members are initialised in declaration order, and the
    // initialiser of nowMs calls localMs, which needs the Berlin zone already set. Destruction
    // runs in reverse, so the collector goes before its folder and the zone.
    korvotest::ScopedEnv tz { "TZ", "Europe/Berlin" };
    korvotest::TempDir dir;
    ListeningSignalCollector collector;
    juce::int64 nowMs = localMs (2026, 7, 15, 12, 0);
    SignalRig()
    {
        collector.folderOverride = dir.get();
        // The lambda holds the rig's address and reads nowMs at each call, so a rig must not be
        // copied or moved to another place.
        collector.clock = [this] { return nowMs; };
    }
    void add (const TrackSignal& s) { collector.appendSignal (s); }
};
} // namespace signalstest

using namespace signalstest;

TEST (ListeningSignals, ProgressDecidesSkipAndCompletion)
{
    struct Case { const char* what; double listened, position, length, completion; bool skipped, completed; double skipPosition; };
    // Completion is listened time over length, capped at 1, while the skip flag follows the
    // position. So 500 s listened at position 100 of 200 gives completion 1.0 yet counts as
    // skipped, and its skipPosition is the completion ratio 1.0, not 100 / 200. A jump to the end
    // is neither skipped nor completed. Length 0 must give ratio 0 instead of a division by zero.
    const Case cases[] = {
        { "played through", 200, 199, 200, 1.0, false, true, 0 },
        { "skipped early", 20, 20, 200, 0.1, true, false, 0.1 },
        { "paused halfway longer than the track", 500, 100, 200, 1.0, true, false, 1.0 },
        { "jumped to the end within seconds", 10, 200, 200, 0.05, false, false, 0 },
        { "unknown length", 10, 5, 0, 0.0, true, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TrackSignal s;
        s.setProgress (c.listened, c.position, c.length);
        EXPECT_NEAR (s.completionRatio, c.completion, 1e-9);
        EXPECT_EQ (s.skipped, c.skipped);
        EXPECT_EQ (s.completed, c.completed);
        EXPECT_NEAR (s.skipPosition, c.skipPosition, 1e-9);
    }
}

// appendSignal returns true when that append wrote the file. Between saves the newest signals
// exist in memory alone, here numbers 41 to 45.
TEST (ListeningSignals, EveryTwentiethAppendSavesAndTheFileLoadsBack)
{
    SignalRig rig;
    std::vector<int> saves;
    for (int i = 1; i <= 45; ++i)
    {
        // One minute apart in ascending order, with the 45th exactly at the rig's clock.
        auto s = signalAt (rig.nowMs - (45 - i) * 60000, "Jazz", "Miles", 0.9, false, "calm", "128");
        s.sessionIndex = i - 1;
        s.prevGenre = i > 1 ? "Jazz" : "";
        if (rig.collector.appendSignal (s))
            saves.push_back (i);
    }
    EXPECT_EQ (saves, (std::vector<int> { 20, 40 }));

    // The file holds the 40 of the last save, keys in their fixed order, CR LF lines.
    const auto text = rig.collector.getSignalFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    const auto doc = juce::JSON::parse (text);
    ASSERT_EQ (doc.size(), 40);
    juce::StringArray keys;
    // JUCE objects keep their properties in insertion order, so this loop sees the order in which
    // the keys stand in the file.
    for (const auto& p : doc[0].getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "fp,t,a,g,m,bpm,dl,td,cr,sk,sp,co,rp,vs,ve,vd,ts,si,pg,pa");
    EXPECT_TRUE (doc[0]["sk"].isBool());
    EXPECT_TRUE (doc[0]["bpm"].isString());

    // A second collector on the same folder plays the part of the next program start. It can know
    // only the 40 saved signals, so its index 39 is the 40th append, with sessionIndex 39.
    ListeningSignalCollector restarted;
    restarted.folderOverride = rig.dir.get();
    restarted.loadSignals();
    const auto loaded = restarted.getSignals();
    ASSERT_EQ (loaded.size(), 40u);
    EXPECT_EQ (loaded[39].sessionIndex, 39);
    EXPECT_EQ (loaded[39].timestamp, rig.collector.getSignals()[39].timestamp);
    EXPECT_EQ (loaded[39].prevGenre, "Jazz");
}

TEST (ListeningSignals, LoadKeepsTheListOnBadFilesAndFillsDefaults)
{
    struct Case { const char* what; const char* text; int expected; };
    // Text that is not a JSON array leaves the list in memory as it was, hence 1 for the first two
    // cases. An array replaces the list, so the 1 of the third case is the loaded object, not the
    // earlier signal.
    const Case cases[] = {
        { "top level object", "{\"fp\":\"/a.flac\"}", 1 },
        { "not JSON", "garbage[", 1 },
        { "strings and numbers are skipped", "[\"x\", 3, {\"fp\":\"/b.flac\",\"ts\":5}]", 1 },
        { "missing bpm and sk", "[{\"fp\":\"/c.flac\"},{\"fp\":\"/d.flac\",\"sk\":true,\"bpm\":120}]", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SignalRig rig;
        // A single append is below the saving step of 20, and the file is overwritten with the
        // case's text before the load anyway.
        rig.add (signalAt (rig.nowMs, "Rock", "A", 1.0, false)); // the list before the load
        rig.collector.getSignalFile().replaceWithText (c.text);
        rig.collector.loadSignals();
        const auto list = rig.collector.getSignals();
        ASSERT_EQ ((int) list.size(), c.expected);
        if (juce::String (c.what) == "missing bpm and sk")
        {
            // An absent bpm becomes the text "0", and a bpm stored as a number is turned into
            // text, 120 into "120".
            EXPECT_EQ (list[0].bpm, "0");
            EXPECT_FALSE (list[0].skipped);
            EXPECT_EQ (list[1].bpm, "120");
            EXPECT_TRUE (list[1].skipped);
        }
        // The count alone could not tell a load from a kept list, since both give 1; the path can.
        if (juce::String (c.what) == "strings and numbers are skipped")
            EXPECT_EQ (list[0].filePath, "/b.flac");
    }
}

TEST (ListeningSignals, AFileOfTwelveThousandLoadsWholeAndTheNextAppendTrims)
{
    SignalRig rig;
    juce::Array<juce::var> list;
    for (int i = 0; i < 12000; ++i)
    {
        // Timestamps of 0 to 11999 ms lie in 1970, so this also shows that loading drops nothing
        // for its age.
        auto s = signalAt (i, "Pop", "P", 0.5, false);
        s.sessionIndex = i;
        list.add (ListeningSignalCollector::signalToJson (s));
    }
    // Written on a single line, unlike the collector's own files, so the load must not depend on
    // line breaks.
    rig.collector.getSignalFile().replaceWithText (juce::JSON::toString (juce::var (list), true));
    rig.collector.loadSignals();
    EXPECT_EQ (rig.collector.getSignalCount(), 12000);
    EXPECT_TRUE (rig.collector.appendSignal (signalAt (rig.nowMs, "Pop", "P", 0.5, false))); // 10,000 is a multiple of 20
    const auto kept = rig.collector.getSignals();
    ASSERT_EQ (kept.size(), 10000u);
    // The append makes 12,001 entries and the trim takes the 2,001 oldest, indexes 0 to 2000, off
    // the front.
    EXPECT_EQ (kept.front().sessionIndex, 2001);
}

TEST (BehaviouralProfile, WindowSessionsSlotsAndGenres)
{
    SignalRig rig;
    const auto t0 = localMs (2026, 7, 15, 5, 59);
    // Session 1: 05:59 (late night), 06:00 (morning) ... three Rock/rock signals, one skipped.
    auto a = signalAt (t0, "Rock", "Band", 0.2, true, "Dark", "128.5");
    // Genre and artist differ from the first signal only in case, and must be counted together
    // with it.
    auto b = signalAt (t0 + 60000, "rock", "band", 1.0, false, "dark", "abc");
    b.prevGenre = "Rock"; // same genre in other case: no transition
    auto c = signalAt (t0 + 120000, "rock", "Band", 0.9, false, "", "0");
    auto d = signalAt (t0 + 180000, "Jazz", "Trio", 0.8, false, "calm", "90");
    d.prevGenre = "rock";
    rig.add (a);
    rig.add (b);
    rig.add (c);
    rig.add (d);
    // Exactly 30 minutes later: same session; 30 minutes and 1 ms after that: a new one.
    auto e = signalAt (t0 + 180000 + 30 * 60000, "Jazz", "Trio", 0.6, false);
    // One millisecond past the 30 minute gap after the previous signal, which is enough to split
    // the session.
    auto f = signalAt (t0 + 180000 + 60 * 60000 + 1, "Jazz", "Trio", 0.6, false);
    rig.add (e);
    rig.add (f);
    // This signal and the next lie after the rig's clock of 12:00 and are still counted: the
    // window cuts off old signals, not later ones.
    rig.add (signalAt (localMs (2026, 7, 15, 21, 59), "Blues", "X", 1.0, false));
    rig.add (signalAt (localMs (2026, 7, 15, 22, 0), "Blues", "X", 1.0, false));
    // The LL matters: 31 * 86400000 is 2,678,400,000, more than a 32-bit int holds.
    rig.add (signalAt (rig.nowMs - 31LL * 86400000, "Metal", "Old", 0.0, true)); // outside 30 days

    const auto p = rig.collector.computeProfileForDays (30);
    EXPECT_EQ (p.totalSignals, 8);
    EXPECT_EQ (p.lateNight.count, 2);  // 05:59 and 22:00
    EXPECT_EQ (p.morning.count, 5);
    EXPECT_EQ (p.evening.count, 1);     // 21:59
    EXPECT_EQ (p.morning.topGenre, "jazz"); // 3 jazz against 2 rock in the morning
    EXPECT_EQ (p.lateNight.topMood, "dark");
    EXPECT_NEAR (p.lateNight.avgBpm, 128.0, 1e-9); // 128.5 counts as 128; "abc" and 0 are no BPM
    ASSERT_EQ (p.genreCompletionRates.size(), 2u); // rock and jazz (3 each); blues has 2
    EXPECT_EQ (p.genreCompletionRates[0].genre, "rock");
    // Rock: (0.2 + 1.0 + 0.9) / 3 = 0.7.
    EXPECT_NEAR (p.genreCompletionRates[0].completionRate, 0.7, 1e-9);
    EXPECT_EQ (p.mostSkippedGenres, juce::StringArray ({ "rock" })); // skipped 1 of 3: above 0.3
    // Transitions come from prevGenre, not from neighbouring signals: blues follows jazz in time,
    // but its prevGenre is empty and it adds none.
    ASSERT_EQ (p.genreTransitions.size(), 1u);
    EXPECT_EQ (p.genreTransitions[0].fromGenre + ">" + p.genreTransitions[0].toGenre, "rock>jazz");
    // Artist X was never skipped either, but two plays are too few to be listed; trio has three.
    EXPECT_EQ (p.neverSkippedArtists, juce::StringArray ({ "trio" }));
    // Sessions: [a..e], [f], [21:59, 22:00]: 8 / 3.
    EXPECT_EQ (p.avgSessionLength, 2);
    EXPECT_EQ (p.warmupTrackCount, 3);
    // Only the first session is longer than the three warm-up tracks, so its fourth and fifth
    // signals, 0.8 and 0.6, make up the whole average.
    EXPECT_NEAR (p.settledCompletionRate, (0.8 + 0.6) / 2.0, 1e-9);
}

// Both genres have the same completion of 0.1, so the skip flags alone decide: 3 of 10 is not
// above the 0.3 limit, 4 of 10 is.
TEST (BehaviouralProfile, SkippedGenresLoudnessAndReplays)
{
    SignalRig rig;
    const auto t = rig.nowMs - 3600000;
    for (int i = 0; i < 10; ++i)
    {
        auto s = signalAt (t + i * 60000, "Metal", "M", 0.1, i < 3); // exactly 30 % skipped
        s.volumeStart = s.volumeEnd = 1.0;
        rig.add (s);
        auto q = signalAt (t + i * 60000 + 1, "Ambient", "Q", 0.1, i < 4);
        // Start and end volume are averaged, giving 0.2 for ambient against 1.0 for metal.
        q.volumeStart = 0.1;
        q.volumeEnd = 0.3;
        if (i == 0)
        {
            // Replays come from replayCount or, without a count, from isReplay as one. The other
            // ambient signals share the title "T1" eight times and still do not appear, since
            // neither field is set on them.
            q.title = "Loop";
            q.replayCount = 4;
        }
        if (i == 1)
        {
            q.title = "Once";
            q.isReplay = true;
        }
        rig.add (q);
    }
    const auto p = rig.collector.computeProfileForDays (7);
    EXPECT_EQ (p.mostSkippedGenres, juce::StringArray ({ "ambient" }));
    EXPECT_EQ (p.loudestGenre, "metal");
    EXPECT_EQ (p.quietestGenre, "ambient");
    EXPECT_EQ (p.mostReplayedTracks, juce::StringArray ({ "Loop|Q", "Once|Q" })); // 4 replays, then 1
}

// Compares the whole text, so a change of wording, rounding, section order or blank line shows up
// here. Sections with nothing to tell are left out: jazz is skipped 1 time in 4, under the limit,
// and no skipped genres are listed.
TEST (BehaviouralSummary, GoldenText)
{
    SignalRig rig;
    EXPECT_EQ (rig.collector.buildBehavioralSummary (7), juce::String()); // no signals: nothing
    const auto t = localMs (2026, 7, 14, 20, 0);
    // Jazz takes the first four, 2.6 / 4 = 65%, and soul the last three, 2.85 / 3 = 95%. Overall
    // 5.45 / 7 gives 78%, the warm-up 1.8 / 3 gives 60%, and the remaining four 3.65 / 4 give 91%.
    const double completions[] = { 0.5, 0.6, 0.7, 0.8, 0.95, 1.0, 0.9 };
    for (int i = 0; i < 7; ++i)
    {
        // All volumes stay at signalAt's 0.5, so the genres tie and jazz is expected as both the
        // loudest and the quietest.
        auto s = signalAt (t + i * 240000, i < 4 ? "Jazz" : "Soul", i < 4 ? "Ann" : "Bo", completions[i], i == 0, i < 4 ? "Calm" : "", "100");
        s.prevGenre = i == 4 ? "Jazz" : "";
        if (i == 5)
            s.replayCount = 2;
        rig.add (s);
    }
    const auto expected = juce::String (
        "[Behavioral Signals - Last 7 Days]\n"
        "Analyzed 7 listening events\n"
        "\n"
        "Overall completion rate: 78%\n"
        "Overall skip rate: 14%\n"
        "Typical skip position: 50% into the track\n"
        "\n"
        "Completion rate by genre:\n"
        "  jazz: 65%\n"
        "  soul: 95% (highly engaged)\n"
        "Never-skipped artists: bo\n"
        "\n"
        "Most replayed tracks:\n"
        "  T") + juce::String ((t + 5 * 240000) % 1000) + " - Bo\n"
        "\n"
        "Loudest genre (highest avg volume): jazz\n"
        "Quietest genre (lowest avg volume): jazz\n"
        "\n"
        "Time-of-day patterns:\n"
        "  Evening (18-22): jazz, calm, avg BPM 100, completion 78%\n"
        "\n"
        "Session dynamics:\n"
        "  Average session length: 7 tracks\n"
        "  Warm-up phase (first 3 tracks): 60% completion\n"
        "  Settled phase (after track 3): 91% completion\n"
        "  -> User takes time to settle into a session. Start with safe picks, then introduce variety.\n"
        "\n"
        "Genre transition patterns (what genre follows what):\n"
        "  jazz -> soul (1 times)\n";
    EXPECT_EQ (rig.collector.buildBehavioralSummary (7), expected);
}

TEST (ListeningTrends, WindowsSharesAndSummary)
{
    SignalRig rig;
    // Being 64-bit, it keeps products such as 40 * day from overflowing an int.
    const juce::int64 day = 86400000;
    {
        const auto empty = rig.collector.buildTrendAnalysisJson();
        EXPECT_FALSE ((bool) empty["hasEnoughData"]);
        EXPECT_EQ (empty["summary"].toString(), "KeepListeningToUnlockYourTasteEvolution");
        EXPECT_EQ (empty["snapshots"].size(), 0);
    }
    // Current window: 20 plays on 4 days, 5 of them Rock/rock; previous: 8 plays, 1 rock, 7 pop.
    for (int i = 0; i < 20; ++i)
        rig.add (signalAt (rig.nowMs - (i % 4) * day - i * 1000, i < 5 ? (i % 2 ? "Rock" : "rock") : "Pop", i < 5 ? "R" : "P", 1.0, false));
    // Skips and half completion do not matter for the shares, which count plays.
    for (int i = 0; i < 8; ++i)
        rig.add (signalAt (rig.nowMs - 20 * day - i * 1000, i == 0 ? "rock" : "Pop", i == 0 ? "Gone" : "P", 0.5, true));
    // Exactly 14 days old counts as current; 1 ms older as previous (pop both).
    rig.add (signalAt (rig.nowMs - 14 * day, "Pop", "P", 1.0, false));
    // The 14 day edge belongs to the current window, so the totals become 20 + 1 = 21 and 8 + 1 =
    // 9. The 40 day old play enters neither, though it is inside the 56 days of the snapshots.
    rig.add (signalAt (rig.nowMs - 14 * day - 1, "Pop", "P", 1.0, false));
    rig.add (signalAt (rig.nowMs - 40 * day, "Folk", "F", 1.0, false)); // only in its day's snapshot

    const auto trends = rig.collector.buildTrendAnalysisJson();
    EXPECT_TRUE ((bool) trends["hasEnoughData"]);
    EXPECT_EQ ((int) trends["totalPlaysCurrent"], 21);
    EXPECT_EQ ((int) trends["totalPlaysPrevious"], 9);
    EXPECT_EQ ((int) trends["rangeDays"], 56);
    const auto& genres = *trends["genreTrends"].getArray();
    ASSERT_EQ (genres.size(), 2);
    EXPECT_EQ (genres[0]["key"].toString(), "pop");
    const auto& rock = genres[1];
    EXPECT_EQ (rock["key"].toString(), "rock");
    EXPECT_EQ ((int) rock["cur"], 5);
    EXPECT_EQ ((int) rock["prev"], 1);
    // deltaPP is the change of share in percentage points: 23.81 - 11.11 = 12.70 for rock, and 16
    // / 21 - 8 / 9 = -12.70 for pop.
    EXPECT_NEAR ((double) rock["deltaPP"], (5.0 / 21 - 1.0 / 9) * 100.0, 1e-9);
    EXPECT_EQ (rock["dir"].toString(), "rising");
    // Artist r is new in the current window and gone is missing from it; p plays in both, so it is
    // in neither list.
    EXPECT_EQ (trends["topArtistShift"]["entered"].size(), 1);
    EXPECT_EQ (trends["topArtistShift"]["left"][0].toString(), "gone");
    // The summary cuts the fraction off instead of rounding: 12.70 appears as +12% and -12.70 as
    // -12%.
    EXPECT_EQ (trends["summary"].toString(), "YourTasteIsEvolving. YoureLeaningMoreInto rock (+12%). pop IsFading (-12%).");
    // Snapshot days: 4 current, 14 days, 14 days + 1 ms falls on the same day, 20 days, 40 days.
    const auto& days = *trends["snapshots"].getArray();
    EXPECT_EQ (days.getLast()["date"].toString(), "2026-07-15");
    // Snapshots run from the oldest day to the newest, and 40 days before 15 July is 5 June.
    EXPECT_EQ (days[0]["date"].toString(), "2026-06-05");
    EXPECT_EQ (days[0]["topGenre"].toString(), "folk");
}
