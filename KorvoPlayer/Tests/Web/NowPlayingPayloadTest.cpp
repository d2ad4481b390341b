// The now-playing payloads as the pages receive them: whole JSON texts compared with golden
// copies, so a renamed key, a lost fallback or a changed order shows at once.
#include "Utils/Engine/NowPlayingStateFields.h"

#include <gtest/gtest.h>

namespace
{
// The var takes a reference to the raw object and is gone when the call returns, so an object
// nobody else holds is freed here. Pass a freshly built one and don't touch it afterwards. The
// true puts the JSON on one line, as the golden texts are written.
juce::String jsonOf (juce::DynamicObject* o)
{
    return juce::JSON::toString (juce::var (o), true);
}

// Fills a new object and hands it to the overload above, which also frees it.
juce::String jsonOf (const NowPlayingStateFields::Input& in)
{
    auto* o = new juce::DynamicObject();
    NowPlayingStateFields::fill (*o, in);
    return jsonOf (o);
}

// The skin texts and tooltips: untranslated here (no language mappings in the tests).
const juce::String textsAndControls = R"(, "emptyTitle": "NoMusicPlaying", "emptySubtitle": "SelectTrackToListen", "tracksWord": "tracks", "clearQueueText": "ClearQueue", "locateText": "Locate", "locateTooltip": "LocateCurrentTrack", "emptyQueueText": "QueueIsEmpty", "tabQueue": "Queue", "tabRecommend": "RecommendedForYou", "tabRecent": "RecentlyPlayed", "noRecentText": "NoRecentPlays", "noRecommendText": "NoRecommendations", "tabNowPlaying": "NowPlaying", "tabLyrics": "Lyrics", "tabAbout": "Intro", "noLyricsText": "NoLyricsAvailable", "noTrackInfoText": "NoTrackPlaying", "expandText": "Expand", "collapseText": "Collapse", "clickToSeekHint": "ClickLyricLineToSeek")";
// Kept apart from textsAndControls because the volume, format and tooltipPlay keys stand between
// the two and differ from test to test. Both pieces start with a comma since they continue an open
// object, and this one also closes the brace.
const juce::String tooltipsAfterPlay = R"(, "tooltipPrev": "Previous", "tooltipNext": "Next", "tooltipRewind": "Rewind10", "tooltipForward": "Forward10", "tooltipMode": "CyclePlaybackMode", "tooltipFavorite": "ToggleFavorite", "tooltipVolume": "Volume", "tooltipQueueFlow": "ViewQueue", "tooltipDsp": "Open DSP", "tooltipLyrics": "Lyrics", "tooltipShare": "ShareTrack", "tooltipVisualize": "Visualization"})";

// An empty title, artist or cover key and a duration of 0.0 stand for tags the file doesn't have;
// the queue test relies on them to reach the fallbacks.
MusicFile track (const juce::String& name, const juce::String& title, const juce::String& artist, double duration,
                 const juce::String& coverKey = {})
{
    MusicFile f;
    f.fileName = name;
    f.filePath = "/music/" + name;
    f.title = title;
    f.artist = artist;
    f.duration = duration;
    f.coverArtCacheKey = coverKey;
    return f;
}
} // namespace

TEST (NowPlayingPayload, FullStateOfAPlayingTrackMatchesTheGoldenText)
{
    NowPlayingStateFields::Input in;
    in.hasTrack = true;
    // The quotes check the escaping: the golden text must hold them as \" inside the JSON string.
    in.title = "Blue \"Moon\"";
    in.artist = "Ann";
    in.album = "Nights";
    in.coverKey = "123";
    in.coverVer = 4;
    in.isPlaying = true;
    in.progress = 0.25;
    in.positionSec = 50.0;
    in.durationSec = 200.0;
    // Feeds two keys, the number 12 and the queueText "12 TracksInQueue".
    in.queueSize = 12;
    in.placement = 3;
    in.activeLyric = 2;
    in.hasLyrics = true;
    in.volume = 0.5;
    in.playbackMode = 1;
    in.isFavorite = true;
    in.format = "FLAC";
    in.bitrate = "1411 kbps";
    in.quality = "Hi-Res";
    in.sampleRate = "96 kHz";
    in.lufs = "-14.3 LUFS";

    // Keys are compared in the order fill sets them, so moving a setProperty call breaks this
    // text. Number types count too: a double prints as 50.0 and an integer as 12. Fields the test
    // doesn't set, such as isRadio and muted, appear with their defaults.
    const juce::String golden = R"({"hasTrack": true, "title": "Blue \"Moon\"", "artist": "Ann", "album": "Nights", "coverKey": "123", "coverVer": 4, "isPlaying": true, "progress": 0.25, "positionSec": 50.0, "durationSec": 200.0, "isRadio": false, "radioState": 0, "isAppleMusic": false, "artworkUrl": "", "queueSize": 12, "placement": 3, "activeLyric": 2, "hasLyrics": true, "queueText": "12 TracksInQueue")"
                                + textsAndControls
                                + R"(, "volume": 0.5, "muted": false, "playbackMode": 1, "isFavorite": true, "isVideo": false, "format": "FLAC", "bitrate": "1411 kbps", "quality": "Hi-Res", "sampleRate": "96 kHz", "lufs": "-14.3 LUFS", "tooltipPlay": "Pause")"
                                + tooltipsAfterPlay;
    EXPECT_EQ (jsonOf (in), golden);
}

