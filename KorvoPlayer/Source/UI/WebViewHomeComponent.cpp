// The home dashboard's host: the page's natives, idle state and layout nudge, the dashboard JSON
// and the language-model and local picks.
#include "UI/WebViewHomeComponent.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/Theme/Theme.h"
#include "AI/AIRecommendationEngine.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Utils/ErrorLogger.h"
#include "Utils/StringUtil.h"
#include "Web/WebViewPageSetup.h"

namespace W = WebViewPageSetup;

namespace homepage_detail
{
// A missing argument reads as empty text, so a page function called with too few arguments still
// runs. refreshAiPicks then sends an empty special request, and refreshLocalPicks reads the empty
// name as all five strategies.
juce::String argText (const W::NativeArgs& args, int index)
{
    return index < args.size() ? args[index].toString() : juce::String();
}

// Value times 100, truncated toward zero.
juce::String percent (double fraction)
{
    // The cast drops the fraction and does not round: 0.876 gives "87" and 0.999 gives "99", so
    // "100" appears only once the value really reaches 1.
    return juce::String ((juce::int64) (fraction * 100.0));
}

// Builds one insight card. The title is passed as a translation key and translated here, while
// description and metric must arrive already translated. With hasMetric false the property is left
// out altogether, so the page sees no metric rather than an empty one.
juce::var card (const juce::String& icon, const char* titleKey, const juce::String& description, const juce::String& metric, bool hasMetric)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("icon", icon);
    o->setProperty ("title", juce::translate (titleKey));
    o->setProperty ("description", description);
    if (hasMetric)
        o->setProperty ("metric", metric);
    // The var takes over the reference-counted object, so the raw pointer needs no delete. The
    // same pattern is used for the objects built below.
    return juce::var (o);
}

// Takes a whole code point, so values above 0xFFFF such as 0x1F3B5 work without being split into
// surrogates.
juce::String emoji (juce::juce_wchar c)
{
    return juce::String::charToString (c);
}

// An empty input gives an empty array and not a void value, so the page receives [] in the JSON
// and can loop over it without a null check.
juce::var textList (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (s);
    return juce::var (list);
}

// The page's own texts, translated, as one script the entry page runs before its modules.
juce::String stringsScript()
{
    // The leading space in keys such as " day" and " plays" is part of the key: these are suffixes
    // joined to a number, with separate singular and plural forms. Trimming them here would look
    // up a different text.
    return W::translatedStringsScript ({
        "Home", "WelcomeBack", "GoodMorning", "GoodAfternoon", "GoodEvening", "LateNight", "MusicExplorer", "QuickActions",
        "PlaySomething", "Resume", "Radio", "Statistics", "Refresh", "Today", "ListeningByHour", "MostPlayed", "MostPlayedEmpty",
        "RecentlyAdded", "NothingAddedYet", "AIPicks", "GeneratingPicks", "PlayPicks", "NewPicks", "AIPicksEmpty", "MakingPicks",
        "AIPicksFailed", "AIPicksNoEngine", "Insights", "LocalPicks", "LocalPicksEmpty", "UnknownTitle", "Completion", "Streak",
        "Favorites", "TopGenre", "TopArtist", "Diversity", " day", " days", " play", " plays",
    });
}
} // namespace homepage_detail

namespace HP = homepage_detail;

// Adds a style that pauses the animations of the element with the class korvo-idle and of
// everything inside it, then defines window.__korvoSetIdle, which switches that class on the
// page's root element. It appends to document.head, so it has to run after the document exists.
// Each run adds another style element, which is why applyIdleState installs it once per loaded
// page.
const char* const WebViewHomeComponent::idleScript =
    "(function(){var s=document.createElement('style');s.textContent='.korvo-idle,.korvo-idle *{animation-play-state:paused !important}';"
    "document.head.appendChild(s);window.__korvoSetIdle=function(b){var r=document.getElementById('root');if(r)r.classList.toggle('korvo-idle',!!b);};})()";

// The engine may be null: the dashboard then shows the placeholder profile, the two general
// insight cards and no picks. The web view is not made here but in resized or visibilityChanged,
// once there is a visible area for it.
WebViewHomeComponent::WebViewHomeComponent (AIRecommendationEngine* engine)
    : recommendationEngine (engine), unavailable (Theme::Colours::webHomeBgAlt, Theme::Colours::textPrimary)
{
    // An opaque component must cover its whole area when it paints; paint keeps that promise by
    // filling everything with one colour.
    setOpaque (true);
    // Added without being made visible, so the notice stays hidden until it has something to
    // report.
    addChildComponent (unavailable);
    juce::WeakReference<WebViewHomeComponent> weak (this);
    // Runs after a cover search has brought an image. Triggers that arrive before the callback
    // runs collapse into one, so a batch of covers costs one rebuild of the AI data instead of one
    // for each image.
    reinjectUpdater.callback = [weak]
    {
        // By the time this runs the picks may have been dropped by a regenerate, so the cache is
        // asked again. layoutNudged also holds the push back until the page has reported ready or
        // the fallback timer has fired.
        auto* page = weak.get();
        if (page != nullptr && page->canPush() && page->layoutNudged && page->recommendationEngine != nullptr
            && page->recommendationEngine->cache->hasCachedRecommendations())
            page->injectAiData();
    };
}

WebViewHomeComponent::~WebViewHomeComponent()
{
    // The pending update and the timer are stopped first so that neither runs during teardown. The
    // web view is then destroyed by hand while the other members still exist, because its natives
    // and the notice refer to this component's state.
    reinjectUpdater.cancelPendingUpdate();
    stopTimer();
    webView.reset();
}

