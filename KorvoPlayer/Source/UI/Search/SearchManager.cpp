/*
 * Drives the search popup from typed text to a chosen track. queueSearch waits for a pause in
 * typing, then short text gets suggestions computed on the message thread, while longer text
 * becomes a job on a one-thread pool whose results return through deliver. searchGeneration ties
 * this together: starting another search, showing the recent view or hiding the popup raises it,
 * and results carrying an older number are dropped. A single timer serves both the typing pause
 * and the delayed loading view, with timerRevealsLoading telling which. Apart from the job's
 * search, everything here belongs on the message thread.
 */
#include "UI/Search/SearchManager.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "Library/SearchHistory.h"
#include "UI/TrackList/SearchTextEditor.h"
#include "Utils/StringUtil.h"

#include <unordered_map>

using TrackResult = SearchResultsComponent::TrackResult;
using ArtistResult = SearchResultsComponent::ArtistResult;
using AlbumResult = SearchResultsComponent::AlbumResult;
using SuggestionResult = SearchResultsComponent::SuggestionResult;

// One full search on the pool's thread; it asks the pool's stop flag between and inside its
// passes, so that a shut-down never has to kill it in the middle of a query.
class SearchManager::SearchJob : public juce::ThreadPoolJob
{
public:
    // Runs on the message thread and takes copies of the query, generation and thumbnail function,
    // so the worker does not have to read the manager's fields. The library is held by reference
    // and has to outlive the job.
    SearchJob (SearchManager& m, juce::String q, int g)
        : juce::ThreadPoolJob ("SearchWorker"), weak (&m), library (m.host.library), query (std::move (q)), generation (g),
          thumbnail (m.thumbnailLookup)
    {
    }

    JobStatus runJob() override
    {
        auto results = runFullSearch (library, query, [this] { return shouldExit(); }, thumbnail);
        // runFullSearch returns early with partial results when asked to stop; this test keeps
        // those from being delivered.
        if (shouldExit())
            return jobHasFinished;
        // Copied into the message, which must not refer to the job: the pool deletes the job once
        // runJob has returned.
        auto q = query;
        const int g = generation;
        // The manager may be destroyed between here and the delivery: the weak reference is only
        // read on the message thread.
        juce::MessageManager::callAsync ([weak = weak, q, g, r = std::move (results)]() mutable
        {
            if (auto* m = weak.get())
                m->deliver (q, g, std::move (r));
        });
        return jobHasFinished;
    }

private:
    // Made on the message thread; only read there.
    juce::WeakReference<SearchManager> weak;
    const MusicLibrary& library;
    const juce::String query;
    const int generation;
    std::function<juce::Image (const MusicFile&)> thumbnail;
};

SearchManager::SearchManager (Host h) : host (std::move (h))
{
    // One thread, so full searches run one after another and at most one of them is working in the
    // library.
    searchPool = std::make_unique<juce::ThreadPool> (1);
    thumbnailLookup = [] (const MusicFile& f) { return CoverManager::getThumbnail (f, 1); };
}

// Takes things down from user to used: the follower holds references to the window and a lambda on
// this object, so it goes first. Then the timer stops, and the jobs are told to stop and waited
// for, up to destroyWaitMs, before the window goes.
SearchManager::~SearchManager()
{
    windowFollower.reset();
    stopTimer();
    searchPool->removeAllJobs (true, destroyWaitMs);
    searchPool.reset();
    resultsWindow.reset();
}

// Runs a step later on the message thread, and drops it if the manager has been destroyed by then.
void SearchManager::post (std::function<void()> step)
{
    juce::WeakReference<SearchManager> weak (this);
    juce::MessageManager::callAsync ([weak, step = std::move (step)]
    {
        if (weak.get() != nullptr)
            step();
    });
}

//==================================================================================================
// Popup

