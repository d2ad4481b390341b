/*
 * Flattens playback, queue and lyrics data into property bags that the pages read by name. The
 * full state is written into an object the caller supplies, while the queue and lyrics builders
 * each allocate a new object and return it raw. Nested objects are wrapped in a juce::var as soon
 * as they are complete, and the var then holds the reference. Optional facts such as a cover key
 * or a duration are left out rather than sent empty, so a reader has to test for the property
 * first.
 */
#include "Utils/Engine/NowPlayingStateFields.h"
#include "Library/CoverManager.h"

namespace
{
// Pairs the property a page reads with the key its text is looked up by. Both point at string
// literals, so the tables need no storage of their own.
struct TextKey
{
    const char* property;
    // juce::translate returns the key itself when the current language has no entry for it, so a
    // missing translation shows this text on the page.
    const char* translationKey;
};

// The skin's own words, sent with every full state so a skin needs no language files.
constexpr TextKey skinTexts[] = {
    { "emptyTitle", "NoMusicPlaying" },        { "emptySubtitle", "SelectTrackToListen" },
    { "tracksWord", "tracks" },                { "clearQueueText", "ClearQueue" },
    { "locateText", "Locate" },                { "locateTooltip", "LocateCurrentTrack" },
    { "emptyQueueText", "QueueIsEmpty" },      { "tabQueue", "Queue" },
    { "tabRecommend", "RecommendedForYou" },   { "tabRecent", "RecentlyPlayed" },
    { "noRecentText", "NoRecentPlays" },       { "noRecommendText", "NoRecommendations" },
    { "tabNowPlaying", "NowPlaying" },         { "tabLyrics", "Lyrics" },
    { "tabAbout", "Intro" },                   { "noLyricsText", "NoLyricsAvailable" },
    { "noTrackInfoText", "NoTrackPlaying" },   { "expandText", "Expand" },
    { "collapseText", "Collapse" },            { "clickToSeekHint", "ClickLyricLineToSeek" },
};

// After the play tooltip, whose key depends on the state.
constexpr TextKey tooltipTexts[] = {
    { "tooltipPrev", "Previous" },           { "tooltipNext", "Next" },
    { "tooltipRewind", "Rewind10" },         { "tooltipForward", "Forward10" },
    { "tooltipMode", "CyclePlaybackMode" },  { "tooltipFavorite", "ToggleFavorite" },
    { "tooltipVolume", "Volume" },           { "tooltipQueueFlow", "ViewQueue" },
    { "tooltipDsp", "Open DSP" },            { "tooltipLyrics", "Lyrics" },
    { "tooltipShare", "ShareTrack" },        { "tooltipVisualize", "Visualization" },
};
} // namespace

// Writes every property on each call, even with no track, so a reused target keeps no stale value
// from an earlier state. Properties already in the target under other names stay untouched.
void NowPlayingStateFields::fill (juce::DynamicObject& o, const Input& in)
{
    o.setProperty ("hasTrack", in.hasTrack);
    o.setProperty ("title", in.title);
    o.setProperty ("artist", in.artist);
    o.setProperty ("album", in.album);
    o.setProperty ("coverKey", in.coverKey);
    o.setProperty ("coverVer", in.coverVer);
    o.setProperty ("isPlaying", in.isPlaying);
    // A negative progress, or NaN, which fails the comparison too, goes out as 0. There is no
    // upper limit here: 1.2 would pass unchanged.
    o.setProperty ("progress", in.progress >= 0.0 ? in.progress : 0.0);
    o.setProperty ("positionSec", in.positionSec);
    o.setProperty ("durationSec", in.durationSec);
    o.setProperty ("isRadio", in.isRadio);
    o.setProperty ("radioState", in.radioState);
    o.setProperty ("isAppleMusic", in.isAppleMusic);
    o.setProperty ("artworkUrl", in.artworkUrl);
    o.setProperty ("queueSize", in.queueSize);
    o.setProperty ("placement", in.placement);
    o.setProperty ("activeLyric", in.activeLyric);
    o.setProperty ("hasLyrics", in.hasLyrics);
    // With 3 tracks this is "3 " followed by the translated word; an empty queue gives an empty
    // string, not "0 ...".
    o.setProperty ("queueText", in.queueSize >= 1 ? juce::String (in.queueSize) + " " + juce::translate ("TracksInQueue")
                                                  : juce::String());

    for (const auto& t : skinTexts)
        o.setProperty (t.property, juce::translate (t.translationKey));

    o.setProperty ("volume", in.volume);
    o.setProperty ("muted", in.muted);
    o.setProperty ("playbackMode", in.playbackMode);
    o.setProperty ("isFavorite", in.isFavorite);
    o.setProperty ("isVideo", in.isVideo);
    o.setProperty ("format", in.format);
    o.setProperty ("bitrate", in.bitrate);
    o.setProperty ("quality", in.quality);
    o.setProperty ("sampleRate", in.sampleRate);
    o.setProperty ("lufs", in.lufs);

    o.setProperty ("tooltipPlay", juce::translate (in.isPlaying ? "Pause" : "Play"));
    for (const auto& t : tooltipTexts)
        o.setProperty (t.property, juce::translate (t.translationKey));
}

