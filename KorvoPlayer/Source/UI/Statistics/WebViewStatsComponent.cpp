/*
 * Feeds the statistics web page with JSON made from a listening snapshot and turns the page's
 * calls back into callbacks for the owner. The web view is created at the first non-empty resize;
 * rebuild then computes a snapshot on a worker, installs it on the message thread and sends it
 * once the page is ready. A generation counter discards outdated builds, and the last text sent is
 * kept so that identical data is not drawn twice. Clicks are looked up in the installed snapshot
 * or the library before the owner hears of them.
 */
#include "UI/Statistics/WebViewStatsComponent.h"

#include "AI/AIRecommendationEngine.h"
#include "Library/MusicLibrary.h"
#include "UI/AllMusic/AllMusicSharedDataBuilder.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"
#include "Web/WebViewPageSetup.h"

namespace W = WebViewPageSetup;

namespace statspage_detail
{
// Caps for the lists that can grow with the library; the totals sent beside them still count
// everything.
constexpr int listedTracks = 10, listedArtists = 10, listedAlbums = 10, listedGenres = 6;

// Lower-case hex of the 32-bit ARGB value, without leading zeros.
juce::String colourText (juce::Colour c)
{
    // The cast to 64 bits keeps the value positive: opaque 0xff1a2b3c becomes "ff1a2b3c".
    return juce::String::toHexString ((juce::int64) c.getARGB());
}

juce::var jsonObject()
{
    // The var owns the object by reference count, so copies of it share one object and a key put
    // through one copy shows in all of them.
    return juce::var (new juce::DynamicObject());
}

void putKey (juce::var& o, const char* key, const juce::var& value)
{
    // The var must hold an object from jsonObject, since the pointer is used unchecked. Setting a
    // key again replaces its value.
    o.getDynamicObject()->setProperty (key, value);
}

juce::var trackJson (const AllMusicTrackItem& t)
{
    auto o = jsonObject();
    putKey (o, "title", t.title);
    putKey (o, "artist", t.artist);
    putKey (o, "album", t.album);
    putKey (o, "duration", t.durationText);
    putKey (o, "filePath", t.file.filePath);
    // Without cover art the key is left out rather than sent empty, here and in the other records.
    if (t.file.coverArtCacheKey.isNotEmpty())
        putKey (o, "coverKey", t.file.coverArtCacheKey);
    return o;
}

// Writes the same keys as trackJson, but from a plain library file, so the duration text has to be
// formatted here.
juce::var fileJson (const MusicFile& f)
{
    auto o = jsonObject();
    putKey (o, "title", f.title);
    putKey (o, "artist", f.artist);
    putKey (o, "album", f.album);
    putKey (o, "duration", StringUtil::formatDuration (f.duration));
    putKey (o, "filePath", f.filePath);
    if (f.coverArtCacheKey.isNotEmpty())
        putKey (o, "coverKey", f.coverArtCacheKey);
    return o;
}

juce::var periodJson (const TimePeriodData& p)
{
    auto o = jsonObject();
    putKey (o, "label", p.label);
    putKey (o, "hours", p.hours);
    putKey (o, "trackCount", p.trackCount);
    putKey (o, "percentage", p.percentage);
    return o;
}

// Converts the first items in order, up to the limit: with a limit of 10, three items give three
// entries and 25 give ten. An empty array gives an empty list, not a missing value.
template <typename T, typename Fn>
juce::var listJson (const juce::Array<T>& items, int limit, Fn&& toJson)
{
    juce::Array<juce::var> out;
    for (int i = 0; i < juce::jmin (limit, items.size()); ++i)
        out.add (toJson (items.getReference (i)));
    return out;
}

juce::String argText (const juce::Array<juce::var>& args, int index)
{
    // A missing argument reads as empty text, so callers need not check how many the page sent.
    return index < args.size() ? args[index].toString() : juce::String();
}

// The page's texts, translated, as one script the entry page runs before its modules.
juce::String stringsScript()
{
    // Keys with a leading space, such as " play", are separate entries from those without one, so
    // the space must be kept.
    return WebViewPageSetup::translatedStringsScript ({
        "Statistics", "Week", "Month", "Year", "AllTime", "Library", "Listening", "DailyActivity", "MonthlyActivity",
        "HourlyActivity", "TimeOfDay", "TopArtists", "TopAlbums", "TopGenres", "MostPlayed", "RecentlyPlayed",
        "ListeningProfile", "ListeningHabit", "AudioQualityProfile", "DiversityScore", "ListeningStreak", "days",
        "Today", "ThisWeek", "TopArtist", "TopGenre", "TopAlbum", "Completion", "AudioQuality", "Formats", "Eras",
        "NoListeningYet", "NoTracksYet", "Play", "tracks", " play", " plays", " day", " days", " track",
        " tracks", " album", " albums", "Back", "Home", "TotalDuration",
        "AverageTrack", "Loading",
    });
}
} // namespace statspage_detail