void SearchManager::setupSearchResults()
{
    // Until this has run resultsWindow is null, and the methods that need the popup return early.
    resultsWindow = std::make_unique<SearchResultsWindow>();
    juce::WeakReference<SearchManager> weak (this);
    // This and the view's callbacks hold a weak reference, so a call arriving after the manager is
    // gone does nothing.
    resultsWindow->onDismiss = [weak] { if (auto* m = weak.get()) m->hideResults(); };
    resultsWindow->searchField = host.field;
    if (resultsWindow->overlay != nullptr)
        resultsWindow->overlay->searchField = host.field;

    auto& view = resultsWindow->results;
    view.setWantsKeyboardFocus (false);
    view.library = &host.library;
    view.coverManager = host.coverManager;
    view.onTrackSelected = [weak] (juce::String path) { if (auto* m = weak.get()) m->handleGlobalSearchResultSelected (path); };
    view.onRecentSearchSelected = [weak] (const juce::String& q)
    {
        if (auto* m = weak.get())
        {
            if (m->host.field != nullptr)
                m->host.field->setText (q, false);
            // A chosen recent query runs the full search whatever its length; a one-letter entry
            // does not fall back to suggestions.
            m->performGlobalSearch (q);
        }
    };
    view.onSuggestionSelected = [weak] (const SuggestionResult& s)
    {
        if (auto* m = weak.get())
        {
            if (m->host.field != nullptr)
                m->host.field->setText (s.text, false);
            m->performGlobalSearch (s.text);
        }
    };
    view.onClearRecentSearches = [weak]
    {
        auto* m = weak.get();
        if (m == nullptr)
            return;
        if (m->host.searchHistory != nullptr)
        {
            m->host.searchHistory->queries.clear();
            m->host.searchHistory->saveHistory();
        }
        // Only the queries go: the recently played tracks are read again and stay in view, and the
        // popup stays open even if both lists are now empty.
        auto& v = m->resultsWindow->results;
        v.setRecentSearches ({}, m->host.playbackHistory != nullptr
                                     ? SearchResultsComponent::performRecentlyPlayedSearch (m->host.library, *m->host.playbackHistory)
                                     : juce::Array<TrackResult>());
    };
    view.onRemoveRecentSearch = [weak] (const juce::String& q)
    {
        auto* m = weak.get();
        if (m == nullptr)
            return;
        if (m->host.searchHistory != nullptr)
        {
            m->host.searchHistory->queries.removeString (q);
            m->host.searchHistory->saveHistory();
        }
        // Rebuilds the view from the shortened list and, unlike clearing, hides the popup if
        // neither queries nor played tracks remain.
        m->showRecentlyPlayed();
    };
}

juce::Rectangle<int> SearchManager::placePopup (juce::Rectangle<int> mainScreen, juce::Rectangle<int> fieldScreen, int widthCap, int height)
{
    // The popup is 80 pixels narrower than the main area or the cap, whichever is smaller. With a
    // main area from 0 to 1000, a cap of 800 and a field at x = 400, the width is 720; 400 + 720
    // passes 1000, so x becomes 280.
    const int w = juce::jmin (mainScreen.getWidth(), widthCap) - 80;
    int x = fieldScreen.getX();
    if (x + w > mainScreen.getRight())
        x = mainScreen.getRight() - w;
    // Matters for a field that starts left of the main area; the shift above cannot pass the left
    // edge, as the width is at least 80 below the main area's.
    x = juce::jmax (x, mainScreen.getX());
    return { x, fieldScreen.getBottom(), w, height };
}

void SearchManager::showAt (int widthCap, int height)
{
    if (resultsWindow == nullptr || host.mainContent == nullptr)
        return;
    resultsWindow->setBounds (popupPlace (widthCap, height));
    resultsWindow->showPopup (*host.mainContent);
    // Kept for the follower, which has to place the popup again with the same cap when the main
    // window moves.
    shownWidthCap = widthCap;
    // One follower serves repeated showings and is rebuilt only when it belongs to another window.
    if (windowFollower == nullptr || windowFollower->getDialog() != resultsWindow.get())
        windowFollower = std::make_unique<FollowsWindow> (*resultsWindow, *host.mainContent);
    windowFollower->follow ([this] (juce::Rectangle<int>) { return popupPlace (shownWidthCap, resultsWindow->getHeight()); });
}

juce::Rectangle<int> SearchManager::popupPlace (int widthCap, int height) const
{
    // Without a field, a rectangle of height 0 at the top of the main area stands in, so the popup
    // hangs from that top edge. The main content must exist here, which showAt checks before
    // calling.
    const auto fieldScreen = host.field != nullptr ? host.field->getScreenBounds() : host.mainContent->getScreenBounds().withHeight (0);
    return placePopup (host.mainContent->getScreenBounds(), fieldScreen, widthCap, height);
}

