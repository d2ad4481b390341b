#include <gtest/gtest.h>

#include "Library/PlaybackHistory.h"
#include "Library/SearchHistory.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/Search/SearchManager.h"
#include "UI/TrackList/SearchTextEditor.h"

using korvotest::runMessageLoopUntil;
using View = SearchResultsComponent;

namespace
{
// A library of generated tracks, the two histories, a field and a stand-in main window, and a
// search controller whose plays and cover loads are recorded.
struct SearchRig
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    PlaybackHistory plays;
    SearchHistory history;
    SearchTextEditor field;
    juce::Component main;
    juce::Array<MusicFile> played;
    std::atomic<int> thumbnailLoads { 0 };
    std::unique_ptr<SearchManager> manager;

    explicit SearchRig (int tracks = 300)
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, tracks, false));
        lib.rebuildSummaries();
        plays.setDatabase (lib.database.get());
        main.setBounds (100, 50, 1728, 972);
        main.addAndMakeVisible (field);
        field.setBounds (326, 10, 340, 32);

        SearchManager::Host host { lib };
        host.playbackHistory = &plays;
        host.searchHistory = &history;
        host.field = &field;
        host.mainContent = &main;
        host.playAlone = [this] (const MusicFile& f) { played.add (f); };
        manager = std::make_unique<SearchManager> (std::move (host));
        manager->thumbnailLookup = [this] (const MusicFile&) { ++thumbnailLoads; return juce::Image(); };
        manager->setupSearchResults();
    }

    ~SearchRig() { manager.reset(); }

    View& view() { return manager->getResultsWindow()->results; }

    // Types into the controller as the title bar does after its own quiet period.
    void type (const juce::String& text) { manager->queueSearch (text); }

    // The debounce and, for a full search, the worker and its delivery.
    bool waitForMode (int mode, int timeoutMs = 10000)
    {
        return runMessageLoopUntil ([this, mode] { return view().viewMode == mode && manager->isResultsVisible(); }, timeoutMs);
    }
};
} // namespace

TEST (SearchManager, DebounceGivesSuggestionsForShortQueriesAndAFullSearchForLongerOnes)
{
    SearchRig rig;
    rig.type ("a");
    rig.type ("en"); // the newer text replaces the pending one
    ASSERT_TRUE (rig.waitForMode (View::Suggestions));
    EXPECT_EQ (rig.manager->getNumFullSearchesStarted(), 0);
    const auto& suggestions = rig.view().suggestions;
    ASSERT_FALSE (suggestions.isEmpty());
    EXPECT_LE (suggestions.size(), 15);
    // Artists first (at most 5), then albums up to ten entries, then tracks.
    int lastKind = View::Artist, artists = 0;
    for (const auto& s : suggestions)
    {
        EXPECT_GE (s.kind, lastKind) << s.text;
        lastKind = s.kind;
        artists += s.kind == View::Artist ? 1 : 0;
        if (s.kind == View::Artist)
            EXPECT_TRUE (s.text.containsIgnoreCase ("en")) << s.text;
    }
    EXPECT_EQ (artists, 5);
    EXPECT_TRUE (rig.history.queries.isEmpty()) << "suggestions are not recorded";

    rig.type ("amb");
    ASSERT_TRUE (rig.waitForMode (View::Results));
    EXPECT_EQ (rig.manager->getNumFullSearchesStarted(), 1);
    EXPECT_EQ (rig.history.queries, juce::StringArray ({ "amb" }));
    EXPECT_FALSE (rig.view().tracks.isEmpty());
    EXPECT_LE (rig.view().tracks.size(), 50);
    EXPECT_EQ (rig.view().filterTabs.size(), 4);
    const auto bounds = rig.manager->getResultsWindow()->getBounds();
    EXPECT_EQ (bounds.getWidth(), 1080 - 80);
    EXPECT_EQ (bounds.getY(), rig.field.getScreenBounds().getBottom());
    EXPECT_LE (bounds.getHeight(), 700);
}

TEST (SearchManager, QueriesOfEveryShapeGiveResultsOrNoResultsNeverAnError)
{
    SearchRig rig;
    const juce::String emoji = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb6\xf0\x9f\x8e\xb8");
    const juce::String cases[] = { "\"", "\"\"\"", "AND", "amber AND", "-x", "-xyz", "NEAR(", "NEAR(a b", "a*b",
                                   juce::String::repeatedString ("q", 10000), emoji, "Amber", "ambe\"r" };
    for (const auto& q : cases)
    {
        SCOPED_TRACE (q.substring (0, 40));
        rig.manager->hideResults();
        rig.manager->performGlobalSearch (q);
        ASSERT_TRUE (runMessageLoopUntil ([&rig] {
            return rig.manager->isResultsVisible()
                   && (rig.view().viewMode == View::Results || rig.view().viewMode == View::NoResults);
        }, 20000));
    }
    // Three emoji are three characters: a full search, not suggestions.
    EXPECT_EQ (emoji.length(), 3);
}