// Only the worker state and the hidden notice exist after construction; the browser waits for
// resized to supply a real size.
WebViewStatsComponent::WebViewStatsComponent()
    : workers (std::make_shared<AllMusicWorkerState>()),
      unavailable (Theme::Colours::webStatsBackground, juce::Colours::black)
{
    setOpaque (true);
    addChildComponent (unavailable);
}

WebViewStatsComponent::~WebViewStatsComponent()
{
    // The timer goes first so that no refresh can ask for a new build during teardown. The browser
    // is then dropped by hand: it is declared before the notice that was tied to it, so the
    // default member order would destroy it after that notice.
    stopTimer();
    browser.reset();
    // A build still running reads the library: it ends before the page (and its owner) go.
    workers->shutDown();
}

void WebViewStatsComponent::paint (juce::Graphics& g)
{
    using namespace statspage_detail;
    g.fillAll (Theme::Colours::dspBackground);
}

void WebViewStatsComponent::resized()
{
    // Layout calls with an empty size create nothing; the first one with at least one pixel each
    // way builds the web view, and later ones only move it.
    if (browser == nullptr)
    {
        if (getWidth() < 1 || getHeight() < 1)
            return;
        setupWebView();
    }
    browser->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());
}

void WebViewStatsComponent::timerCallback()
{
    // A page in the background is not rebuilt: it is rebuilt when shown again.
    if (isShowing() && onRefreshRequested)
        onRefreshRequested();
}

//==================================================================================================
void WebViewStatsComponent::rebuild()
{
    // Shared ownership lets the copy travel with the job and stay alive while the builder reads it
    // through a raw pointer.
    auto history = std::make_shared<juce::Array<PlaybackHistoryEntry>>();
    if (playHistory != nullptr)
        *history = playHistory->getRecent();  // copied here: the window changes on this thread

    auto* lib = library;
    const auto range = (StatisticsTimeRange) timeRange;
    // Raising the counter outdates every earlier build at once: if it stood at 4, this build
    // carries 5, and one still running with 4 fails its next check.
    const int generation = ++workers->snapshotGeneration;
    // Only a weak reference goes into the job, so that a job does not keep alive the very state
    // that runs it.
    std::weak_ptr<AllMusicWorkerState> weakState = workers;
    // The worker merely carries this pointer along; it is tested and followed on the message
    // thread, where the component lives and dies.
    juce::Component::SafePointer<WebViewStatsComponent> safeThis (this);
    workers->launch ([lib, range, history, generation, weakState, safeThis]
    {
        auto state = weakState.lock();
        // A build outdated before it started ends here, sparing the costly part.
        if (state == nullptr || ! state->isCurrent (state->snapshotGeneration, generation))
            return;
        AllMusicSharedDataBuilder builder;
        builder.library = lib;
        builder.playHistory = history.get();
        auto built = std::make_shared<AllMusicSharedData> (builder.build (range));
        // Checked again because a newer rebuild may have begun while this one was computing.
        if (! state->isCurrent (state->snapshotGeneration, generation))
            return;
        juce::MessageManager::callAsync ([safeThis, weakState, generation, built]
        {
            auto current = weakState.lock();
            // The third check covers the time the message spent in the queue: the component may
            // have been deleted or a newer build requested since it was posted.
            if (safeThis == nullptr || current == nullptr || ! current->isCurrent (current->snapshotGeneration, generation))
                return;
            // The result can be moved out because nothing else uses it after this message.
            safeThis->data = std::move (*built);
            // If the page is not ready yet, the snapshot just stays in data and the ready handler
            // in makeOptions sends it. The installed callback below runs in both cases.
            if (safeThis->pageReady)
                safeThis->injectData (safeThis->data);
            if (safeThis->onDataInstalled)
                safeThis->onDataInstalled();
        });
    });
}