bool SearchManager::isResultsVisible() const
{
    return resultsWindow != nullptr && resultsWindow->isVisible();
}

juce::Rectangle<int> SearchManager::getResultsScreenBounds() const
{
    // Empty while the popup is off the desktop, so a hit test against it fails without a separate
    // check.
    return resultsWindow != nullptr && resultsWindow->isOnDesktop() ? resultsWindow->getScreenBounds() : juce::Rectangle<int>();
}

void SearchManager::hideResults()
{
    // Makes a search still running stale, so its results cannot reopen the popup that is being
    // closed.
    ++searchGeneration;
    stopTimer();
    revealGeneration = -1;
    if (resultsWindow != nullptr)
        resultsWindow->hidePopup();
}

//==================================================================================================
// Typing

void SearchManager::queueSearch (const juce::String& text)
{
    if (text.trim().isEmpty())
    {
        // A timer already running may still fire after this: for a pending query it finds the text
        // empty, and for a loading view it finds that showRecentlyPlayed has raised the
        // generation.
        pendingQuery = {};
        showRecentlyPlayed();
        return;
    }
    pendingQuery = text;
    // Takes the shared timer over from a loading view that may be waiting; startTimer begins the
    // delay afresh, so the search starts only after a pause in typing.
    timerRevealsLoading = false;
    startTimer (debounceMs);
}

void SearchManager::timerCallback()
{
    // JUCE timers repeat until stopped, and both uses want a single shot.
    stopTimer();
    if (timerRevealsLoading)
    {
        const int g = revealGeneration;
        revealGeneration = -1;
        // The loading view appears only if the search that asked for it is still the current one.
        if (g == searchGeneration.load() && resultsWindow != nullptr)
            resultsWindow->results.showLoading();
        return;
    }
    if (pendingQuery.isEmpty())
        return;
    // Takes the text and empties the field in one step, so the same query cannot be started twice.
    const auto q = std::exchange (pendingQuery, {});
    if (q.length() > longestSuggestionQuery)
        performGlobalSearch (q);
    else
        performSearchSuggestions (q);
}

// Fills the popup with names straight from the library, without the pool. Artists take up to 5
// places and albums fill the list up to 10, so 2 artists leave room for 8 albums; the tracks, five
// asked for, come on top.
void SearchManager::performSearchSuggestions (const juce::String& query)
{
    pendingQuery = {};
    ++searchGeneration;
    // While a chosen result is being opened, no search may bring the popup back, so the request
    // ends in hiding it.
    if (selectionInProgress)
    {
        stopTimer();
        revealGeneration = -1;
        if (resultsWindow != nullptr)
            resultsWindow->hidePopup();
        return;
    }
    // The view is about to hold suggestions, so it no longer stands for the last full search; with
    // lastQuery kept, repeating that query would take the shortcut in performGlobalSearch and show
    // the suggestions as its results.
    lastQuery = {};
    juce::Array<SuggestionResult> list;

    for (const auto& a : host.library.getArtists())
    {
        if (list.size() >= 5)
            break;
        if (StringUtil::containsIgnoringCase (a.name, query))
            list.add ({ a.name, SearchResultsComponent::Artist });
    }
    for (const auto& a : host.library.getAlbums())
    {
        if (list.size() >= 10)
            break;
        if (StringUtil::containsIgnoringCase (a.name, query) || StringUtil::containsIgnoringCase (a.artist, query))
            list.add ({ a.name, SearchResultsComponent::Album });
    }
    juce::Array<MusicFile> found;
    host.library.searchTracks (query, 5, found);
    for (const auto& t : found)
        list.add ({ t.title + " - " + t.artist, SearchResultsComponent::Track });

    if (list.isEmpty())
    {
        hideResults();
        return;
    }
    if (resultsWindow == nullptr)
        return;
    resultsWindow->results.setSuggestions (list, query);
    showAt (suggestionsWidthCap, juce::jmin (resultsWindow->results.getContentHeight(), heightCap));
}

//==================================================================================================
// Full search