TEST (NowPlayingPayload, EmptyStateClampsProgressAndLeavesTheQueueTextEmpty)
{
    NowPlayingStateFields::Input in;
    in.progress = -1.0; // the page host's value before the first position

    // The -1.0 must come out as 0.0. The rest shows what an untouched Input gives, including two
    // values that are not zero: coverVer 1 and activeLyric -1. With a queue size of 0 the
    // queueText is empty, not "0 TracksInQueue".
    const juce::String golden = R"({"hasTrack": false, "title": "", "artist": "", "album": "", "coverKey": "", "coverVer": 1, "isPlaying": false, "progress": 0.0, "positionSec": 0.0, "durationSec": 0.0, "isRadio": false, "radioState": 0, "isAppleMusic": false, "artworkUrl": "", "queueSize": 0, "placement": 0, "activeLyric": -1, "hasLyrics": false, "queueText": "")"
                                + textsAndControls
                                + R"(, "volume": 0.0, "muted": false, "playbackMode": 0, "isFavorite": false, "isVideo": false, "format": "", "bitrate": "", "quality": "", "sampleRate": "", "lufs": "", "tooltipPlay": "Play")"
                                + tooltipsAfterPlay;
    EXPECT_EQ (jsonOf (in), golden);
}

TEST (NowPlayingPayload, FillReplacesExistingKeysAndKeepsOthers)
{
    auto* o = new juce::DynamicObject();
    // Holds a reference for the whole test, so the object outlives fill and the checks below and
    // is freed at the end.
    juce::var holder (o);
    o->setProperty ("title", "old");
    // A key fill doesn't write, unlike title, which it must overwrite.
    o->setProperty ("extra", 7);
    NowPlayingStateFields::Input in;
    in.title = "new";
    NowPlayingStateFields::fill (*o, in);
    EXPECT_EQ (o->getProperty ("title").toString(), "new");
    EXPECT_EQ ((int) o->getProperty ("extra"), 7);
    // A new state key raises this number, and both golden texts need it as well.
    EXPECT_EQ (o->getProperties().size(), 63); // the 62 state keys and the one kept
}

TEST (NowPlayingPayload, QueueFallsBackToFileNameAndUnknownArtistAndOmitsMissingFields)
{
    // The second track has only a name and a path. Its title becomes "b.mp3" and its artist
    // "Unknown Artist", while coverKey and duration are left out altogether instead of being sent
    // as "" or 0.
    juce::Array<MusicFile> queue { track ("a.flac", "Alpha", "Ann", 61.5, "k1"), track ("b.mp3", {}, {}, 0.0) };
    const juce::String golden = R"({"queue": [{"index": 0, "title": "Alpha", "artist": "Ann", "filePath": "/music/a.flac", "coverKey": "k1", "duration": 61.5}, {"index": 1, "title": "b.mp3", "artist": "Unknown Artist", "filePath": "/music/b.mp3"}], "currentIndex": 1})";
    EXPECT_EQ (jsonOf (NowPlayingStateFields::buildQueuePayload (queue, 1, -1)), golden);
}

