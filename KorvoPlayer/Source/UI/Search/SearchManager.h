#pragma once

#include "KorvoPch.h"
#include "UI/Controls/FollowsWindow.h"
#include "UI/Search/SearchResultsWindow.h"

class CoverManager;
class MusicLibrary;
class PlaybackHistory;
class SearchHistory;
class SearchTextEditor;

// The controller of global search. It decides what the popup under the title bar's search field
// shows: the recent searches and plays for an empty field, suggestions built on the message
// thread for one or two characters, and for longer queries a full search on its one worker
// thread whose answer is shown only while it is still the newest request. Choosing a track plays
// it alone. Message thread only, except the worker part of a full search.
class SearchManager : private juce::Timer
{
public:
    // What the controller reaches of the main window.
    struct Host
    {
        MusicLibrary& library;
        CoverManager* coverManager = nullptr;
        PlaybackHistory* playbackHistory = nullptr;
        SearchHistory* searchHistory = nullptr;
        // The title bar's field (its text, placement and the overlay's pass-through area).
        SearchTextEditor* field = nullptr;
        // The main window's content: the popup's overlay covers it; its screen bounds place the popup.
        juce::Component* mainContent = nullptr;
        std::function<void (bool)> setSearchFocused;
        // Plays the found track alone, as a single library track.
        std::function<void (const MusicFile&)> playAlone;
        // A chosen track ends the search: the field collapses and hands the keyboard back.
        std::function<void()> endSearch;
    };

    // The three lists of a full search.
    struct FullResults
    {
        juce::Array<SearchResultsComponent::TrackResult> tracks;
        juce::Array<SearchResultsComponent::ArtistResult> artists;
        juce::Array<SearchResultsComponent::AlbumResult> albums;
        bool isEmpty() const { return tracks.isEmpty() && artists.isEmpty() && albums.isEmpty(); }
    };

    static constexpr int debounceMs = 250, loadingRevealMs = 150, longestSuggestionQuery = 2;
    // A search a link asks for (another program's text) is cut to this many characters: longer
    // than any query a user types, short enough for the field and the recent searches.
    static constexpr int longestLinkQuery = 256;
    static constexpr int resultsWidthCap = 1080, suggestionsWidthCap = 980, heightCap = 700, noResultsHeight = 382;
    static constexpr int maxRecentQueries = 20, maxChosenTracks = 50, historySaveDelayMs = 2000;
    static constexpr int destroyWaitMs = 5000;

    explicit SearchManager (Host host);
    ~SearchManager() override;

    void setupSearchResults();
    void queueSearch (const juce::String& text);
    void clearPendingQuery() { pendingQuery = {}; }
    void performSearchSuggestions (const juce::String& query);
    void performGlobalSearch (const juce::String& query);
    void showRecentlyPlayed();
    void showSearchWithQuery (const juce::String& query);
    void moveSelection (int delta);
    void confirmSelection();
    void hideResults();
    void handleGlobalSearchResultSelected (juce::String filePath);

    bool isResultsVisible() const;
    juce::Rectangle<int> getResultsScreenBounds() const;

    // The worker part of a full search, stopped between and inside its passes when `shouldExit`
    // answers true (then it returns what it had, which the caller drops).
    static FullResults runFullSearch (const MusicLibrary& library, const juce::String& query,
                                      const std::function<bool()>& shouldExit,
                                      const std::function<juce::Image (const MusicFile&)>& thumbnail);

    // Where the popup goes for a width cap and a height, in screen coordinates.
    static juce::Rectangle<int> placePopup (juce::Rectangle<int> mainScreen, juce::Rectangle<int> fieldScreen, int widthCap, int height);

    SearchResultsWindow* getResultsWindow() const noexcept { return resultsWindow.get(); }
    int getSearchGeneration() const noexcept { return searchGeneration.load(); }
    const juce::String& getLastQuery() const noexcept { return lastQuery; }
    int getNumFullSearchesStarted() const noexcept { return fullSearchesStarted; }
    bool isSelectionInProgress() const noexcept { return selectionInProgress; }

    // Replaces the cover lookup of the worker (tests count and delay it).
    std::function<juce::Image (const MusicFile&)> thumbnailLookup;

private:
    class SearchJob;

    void timerCallback() override;
    void showAt (int widthCap, int height);
    juce::Rectangle<int> popupPlace (int widthCap, int height) const;
    void recordRecentSearch (const juce::String& text);
    void deliver (const juce::String& query, int generation, FullResults results);
    juce::StringArray recentQueries() const;
    void post (std::function<void()> step);

    Host host;
    std::unique_ptr<SearchResultsWindow> resultsWindow;
    std::unique_ptr<juce::ThreadPool> searchPool;
    std::atomic<int> searchGeneration { 0 };
    bool selectionInProgress = false;
    juce::String lastQuery;
    bool lastSearchHadResults = true;
    int revealGeneration = -1;
    bool timerRevealsLoading = true;
    juce::String pendingQuery;
    int fullSearchesStarted = 0;

    // The popup hangs under the field: it goes where the main window is moved and takes its new width.
    std::unique_ptr<FollowsWindow> windowFollower;
    int shownWidthCap = resultsWidthCap;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchManager)
    JUCE_DECLARE_NON_COPYABLE (SearchManager)
};