bool WebViewStatsComponent::isBuilding() const
{
    // Counts running workers, so an outdated build still finishing counts too. False does not mean
    // that the result has arrived: its message may still be queued.
    return workers->getNumRunning() > 0;
}

void WebViewStatsComponent::injectData (const AllMusicSharedData& snapshot)
{
    using namespace statspage_detail;
    if (browser == nullptr)
        return;
    // The 30-second refresh mostly builds what the page already shows: redrawing it all again
    // would repaint the whole page for nothing.
    auto json = buildDataJson (snapshot);
    // Comparing the whole text works because the same snapshot, range and taste data serialise to
    // the same text. Whoever needs the data sent again regardless must clear shownJson first.
    if (json == shownJson)
        return;
    shownJson = json;
    // The JSON goes in unquoted, so the page's function receives an object and not a string to
    // parse.
    browser->evaluateJavascript ("updateStats(" + json + ")");
}

void WebViewStatsComponent::showDetail (const juce::String& recordJson)
{
    using namespace statspage_detail;
    // Leaves shownJson alone: a detail record is sent each time and does not affect whether the
    // next statistics update is skipped.
    if (browser != nullptr)
        browser->evaluateJavascript ("showDetail(" + recordJson + ")");
}

// Flattens a snapshot into the single object the page's updateStats takes. Key names are the
// contract with the page's script, so renaming one here means renaming it there.
juce::String WebViewStatsComponent::buildDataJson (const AllMusicSharedData& s) const
{
    using namespace statspage_detail;
    auto root = jsonObject();
    double totalSeconds = 0.0;
    for (auto v : s.activityValues)
        totalSeconds += v;
    // The range comes from the component, not from the snapshot, so changing it alters the text
    // even when the data is the same.
    putKey (root, "timeRange", timeRange);
    // Despite the key's name no division takes place: activity values of 1800 and 5400 are sent as
    // 7200, not 2.
    putKey (root, "totalHours", totalSeconds);  // seconds, as the page expects
    // Passing the array's own size as the limit sends it whole, as for the other short lists
    // below.
    putKey (root, "statCards", listJson (s.statCards, s.statCards.size(), [] (const StatCard& c)
    {
        auto o = jsonObject();
        putKey (o, "label", c.label);
        putKey (o, "value", c.value);
        putKey (o, "icon", c.icon);
        putKey (o, "accent", colourText (c.accent));
        return o;
    }));
    putKey (root, "activityCards", listJson (s.activityCards, s.activityCards.size(), [] (const ActivityCard& c)
    {
        auto o = jsonObject();
        putKey (o, "title", c.title);
        putKey (o, "timeValue", c.timeValue);
        putKey (o, "trackCount", c.trackCount);
        putKey (o, "accent", colourText (c.accent));
        return o;
    }));
    putKey (root, "activityChartTitle", s.activityChartTitle);
    putKey (root, "activityValues", listJson (s.activityValues, s.activityValues.size(), [] (double v) { return juce::var (v); }));
    juce::Array<juce::var> labels;
    for (auto& l : s.activityLabels)
        labels.add (l);
    putKey (root, "activityLabels", labels);
    putKey (root, "listeningStreak", s.listeningStreak);
    putKey (root, "todayCompletionRate", s.todayCompletionRate);
    putKey (root, "weekCompletionRate", s.weekCompletionRate);
    putKey (root, "totalTracks", s.totalTracks);
    // Counts the full arrays, so 250 artists are reported as 250 although at most ten are listed
    // further down.
    putKey (root, "totalArtists", s.artists.size());
    putKey (root, "totalGenres", s.genres.size());
    putKey (root, "totalFavorites", s.totalFavorites);
    putKey (root, "totalPlaylists", s.totalPlaylists);
    putKey (root, "mostPlayedTracks", listJson (s.mostPlayedTracks, listedTracks, trackJson));
    putKey (root, "recentlyPlayedTracks", listJson (s.recentlyPlayedTracks, listedTracks, trackJson));
    auto periods = jsonObject();
    putKey (periods, "lateNight", periodJson (s.lateNight));
    putKey (periods, "morning", periodJson (s.morning));
    putKey (periods, "afternoon", periodJson (s.afternoon));
    putKey (periods, "evening", periodJson (s.evening));
    putKey (root, "timePeriods", periods);
    putKey (root, "artists", listJson (s.artists, listedArtists, [] (const AllMusicArtistItem& a)
    {
        auto o = jsonObject();
        putKey (o, "name", a.name);
        putKey (o, "trackCount", a.trackCount);
        putKey (o, "albumCount", a.albumCount);
        putKey (o, "playCount", a.playCount);
        if (a.coverKey.isNotEmpty())
            putKey (o, "coverKey", a.coverKey);
        return o;
    }));
    putKey (root, "albums", listJson (s.albums, listedAlbums, [] (const AllMusicAlbumItem& a)
    {
        auto o = jsonObject();
        putKey (o, "album", a.name);
        putKey (o, "artist", a.artist);
        putKey (o, "playCount", a.playCount);
        if (a.coverKey.isNotEmpty())
            putKey (o, "coverKey", a.coverKey);
        return o;
    }));
    juce::Array<juce::var> hours;
    for (auto v : s.hourlyDistribution)
        hours.add (v);
    putKey (root, "hourlyDistribution", hours);
    auto radar = jsonObject();
    putKey (radar, "happy", (double) s.moodRadar.happy);
    putKey (radar, "calm", (double) s.moodRadar.calm);
    putKey (radar, "sad", (double) s.moodRadar.sad);
    putKey (radar, "excited", (double) s.moodRadar.excited);
    putKey (radar, "healing", (double) s.moodRadar.healing);
    putKey (root, "moodRadar", radar);
    // The key is present either way; without a collector the page gets an object saying there is
    // not enough data instead of a missing field.
    if (recommendationEngine != nullptr && recommendationEngine->signalCollector != nullptr)
    {
        putKey (root, "tasteHistory", recommendationEngine->signalCollector->buildTrendAnalysisJson());
    }
    else
    {
        auto taste = jsonObject();
        putKey (taste, "hasEnoughData", false);
        putKey (root, "tasteHistory", taste);
    }
    // The page's top genres are those heard most in its period, like its artists and albums;
    // genres not heard keep the library's order, largest first.
    juce::Array<AllMusicGenreItem> byListening (s.genres);
    // More plays come first and listening time breaks ties: genres with 3 plays and 100 s, 3 plays
    // and 900 s, and 5 plays come out as third, second, first. The sort must be stable for equal
    // genres to keep the library's order, and must precede the cut to six, or a much-heard genre
    // late in the library would be lost.
    std::stable_sort (byListening.begin(), byListening.end(), [] (const AllMusicGenreItem& a, const AllMusicGenreItem& b)
                      { return a.periodPlays != b.periodPlays ? a.periodPlays > b.periodPlays : a.periodSeconds > b.periodSeconds; });
    putKey (root, "genres", listJson (byListening, listedGenres, [] (const AllMusicGenreItem& g)
    {
        auto o = jsonObject();
        putKey (o, "name", g.name);
        putKey (o, "trackCount", g.trackCount);
        putKey (o, "playCount", g.periodPlays);
        // A genre has no cover of its own here, so it borrows that of its first track that has
        // one.
        for (auto& t : g.tracks)
        {
            if (t.file.coverArtCacheKey.isNotEmpty())
            {
                putKey (o, "coverKey", t.file.coverArtCacheKey);
                break;
            }
        }
        const auto icon = AssetsManager::getInstance().getGenreIconName (g.name);
        // The icon name is sent only when a real one was found; otherwise the key is absent.
        if (icon.isNotEmpty() && ! icon.equalsIgnoreCase ("Unknown"))
            putKey (o, "genreIcon", icon);
        putKey (o, "accent", colourText (g.colour));
        return o;
    }));
    putKey (root, "moodDays", listJson (s.moodDays, s.moodDays.size(), [] (const MoodDay& d)
    {
        auto o = jsonObject();
        putKey (o, "dayLabel", d.dayLabel);
        putKey (o, "moodLabel", d.moodLabel);
        putKey (o, "intensity", (double) d.intensity);
        putKey (o, "colour", colourText (d.colour));
        return o;
    }));
    putKey (root, "totalLibraryDuration", s.totalLibraryDuration);
    putKey (root, "avgTrackDuration", s.avgTrackDuration);
    putKey (root, "topGenreToday", s.topGenreToday);
    putKey (root, "topArtistToday", s.topArtistToday);
    putKey (root, "topAlbumToday", s.topAlbumToday);
    putKey (root, "topGenreWeek", s.topGenreWeek);
    putKey (root, "topArtistWeek", s.topArtistWeek);
    putKey (root, "topAlbumWeek", s.topAlbumWeek);
    putKey (root, "completionRateToday", s.completionRateToday);
    putKey (root, "completionRateWeek", s.completionRateWeek);
    putKey (root, "listeningHabit", s.listeningHabit);
    putKey (root, "audioQualityProfile", s.audioQualityProfile);
    putKey (root, "diversityScore", s.diversityScore);
    putKey (root, "qualityBreakdown", listJson (s.qualityBreakdown, s.qualityBreakdown.size(), [] (const QualityItem& q)
    {
        auto o = jsonObject();
        putKey (o, "label", q.label);
        putKey (o, "count", q.count);
        putKey (o, "percentage", q.percentage);
        putKey (o, "colour", colourText (q.colour));
        return o;
    }));
    putKey (root, "formatBreakdown", listJson (s.formatBreakdown, s.formatBreakdown.size(), [] (const FormatItem& f)
    {
        auto o = jsonObject();
        putKey (o, "format", f.format);
        putKey (o, "count", f.count);
        putKey (o, "percentage", f.percentage);
        return o;
    }));
    putKey (root, "eraDistribution", listJson (s.eraDistribution, s.eraDistribution.size(), [] (const EraItem& e)
    {
        auto o = jsonObject();
        putKey (o, "era", e.era);
        putKey (o, "count", e.count);
        putKey (o, "percentage", e.percentage);
        return o;
    }));
    // Written on one line with up to 15 decimals. Keys come out in the order they were put, which
    // keeps the text repeatable for the comparison in injectData.
    return juce::JSON::toString (root, true, 15);
}