double WebViewHomeComponent::now() const
{
    // Seconds from a counter that does not follow changes of the system clock, so the back-off
    // after a failure keeps its length when the user sets the time. The value is good for
    // differences only, not as a date.
    return clockSeconds ? clockSeconds() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

void WebViewHomeComponent::paint (juce::Graphics& g)
{
    // The same colour is given to the web view's options, so the area looks alike before and after
    // the page draws.
    g.fillAll (Theme::Colours::webHomeBgAlt);
}

// All scripts for the page pass through here. A set sink replaces the web view rather than copying
// its traffic, and with neither present the script is dropped without an error.
void WebViewHomeComponent::evaluate (const juce::String& script)
{
    if (scriptSink)
        scriptSink (script);
    else if (webView != nullptr)
        webView->evaluateJavascript (script);
}

//==============================================================================
void WebViewHomeComponent::injectData (const AllMusicSharedData& data)
{
    // The JSON text is also a valid JavaScript object literal, so it is placed directly in the
    // call. The check comes first because building the JSON is costly and can start cover
    // searches.
    if (canPush())
        evaluate ("updateHome(" + buildDataJson (data) + ")");
}

// Brings the page's animations in line with playback: they run while music plays and pause
// otherwise. It can be called at any time, since it does nothing until the page has reported
// ready, and handlePageReady calls it again then.
void WebViewHomeComponent::applyIdleState()
{
    if (! canPush() || ! pageReady)
        return;
    if (! idleHookInstalled)
    {
        // The hook must be installed before the call below, which would otherwise reach an
        // undefined function. The flag lasts as long as the loaded page and is cleared when the
        // page is loaded anew.
        idleHookInstalled = true;
        evaluate (idleScript);
    }
    evaluate (juce::String ("window.__korvoSetIdle(") + (playbackActive ? "false" : "true") + ")");
}

void WebViewHomeComponent::showToast (const juce::String& message)
{
    if (! canPush())
        return;
    // The pair "\r\n" is replaced first so that one Windows line break gives one space.
    // replaceCharacters maps by position, which is why its second text holds two spaces, one for
    // each character. "a\r\nb\nc" becomes "a b c".
    const auto oneLine = message.replace ("\r\n", " ").replaceCharacters ("\r\n", "  ");
    // Turning the text into JSON adds the surrounding quotes and escapes quotes and backslashes
    // inside it, so a message such as an engine error stays a single string argument.
    evaluate ("window.showToast(" + juce::JSON::toString (juce::var (oneLine)) + ")");
}

// Makes the page lay itself out again without changing its final size. Used when the page reports
// ready and, if that takes too long, by the fallback timer.
void WebViewHomeComponent::nudgeWebViewBounds()
{
    if (webView == nullptr)
        return;
    // The call below runs later on the message thread, when the web view may already be gone; the
    // safe pointer turns null in that case.
    juce::Component::SafePointer<juce::Component> safe (webView.get());
    const auto area = getLocalBounds();
    juce::MessageManager::callAsync ([safe, area]
    {
        if (safe == nullptr)
            return;
        // Setting the bounds the view already has would be no change and cause no layout. It is
        // therefore made one pixel narrower and then set back, for example 800 to 799 to 800. The
        // lower limit keeps a view of width 0 from getting a negative width.
        safe->setBounds (area.withWidth (juce::jmax (area.getWidth() - 1, 0)));
        safe->setBounds (area);
    });
}

//==============================================================================
juce::String WebViewHomeComponent::displayFormatForExtension (const juce::String& ext, bool upperCaseUnknown)
{
    // Extensions are compared exactly, in lower case and without a dot, as getLowerExtension is
    // used to supply them. Container names map to the format shown: "dsf" and "dff" give DSD,
    // "m4a" gives AAC.
    static const std::pair<const char*, const char*> table[] = {
        { "flac", "FLAC" }, { "dsd", "DSD" }, { "dsf", "DSD" }, { "dff", "DSD" }, { "wav", "WAV" }, { "mp3", "MP3" },
        { "aac", "AAC" },   { "m4a", "AAC" }, { "ogg", "OGG" }, { "wma", "WMA" }, { "ape", "APE" }, { "wv", "WV" },
    };
    for (const auto& [e, format] : table)
        if (ext == e)
            return format;
    // An extension outside the table, say "opus", gives "OPUS" for the AI picks, which pass true,
    // and empty text for the local picks, which pass false.
    return upperCaseUnknown ? ext.toUpperCase() : juce::String();
}

// Builds everything the dashboard shows in one object. The statistics come from the argument, but
// the AI picks look up covers in statsSnapshot, so the two should describe the same state. This is
// not a pure read: the AI picks may start cover searches.
juce::String WebViewHomeComponent::buildDataJson (const AllMusicSharedData& data)
{
    auto* root = new juce::DynamicObject();
    // The var owns the object from the start and keeps it alive until it is written out at the
    // end.
    juce::var rootVar (root);
    root->setProperty ("userProfile", buildUserProfileJson());
    root->setProperty ("aiPicks", buildAiPicksJson());
    root->setProperty ("insights", buildInsightsJson());
    // An empty strategy name asks for all five local lists.
    root->setProperty ("localPicks", buildLocalRecommendationsJson ({}));

    juce::Array<juce::var> mostPlayed;
    // At most eight entries, or fewer when the list is shorter. coverKey and format are added only
    // when they have text, so the page must treat both as optional.
    for (int i = 0; i < juce::jmin (8, data.mostPlayedTracks.size()); ++i)
    {
        const auto& item = data.mostPlayedTracks.getReference (i);
        auto* o = new juce::DynamicObject();
        o->setProperty ("title", item.title);
        o->setProperty ("artist", item.artist);
        o->setProperty ("album", item.album);
        o->setProperty ("duration", item.durationText);
        o->setProperty ("filePath", item.file.filePath);
        o->setProperty ("playCount", item.file.playCount);
        const auto key = CoverManager::getPreferredCoverKey (item.file);
        if (key.isNotEmpty())
            o->setProperty ("coverKey", key);
        if (item.file.format.isNotEmpty())
            o->setProperty ("format", item.file.format);
        mostPlayed.add (juce::var (o));
    }
    root->setProperty ("mostPlayed", mostPlayed);

    juce::Array<juce::var> recentlyAdded;
    // At most ten entries. Unlike the most played tracks, these carry no duration, play count or
    // format.
    for (int i = 0; i < juce::jmin (10, data.recentlyAddedTracks.size()); ++i)
    {
        const auto& item = data.recentlyAddedTracks.getReference (i);
        auto* o = new juce::DynamicObject();
        o->setProperty ("title", item.title);
        o->setProperty ("artist", item.artist);
        o->setProperty ("album", item.album);
        o->setProperty ("filePath", item.file.filePath);
        const auto key = CoverManager::getPreferredCoverKey (item.file);
        if (key.isNotEmpty())
            o->setProperty ("coverKey", key);
        // The stored time is in milliseconds since 1970, and zero or less means no date is known;
        // without the check such a track would show a date around 01/01. A track added on 9 March
        // shows "03/09".
        if (item.file.dateAdded > 0)
            o->setProperty ("addedDate", juce::Time (item.file.dateAdded).formatted ("%m/%d"));
        recentlyAdded.add (juce::var (o));
    }
    root->setProperty ("recentlyAdded", recentlyAdded);

    juce::Array<juce::var> cards;
    for (const auto& c : data.statCards)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("label", c.label);
        o->setProperty ("value", c.value);
        o->setProperty ("icon", c.icon);
        cards.add (juce::var (o));
    }
    root->setProperty ("statCards", cards);
    root->setProperty ("completionRateToday", data.completionRateToday);
    root->setProperty ("listeningStreak", data.listeningStreak);
    root->setProperty ("topGenreToday", data.topGenreToday);
    root->setProperty ("topArtistToday", data.topArtistToday);
    root->setProperty ("totalFavorites", data.totalFavorites);
    root->setProperty ("diversityScore", data.diversityScore);
    juce::Array<juce::var> hourly;
    // The values keep their order, so the position in the array is what tells the page which slot
    // a value belongs to.
    for (auto v : data.hourlyDistribution)
        hourly.add (v);
    root->setProperty ("hourlyDistribution", hourly);
    // The flag writes the JSON on one line, which keeps the script built from it on one line as
    // well.
    return juce::JSON::toString (rootVar, true);
}