// The returned object has no owner yet: the caller must put it in a juce::var or a
// DynamicObject::Ptr, or it leaks. currentIndex is passed through unchanged, so with 200 tracks,
// maxItems 50 and currentIndex 120 the page gets 50 items and an index past their end.
juce::DynamicObject* NowPlayingStateFields::buildQueuePayload (const juce::Array<MusicFile>& queue, int currentIndex, int maxItems)
{
    int n = queue.size();
    // A limit of 0 sends an empty list; a limit above the queue size changes nothing.
    if (maxItems >= 0 && maxItems < n)
        n = maxItems;

    juce::Array<juce::var> items;
    items.ensureStorageAllocated (n);
    CoverManager::PreferredCoverKeys coverKeys;
    for (int i = 0; i < n; ++i)
    {
        const auto& track = queue.getReference (i);
        auto* item = new juce::DynamicObject();
        item->setProperty ("index", i);
        // Untagged files still get a readable row: the file name stands in for the title, and a
        // translated placeholder for the artist.
        item->setProperty ("title", track.title.isNotEmpty() ? track.title : track.fileName);
        item->setProperty ("artist", track.artist.isNotEmpty() ? track.artist : juce::translate ("Unknown Artist"));
        item->setProperty ("filePath", track.filePath);
        const auto coverKey = coverKeys.of (track);
        if (coverKey.isNotEmpty())
            item->setProperty ("coverKey", coverKey);
        // A duration of zero or less is omitted, so the page can tell an unknown length from a
        // real one.
        if (track.duration > 0.0)
            item->setProperty ("duration", track.duration);
        items.add (juce::var (item));
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("queue", items);
    result->setProperty ("currentIndex", currentIndex);
    return result;
}

// Sends the whole mirrored queue, with no item limit. Rows carry an id in place of a file path,
// and empty titles or artists go out as they are. Ownership of the result passes to the caller, as
// with the local queue.
juce::DynamicObject* NowPlayingStateFields::buildAppleMusicQueuePayload (const PlaybackEngine::AppleMusicMirror& mirror)
{
    juce::Array<juce::var> items;
    for (int i = 0; i < mirror.queue.size(); ++i)
    {
        const auto& entry = mirror.queue.getReference (i);
        auto* item = new juce::DynamicObject();
        item->setProperty ("index", i);
        item->setProperty ("id", entry.id);
        item->setProperty ("title", entry.title);
        item->setProperty ("artist", entry.artist);
        if (entry.artworkUrl.isNotEmpty())
            item->setProperty ("artworkUrl", entry.artworkUrl);
        if (entry.durationSec > 0.0)
            item->setProperty ("duration", entry.durationSec);
        items.add (juce::var (item));
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("queue", items);
    result->setProperty ("currentIndex", mirror.queueIndex);
    // Set only in this payload, so its presence tells the two queue shapes apart.
    result->setProperty ("appleMusic", true);
    return result;
}

// The four summary properties are always present; "entries" exists only when "available" is true.
// The caller takes ownership of the returned object.
juce::DynamicObject* NowPlayingStateFields::buildLyricsPayload (const LyricsData& lyrics)
{
    auto* result = new juce::DynamicObject();
    const bool available = ! lyrics.entries.isEmpty();
    result->setProperty ("available", available);
    result->setProperty ("synced", lyrics.synced);
    result->setProperty ("hasWords", lyrics.hasWordTimings());
    result->setProperty ("activeIndex", lyrics.activeIndex);
    if (! available)
        return result;

    juce::Array<juce::var> entries;
    for (const auto& entry : lyrics.entries)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty ("time", entry.time);
        // One timed entry can hold several lines; they travel as a single string split by line
        // feeds.
        e->setProperty ("text", entry.lines.joinIntoString ("\n"));
        if (! entry.words.isEmpty())
        {
            juce::Array<juce::var> lines;
            // Words are nested by line: an entry with lines of 3 and 2 words gives two arrays of
            // those sizes. A line without words still adds an empty array, which keeps the later
            // lines at their own index.
            for (const auto& lineWords : entry.words)
            {
                juce::Array<juce::var> words;
                for (const auto& w : lineWords)
                {
                    auto* word = new juce::DynamicObject();
                    word->setProperty ("t", w.start);
                    word->setProperty ("d", w.duration);
                    word->setProperty ("text", w.text);
                    words.add (juce::var (word));
                }
                lines.add (words);
            }
            e->setProperty ("words", lines);
        }
        entries.add (juce::var (e));
    }
    result->setProperty ("entries", entries);
    return result;
}