// Makes the record for showDetail. Unlike the lists in buildDataJson, the tracks are not capped:
// every one passed in is sent, in the given order.
juce::String WebViewStatsComponent::buildDetailJson (const AllMusicAlbumItem& album, const juce::Array<MusicFile>& tracks)
{
    using namespace statspage_detail;
    auto o = jsonObject();
    putKey (o, "type", "album");
    putKey (o, "title", album.name);
    putKey (o, "subtitle", album.artist);
    putKey (o, "playCount", album.playCount);
    if (album.coverKey.isNotEmpty())
        putKey (o, "coverKey", album.coverKey);
    juce::Array<juce::var> list;
    for (auto& t : tracks)
        list.add (fileJson (t));
    putKey (o, "tracks", list);
    return juce::JSON::toString (o, true);
}

juce::String WebViewStatsComponent::buildDetailJson (const AllMusicArtistItem& artist, const juce::Array<MusicFile>& tracks)
{
    using namespace statspage_detail;
    auto o = jsonObject();
    putKey (o, "type", "artist");
    putKey (o, "title", artist.name);
    // The escaped bytes are a middle dot in UTF-8; they need fromUTF8 because a plain literal is
    // taken as ASCII.
    putKey (o, "subtitle", StringUtil::formatCount (artist.trackCount, " track", " tracks") + juce::String::fromUTF8 (" \xc2\xb7 ")
                               + StringUtil::formatCount (artist.albumCount, " album", " albums"));
    putKey (o, "playCount", artist.playCount);
    if (artist.coverKey.isNotEmpty())
        putKey (o, "coverKey", artist.coverKey);
    juce::Array<juce::var> list;
    for (auto& t : tracks)
        list.add (fileJson (t));
    putKey (o, "tracks", list);
    return juce::JSON::toString (o, true);
}