void SearchManager::performGlobalSearch (const juce::String& query)
{
    pendingQuery = {};
    // Raised before the shortcuts below, so a search still running is dropped even when this query
    // needs no job.
    const int g = ++searchGeneration;
    if (selectionInProgress)
    {
        stopTimer();
        revealGeneration = -1;
        if (resultsWindow != nullptr)
            resultsWindow->hidePopup();
        return;
    }
    if (resultsWindow == nullptr)
        return;
    auto& view = resultsWindow->results;

    if (query == lastQuery)
    {
        if (lastSearchHadResults)
            showAt (resultsWidthCap, juce::jmin (view.getContentHeight(), heightCap));
        else
        {
            // Set again because the view may have moved on: after "abc" found nothing, a search
            // for "abx" puts up the loading view, and going back to "abc" has to replace it.
            view.setNoResults (query);
            showAt (resultsWidthCap, noResultsHeight);
        }
        return;
    }
    // A longer query cannot find more than the one it extends.
    if (! lastSearchHadResults && lastQuery.isNotEmpty() && query.startsWith (lastQuery))
    {
        // Moves on with the typing, so the next added letter takes this path too. Deleting letters
        // makes the text shorter than lastQuery, the prefix test fails and a real search runs.
        lastQuery = query;
        view.setNoResults (query);
        showAt (resultsWidthCap, noResultsHeight);
        return;
    }

    // Reached only by queries that go to the pool, so the repeats and hopeless extensions above do
    // not enter the history.
    if (query.trim().isNotEmpty())
        recordRecentSearch (query.trim());
    if (lastSearchHadResults)
    {
        // Earlier results stay in the view for loadingRevealMs. A search that delivers sooner
        // stops the timer, so quick answers do not flash the loading view.
        revealGeneration = g;
        timerRevealsLoading = true;
        startTimer (loadingRevealMs);
    }
    else
    {
        view.showLoading();
        showAt (resultsWidthCap, heightCap);
    }
    // Drops jobs that are still waiting but neither interrupts nor waits for a running one; that
    // one finishes, and deliver discards its outdated results.
    searchPool->removeAllJobs (false, 0);
    ++fullSearchesStarted;
    // The true hands the job to the pool, which deletes it when it is done.
    searchPool->addJob (new SearchJob (*this, query, g), true);
}

namespace searchmanager_detail
{
// Makes an SQL text literal, in which a single quote is written twice: O'Neil becomes 'O''Neil'.
juce::String quoted (const juce::String& text)
{
    return "'" + text.replace ("'", "''") + "'";
}

// SQLite's LOWER folds ASCII letters only: the keys below fold the same way.
juce::String asciiLower (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto c : text)
        out << juce::String::charToString (c >= 'A' && c <= 'Z' ? (juce::juce_wchar) (c + 32) : c);
    return out;
}

// The first-added track of each condition group, in one scan of the tracks table: what one
// "first track of this artist (album)" query per result would give, without 100 scans.
// `column` holds one of the (already lower-cased) names; a set test, one LOWER per row.
juce::Array<MusicFile> firstTracks (const MusicLibrary& library, const juce::String& column, const juce::StringArray& lowerNames,
                                    const juce::String& groupBy)
{
    juce::Array<MusicFile> out;
    if (lowerNames.isEmpty() || library.database == nullptr)
        return out;
    juce::StringArray values;
    for (const auto& n : lowerNames)
        values.add (quoted (n));
    // MIN(id) in a group is its first-added track. The column and grouping go into the statement
    // as they are, so callers have to pass fixed SQL; the names come from the library and go
    // through quoted.
    library.database->queryTracks ("id IN (SELECT MIN(id) FROM tracks WHERE LOWER(" + column + ") IN (" + values.joinIntoString (", ")
                                       + ") GROUP BY " + groupBy + ")",
                                   "id", 0, 100000, out);
    return out;
}
} // namespace searchmanager_detail