// Artists and albums are found ignoring the case of any letter, as their tracks are: "ärzte" finds
// Die Ärzte in the suggestions and in the full results, and "ibrahim" finds İbrahim Tatlıses.
TEST (SearchManager, ArtistsAndAlbumsAreFoundIgnoringTheCaseOfLettersBeyondAscii)
{
    SearchRig rig (30);
    const auto u = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    juce::Array<MusicFile> rows;
    const char* const tags[][3] = {
        { "Junge", "Die \xc3\x84rzte", "\xc3\x9c" "berall" },                  // Die Ärzte, Überall
        { "Mavi Mavi", "\xc4\xb0" "brahim Tatl\xc4\xb1ses", "I\xc5\x9f\xc4\xb1k" }, // İbrahim Tatlıses, Işık
    };
    for (int i = 0; i < 2; ++i)
    {
        MusicFile t;
        t.title = u (tags[i][0]);
        t.artist = u (tags[i][1]);
        t.album = u (tags[i][2]);
        t.fileName = "extra" + juce::String (i) + ".flac";
        t.filePath = "/library/Music/Extra/" + t.fileName;
        t.folder = "Music/Extra";
        t.format = "FLAC";
        t.duration = 200.0;
        rows.add (t);
    }
    ASSERT_TRUE (rig.lib.database->upsertTracks (rows));
    rig.lib.rebuildPlaylistItems();
    rig.lib.rebuildSummaries();

    struct Case { const char* query; const char* artist; const char* album; };
    const Case cases[] = {
        { "\xc3\xa4rzte", "Die \xc3\x84rzte", "\xc3\x9c" "berall" },        // ärzte: the artist, and the album by them
        { "\xc3\xbc" "berall", nullptr, "\xc3\x9c" "berall" },                 // überall
        { "ibrahim", "\xc4\xb0" "brahim Tatl\xc4\xb1ses", "I\xc5\x9f\xc4\xb1k" },
        { "TATLISES", "\xc4\xb0" "brahim Tatl\xc4\xb1ses", "I\xc5\x9f\xc4\xb1k" },
    };
    for (const auto& c : cases)
    {
        const auto query = u (c.query);
        SCOPED_TRACE (query);
        const bool wantArtist = c.artist != nullptr;

        rig.manager->hideResults();
        rig.manager->performGlobalSearch (query);
        ASSERT_TRUE (rig.waitForMode (View::Results, 20000));
        juce::StringArray artists, albums;
        for (const auto& a : rig.view().artists)
            artists.add (a.name);
        for (const auto& a : rig.view().albums)
            albums.add (a.name);
        EXPECT_EQ (artists.joinIntoString ("|"), wantArtist ? u (c.artist) : juce::String());
        EXPECT_EQ (albums.joinIntoString ("|"), u (c.album));

        rig.manager->hideResults();
        rig.manager->performSearchSuggestions (query);
        juce::StringArray suggested;
        for (const auto& s : rig.view().suggestions)
            if (s.kind != View::Track)
                suggested.add (s.text);
        EXPECT_EQ (suggested.joinIntoString ("|"), (wantArtist ? u (c.artist) + "|" : juce::String()) + u (c.album));
    }
}

TEST (SearchManager, ALongerQueryAfterNothingFoundRunsNoSearchAndTheSameQueryShowsItsResultsAgain)
{
    SearchRig rig;
    rig.manager->performGlobalSearch ("zzzq");
    ASSERT_TRUE (rig.waitForMode (View::NoResults));
    EXPECT_EQ (rig.manager->getResultsWindow()->getHeight(), 382);
    const int started = rig.manager->getNumFullSearchesStarted();

    rig.manager->performGlobalSearch ("zzzqx");
    EXPECT_EQ (rig.view().viewMode, View::NoResults);
    EXPECT_EQ (rig.manager->getNumFullSearchesStarted(), started);
    EXPECT_EQ (rig.manager->getLastQuery(), "zzzqx");

    // After a search that found nothing the next one shows the loading state at once, 700 high.
    rig.manager->performGlobalSearch ("amber");
    EXPECT_EQ (rig.view().viewMode, View::Loading);
    EXPECT_EQ (rig.manager->getResultsWindow()->getHeight(), 700);
    ASSERT_TRUE (rig.waitForMode (View::Results));
    const int afterAmber = rig.manager->getNumFullSearchesStarted();

    // Hidden by a click outside, then the unchanged field gains focus again: no new search.
    rig.manager->hideResults();
    rig.manager->performGlobalSearch ("amber");
    EXPECT_TRUE (rig.manager->isResultsVisible());
    EXPECT_EQ (rig.view().viewMode, View::Results);
    EXPECT_EQ (rig.manager->getNumFullSearchesStarted(), afterAmber);

    // Back to two letters: suggestions.
    rig.type ("am");
    ASSERT_TRUE (rig.waitForMode (View::Suggestions));
}