//==================================================================================================
void WebViewStatsComponent::handleNative (const juce::String& name, const juce::Array<juce::var>& args)
{
    using namespace statspage_detail;
    // Every native handled here names its subject in the first argument, so a call without
    // arguments has nothing to act on.
    if (args.isEmpty())
        return;
    const auto first = argText (args, 0);
    const auto second = argText (args, 1);

    // Searches the snapshot now installed, not the one the page drew from. If a newer one has
    // dropped the name, the result is null and the click does nothing.
    auto findArtist = [&]() -> const AllMusicArtistItem*
    {
        for (auto& a : data.artists)
            if (a.name == first)
                return &a;
        return nullptr;
    };
    // An album is the pair of name and album artist; without an artist the first of that name.
    auto findAlbum = [&]() -> const AllMusicAlbumItem*
    {
        for (auto& a : data.albums)
            if (a.name == first && (second.isEmpty() || a.artist == second))
                return &a;
        return nullptr;
    };

    if (name == "onArtistClicked" || name == "onArtistPlay" || name == "getArtistTracks")
    {
        // The last branch of the choice stands for getArtistTracks. Taking a reference avoids
        // copying the callback.
        auto& callback = name == "onArtistClicked" ? onArtistClicked : name == "onArtistPlay" ? onArtistPlay : onArtistTracksRequested;
        if (callback)
            if (auto* artist = findArtist())
                callback (AllMusicArtistItem (*artist));
    }
    else if (name == "onAlbumClicked" || name == "onAlbumPlay" || name == "getAlbumTracks")
    {
        // Chosen and copied in the same way as for artists.
        auto& callback = name == "onAlbumClicked" ? onAlbumClicked : name == "onAlbumPlay" ? onAlbumPlay : onAlbumTracksRequested;
        if (callback)
            if (auto* album = findAlbum())
                callback (AllMusicAlbumItem (*album));
    }
    else if (name == "onGenreClicked")
    {
        if (onGenreClicked)
            for (auto& g : data.genres)
                if (g.name == first)
                {
                    // Copied for the same reason as above; the loop ends at the first match, so a
                    // repeated name cannot fire twice.
                    onGenreClicked (AllMusicGenreItem (g));
                    break;
                }
    }
    else if (name == "onPlayTrackByPath")
    {
        // A page may name any path: only tracks of the library are played.
        MusicFile known;
        if (library == nullptr || ! library->findFileByPath (first, known))
        {
            juce::Logger::writeToLog ("[WebViewStats] not played, not a library track: " + W::escapeForLog (first, 300));
            return;
        }
        // Passes on the path held by the library entry, not the text the page sent.
        if (onPlayTrackByPath)
            onPlayTrackByPath (known.filePath);
    }
    else if (name == "onTimeRangeChanged")
    {
        // The page dims itself until data comes, even the same data again.
        shownJson = {};
        // Text that does not start with a number becomes 0. No build starts here: the new range is
        // stored first, then the owner is told, so a rebuild it calls from the callback already
        // uses it.
        timeRange = first.getIntValue();
        if (onTimeRangeChanged)
            onTimeRangeChanged (timeRange);
    }
}