TEST (NowPlayingPayload, QueueLimitTakesTheFirstEntriesAndKeepsTheCurrentIndex)
{
    juce::Array<MusicFile> queue;
    // Titles run from T0 to T49, so the last title tells which end was cut: a limit of 10 must end
    // with T9, not T49.
    for (int i = 0; i < 50; ++i)
        queue.add (track ("t" + juce::String (i) + ".wav", "T" + juce::String (i), "A", 10.0));

    // A negative limit means the whole queue, 0 means no entries, and 80 is more than the 50 there
    // are.
    struct Case { int maxItems; int expectedCount; };
    for (const auto c : { Case { -1, 50 }, Case { 10, 10 }, Case { 0, 0 }, Case { 80, 50 } })
    {
        // The var owns the payload, and items points into it, so it must live until the end of the
        // loop body.
        const juce::var payload (NowPlayingStateFields::buildQueuePayload (queue, 3, c.maxItems));
        const auto* items = payload["queue"].getArray();
        // Also holds for a limit of 0: the queue key is then an empty array, not a missing one.
        ASSERT_NE (items, nullptr);
        EXPECT_EQ (items->size(), c.expectedCount) << c.maxItems;
        // The index is not fitted to the cut list: with a limit of 0 it is still 3 although no
        // entry is left.
        EXPECT_EQ ((int) payload["currentIndex"], 3) << c.maxItems;
        // An empty list has no last title, and the expected text would become "T-1".
        if (c.expectedCount > 0)
            EXPECT_EQ (items->getLast()["title"].toString(), "T" + juce::String (c.expectedCount - 1));
    }
}

TEST (NowPlayingPayload, AppleMusicQueueKeepsEmptyTextsAndAlwaysSaysAppleMusic)
{
    PlaybackEngine::AppleMusicMirror mirror;
    mirror.queueIndex = 1;
    // The values are id, title, artist, artwork address and duration. An empty artist stays ""
    // here, with no "Unknown Artist" as in the local queue, but an empty artwork address or a
    // duration of 0.0 drops its key, as the second entry shows.
    mirror.queue.add ({ "i1", "One", "", "https://art/1.jpg", 200.0 });
    mirror.queue.add ({ "i2", "Two", "Bea", "", 0.0 });
    EXPECT_EQ (jsonOf (NowPlayingStateFields::buildAppleMusicQueuePayload (mirror)),
               R"({"queue": [{"index": 0, "id": "i1", "title": "One", "artist": "", "artworkUrl": "https://art/1.jpg", "duration": 200.0}, {"index": 1, "id": "i2", "title": "Two", "artist": "Bea"}], "currentIndex": 1, "appleMusic": true})");

    // A default mirror still gives an empty queue array, with -1 as the index.
    EXPECT_EQ (jsonOf (NowPlayingStateFields::buildAppleMusicQueuePayload ({})),
               R"({"queue": [], "currentIndex": -1, "appleMusic": true})");
}

TEST (NowPlayingPayload, LyricsCarryLinesWordsAndEmptyWordArrays)
{
    LyricsData lyrics;
    lyrics.synced = true;
    lyrics.activeIndex = 1;
    LyricsData::LyricEntry first;
    first.time = 1.5;
    // Several lines of one entry are joined with a line break into a single text.
    first.lines = { "one", "two" };
    LyricsData::LyricEntry second;
    second.time = 4.0;
    second.lines = { "hello world" };
    juce::Array<LyricsData::WordTiming> words;
    // Start, duration and text, sent as t, d and text. The first word ends at 4.0 + 0.5 = 4.5,
    // where the second begins.
    words.add ({ 4.0, 0.5, "hello" });
    words.add ({ 4.5, 0.75, "world" });
    second.words.add (words);
    LyricsData::LyricEntry third;
    third.time = 6.25;
    third.lines = { "silent" };
    // One empty inner array, which is sent as "words": [[]]. The first entry has no arrays at all
    // and gets no words key.
    third.words.add (juce::Array<LyricsData::WordTiming>());
    lyrics.entries = { first, second, third };

    EXPECT_EQ (jsonOf (NowPlayingStateFields::buildLyricsPayload (lyrics)),
               R"({"available": true, "synced": true, "hasWords": true, "activeIndex": 1, "entries": [{"time": 1.5, "text": "one\ntwo"}, {"time": 4.0, "text": "hello world", "words": [[{"t": 4.0, "d": 0.5, "text": "hello"}, {"t": 4.5, "d": 0.75, "text": "world"}]]}, {"time": 6.25, "text": "silent", "words": [[]]}]})");

    // An empty word array alone is no word timing.
    lyrics.entries = { third };
    EXPECT_FALSE ((bool) juce::var (NowPlayingStateFields::buildLyricsPayload (lyrics))["hasWords"]);

    // Without lyrics the entries key is missing, whereas an empty queue is sent as an empty array.
    EXPECT_EQ (jsonOf (NowPlayingStateFields::buildLyricsPayload (LyricsData())),
               R"({"available": false, "synced": false, "hasWords": false, "activeIndex": -1})");
}