// Works on its arguments alone and touches no manager state, which is what lets the job call it on
// the pool's thread. It collects up to 50 artists and 50 albums and asks for 50 tracks; when told
// to stop it returns what it has so far.
SearchManager::FullResults SearchManager::runFullSearch (const MusicLibrary& library, const juce::String& query,
                                                         const std::function<bool()>& shouldExit,
                                                         const std::function<juce::Image (const MusicFile&)>& thumbnail)
{
    using namespace searchmanager_detail;
    FullResults r;
    juce::Array<MusicFile> found;
    library.searchTracks (query, 50, found);
    // The last field, the cover, stays empty for tracks; only artists and albums get an image
    // here.
    for (const auto& f : found)
        r.tracks.add ({ f.title, f.artist, f.album, f.filePath, f.coverArtCacheKey, f.duration, {} });
    if (query.trim().isEmpty() || shouldExit())
        return r;

    auto applyCover = [&thumbnail] (const MusicFile& first, juce::Image& cover, juce::String& path, juce::String& key)
    {
        // An empty thumbnail function leaves the image empty, but the path and key are still
        // filled in from the first track.
        cover = thumbnail ? thumbnail (first) : juce::Image();
        path = first.filePath;
        key = first.coverArtCacheKey;
    };

    // Artists whose name holds the query, then the first track of each for its cover.
    juce::StringArray artistConditions;
    for (const auto& a : library.getArtists())
    {
        if (r.artists.size() >= 50 || shouldExit())
            break;
        if (! StringUtil::containsIgnoringCase (a.name, query))
            continue;
        ArtistResult ar;
        ar.name = a.name;
        ar.trackCount = a.trackCount;
        r.artists.add (ar);
        // Names that differ only in ASCII case, such as "ABBA" and "Abba", share one key. Both
        // result rows then find the same first track.
        artistConditions.addIfNotAlreadyThere (asciiLower (a.name));
    }
    if (shouldExit())
        return r;
    {
        std::unordered_map<juce::String, MusicFile> byArtist;
        for (auto& t : firstTracks (library, "artist", artistConditions, "LOWER(artist)"))
            byArtist.emplace (asciiLower (t.artist), t);
        for (auto& ar : r.artists)
        {
            if (shouldExit())
                return r;
            // The lookup folds the name exactly as the map's keys were folded, otherwise artists
            // with capitals would stay without a cover.
            auto it = byArtist.find (asciiLower (ar.name));
            if (it != byArtist.end())
                applyCover (it->second, ar.cover, ar.coverFilePath, ar.coverKey);
        }
    }

    juce::StringArray albumConditions;
    for (const auto& a : library.getAlbums())
    {
        if (r.albums.size() >= 50 || shouldExit())
            break;
        if (! StringUtil::containsIgnoringCase (a.name, query) && ! StringUtil::containsIgnoringCase (a.artist, query))
            continue;
        AlbumResult al;
        al.name = a.name;
        al.artist = a.artist;
        al.trackCount = a.trackCount;
        r.albums.add (al);
        // Two albums with the same title put that title into the query once; grouping by album and
        // artist below still brings back a first track for each artist.
        albumConditions.addIfNotAlreadyThere (asciiLower (a.name));
    }
    if (shouldExit())
        return r;
    const auto albumFirsts = firstTracks (library, "album", albumConditions, "LOWER(album), LOWER(artist)");
    for (auto& al : r.albums)
    {
        if (shouldExit())
            return r;
        const auto album = asciiLower (al.name), artist = asciiLower (al.artist);
        for (const auto& t : albumFirsts) // ordered by id: the first hit is the first-added track
        {
            // An album without an artist accepts a track by anyone and so takes the lowest id
            // under that title. With an artist given, both names have to match.
            if (asciiLower (t.album) == album && (artist.isEmpty() || asciiLower (t.artist) == artist))
            {
                applyCover (t, al.cover, al.coverFilePath, al.coverKey);
                break;
            }
        }
    }
    return r;
}

// Receives a finished search on the message thread. Results are dropped while a choice is being
// opened, when a newer generation has begun, or when there is no popup to fill.
void SearchManager::deliver (const juce::String& query, int generation, FullResults results)
{
    if (selectionInProgress || generation != searchGeneration.load() || resultsWindow == nullptr)
        return;
    // Keeps a loading view that is still waiting from replacing the results shown below.
    stopTimer();
    revealGeneration = -1;
    // Recorded on delivery and not at the start, so a search that was dropped does not pass for
    // the last one answered.
    lastQuery = query;
    lastSearchHadResults = ! results.isEmpty();
    auto& view = resultsWindow->results;
    if (lastSearchHadResults)
    {
        view.setResults (query, results.artists, results.albums, results.tracks);
        showAt (resultsWidthCap, juce::jmin (view.getContentHeight(), heightCap));
    }
    else
    {
        view.setNoResults (query);
        showAt (resultsWidthCap, noResultsHeight);
    }
}

//==================================================================================================
// Recent view, outside queries, keyboard, choosing