TEST (SearchManager, StaleHiddenOrChosenSearchesDropTheirResults)
{
    SearchRig rig;
    // The first search is slow; a newer one is started meanwhile.
    std::atomic<bool> release { false };
    rig.manager->thumbnailLookup = [&release] (const MusicFile&)
    {
        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return juce::Image();
    };
    rig.manager->performGlobalSearch ("Ensemble 1");
    const int firstGeneration = rig.manager->getSearchGeneration();
    rig.manager->performGlobalSearch ("Sessions 2");
    EXPECT_GT (rig.manager->getSearchGeneration(), firstGeneration);
    release = true;
    ASSERT_TRUE (rig.waitForMode (View::Results));
    EXPECT_EQ (rig.manager->getLastQuery(), "Sessions 2");
    // Let any late delivery of the first search arrive: it must change nothing.
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (rig.manager->getLastQuery(), "Sessions 2");

    // Hidden while running: the answer is dropped.
    rig.manager->performGlobalSearch ("Glass");
    rig.manager->hideResults();
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_FALSE (rig.manager->isResultsVisible());
    EXPECT_EQ (rig.manager->getLastQuery(), "Sessions 2");

    // Cleared field while running: the recent view shows and the late results are dropped.
    rig.manager->performGlobalSearch ("Harbor");
    rig.type ("   ");
    EXPECT_EQ (rig.view().viewMode, View::Recent);
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (rig.view().viewMode, View::Recent);
}

TEST (SearchManager, HighlightAndReturnPlayTheTrackAloneAndRecordIt)
{
    SearchRig rig;
    rig.manager->performGlobalSearch ("Ensemble 2");
    ASSERT_TRUE (rig.waitForMode (View::Results));
    auto& view = rig.view();
    ASSERT_GE (view.tracks.size(), 3);

    rig.manager->confirmSelection(); // no highlight: nothing
    EXPECT_TRUE (rig.played.isEmpty());

    rig.manager->moveSelection (-1);
    EXPECT_EQ (view.selectedIndex, 0) << "either direction from none highlights the first";
    rig.manager->moveSelection (-1);
    EXPECT_EQ (view.selectedIndex, 0);
    rig.manager->moveSelection (1);
    rig.manager->moveSelection (1);
    EXPECT_EQ (view.selectedIndex, 2);
    for (int i = 0; i < 100; ++i)
        rig.manager->moveSelection (1);
    EXPECT_EQ (view.selectedIndex, view.tracks.size() - 1);
    rig.manager->moveSelection (-(view.tracks.size() - 3));
    ASSERT_EQ (view.selectedIndex, 2);

    const auto chosen = view.tracks[2].filePath;
    rig.manager->confirmSelection();
    ASSERT_EQ (rig.played.size(), 1);
    EXPECT_EQ (rig.played[0].filePath, chosen);
    EXPECT_FALSE (rig.manager->isResultsVisible());
    ASSERT_FALSE (rig.history.entries.isEmpty());
    EXPECT_EQ (rig.history.entries[0].path, chosen);
    EXPECT_TRUE (rig.history.isDirty());

    // Until the posted step runs, searches only hide the popup.
    EXPECT_TRUE (rig.manager->isSelectionInProgress());
    rig.manager->performSearchSuggestions ("am");
    EXPECT_FALSE (rig.manager->isResultsVisible());
    ASSERT_TRUE (runMessageLoopUntil ([&rig] { return ! rig.manager->isSelectionInProgress(); }, 2000));

    // A path that left the library: nothing plays, nothing is recorded.
    rig.manager->handleGlobalSearchResultSelected ("/nowhere/gone.flac");
    EXPECT_EQ (rig.played.size(), 1);
    EXPECT_EQ (rig.history.entries.size(), 1);
}