// Returns the cached listening profile or, without one, a placeholder with the same basic
// properties. The placeholder lacks moodPreference and the other detailed texts, so the page has
// to cope with their absence.
juce::var WebViewHomeComponent::buildUserProfileJson() const
{
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    const auto note = HP::emoji (0x1F3B5);
    if (recommendationEngine != nullptr && recommendationEngine->cache->hasCachedProfile())
    {
        const auto p = recommendationEngine->cache->getCachedProfile();
        o->setProperty ("persona", p.listenerType);
        o->setProperty ("personaEmoji", note);
        o->setProperty ("summary", p.summary);
        o->setProperty ("tags", HP::textList (p.personalityTraits));
        o->setProperty ("topGenres", HP::textList (p.coreGenres));
        o->setProperty ("moodPreference", p.moodPreference);
        o->setProperty ("eraSweetSpot", p.eraSweetSpot);
        o->setProperty ("audioQuality", p.audioQuality);
        o->setProperty ("whenTheyListen", p.whenTheyListen);
        o->setProperty ("howTheyListen", p.howTheyListen);
        o->setProperty ("discoveryStyle", p.discoveryStyle);
        o->setProperty ("hiddenGems", p.hiddenGems);
        o->setProperty ("lifeMood", p.lifeMood);
        return result;
    }
    o->setProperty ("persona", juce::translate ("MusicExplorer"));
    o->setProperty ("personaEmoji", note);
    // "Analyzing" only while a profile can still come: once the model service failed, the
    // summary says what is needed instead.
    const bool pending = ! aiProfileFailed;
    o->setProperty ("summary", juce::translate (pending ? "AnalyzingListeningHabits" : "ListeningProfileNeedsModel"));
    // While a profile is still expected there is one "Analyzing" tag. After a failure the list is
    // empty but still an array. Both branches must be a juce::var for the conditional to have one
    // type.
    o->setProperty ("tags", pending ? HP::textList ({ juce::translate ("Analyzing") }) : juce::var (juce::Array<juce::var>()));
    o->setProperty ("topGenres", juce::Array<juce::var>());
    return result;
}