korvo::WebBrowserComponent::Options WebViewStatsComponent::makeOptions()
{
    // The lambdas below are kept by the web view's options and may be called late, so each tests
    // this pointer before use.
    juce::Component::SafePointer<WebViewStatsComponent> safeThis (this);
    W::PageNatives page;
    page.onReady = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        safeThis->pageReady = true;
        // Has to come before injectData, which would otherwise find the same text as before and
        // leave a reloaded page empty. If no build has finished yet, the default snapshot is sent.
        safeThis->shownJson = {};  // a (re)loaded page shows nothing yet
        safeThis->injectData (safeThis->data);
        // Reads and clears the flag in one step, so one request causes one extra layout and later
        // loads do none.
        if (std::exchange (safeThis->relayoutWhenReady, false))
            W::nudgeWebViewRealResize (juce::Component::SafePointer<juce::Component> (safeThis.getComponent()),
                                       juce::Component::SafePointer<juce::Component> (safeThis->browser.get()));
    };
    // Looked up at call time because the browser does not exist yet while its options are being
    // made.
    page.getBrowser = [safeThis]() -> korvo::WebBrowserComponent*
    {
        return safeThis != nullptr ? safeThis->browser.get() : nullptr;
    };
    page.onNavigate = [safeThis] (const juce::String& target)
    {
        if (safeThis != nullptr && safeThis->onNavigate)
            safeThis->onNavigate (target);
    };
    // Made hidden ahead of its first showing (a moment after Home shows): drawn once then. A
    // page shipped with the player: it shares the helper of the player's own pages.
    auto options = W::withPageNatives (W::makeBaseOptions ("WebViewStats", Theme::Colours::dspBackground), page)
                       .withDrawnAheadWhileHidden()
                       .withSharedHelper();

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("stats");
    provider.allowCover = true;
    // Puts the translated texts where the page has its marker; HTML without the marker passes
    // through unchanged.
    provider.htmlTransform = [] (const juce::String& html) { return html.replace ("<!--korvo-strings-->", statspage_detail::stringsScript()); };
    provider.routes.push_back ({ "/genre/", [] (const juce::String& path) -> std::optional<W::Resource>
    {
        // Looked up among the icons held in memory: a name never reaches the file system.
        const auto icon = AssetsManager::getInstance().getGenreIcon (path.substring (7));
        // An unknown genre and a failed PNG encoding both end as no resource.
        if (! icon.isValid())
            return std::nullopt;
        juce::MemoryOutputStream png;
        juce::PNGImageFormat format;
        if (! format.writeImageToStream (icon, png))
            return std::nullopt;
        W::Resource r;
        // The bytes are copied out because the stream that holds them ends with this call.
        r.data.assign ((const std::byte*) png.getData(), (const std::byte*) png.getData() + png.getDataSize());
        r.mimeType = "image/png";
        return r;
    } });
    options = options.withResourceProvider (W::makeDistProvider (provider));

    // One handler serves all nine names. A name added here also needs a branch in handleNative, or
    // its calls are silently dropped.
    for (auto* native : { "onArtistClicked", "onArtistPlay", "getArtistTracks", "onGenreClicked", "onAlbumClicked",
                          "onAlbumPlay", "getAlbumTracks", "onPlayTrackByPath", "onTimeRangeChanged" })
    {
        const juce::String name (native);
        // Each call returns extended options, so the result must be assigned back or the native
        // would be lost. The name is captured by value, as the loop variable is gone when the page
        // calls.
        options = W::withPostedNative (options, name, this, [name] (juce::Component* c, const W::NativeArgs& args)
        {
            juce::Array<juce::var> copied;
            for (auto& a : args)
                copied.add (a);
            // The cast relies on the component being the one registered above with this.
            static_cast<WebViewStatsComponent*> (c)->handleNative (name, copied);
        });
    }
    return options;
}

void WebViewStatsComponent::setupWebView()
{
    auto options = makeOptions();
    // Refreshing starts along with the web view, so a page that was never given a size asks for
    // nothing.
    startTimer (refreshIntervalMs);
    browser = std::make_unique<korvo::WebBrowserComponent> (options);
    // Without its process the page stays as it last drew and answers nothing: say why instead,
    // with a way back.
    unavailable.standFor (*browser, "WebPageUnavailable", "Statistics", [this] { pageReady = false; }, [this] { relayoutWhenReady = true; });
    addAndMakeVisible (*browser);
    // Loading comes last, once the notice is attached and the browser has its parent. The root
    // address is answered by the resource provider set in makeOptions, and resized sets the bounds
    // right after this returns.
    browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
}