TEST (SearchManager, KeyboardScrollKeepsTheHighlightAThirdDown)
{
    SearchRig rig;
    rig.manager->performGlobalSearch ("Ensemble");
    ASSERT_TRUE (rig.waitForMode (View::Results));
    auto& view = rig.view();
    ASSERT_GT (view.tracks.size(), 12);
    view.setSize (1000, 302); // viewport 300 high
    view.content.setSize (1000, 5000);
    for (int i = 0; i < 11; ++i)
        rig.manager->moveSelection (1);
    ASSERT_EQ (view.selectedIndex, 10);
    EXPECT_EQ (view.viewport.getViewPositionY(), 84 + 620 - 100);
    rig.manager->moveSelection (-10);
    EXPECT_EQ (view.viewport.getViewPositionY(), 0);
}

TEST (SearchManager, RecentSearchesAreCappedAndTheRecentViewListsPlaysStillInTheLibrary)
{
    SearchRig rig (120);
    for (int i = 0; i < 25; ++i)
        rig.manager->performGlobalSearch ("query " + juce::String (i));
    EXPECT_EQ (rig.history.queries.size(), 20);
    EXPECT_EQ (rig.history.queries[0], "query 24");
    rig.manager->performGlobalSearch ("  query 24  ");
    EXPECT_EQ (rig.history.queries[0], "query 24");
    EXPECT_EQ (rig.history.queries.size(), 20);

    for (int i = 0; i < 30; ++i)
        rig.plays.recordPlay (korvotest::generatedTrack (i % 12));
    MusicFile gone = korvotest::generatedTrack (1000);
    rig.plays.recordPlay (gone);

    rig.manager->showRecentlyPlayed();
    EXPECT_EQ (rig.view().viewMode, View::Recent);
    EXPECT_EQ (rig.view().recentSearches.size(), 20);
    const auto& recent = rig.view().recentlyPlayed;
    ASSERT_EQ (recent.size(), 20);
    for (const auto& t : recent)
        EXPECT_NE (t.filePath, gone.filePath);

    // Remove one, then clear all: the popup keeps its place and shows only the plays.
    rig.view().onRemoveRecentSearch ("query 24");
    EXPECT_EQ (rig.history.queries.size(), 19);
    EXPECT_FALSE (rig.history.queries.contains ("query 24"));
    const auto boundsBefore = rig.manager->getResultsWindow()->getBounds();
    rig.view().onClearRecentSearches();
    EXPECT_TRUE (rig.history.queries.isEmpty());
    EXPECT_FALSE (rig.history.isDirty()) << "saved at once";
    EXPECT_EQ (rig.manager->getResultsWindow()->getBounds(), boundsBefore);
    EXPECT_TRUE (rig.manager->isResultsVisible());
}

TEST (SearchManager, NothingRecentHidesThePopupAndAFieldOfSpacesShowsTheRecentView)
{
    SearchRig rig;
    rig.manager->showRecentlyPlayed();
    EXPECT_FALSE (rig.manager->isResultsVisible());
    rig.history.recordQuery ("harbor");
    rig.type ("    ");
    EXPECT_TRUE (rig.manager->isResultsVisible());
    EXPECT_EQ (rig.view().viewMode, View::Recent);
    // The outside query (the URL command): the field shows it and the search runs.
    rig.manager->showSearchWithQuery ("Harbor");
    EXPECT_EQ (rig.field.getText(), "Harbor");
    ASSERT_TRUE (rig.waitForMode (View::Results));
}