// Builds the insight cards from the listening signals. Each card has its own condition, so their
// number varies, but the general cards at the end make sure that at least two come back.
juce::var WebViewHomeComponent::buildInsightsJson() const
{
    juce::Array<juce::var> cards;
    if (recommendationEngine != nullptr)
    {
        auto& collector = *recommendationEngine->signalCollector;
        // The profile covers the last 30 days. Without signals in that time the rates mean
        // nothing, so the whole block is skipped and the general cards are used.
        const auto p = collector.computeProfileForDays (30);
        if (p.totalSignals > 0)
        {
            const auto focus = HP::percent (p.overallCompletionRate);
            cards.add (HP::card (HP::emoji (0x1F3AF), "ListeningFocus", focus + "% " + juce::translate ("TracksListenedToCompletion"), focus + "%", true));
            // Skips show only above 5 percent. With a skip rate of 0.25 and an average position of
            // 0.5 the card reads 25% in its description and 50% in its metric; a position of 0
            // leaves the metric out.
            if (p.overallSkipRate > 0.05)
                cards.add (HP::card (HP::emoji (0x23ED), "SkipHabits", HP::percent (p.overallSkipRate) + "% " + juce::translate ("TracksWereSkipped"),
                                 juce::translate ("UsuallyAt") + " " + HP::percent (p.avgSkipPosition) + "% " + juce::translate ("skipped"),
                                 p.avgSkipPosition > 0.0));
            if (p.lateNight.count > 0)
                cards.add (HP::card (HP::emoji (0x1F319), "NightOwl", p.lateNight.topGenre + " " + juce::translate ("IsLateNightFavorite"),
                                 StringUtil::formatCount (p.lateNight.count, " track", " tracks"), true));
            if (p.avgSessionLength > 0)
                cards.add (HP::card (HP::emoji (0x1F3B6), "ListeningHabits",
                                 juce::translate ("AverageSession") + " " + StringUtil::formatCount (p.avgSessionLength, " song", " songs"), {}, false));

            const auto trends = collector.buildTrendAnalysisJson();
            // Only a real boolean true counts. A number or a text that would convert to true is
            // rejected by the isBool test.
            if (trends.getProperty ("hasEnoughData", false).isBool() && (bool) trends.getProperty ("hasEnoughData", false))
            {
                if (auto* list = trends.getProperty ("genreTrends", {}).getArray())
                {
                    // Points into the array held by trends, which stays alive and unchanged to the
                    // end of this block.
                    const juce::var* best = nullptr;
                    // Starting at 1.0 means a genre must have gained more than one percentage
                    // point to be shown. The comparison below is strict, so of two equal gains the
                    // first in the list wins. With gains of 0.8, 4.7 and 4.7 the second entry is
                    // chosen and shown as "+4%".
                    double bestDelta = 1.0;
                    for (const auto& entry : *list)
                    {
                        const double delta = entry.getProperty ("deltaPP", 0.0);
                        if (delta > bestDelta)
                        {
                            bestDelta = delta;
                            best = &entry;
                        }
                    }
                    if (best != nullptr && best->getProperty ("key", {}).toString().isNotEmpty())
                    {
                        const auto d = juce::String ((juce::int64) bestDelta);
                        cards.add (HP::card (HP::emoji (0x1F3AF), "TasteShift",
                                         juce::translate ("YoureInto") + " " + best->getProperty ("key", {}).toString() + " "
                                             + juce::translate ("MoreThanBefore") + " (+" + d + "%)",
                                         "+" + d + "%", true));
                    }
                }
                const int current = trends.getProperty ("totalPlaysCurrent", 0);
                const int previous = trends.getProperty ("totalPlaysPrevious", 0);
                juce::String change;
                // The change is shown only when there is an earlier period to compare with. A
                // negative number brings its own sign, so only the plus is added by hand: 15
                // against 12 gives "(+3)", 12 against 15 gives "(-3)" and equal counts give
                // "(+0)".
                if (previous > 0)
                    change = "  (" + juce::String (current >= previous ? "+" : "") + juce::String (current - previous) + ")";
                cards.add (HP::card (HP::emoji (0x1F4BF), "ListeningJourney",
                                 juce::translate ("Last14Days") + ": " + StringUtil::formatCount (current, " play", " plays") + change,
                                 juce::String (current), true));
            }
        }
    }
    // Both general cards are added together whenever fewer than two were found, so one real card
    // ends up as three and none as two.
    if (cards.size() < 2)
    {
        cards.add (HP::card (HP::emoji (0x1F3B5), "MusicEnthusiast", juce::translate ("LibraryGrowing"), juce::translate ("KeepExploring"), true));
        cards.add (HP::card (HP::emoji (0x1F504), "VersatileListener", juce::translate ("YouListenVariousGenres"), juce::translate ("HighDiversity"), true));
    }
    return juce::var (cards);
}

// Turns the cached recommendations into the page's list. A pick whose cover is not on disk is
// listed at once with its key while a search starts in the background; when an image arrives,
// reinjectUpdater has this list built and sent again.
juce::var WebViewHomeComponent::buildAiPicksJson()
{
    juce::Array<juce::var> picks;
    // The flag makes the path lookup ignore case. The lists are read in the order recently played,
    // most played, recently added, and a later entry replaces an earlier one for the same path.
    // Tracks without a key are skipped, so they cannot blank out a known cover.
    juce::StringPairArray coverMap (true);
    for (const auto* list : { &statsSnapshot.recentlyPlayedTracks, &statsSnapshot.mostPlayedTracks, &statsSnapshot.recentlyAddedTracks })
        for (const auto& item : *list)
            if (item.file.coverArtCacheKey.isNotEmpty())
                coverMap.set (item.file.filePath, item.file.coverArtCacheKey);

    if (recommendationEngine == nullptr || ! recommendationEngine->cache->hasCachedRecommendations())
        return juce::var (picks);
    const auto result = recommendationEngine->getCachedRecommendations();
    const auto cachedFileMissing = [] (const juce::String& key)
    {
        // A key counts as missing both when it leads to no file at all and when the file it leads
        // to is not on disk.
        const auto f = CoverProvider::getCachedCoverFile (key);
        return f == juce::File() || ! f.existsAsFile();
    };
    const auto provider = CoverManager::getItunesProvider();
    auto* library = recommendationEngine->getMusicLibrary();

    for (const auto& section : result.sections)
        for (const auto& t : section.tracks)
        {
            // The limit of 15 counts across all sections, matched or not, so a long first section
            // can leave no room for later ones.
            if (picks.size() >= 15)
                return juce::var (picks);
            auto* o = new juce::DynamicObject();
            o->setProperty ("title", t.title);
            o->setProperty ("artist", t.artist);
            o->setProperty ("album", t.album);
            o->setProperty ("reason", t.reason);
            o->setProperty ("confidence", t.confidence);
            o->setProperty ("category", t.category);
            // A reply can name any path as matched: a pick is the library's only for a file the
            // library has.
            MusicFile known;
            // Without a library there is nothing to check against and the engine's own mark is
            // taken as it is. The looked-up file is not used further; only the result of the
            // search matters.
            const bool matched = t.matched && (library == nullptr || library->findFileByPath (t.filePath, known));
            o->setProperty ("matched", matched);
            // Covers are searched by album, and by track title when the pick names no album.
            const auto query = t.album.isNotEmpty() ? t.album : t.title;
            if (matched)
            {
                o->setProperty ("filePath", t.filePath);
                // The cover key is tried in order: the owner's lookup by path, the covers known
                // from the statistics, then a key made from album and artist. The result is handed
                // to getPreferredCoverKey, which has the last word.
                juce::String key = coverKeyForPath ? coverKeyForPath (t.filePath) : juce::String();
                if (key.isEmpty())
                    key = coverMap.getValue (t.filePath, {});
                if (key.isEmpty() && t.album.isNotEmpty())
                    key = CoverProvider::createCacheKey (t.album, t.artist, "ITunes");
                const auto preferred = CoverManager::getPreferredCoverKey (t.album, t.artist, key);
                if (preferred.isNotEmpty())
                {
                    o->setProperty ("coverKey", preferred);
                    if (cachedFileMissing (preferred))
                        fetchAiPickCoverAsync (query, t.artist);
                }
                o->setProperty ("format", displayFormatForExtension (StringUtil::getLowerExtension (t.filePath), true));
            }
            else
            {
                // A pick that is not in the library gets an empty path, so the page has no file to
                // play for it. Its cover key is derived from the search words and the provider's
                // prefix; without a provider or search words it has no coverKey.
                o->setProperty ("filePath", juce::String());
                if (query.isNotEmpty() && provider != nullptr)
                {
                    const auto key = CoverProvider::createCacheKey (query, t.artist, provider->getProviderPrefix());
                    o->setProperty ("coverKey", key);
                    if (cachedFileMissing (key))
                        fetchAiPickCoverAsync (query, t.artist);
                }
            }
            picks.add (juce::var (o));
        }
    return juce::var (picks);
}