void SearchManager::showRecentlyPlayed()
{
    // A full search still running must not replace the recent view when it finishes.
    ++searchGeneration;
    lastQuery = {};
    if (resultsWindow == nullptr)
        return;
    const auto recent = host.playbackHistory != nullptr
                            ? SearchResultsComponent::performRecentlyPlayedSearch (host.library, *host.playbackHistory)
                            : juce::Array<TrackResult>();
    const auto queries = recentQueries();
    juce::Array<juce::String> list;
    for (const auto& q : queries)
        list.add (q);
    resultsWindow->results.setRecentSearches (list, recent);
    // One of the two lists is enough to open the popup; with both empty there is nothing to show
    // and it closes.
    if (! list.isEmpty() || ! recent.isEmpty())
        showAt (resultsWidthCap, juce::jmin (resultsWindow->results.getContentHeight(), heightCap));
    else
        hideResults();
}

juce::StringArray SearchManager::recentQueries() const
{
    // Returns a copy, empty without a history, so callers need no null check.
    return host.searchHistory != nullptr ? host.searchHistory->queries : juce::StringArray();
}

void SearchManager::recordRecentSearch (const juce::String& text)
{
    if (host.searchHistory != nullptr)
        host.searchHistory->recordQuery (text);
}

void SearchManager::showSearchWithQuery (const juce::String& query)
{
    if (host.field != nullptr)
        host.field->setText (query, false);
    if (host.setSearchFocused)
        host.setSearchFocused (true);
    // Makes the same choice by length as timerCallback but at once, as there is no typing to wait
    // for.
    if (query.trim().isEmpty())
        showRecentlyPlayed();
    else if (query.length() > longestSuggestionQuery)
        performGlobalSearch (query);
    else
        performSearchSuggestions (query);
}

// The highlight walks the rows on screen: in the recent and detail views those are not the
// found tracks, which the view keeps behind them.
void SearchManager::moveSelection (int delta)
{
    if (resultsWindow == nullptr)
        return;
    auto& view = resultsWindow->results;
    const auto& rows = view.content.shownTrackRows();
    if (rows.isEmpty())
        return;
    // Clamped to the rows, so it stops at both ends without wrapping; from -1, with nothing
    // selected, a step of 1 lands on row 0.
    view.selectedIndex = juce::jlimit (0, rows.size() - 1, view.selectedIndex + delta);
    // Rows are 62 pixels apart, and the selected one is placed a third of the way down the
    // viewport. With the rows starting at 100, index 5 and a viewport of 300, y is 100 + 310 - 100
    // = 310; near the top the result is held at 0.
    const int y = juce::jmax (0, view.content.shownTrackRowsTop() + view.selectedIndex * 62 - view.viewport.getHeight() / 3);
    view.viewport.setViewPosition (0, y);
    view.content.repaint();
}

void SearchManager::confirmSelection()
{
    if (resultsWindow == nullptr)
        return;
    auto& view = resultsWindow->results;
    const auto& rows = view.content.shownTrackRows();
    // The index is checked against the rows shown now, since the view may have changed after the
    // highlight was set. The choice takes the same callback as a selection in the view.
    if (view.selectedIndex >= 0 && view.selectedIndex < rows.size() && view.onTrackSelected)
        view.onTrackSelected (rows.getReference (view.selectedIndex).filePath);
}

// Takes the path by value, so it stays valid even if hiding the popup changes the rows it came
// from.
void SearchManager::handleGlobalSearchResultSelected (juce::String filePath)
{
    hideResults();
    // Set before the callbacks run: a search they trigger, for example through the field, then
    // ends in hiding the popup.
    selectionInProgress = true;
    MusicFile found;
    if (host.library.findFileByPath (filePath, found))
    {
        if (host.searchHistory != nullptr)
            host.searchHistory->recordOpenedResult (filePath, found.title, found.artist, found.album);
        if (host.playAlone)
            host.playAlone (found);
    }
    // Hidden again because playAlone may have led to the recent view, which does not test
    // selectionInProgress. This and endSearch also run when the path was not found, so the search
    // ends either way.
    hideResults();
    if (host.endSearch)
        host.endSearch();
    juce::WeakReference<SearchManager> weak (this);
    // Cleared by a message of its own, so messages queued before it, such as a finished search's
    // delivery, still find the flag set.
    post ([weak] { if (auto* m = weak.get()) m->selectionInProgress = false; });
}