TEST (SearchManager, TheWorkerStopsBetweenAndInsideItsPasses)
{
    SearchRig rig;
    // Asked to stop after the track pass: no artist or album is looked at.
    int asks = 0, loads = 0;
    auto stopAfter = [&asks] (int n) { return [&asks, n] { return ++asks > n; }; };
    auto thumbnail = [&loads] (const MusicFile&) { ++loads; return juce::Image(); };
    auto r = SearchManager::runFullSearch (rig.lib, "Ensemble", stopAfter (0), thumbnail);
    EXPECT_FALSE (r.tracks.isEmpty());
    EXPECT_TRUE (r.artists.isEmpty());
    EXPECT_TRUE (r.albums.isEmpty());
    EXPECT_EQ (loads, 0);

    // Inside the artist pass: it ends after the artist it was working on.
    asks = 0;
    r = SearchManager::runFullSearch (rig.lib, "Ensemble", stopAfter (3), thumbnail);
    EXPECT_EQ (r.artists.size(), 2);
    EXPECT_TRUE (r.albums.isEmpty());

    // Never asked to stop: the caps hold, and each card's cover track is its first-added track.
    r = SearchManager::runFullSearch (rig.lib, "Ensemble", [] { return false; }, thumbnail);
    EXPECT_EQ (r.artists.size(), 24);
    EXPECT_EQ (r.tracks.size(), 50);
    EXPECT_EQ (r.albums.size(), 49); // one per album and album artist
    for (const auto& a : r.artists)
        EXPECT_EQ (a.coverFilePath, rig.lib.getTracksByArtist (a.name.toUpperCase(), TrackSortMode::Default, 1)[0].filePath) << a.name;
    for (const auto& a : r.albums)
        EXPECT_EQ (a.coverFilePath, rig.lib.getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 1)[0].filePath) << a.name;
    // Quotes in names reach the database as text.
    r = SearchManager::runFullSearch (rig.lib, "'", [] { return false; }, thumbnail);
    EXPECT_TRUE (r.artists.isEmpty());

    // Destroying the controller while a slow search runs ends it through its stop flag, long
    // before the pool's wait would run out.
    std::atomic<bool> entered { false };
    rig.manager->thumbnailLookup = [&entered] (const MusicFile&)
    {
        entered = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
        return juce::Image();
    };
    rig.manager->performGlobalSearch ("e");
    rig.manager->performGlobalSearch ("Ensemble");
    ASSERT_TRUE (runMessageLoopUntil ([&entered] { return entered.load(); }, 10000));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    rig.manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, SearchManager::destroyWaitMs / 2);
}

// Presses through the popup's own window (as the windowing layer delivers them): a tab and a
// card of the album strip, and the raise with focus that comes before each. The field must keep the focus, so typing goes on and a later click
// on the field focuses it (a viewport taking the focus here left the main window restoring a
// stale component over the field at its next activation).
TEST (SearchManager, ClicksInThePopupLeaveTheKeyboardFocusInTheField)
{
    SearchRig rig;
    rig.main.addToDesktop (0);
    rig.main.setVisible (true);
    rig.field.grabKeyboardFocus();
    ASSERT_TRUE (runMessageLoopUntil ([&rig] { return rig.field.hasKeyboardFocus (false); }, 5000));

    rig.manager->performGlobalSearch ("amber");
    ASSERT_TRUE (rig.waitForMode (View::Results));
    auto* window = rig.manager->getResultsWindow();
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    auto& content = rig.view().content;
    ASSERT_TRUE (content.albumsStripShown);
    // The tabs' places are known once the popup has painted.
    ASSERT_TRUE (runMessageLoopUntil ([&content] { return content.tabBounds.size() >= 2; }, 5000));

    auto press = [peer] (juce::Point<int> at)
    {
        const auto p = at.toFloat();
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 40);
    };
    auto inWindow = [window] (juce::Component& c, juce::Point<int> p) { return window->getLocalPoint (&c, p); };
    auto settle = []
    {
        // Whatever the press posted runs before this marker.
        bool drained = false;
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        return runMessageLoopUntil ([&drained] { return drained; }, 5000);
    };
    press (inWindow (content, content.tabBounds[1].getCentre()));
    ASSERT_TRUE (settle());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &rig.field) << "after a tab";
    press (inWindow (content, content.tabBounds[0].getCentre()));
    ASSERT_TRUE (settle());
    // The album strip scrolled into view, then a press on its first card.
    rig.view().viewport.setViewPosition (0, content.albumsViewport.getY() - 100);
    const auto onCard = inWindow (content.albumsViewport, { 40, 40 });
    ASSERT_EQ (window->getComponentAt (onCard), &content.albumsStrip);
    press (onCard);
    ASSERT_TRUE (settle());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &rig.field) << "after a card of the strip";

    // What the windowing layer does first on a press: the popup's window is raised with the
    // input focus. The main window has it back at once, so keys keep reaching the field.
    window->toFront (true);
    EXPECT_TRUE (rig.main.getPeer()->isFocused());
    EXPECT_FALSE (peer->isFocused());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &rig.field) << "after the raise";
    std::function<void (juce::Component&)> noneWantsFocus = [&noneWantsFocus] (juce::Component& c)
    {
        EXPECT_FALSE (c.getWantsKeyboardFocus()) << typeid (c).name();
        for (auto* child : c.getChildren())
            noneWantsFocus (*child);
    };
    noneWantsFocus (*window);
    rig.manager->hideResults();
    rig.main.removeFromDesktop();
}