// An empty name builds all five lists and a known name just that one. An unknown name gives an
// object without lists.
juce::var WebViewHomeComponent::buildLocalRecommendationsJson (const juce::String& strategy) const
{
    static const char* const keys[] = { "hot", "discovery", "gems", "mood", "fresh" };
    auto* o = new juce::DynamicObject();
    juce::var result (o);
    if (recommendationEngine == nullptr || recommendationEngine->localEngine->library == nullptr)
    {
        // Without an engine or library all five keys are present with null values, whichever
        // strategy was asked for. The page can tell this apart from a list that has no tracks.
        for (const auto* key : keys)
            o->setProperty (key, juce::var());
        return result;
    }
    auto& local = *recommendationEngine->localEngine;
    using Strategy = LocalRecommendationList (LocalRecommendationEngine::*) (int);
    // This table runs parallel to keys: entry i here fills the property keys[i]. A new strategy
    // has to be added to both at the same position, and the loop's count of 5 raised with them.
    const Strategy calls[] = { &LocalRecommendationEngine::getHotTracks, &LocalRecommendationEngine::getDiscoveryTracks,
                               &LocalRecommendationEngine::getForgottenGems, &LocalRecommendationEngine::getMoodTracks,
                               &LocalRecommendationEngine::getFreshPicks };
    for (size_t i = 0; i < 5; ++i)
    {
        if (strategy.isNotEmpty() && strategy != keys[i])
            continue;
        // Each strategy is asked for eight tracks; its list may hold fewer.
        const auto list = (local.*calls[i]) (8);
        auto* lo = new juce::DynamicObject();
        lo->setProperty ("strategy", list.strategy);
        lo->setProperty ("title", list.title);
        lo->setProperty ("description", list.description);
        juce::Array<juce::var> tracks;
        for (const auto& t : list.tracks)
        {
            auto* to = new juce::DynamicObject();
            to->setProperty ("filePath", t.filePath);
            to->setProperty ("title", t.title);
            to->setProperty ("artist", t.artist);
            to->setProperty ("album", t.album);
            to->setProperty ("genre", t.genre);
            // The stored format is preferred. The file extension is used only when it is empty,
            // and an extension outside the table leaves the format empty.
            auto format = t.format;
            if (format.isEmpty() && t.filePath.isNotEmpty())
                format = displayFormatForExtension (StringUtil::getLowerExtension (t.filePath), false);
            to->setProperty ("format", format);
            to->setProperty ("duration", t.duration);
            to->setProperty ("playCount", t.playCount);
            to->setProperty ("score", t.score);
            to->setProperty ("reason", t.reason);
            to->setProperty ("category", t.category);
            to->setProperty ("strategy", t.strategy);
            // The owner's lookup by path comes before the key stored with the recommendation, the
            // same precedence as for the AI picks.
            juce::String key = coverKeyForPath ? coverKeyForPath (t.filePath) : juce::String();
            if (key.isEmpty())
                key = t.coverKey;
            key = CoverManager::getPreferredCoverKey (t.album, t.artist, key);
            if (key.isNotEmpty())
                to->setProperty ("coverKey", key);
            tracks.add (juce::var (to));
        }
        lo->setProperty ("tracks", tracks);
        o->setProperty (keys[i], juce::var (lo));
    }
    return result;
}

//==============================================================================
void WebViewHomeComponent::setAiGeneratingState (bool generating)
{
    // This changes only what the page shows. Whether a request is really running is decided by the
    // engine's requestInProgress, which loadAiData checks.
    if (canPush())
        evaluate (juce::String ("window.setAiGenerating(") + (generating ? "true" : "false") + ")");
}

// Sends just the parts that depend on the engine, through the same page function as the full data.
// The statistics and local picks are left out, so an AI update does not have to rebuild them.
void WebViewHomeComponent::injectAiData()
{
    if (! canPush())
        return;
    auto* o = new juce::DynamicObject();
    juce::var data (o);
    o->setProperty ("userProfile", buildUserProfileJson());
    o->setProperty ("aiPicks", buildAiPicksJson());
    o->setProperty ("insights", buildInsightsJson());
    evaluate ("updateHome(" + juce::JSON::toString (data, true) + ")");
}

// Shows cached AI data or asks the engine for new data. CacheFirst is the quiet mode used when the
// page opens: it gives up silently while a request runs or soon after a failure. Regenerate is the
// user's own request: it tells the user when the engine is busy and ignores the back-off.
void WebViewHomeComponent::loadAiData (AiRefreshMode mode, const juce::String& specialRequest)
{
    auto* engine = recommendationEngine;
    if (engine == nullptr)
        return;
    if (mode == AiRefreshMode::Regenerate)
    {
        if (engine->requestInProgress.load())
        {
            showToast (juce::translate ("AiEngineBusy"));
            return;
        }
        // Cleared so that an earlier failure no longer holds back later CacheFirst calls. The old
        // picks are dropped only after the busy check, so a refused request leaves them in place.
        lastAiFailureTime = 0.0;
        engine->cache->invalidateRecommendations();
    }
    else
    {
        // Zero means that no failure is on record. Without the back-off each reopening of the page
        // would repeat a request that has just failed.
        if ((lastAiFailureTime > 0.0 && now() - lastAiFailureTime < aiFailureBackOffSeconds) || engine->requestInProgress.load())
            return;
        // Both parts are needed to skip the request: a profile without usable picks, or picks
        // without a profile, still leads to a new one.
        if (engine->cache->hasCachedProfile() && engine->hasUsableRecommendations())
        {
            injectAiData();
            return;
        }
    }

    setAiGeneratingState (true);
    // A new attempt means a profile can come again, so the summary goes back from "needs a model"
    // to "analyzing". The page is sent the data right away because it still shows the text of the
    // failed attempt.
    if (aiProfileFailed)
    {
        aiProfileFailed = false;
        injectAiData();
    }
    // The request may outlast this component, so the callback holds a weak reference and not this.
    juce::WeakReference<WebViewHomeComponent> weak (this);
    engine->generateRecommendations ({}, {}, specialRequest,
                                     [weak] (int, const juce::String&, bool success, const juce::String& error)
                                     {
                                         // The reply is moved to the message thread before the
                                         // page is touched. The weak reference is resolved there
                                         // and not earlier, because the component can be deleted
                                         // while the message waits.
                                         juce::MessageManager::callAsync ([weak, success, error]
                                         {
                                             auto* page = weak.get();
                                             if (page == nullptr)
                                                 return;
                                             // Comes before the branch so that the page stops
                                             // showing progress on failure as well as on success.
                                             page->setAiGeneratingState (false);
                                             if (success)
                                             {
                                                 page->lastAiFailureTime = 0.0;
                                                 page->showToast (juce::translate ("AIRecommendationsReady"));
                                                 page->injectAiData();
                                             }
                                             else
                                             {
                                                 // Starts the back-off that CacheFirst calls respect.
                                                 page->lastAiFailureTime = page->now();
                                                 page->showToast (juce::translate ("AIRecommendationsError") + ": " + error);
                                                 auto* failedEngine = page->recommendationEngine;
                                                 // Without any cached profile the page shows the
                                                 // placeholder, whose text depends on this flag, so
                                                 // it is sent again. When both profile and picks are
                                                 // still cached, neither branch runs and the page
                                                 // keeps what it shows beside the error message.
                                                 if (failedEngine != nullptr && ! failedEngine->cache->hasCachedProfile())
                                                 {
                                                     page->aiProfileFailed = true;
                                                     page->injectAiData();
                                                 }
                                                 else if (failedEngine != nullptr && ! failedEngine->cache->hasCachedRecommendations())
                                                 {
                                                     // New picks dropped the cached ones: the page stops listing
                                                     // picks that Play picks no longer has.
                                                     page->injectAiData();
                                                 }
                                             }
                                         });
                                     },
                                     {});
}

// Starts one cover search for a pick. It is called while the pick list is being built, and a found
// cover causes that list to be built again, so repeated requests must be held back here.
void WebViewHomeComponent::fetchAiPickCoverAsync (const juce::String& query, const juce::String& artist)
{
    const auto provider = CoverManager::getItunesProvider();
    // A set coverSearch takes the provider's place, so a missing provider stops the search only
    // when there is no replacement.
    if (query.isEmpty() || (provider == nullptr && ! coverSearch))
        return;
    const auto key = query + "|" + artist;
    if (pendingCoverFetches.contains (key))
        return;
    // Noted before the search starts and not taken out when it ends. The rebuild that follows a
    // cover therefore does not search for the same album and artist again, even if no image was
    // found for them.
    pendingCoverFetches.add (key);

    juce::WeakReference<WebViewHomeComponent> weak (this);
    CoverProvider::ImageCallback done = [weak] (const juce::Image& image)
    {
        // Only a valid image leads to an update. The image itself is not passed on: the rebuild
        // sends the cover keys again and the page loads the pictures by key.
        if (image.isValid() && weak.get() != nullptr)
            weak.get()->reinjectUpdater.triggerAsyncUpdate();
    };
    if (coverSearch)
        coverSearch (query, artist, done);
    else
        provider->searchAlbumCover (query, artist, done);
}

//==============================================================================
juce::var WebViewHomeComponent::applyStoreItem (const juce::var& item)
{
    // Gives both outcomes one shape: on success ok, path and applied, on failure ok and error. The
    // second argument is the path or the error text, depending on the first.
    const auto reply = [] (bool ok, const juce::String& errorOrPath)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("ok", ok);
        if (ok)
        {
            o->setProperty ("path", errorOrPath);
            o->setProperty ("applied", true);
        }
        else
        {
            o->setProperty ("error", errorOrPath);
        }
        return juce::var (o);
    };
    const auto id = item.getProperty ("id", {}).toString();
    const auto category = item.getProperty ("category", {}).toString();
    juce::String path;
    // The folder is looked up in the registry of installed items by id. A path sent along by the
    // page is not read, so an item can be applied only from where the registry says it is.
    const auto registry = installedRegistry ? installedRegistry (false) : juce::var();
    if (registry.isObject() && id.isNotEmpty() && registry.hasProperty (id))
        path = registry[juce::Identifier (id)].getProperty ("path", {}).toString();
    // juce::File expects an absolute path. Anything else becomes an empty File, which is no
    // directory and so ends as "not installed" below.
    const juce::File folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (id.isEmpty() || path.isEmpty() || ! folder.isDirectory())
        return reply (false, "not installed");
    // Any category other than exactly "wallpaper" is handled as a skin, including a missing one.
    if (category == "wallpaper")
    {
        if (! onApplyWallpaper)
            return reply (false, "unsupported");
        onApplyWallpaper (folder);
        return reply (true, path);
    }
    // A skin needs an existing entry file in its folder, not just the folder itself. A missing
    // onApplySkin handler gives the same "no entry" reply.
    const auto entry = W::findNowPlayingSkinEntry (folder);
    if (! onApplySkin || entry == juce::File() || ! entry.exists() || entry.isDirectory())
        return reply (false, "no entry");
    // The handler receives the folder; the entry found above serves only as the check.
    onApplySkin (folder);
    return reply (true, path);
}

void WebViewHomeComponent::playAiPicks()
{
    if (! onPlayTracks)
        return;
    // Collects paths over all sections without the limit of 15 used for the page's list, so more
    // tracks can play than are shown. A track that appears in several sections is queued once, at
    // its first position.
    juce::StringArray paths;
    if (recommendationEngine != nullptr && recommendationEngine->cache->hasCachedRecommendations())
        for (const auto& section : recommendationEngine->getCachedRecommendations().sections)
            for (const auto& t : section.tracks)
                if (t.matched && t.filePath.isNotEmpty())
                    paths.addIfNotAlreadyThere (t.filePath);
    // Called even when nothing was collected, so the receiver has to handle an empty list.
    onPlayTracks (paths);
}

void WebViewHomeComponent::refreshLocalPicks (const juce::String& strategy)
{
    if (! canPush())
        return;
    // With a strategy name the object holds that one list, so the page has to merge it into the
    // lists it already shows.
    auto* o = new juce::DynamicObject();
    juce::var data (o);
    o->setProperty ("localPicks", buildLocalRecommendationsJson (strategy));
    evaluate ("updateHome(" + juce::JSON::toString (data, true) + ")");
}

void WebViewHomeComponent::saveToPlaylist (const juce::Array<juce::var>& args)
{
    if (! onSaveToPlaylist || args.size() < 2)
        return;
    // The second argument is JSON text and not an array. Text that does not parse to an array is
    // ignored without a message.
    const auto items = juce::JSON::parse (args[1].toString());
    if (items.isArray())
        onSaveToPlaylist (args[0].toString(), items);
}

// Runs when the page reports ready, which can happen again after it was loaded anew. Calls made
// before this point could reach a page whose functions do not exist yet.
void WebViewHomeComponent::handlePageReady()
{
    // Set first, because applyIdleState does nothing without it. The next two lines retire the
    // fallback timer, since the nudge is made at the end of this method.
    pageReady = true;
    layoutNudged = true;
    stopTimer();
    applyIdleState();
    // The full data goes out before the AI request, so the page has content while the engine
    // works. loadAiData may then send the AI part again from the cache.
    injectData (statsSnapshot);
    loadAiData (AiRefreshMode::CacheFirst, {});
    nudgeWebViewBounds();
}

//==============================================================================
korvo::WebBrowserComponent::Options WebViewHomeComponent::makeOptions()
{
    // The natives can be called after this component is gone, so each one checks this pointer
    // before using it.
    juce::Component::SafePointer<WebViewHomeComponent> safeThis (this);
    // A page shipped with the player: it shares the helper of the player's own pages.
    auto options = W::makeBaseOptions ("WebViewHome", Theme::Colours::webHomeBgAlt).withSharedHelper();

    W::PageNatives natives;
    natives.onReady = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->handlePageReady();
    };
    natives.onRefresh = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->handlePageRefresh();
    };
    // Looked up at the time of the call: while the options are being built the web view does not
    // exist yet, as these options are what it is constructed from.
    natives.getBrowser = [safeThis]() -> korvo::WebBrowserComponent*
    {
        return safeThis != nullptr ? safeThis->webView.get() : nullptr;
    };
    natives.onNavigate = [safeThis] (const juce::String& page)
    {
        if (safeThis != nullptr && safeThis->onNavigate)
            safeThis->onNavigate (page);
    };
    options = W::withPageNatives (options, natives);

    options = options
        .withNativeFunction ("refreshAiPicks", [safeThis] (const W::NativeArgs& args, W::Completion done)
        {
            // Answered at once, without waiting for the engine; the new picks reach the page later
            // through updateHome. The answer is given even when the component is gone, so the
            // page's call does not stay open.
            if (safeThis != nullptr)
                safeThis->loadAiData (AiRefreshMode::Regenerate, HP::argText (args, 0));
            done (juce::var());
        })
        .withNativeFunction ("storeGetInstalled", [safeThis] (const W::NativeArgs&, W::Completion done)
        {
            auto* o = new juce::DynamicObject();
            auto registry = safeThis != nullptr && safeThis->installedRegistry ? safeThis->installedRegistry (true) : juce::var();
            // Anything that is not an object is replaced by an empty one, so the page can look up
            // ids in items without a check.
            o->setProperty ("items", registry.isObject() ? registry : juce::var (new juce::DynamicObject()));
            done (juce::var (o));
        })
        .withNativeFunction ("applyStoreItem", [safeThis] (const W::NativeArgs& args, W::Completion done)
        {
            // A call without an argument passes a void value, which has no id and so gets the "not
            // installed" reply.
            done (safeThis != nullptr ? safeThis->applyStoreItem (args.isEmpty() ? juce::var() : args[0]) : juce::var());
        });

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("home");
    provider.allowCover = true;
    // The marker in the entry page is replaced when the HTML is served, so the texts are
    // translated at load time and not when the options are built.
    provider.htmlTransform = [] (const juce::String& html) { return html.replace ("<!--korvo-strings-->", HP::stringsScript()); };
    options = options.withResourceProvider (W::makeDistProvider (provider));

    options = W::withAppleMusicNatives (options, juce::Component::SafePointer<juce::Component> (this), [safeThis]
    {
        if (safeThis != nullptr && safeThis->onStopLocalPlayback)
            safeThis->onStopLocalPlayback();
    });
    options = W::withPageFetch (options, juce::Component::SafePointer<juce::Component> (this));
    options = W::withArtCache (options, juce::Component::SafePointer<juce::Component> (this));

    // Registers a native whose action receives the component and the arguments. The cast back is
    // valid because the component handed over is this one. options is captured by reference, so
    // the helper may be used only inside this method.
    const auto posted = [&options, this] (const char* name, std::function<void (WebViewHomeComponent&, const W::NativeArgs&)> action)
    {
        options = W::withPostedNative (options, name, this, [action] (juce::Component* c, const W::NativeArgs& args)
        {
            action (*static_cast<WebViewHomeComponent*> (c), args);
        });
    };
    // The first argument is required and the second optional: without it the handler gets empty
    // text.
    posted ("playAppleMusicPreview", [] (WebViewHomeComponent& p, const W::NativeArgs& a) { if (p.onPlayStream && a.size() >= 1) p.onPlayStream (a[0].toString(), HP::argText (a, 1)); });
    posted ("stopAllPlayback", [] (WebViewHomeComponent& p, const W::NativeArgs&) { if (p.onStopLocalPlayback) p.onStopLocalPlayback(); });
    posted ("playTrack", [] (WebViewHomeComponent& p, const W::NativeArgs& a) { if (p.onPlayTrack && a.size() >= 1) p.onPlayTrack (a[0].toString()); });
    posted ("resumePlayback", [] (WebViewHomeComponent& p, const W::NativeArgs&) { if (p.onResumePlayback) p.onResumePlayback(); });
    posted ("dailyRecommend", [] (WebViewHomeComponent& p, const W::NativeArgs&) { if (p.onPlayRandomTrack) p.onPlayRandomTrack(); });
    // This native asks the owner to refresh the data; it is dailyRecommend above that plays a
    // random track.
    posted ("refreshRandom", [] (WebViewHomeComponent& p, const W::NativeArgs&) { if (p.onRefreshData) p.onRefreshData(); });
    posted ("refreshLocalPicks", [] (WebViewHomeComponent& p, const W::NativeArgs& a) { p.refreshLocalPicks (HP::argText (a, 0)); });
    posted ("saveToPlaylist", [] (WebViewHomeComponent& p, const W::NativeArgs& a) { p.saveToPlaylist (a); });
    posted ("playAiPicks", [] (WebViewHomeComponent& p, const W::NativeArgs&) { p.playAiPicks(); });
    posted ("openStore", [] (WebViewHomeComponent& p, const W::NativeArgs& a) { if (p.onOpenStore && a.size() >= 1) p.onOpenStore (a[0].toString()); });
    return options;
}

void WebViewHomeComponent::setupWebView()
{
    webView = std::make_unique<korvo::WebBrowserComponent> (makeOptions());
    // Without its process the page is an empty area that answers nothing: say why instead,
    // with a way back. The new page has lost the idle style; it reinstalls when the page
    // reports ready.
    unavailable.standFor (*webView, "HomePageUnavailable", "Home", {}, [this] { idleHookInstalled = false; });
    // The view is added before it is sent to its address. The natives and resource provider are
    // already in place by then, as they are part of the options it was built from.
    addAndMakeVisible (*webView);
    webView->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
    // A fallback for a page that is slow to report ready or never does: the nudge then happens
    // after this delay. handlePageReady stops the timer when the page is in time.
    startTimer (nudgeFallbackMs);
}

void WebViewHomeComponent::resized()
{
    // Kept in step even while hidden, so the notice already has the right size when it has to
    // appear.
    unavailable.setBounds (getLocalBounds());
    if (webView == nullptr)
    {
        // Creating the web view is put off until there is a visible area for it, so a home page
        // that is never opened starts no browser.
        if (! isVisible() || getWidth() < 1 || getHeight() < 1)
            return;
        setupWebView();
    }
    webView->setBounds (getLocalBounds());
}

void WebViewHomeComponent::visibilityChanged()
{
    if (isVisible())
    {
        // A page whose process ended stays hidden behind its message until Try again.
        if (webView != nullptr && ! webView->isVisible() && unavailable.getText().isEmpty())
            webView->setVisible (true);
        // A page sized while hidden gets no further layout when it is shown.
        if (webView == nullptr && ! getLocalBounds().isEmpty())
            resized();
        // Playback may have started or stopped while the page was hidden, so the idle state is
        // sent again.
        applyIdleState();
    }
    else if (webView != nullptr)
    {
        // The web view is hidden and not destroyed, so the page keeps its content and returns
        // without loading again.
        webView->setVisible (false);
    }
}

void WebViewHomeComponent::timerCallback()
{
    // Makes the timer fire once. The flag check below covers the case where the layout was already
    // nudged.
    stopTimer();
    if (webView != nullptr && ! layoutNudged)
    {
        layoutNudged = true;
        nudgeWebViewBounds();
        applyIdleState();
    }
}
