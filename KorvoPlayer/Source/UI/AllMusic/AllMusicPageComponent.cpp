/*
 * Builds the All Music page: a tab row, one banner row and the tabs below it, plus a track list
 * that can cover the tabs. Data comes as a snapshot built on a worker; installSnapshot stores it
 * on the message thread, and loadTab hands it to a tab when that tab is next shown. Track lists
 * are queried on workers too, and generation counters drop any answer that a newer request has
 * overtaken. albumDetailOpen and artistDetailOpen tell refreshBanners which banners belong to an
 * open list and must not be given the playing track. Whatever changes these flags or a banner's
 * visibility has to call resized afterwards, because the layout reads both.
 */
#include "UI/AllMusic/AllMusicPageComponent.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"

namespace
{
// A detail's count is worded as on the card it opens from ("1 track"); "Track" is the word of
// the track-number and kind labels.
juce::String detailCountText (int count)
{
    // The leading space is part of each word, so 1 gives "1 track" and 12 gives "12 tracks".
    return StringUtil::formatCount (count, " track", " tracks");
}
} // namespace

AllMusicPageComponent::AllMusicPageComponent()
{
    setOpaque (false);
    // The true flag also delivers the mouse events of nested children, so mouseDown sees clicks
    // anywhere on the page. The destructor undoes this registration.
    addMouseListener (this, true);

    addAndMakeVisible (tabBar);
    tabBar.onTabSelected = [this] (AllMusicTabId id) { switchToTab (id); };
    addAndMakeVisible (overviewBanner);
    addChildComponent (albumBanner);
    addChildComponent (artistBanner);
    addChildComponent (genreBanner);
    // The hidden banners make no pictures until their tab shows them.
    albumBanner.setPicturesWanted (false);
    artistBanner.setPicturesWanted (false);
    genreBanner.setPicturesWanted (false);
    addAndMakeVisible (tabContainer);
    genreBanner.bannerImage = AssetsManager::getInstance().genreBannerImage;
    genreBanner.onBubbleClicked = [this] (const MusicFile& f, const juce::String& genre) { playWithinGenre (f, genre); };
    // The bubble code chooses the size class, while the overview banner below asks for class 1
    // each time.
    genreBanner.coverLoader = [this] (const MusicFile& f, int size) { return coverFor (f, size); };

    // switchToTab has already started this entrance once before the slide; this second start runs
    // when the tab has come to rest.
    tabContainer.onTabSettled = [this] (AllMusicTabId id)
    {
        if (id == AllMusicTabId::Genres)
            tabContainer.genresTab.grid.startEntrance();
    };
    overviewBanner.onStatCardClicked = [this] (AllMusicTabId id) { switchToTab (id); };
    overviewBanner.onTracksCardClicked = [this] { switchToTab (AllMusicTabId::Songs); };
    overviewBanner.onNowPlayingClicked = [this] { if (onShowNowPlaying) onShowNowPlaying(); };
    overviewBanner.coverForFile = [this] (const MusicFile& f) { return coverFor (f, 1); };

    auto& overview = tabContainer.overviewTab;
    overview.onTrackClicked = [this] (const MusicFile& f) { if (onPlayTrack) onPlayTrack (f); };
    overview.onArtistClicked = [this] (const AllMusicArtistItem& a) { showArtistDetail (a); };
    overview.onAlbumClicked = [this] (const AllMusicAlbumItem& a) { showAlbumDetail (a); };

    // A card of the Albums, Artists or Genres tab opens that tab's own list; it stays there across
    // tab switches until its Back.
    tabContainer.albumsTab.grid.onItemClicked = [this] (int i)
    {
        // The index belongs to the grid's own array, which loadTab sorts by name.
        // sharedData.albums is in another order, so the same index there would open a different
        // album.
        const auto& shown = tabContainer.albumsTab.grid.getAlbums();
        if (juce::isPositiveAndBelow (i, shown.size()))
            showAlbumOnItsTab (shown.getReference (i));
    };
    tabContainer.artistsTab.grid.onItemClicked = [this] (int i)
    {
        if (juce::isPositiveAndBelow (i, sharedData.artists.size()))
            showArtistOnItsTab (sharedData.artists.getReference (i));
    };
    tabContainer.genresTab.grid.onItemClicked = [this] (int i)
    {
        if (juce::isPositiveAndBelow (i, sharedData.genres.size()))
            showGenreOnItsTab (sharedData.genres.getReference (i));
    };
    // gridTabFor returns a tab for each of these three ids, so the dereference below holds. Adding
    // Overview or Songs to this list would dereference null.
    for (auto id : { AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres })
    {
        auto& tab = *gridTabFor (id);
        tab.onDetailTrackClicked = [this, &tab] (const MusicFile& f, int)
        {
            // The clicked track plays within the list as it is shown, so the next tracks follow
            // the order on screen.
            if (auto* view = tab.getDetailView())
                playWithin (view->getTracks(), f);
        };
        tab.onDetailTrackMenu = [this] (const MusicFile& f, int row, const juce::MouseEvent& e)
        {
            if (onTrackContextMenu)
                onTrackContextMenu (f.filePath, row, e);
        };
        // A changed order is not applied to the rows already held; the tracks are queried again
        // with the view's new sort mode.
        tab.onDetailOrderChanged = [this, id] { loadTabDetailTracks (id); };
        tab.onDetailClosed = [this, id] { tabDetailClosed (id); };
        tab.onBannerToggled = [this] (bool)
        {
            // Collapsing a banner changes what bannerRowShown answers. setActiveBanner applies
            // that to visibility, and resized then gives the freed row to the tab or takes it
            // back.
            setActiveBanner (activeTab);
            resized();
        };
    }
}

AllMusicPageComponent::~AllMusicPageComponent()
{
    // Every worker ends here, before the library they read can go; results already posted find
    // their generation stale and the weak reference empty.
    ++detailGeneration;
    workers->shutDown();
    // The songs page is owned by the tab container, which outlives this destructor body, so its
    // pointer is still valid while it is taken off the engine.
    if (playbackEngine != nullptr)
    {
        playbackEngine->removePlaybackListener (this);
        playbackEngine->removePlaybackListener (&overviewBanner);
        if (auto* page = tabContainer.songsTab.getPage())
            playbackEngine->removePlaybackListener (page);
    }
    removeMouseListener (this);
    // The list goes first, while the members its callbacks reach through the captured page still
    // exist.
    detailView.reset();
}

void AllMusicPageComponent::setServices (MusicLibrary* library, PlaybackEngine* engine, PlaybackHistory* history, CoverManager* covers)
{
    musicLibrary = library;
    playbackEngine = engine;
    playbackHistory = history;
    coverManager = covers;
    // Music may already be playing when the page gets its engine, and no change of track would
    // then announce the path.
    if (engine != nullptr)
        playingPath = engine->currentFile.filePath;

    // The songs page is built once, at the first call that brings a library. It needs a library
    // reference at construction, so without one the tab stays without a page.
    if (library != nullptr && tabContainer.songsTab.getPage() == nullptr)
    {
        auto page = std::make_unique<TrackListPageComponent> (*library);
        page->engine = engine;
        page->coverManager = covers;
        page->currentPlaylistIndex = 0;
        page->bannerVisible = false;
        page->getBackButton().setVisible (false);
        page->setGridViewSupported (true);
        if (engine != nullptr)
            engine->addPlaybackListener (page.get());
        // A menu on the list's rows is passed on in one of two forms: a path with its row for one
        // track, or the arrays of tracks and rows for several.
        page->onRowsRightClicked = [this, library] (const juce::Array<int>& rows, const juce::MouseEvent& e)
        {
            TrackListPageComponent::routeRowsMenu (
                *library, rows,
                [this, &e] (const MusicFile& f, int row) { if (onTrackContextMenu) onTrackContextMenu (f.filePath, row, e); },
                [this, &e] (const juce::Array<MusicFile>& tracks, const juce::Array<int>& valid)
                { if (onTracksContextMenu) onTracksContextMenu (tracks, valid, e); });
        };
        tabContainer.songsTab.setPage (std::move (page), library);
    }
}

// The height grows with a quarter of the room above 482 and stays between 220 and 360. A page 800
// high gives h = 776 and (776 - 482) / 4 = 73, so 293; from a page height of 1066 upwards it stays
// at 360.
int AllMusicPageComponent::bannerHeightFor (int pageHeight)
{
    const int h = juce::jmax (pageHeight - 24, 0);
    return 220 + juce::jmin (juce::jmax ((h - 482) / 4, 0), 140);
}

// Zero means that the active tab has no banner row: it is Songs, or a grid tab whose banner is
// collapsed.
int AllMusicPageComponent::getBannerHeight() const noexcept
{
    return bannerRowShown (activeTab) ? bannerHeightFor (getHeight()) : 0;
}

// Answers null for Overview and Songs, which have no grid. A caller that takes an arbitrary id has
// to check the result.
AllMusicGridTab* AllMusicPageComponent::gridTabFor (AllMusicTabId id) noexcept
{
    switch (id)
    {
        case AllMusicTabId::Albums:  return &tabContainer.albumsTab;
        case AllMusicTabId::Artists: return &tabContainer.artistsTab;
        case AllMusicTabId::Genres:  return &tabContainer.genresTab;
        case AllMusicTabId::Overview:
        case AllMusicTabId::Songs:   break;
    }
    return nullptr;
}

// This speaks of the row only, not of what covers it: it stays true while the page's own list lies
// over the tabs.
bool AllMusicPageComponent::bannerRowShown (AllMusicTabId id) const noexcept
{
    switch (id)
    {
        case AllMusicTabId::Overview: return true;
        case AllMusicTabId::Songs:    return false;
        case AllMusicTabId::Albums:   return ! tabContainer.albumsTab.isBannerCollapsed();
        case AllMusicTabId::Artists:  return ! tabContainer.artistsTab.isBannerCollapsed();
        case AllMusicTabId::Genres:   return ! tabContainer.genresTab.isBannerCollapsed();
    }
    // Reached only by a value outside the cases above, each of which returns.
    return true;
}

void AllMusicPageComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    auto area = juce::Rectangle<int> (12, 12, juce::jmax (w - 24, 0), juce::jmax (h - 24, 0));
    // The tab row starts at 8 and ends at 76. The next step takes 66 from an area that starts at
    // 12, so the tabs begin at 78 when there is no banner.
    tabBar.setBounds (area.getX(), area.getY() - 4, area.getWidth(), 68);
    area.removeFromTop (68 - 4 + 2);

    const bool bannerShown = bannerRowShown (activeTab);
    const int b = bannerHeightFor (h);
    const juce::Rectangle<int> bannerRow (12, 82, juce::jmax (w - 24, 0), b);
    // The four banners share one rectangle, hidden ones included, so a banner made visible later
    // already has its place.
    for (auto* banner : std::initializer_list<juce::Component*> { &overviewBanner, &genreBanner, &albumBanner, &artistBanner })
        banner->setBounds (bannerRow);
    // With a banner of 220 the row spans 82 to 302 and the tabs start at 78 + 232 = 310, which
    // leaves a gap of 8.
    if (bannerShown)
        area.removeFromTop (b + 12);
    tabContainer.setBounds (area);

    // A detail list covers the tabs (the tab row stays to leave it); an album or artist detail
    // has its banner over the top half.
    if (detailView != nullptr && detailView->isVisible())
    {
        // The 94 is the 82 above the list and a margin of 12 below it. On a page 800 high the area
        // is 706, of which an album or artist banner takes the upper 353.
        auto detailArea = juce::Rectangle<int> (12, 82, juce::jmax (w - 24, 0), juce::jmax (h - 94, 0));
        // This replaces the banner row set above, so it has to come after that loop. A hidden
        // banner takes no space, and a genre list fills the whole area.
        if (albumDetailOpen && albumBanner.isVisible())
            albumBanner.setBounds (detailArea.removeFromTop (detailArea.getHeight() / 2));
        else if (artistDetailOpen && artistBanner.isVisible())
            artistBanner.setBounds (detailArea.removeFromTop (detailArea.getHeight() / 2));
        detailView->setBounds (detailArea);
    }
}

void AllMusicPageComponent::setActiveBanner (AllMusicTabId id)
{
    // The page's own list keeps its banner; a tab's list shares the tab's banner row.
    const bool shown = bannerRowShown (id), pageList = isDetailOpen();
    overviewBanner.setVisible (shown && id == AllMusicTabId::Overview);
    // albumDetailOpen alone cannot decide this, since showAlbumOnItsTab sets it too. Only the
    // page's own list keeps its banner whatever the tab is; for a tab's list the visibility
    // follows the tab.
    if (! (albumDetailOpen && pageList))
        albumBanner.setVisible (shown && id == AllMusicTabId::Albums);
    if (! (artistDetailOpen && pageList))
        artistBanner.setVisible (shown && id == AllMusicTabId::Artists);
    genreBanner.setVisible (shown && id == AllMusicTabId::Genres);
    // Contents are refreshed on each change of banner, so a banner that was hidden while the track
    // changed catches up here.
    refreshBanners();
}

// Chooses contents for the album, artist and genre banners from the playing track and the
// snapshot. A banner whose detail flag is set is skipped, so callers that release a detail must
// clear its flag before they call this.
void AllMusicPageComponent::refreshBanners()
{
    MusicFile playing;
    // The file is looked up by path, so tags come from the library and not from the engine's copy.
    // While found is false, nothing may be read from playing.
    const bool found = musicLibrary != nullptr && playingPath.isNotEmpty() && musicLibrary->findFileByPath (playingPath, playing);
    const bool hasTracks = musicLibrary != nullptr && musicLibrary->getStats().trackCount > 0;
    const auto noGenre = juce::Colour (0xFF555555u);

    if (! hasTracks)
    {
        if (! albumDetailOpen)
            albumBanner.setAlbumInfo ({}, {}, {}, 0);
        if (! artistDetailOpen)
            artistBanner.setArtistInfo ({});
        // The library has no tracks, but an earlier snapshot may still list genres; the first one
        // then keeps the genre banner filled.
        if (! sharedData.genres.isEmpty())
        {
            const auto& first = sharedData.genres.getReference (0);
            genreBanner.setGenreInfo (first.name, {}, first.trackCount, first.colour);
        }
        else
        {
            genreBanner.setGenreInfo ({}, {}, 0, Theme::Colours::textSecondary);
        }
    }
    else
    {
        if (! albumDetailOpen)
        {
            // A path that the library does not know enters neither branch, so the album banner
            // keeps what it had. hideDetail and tabDetailClosed empty the banner beforehand for
            // this case.
            if (playingPath.isEmpty())
            {
                albumBanner.setAlbumInfo ({}, {}, {}, 0);
            }
            else if (found)
            {
                int count = 0;
                for (const auto& album : sharedData.albums)
                    if (album.name == playing.album)
                    {
                        // An album item may carry its tracks without a count: trackCount 0 with 3
                        // tracks held shows 3.
                        count = album.trackCount >= 1 ? album.trackCount : album.tracks.size();
                        break;
                    }
                albumBanner.setAlbumInfo (playing.album, playing.artist, playing.year, count);
                if (playing.coverArtCacheKey.isNotEmpty())
                    albumBanner.setImmediateCover (CoverManager::getThumbnail (playing.filePath, playing.coverArtCacheKey, 0));
            }
        }
        if (! artistDetailOpen)
        {
            // Unlike the album banner, this one is emptied when the playing file is unknown or has
            // no artist.
            if (found && playing.artist.isNotEmpty())
                artistBanner.searchAndShowArtists ({ playing.artist });
            else
                artistBanner.setArtistInfo ({});
        }
        // An unknown file and a file without a genre tag both end with an empty genre here, and
        // both fall back to the snapshot's first genre.
        const auto genre = found ? playing.genre : juce::String();
        juce::String name;
        int count = 0;
        auto colour = noGenre;
        if (genre.isEmpty())
        {
            if (! sharedData.genres.isEmpty())
            {
                const auto& first = sharedData.genres.getReference (0);
                name = first.name;
                count = first.trackCount;
                colour = first.colour;
            }
        }
        else
        {
            // The file's own spelling is shown, while the match below ignores case: "rock" takes
            // count and colour from "Rock". A genre that the snapshot does not list keeps its name
            // with a count of 0 and the grey.
            name = genre;
            for (const auto& item : sharedData.genres)
                if (item.name.equalsIgnoreCase (genre))
                {
                    count = item.trackCount;
                    colour = item.colour;
                    break;
                }
        }
        genreBanner.setGenreInfo (name, found ? playing.mood : juce::String(), count, colour);
    }
    // The bubbles are rebuilt from this copy, so it must be set before rebuildBubbles.
    genreBanner.genres = sharedData.genres;
    genreBanner.rebuildBubbles();
    genreBanner.repaint();
}

void AllMusicPageComponent::switchToTab (AllMusicTabId id)
{
    if (id == activeTab)
        return;
    // activeTab is still the old tab here, so hideDetail brings back the old tab's banner;
    // setActiveBanner below moves on to the new one.
    hideDetail();
    const auto previous = activeTab;
    activeTab = id;
    tabBar.setActiveTab (id);
    if (previous == AllMusicTabId::Songs)
        songsListLeft = true;
    // The new tab is filled and laid out before the slide takes its picture; genre cards are
    // pictured before their entrance, which runs again once the tab is in place.
    loadTab (id);
    // loadTab reads this flag to decide whether a search is kept, so it is cleared only after the
    // load.
    if (id == AllMusicTabId::Songs)
        songsListLeft = false;
    // Visibility comes before layout, and both come before the container's switch, so that the
    // slide starts from the final positions.
    setActiveBanner (id);
    resized();
    if (id == AllMusicTabId::Genres)
    {
        genreBanner.animateEntrance();
        tabContainer.genresTab.grid.startEntrance();
    }
    tabContainer.switchToTab (id);
    // Coming from Songs, the overview banner appears without its entrance; from the other tabs it
    // plays.
    if (id == AllMusicTabId::Overview && previous != AllMusicTabId::Songs)
        overviewBanner.animateEntrance();
    if (id == AllMusicTabId::Albums)
        albumBanner.replayEntrance();
    if (id == AllMusicTabId::Artists)
        artistBanner.replayEntrance();
}

// Fills a tab at most once per snapshot. rebuildSharedData clears the flags, and a tab that is not
// open stays unfilled until it is switched to.
void AllMusicPageComponent::loadTab (AllMusicTabId id)
{
    // Held by reference, because the last line of this method writes the new state back through
    // it.
    auto& fresh = tabFresh[(size_t) id];
    if (fresh)
        return;
    switch (id)
    {
        case AllMusicTabId::Overview:
            // Returning here leaves the tab marked as not fresh, so the load that follows the
            // first snapshot fills it.
            if (! sharedData.isBuilt)
                return;
            tabContainer.overviewTab.setData (sharedData);
            tabContainer.overviewTab.setPlayingFilePath (playingPath);
            break;
        case AllMusicTabId::Songs:
            if (auto* page = tabContainer.songsTab.getPage(); page != nullptr && musicLibrary != nullptr)
            {
                // The songs tab lists the library's all-music view, or the view of its pill.
                page->setSortControlsVisible (true);
                const bool keepSearch = ! songsListLeft;
                // Pill 0 is the view of all tracks and is set up here; any other pill is selected
                // again, which lets the songs tab set up its own view.
                if (tabContainer.songsTab.getSelectedPill() == 0)
                {
                    // The library's view must be up to date before the page reads it in
                    // refreshFromLibrary.
                    musicLibrary->updateViewPlaylist (0);
                    page->currentPlaylistIndex = 0;
                    page->setTitle (TRANS ("AllTracks"), keepSearch);
                    page->refreshFromLibrary();
                }
                else
                {
                    tabContainer.songsTab.selectPill (tabContainer.songsTab.getSelectedPill(), keepSearch);
                }
                // The order is the view's, which other pages change: the box and the header show it.
                if (! page->isSortRunning())
                    page->showSortMode (musicLibrary->getViewPlaylistSortMode());
                page->setPlayingFilePath (playingPath);
            }
            break;
        case AllMusicTabId::Albums:
        {
            // The snapshot lists albums most played first (the overview's picks); the grid of
            // all albums is read by name.
            auto byName = sharedData.albums;
            // A copy is sorted, so the snapshot keeps its play order for the overview. Natural
            // comparison puts "Vol 2" before "Vol 10" and here ignores case. Equal names are
            // ordered by artist, and entries equal in both keep their play order because the sort
            // is stable.
            std::stable_sort (byName.begin(), byName.end(), [] (const AllMusicAlbumItem& a, const AllMusicAlbumItem& b)
            {
                if (const int c = a.name.compareNatural (b.name, false); c != 0)
                    return c < 0;
                return a.artist.compareNatural (b.artist, false) < 0;
            });
            tabContainer.albumsTab.grid.setAlbums (byName);
            tabContainer.albumsTab.setSubtitle (StringUtil::formatCount (sharedData.albums.size(), " album", " albums"));
            // The grid is not the only holder of old figures: a list open on this tab takes its
            // new count and tracks here.
            refreshTabList (id);
            break;
        }
        case AllMusicTabId::Artists:
            tabContainer.artistsTab.grid.setArtists (sharedData.artists);
            tabContainer.artistsTab.setSubtitle (StringUtil::formatCount (sharedData.artists.size(), " artist", " artists"));
            refreshTabList (id);
            break;
        case AllMusicTabId::Genres:
            tabContainer.genresTab.grid.setGenres (sharedData.genres);
            // The entrance starts after setGenres, so it runs over the new cards.
            tabContainer.genresTab.grid.startEntrance();
            tabContainer.genresTab.setSubtitle (StringUtil::formatCount (sharedData.genres.size(), " genre", " genres"));
            refreshTabList (id);
            break;
    }
    // A tab filled while a newer snapshot is being built takes that one when it lands (else it
    // kept the older one until the library next changed). The songs list reads the library itself.
    fresh = id == AllMusicTabId::Songs || ! rebuildInFlight;
}

// Does nothing when the active tab has already taken the current snapshot, so repeated calls cost
// little.
void AllMusicPageComponent::refreshActiveTab()
{
    loadTab (activeTab);
}

void AllMusicPageComponent::visibilityChanged()
{
    // Hidden, the page leaves the library's view to the other pages, which move it: the songs
    // tab reads it again when it next shows.
    if (! isVisible())
    {
        tabFresh[(size_t) AllMusicTabId::Songs] = false;
        songsListLeft = true;
    }
    if (! isVisible() || musicLibrary == nullptr)
        return;
    // The songs list reads the library's view, not the snapshot, so it waits for none.
    if (activeTab == AllMusicTabId::Songs)
    {
        loadTab (AllMusicTabId::Songs);
        songsListLeft = false;
    }
    // On the Songs tab the load above has just marked the tab fresh, so this refresh returns at
    // once. With no snapshot yet, a build starts unless one is already running.
    if (sharedData.isBuilt)
        refreshActiveTab();
    else if (! rebuildInFlight)
        rebuildSharedData();
}

// Both positions are compared in screen coordinates, because the event may come from any nested
// child and carry that child's local position. With nothing focused the cast yields null and the
// click passes by.
void AllMusicPageComponent::mouseDown (const juce::MouseEvent& e)
{
    // A click outside a focused text field takes the focus from it.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()))
        if (! editor->getScreenBounds().contains (e.getScreenPosition()))
            editor->giveAwayKeyboardFocus();
}

void AllMusicPageComponent::onCurrentFileChanged (const MusicFile& file, int)
{
    // A new track is a play: the played list and the play figures are rebuilt at the page's next
    // showing (not while it shows: a rebuild reloads the open tab under the pointer).
    if (file.filePath.isNotEmpty() && file.filePath != playingPath)
        getProperties().set ("stale", true);
    // Stored only after the comparison above, which needs the former path: the same file announced
    // twice does not mark the page.
    playingPath = file.filePath;
    if (auto* page = tabContainer.songsTab.getPage())
        page->setPlayingFilePath (playingPath);
    tabContainer.overviewTab.setPlayingFilePath (playingPath);
    if (detailView != nullptr)
        detailView->setPlayingFilePath (playingPath);
    // A tab's list may not exist yet; one created later gets the path in showOnItsTab.
    for (auto id : { AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres })
        if (auto* view = gridTabFor (id)->getDetailView())
            view->setPlayingFilePath (playingPath);
}

//==================================================================================================
// Snapshot

void AllMusicPageComponent::rebuildSharedData()
{
    // Starts a new snapshot in three stages: copies taken here, queries and the build on a worker,
    // then installation back on the message thread. A newer call makes the older build stop at its
    // next check.
    if (musicLibrary == nullptr)
        return;
    const int generation = ++workers->snapshotGeneration;
    rebuildInFlight = true;
    // Cleared at once and not at installation, so a tab opened during the build shows the old
    // snapshot but is filled again afterwards.
    tabFresh.fill (false);

    // Copies of what the library keeps in memory; every query runs on the worker.
    auto inputs = std::make_shared<AllMusicSnapshotInputs>();
    inputs->albums = musicLibrary->getAlbums();
    inputs->artists = musicLibrary->getArtists();
    inputs->genres = musicLibrary->getGenres();
    if (playbackHistory != nullptr)
    {
        // Keeps "no history service" apart from a history that is there but empty.
        inputs->hasHistory = true;
        inputs->history = playbackHistory->getRecent();
    }

    // The weak reference is created on the message thread and looked into only there; the worker
    // merely carries it along.
    juce::WeakReference<AllMusicPageComponent> weak (this);
    auto* library = musicLibrary;
    workers->launch ([state = workers, library, inputs, generation, weak]
    {
        // Captures the worker's own copies by reference, so it may be called only while this
        // worker function runs. The build gets it as well and can stop early.
        auto keepGoing = [&state, generation] { return state->isCurrent (state->snapshotGeneration, generation); };
        if (! keepGoing())
            return;
        inputs->listening = library->getListeningStatistics();
        if (library->database != nullptr)
            inputs->totals = library->database->getStats();
        // A build that was cut short comes back with isBuilt false and is dropped before it can
        // replace a good snapshot.
        auto data = buildAllMusicSnapshot (*library, *inputs, keepGoing);
        if (! data.isBuilt || ! keepGoing())
            return;
        // The lambda is mutable so that the snapshot, moved into it here, can be moved out again
        // into installSnapshot without copying its arrays.
        juce::MessageManager::callAsync ([state, weak, generation, data = std::move (data), totals = inputs->totals]() mutable
        {
            // Asked again because a rebuild can start between posting and running. If build 4 was
            // posted and build 5 has begun since, 4 ends here and the page waits for 5.
            if (! state->isCurrent (state->snapshotGeneration, generation))
                return;
            if (auto* page = weak.get())
            {
                // The totals come from the database and are not part of the snapshot, so they are
                // handed over separately.
                page->overviewBanner.setLibraryStats (totals);
                page->installSnapshot (std::move (data));
            }
        });
    });
}

void AllMusicPageComponent::installSnapshot (AllMusicSharedData data)
{
    sharedData = std::move (data);
    // Cleared before the deferred load, because loadTab marks a snapshot tab as fresh only when no
    // build is running.
    rebuildInFlight = false;
    ++snapshotsInstalled;
    overviewBanner.setListeningSummary (sharedData);
    // A detail banner shown before its first snapshot takes this one.
    if (activeTab == AllMusicTabId::Albums || activeTab == AllMusicTabId::Artists || activeTab == AllMusicTabId::Genres)
        refreshBanners();

    // The active tab loads in a later turn, after this one has painted.
    juce::WeakReference<AllMusicPageComponent> weak (this);
    // The deferred turn belongs to this snapshot; if another rebuild begins first, its own
    // installation does the loading.
    const int generation = workers->snapshotGeneration.load();
    juce::MessageManager::callAsync ([weak, state = workers, generation]
    {
        if (! state->isCurrent (state->snapshotGeneration, generation))
            return;
        if (auto* page = weak.get())
        {
            // The tab loads first, then the page's own list, so the callback runs after both have
            // taken the new counts. Their track queries may still be running at that time.
            page->refreshActiveTab();
            page->refreshPageDetail();
            if (page->onSnapshotInstalled)
                page->onSnapshotInstalled();
        }
    });
    resized();
}

//==================================================================================================
// Details

void AllMusicPageComponent::showAlbumDetail (const AllMusicAlbumItem& album)
{
    if (musicLibrary == nullptr)
        return;
    const int count = album.trackCount > 0 ? album.trackCount : album.tracks.size();
    // The other banner and its flag are dropped first, since a new detail can be opened while the
    // other kind is still open.
    artistBanner.setVisible (false);
    artistDetailOpen = false;
    // The flag and the banner's visibility must both be set before openDetail, whose resized gives
    // the upper half to the banner only if both hold.
    albumDetailOpen = true;
    albumBanner.setAlbumInfo (album.name, album.artist, {}, count);
    albumBanner.replayEntrance();
    albumBanner.setVisible (true);
    openDetail (DetailKind::Album, album.name, album.artist, album.artist + "  " + detailCountText (count));
    // openDetail has just raised the list to the front, so the banner is raised after it; false
    // leaves the keyboard focus where it is.
    albumBanner.toFront (false);
}

void AllMusicPageComponent::showArtistDetail (const AllMusicArtistItem& artist)
{
    if (musicLibrary == nullptr)
        return;
    albumBanner.setVisible (false);
    albumDetailOpen = false;
    artistDetailOpen = true;
    // One credit may name several artists, and the banner searches for each. If the split yields
    // nothing, the unsplit name is used, so the search has at least one entry.
    auto names = StringUtil::splitArtists (artist.name);
    if (names.isEmpty())
        names.add (artist.name);
    artistBanner.setVisible (true);
    artistBanner.searchAndShowArtists (names);
    openDetail (DetailKind::Artist, artist.name, {}, detailCountText (artist.trackCount));
    artistBanner.toFront (false);
}

void AllMusicPageComponent::showGenreDetail (const AllMusicGenreItem& genre)
{
    // No banner goes with a genre list: openDetail hides the banners, and the list takes the whole
    // area.
    openDetail (DetailKind::Genre, genre.name, {}, detailCountText (genre.trackCount));
}

void AllMusicPageComponent::showAlbumOnItsTab (const AllMusicAlbumItem& album)
{
    auto& tab = tabContainer.albumsTab;
    const int count = album.trackCount > 0 ? album.trackCount : album.tracks.size();
    // The artist and the count form one subtitle; takeSnapshotCount builds the same wording again
    // when a new snapshot changes the count.
    showOnItsTab (AllMusicTabId::Albums, album.name, album.artist, album.artist + "  " + detailCountText (count));

    // The banner takes the album, with the card's cover or else its first track's.
    auto cover = album.cover;
    if (! cover.isValid() && album.firstTrackPath.isNotEmpty())
    {
        // coverFor reads only the path and the cache key, so a MusicFile with these two fields is
        // enough to ask for the cover.
        MusicFile first;
        first.filePath = album.firstTrackPath;
        first.coverArtCacheKey = album.coverKey;
        cover = coverFor (first, 0);
    }
    // From here on refreshBanners leaves the album banner alone, so a change of track does not
    // replace the opened album; tabDetailClosed clears the flag.
    albumDetailOpen = true;
    albumBanner.setAlbumInfo (album.name, album.artist, {}, count);
    albumBanner.setImmediateCover (cover);
    albumBanner.setVisible (activeTab == AllMusicTabId::Albums && ! tab.isBannerCollapsed());
    albumBanner.replayEntrance();
    resized();
}

void AllMusicPageComponent::showArtistOnItsTab (const AllMusicArtistItem& artist)
{
    auto& tab = tabContainer.artistsTab;
    showOnItsTab (AllMusicTabId::Artists, artist.name, {}, detailCountText (artist.trackCount));
    auto names = StringUtil::splitArtists (artist.name);
    if (names.isEmpty())
        names.add (artist.name);
    artistDetailOpen = true;
    // The banner may be collapsed on this tab. The list opens all the same, and the banner is
    // filled for when it is shown again.
    artistBanner.setVisible (activeTab == AllMusicTabId::Artists && ! tab.isBannerCollapsed());
    artistBanner.toFront (false);
    artistBanner.searchAndShowArtists (names);
    resized();
}

void AllMusicPageComponent::showGenreOnItsTab (const AllMusicGenreItem& genre)
{
    showOnItsTab (AllMusicTabId::Genres, genre.name, {}, detailCountText (genre.trackCount));
}

// The id must be that of a grid tab, because the result of gridTabFor is used unchecked. The
// playing path is set before the tracks arrive.
void AllMusicPageComponent::showOnItsTab (AllMusicTabId id, const juce::String& name, const juce::String& artist, const juce::String& subtitle)
{
    if (musicLibrary == nullptr)
        return;
    gridTabFor (id)->showDetail (name, artist, subtitle).setPlayingFilePath (playingPath);
    loadTabDetailTracks (id);
}

// Queries the open list of one tab again. Each grid tab has its own counter, so a reload of the
// albums list does not cancel one of the artists list.
void AllMusicPageComponent::loadTabDetailTracks (AllMusicTabId id)
{
    auto* tab = gridTabFor (id);
    if (tab == nullptr || ! tab->isDetailShown() || tab->getDetailView() == nullptr)
        return;
    auto& generation = tabListGenerations[(size_t) id];
    // If the order changes twice quickly, the requests may take 7 and 8; the answer to 7 then
    // finds 8 in the counter and is dropped, whichever query ends first.
    const int g = ++generation;
    const auto kind = id == AllMusicTabId::Albums ? DetailKind::Album : id == AllMusicTabId::Artists ? DetailKind::Artist : DetailKind::Genre;
    loadTracksInto (*tab->getDetailView(), kind, tab->getDetailName(), tab->getDetailArtist(), [&generation, g] { return generation == g; });
}

// An album is matched by name and artist, since two artists can have albums of the same name;
// artists and genres are matched by name alone. Case is ignored throughout.
int AllMusicPageComponent::snapshotCount (DetailKind kind, const juce::String& name, const juce::String& artist) const
{
    if (kind == DetailKind::Album)
    {
        for (const auto& album : sharedData.albums)
            if (album.name.equalsIgnoreCase (name) && album.artist.equalsIgnoreCase (artist))
                return album.trackCount > 0 ? album.trackCount : album.tracks.size();
    }
    else if (kind == DetailKind::Artist)
    {
        for (const auto& item : sharedData.artists)
            if (item.name.equalsIgnoreCase (name))
                return item.trackCount;
    }
    else if (kind == DetailKind::Genre)
    {
        for (const auto& genre : sharedData.genres)
            if (genre.name.equalsIgnoreCase (name))
                return genre.trackCount;
    }
    // Not listed any more: no track of it is left (its folder went, say).
    return 0;
}

// Brings a list's header up to the new snapshot without touching its rows; both callers then query
// the tracks again.
void AllMusicPageComponent::takeSnapshotCount (AllMusicTrackDetailView& view, DetailKind kind, const juce::String& name,
                                               const juce::String& artist, bool ownsAlbumBanner)
{
    const int count = snapshotCount (kind, name, artist);
    view.setHeader (view.getTitle(), kind == DetailKind::Album ? artist + "  " + detailCountText (count) : detailCountText (count));
    // The album's banner counts what its list holds.
    if (kind == DetailKind::Album && ownsAlbumBanner && albumDetailOpen)
        albumBanner.setAlbumInfo (name, artist, {}, count);
}

void AllMusicPageComponent::refreshTabList (AllMusicTabId id)
{
    // A tab's open list takes a new snapshot in place.
    auto* tab = gridTabFor (id);
    auto* view = tab != nullptr && tab->isDetailShown() ? tab->getDetailView() : nullptr;
    if (view == nullptr)
        return;
    const auto kind = id == AllMusicTabId::Albums ? DetailKind::Album : id == AllMusicTabId::Artists ? DetailKind::Artist : DetailKind::Genre;
    // While the page's own list shows an album, the banner belongs to it, so this tab's list
    // changes only its own header.
    takeSnapshotCount (*view, kind, tab->getDetailName(), tab->getDetailArtist(), detailKind != DetailKind::Album);
    loadTabDetailTracks (id);
}

// The counterpart for the page's own list, which lies over the tabs and is not reached by loadTab.
// It returns when that list is closed.
void AllMusicPageComponent::refreshPageDetail()
{
    // The page's own list follows the library as the tabs' lists do.
    if (detailView == nullptr || ! detailView->isVisible() || detailKind == DetailKind::None)
        return;
    takeSnapshotCount (*detailView, detailKind, detailName, detailArtist, true);
    loadDetailTracks();
}

void AllMusicPageComponent::tabDetailClosed (AllMusicTabId id)
{
    // A query still running for the closed list finds its number outdated and does not fill it.
    ++tabListGenerations[(size_t) id];
    // The banner goes back to the playing track's album or artist (or none), shown while its tab is.
    const bool shown = activeTab == id && bannerRowShown (id);
    // exchange reads and clears the flag in one step. It must be false before refreshBanners runs,
    // or the banner would be skipped; if no album was open, the block is not entered.
    if (id == AllMusicTabId::Albums && std::exchange (albumDetailOpen, false))
    {
        // Emptied first, because refreshBanners leaves the album banner as it is when the library
        // does not know the playing file.
        albumBanner.setAlbumInfo ({}, {}, {}, 0);
        refreshBanners();
        albumBanner.setVisible (shown);
        if (shown)
            albumBanner.replayEntrance();
    }
    if (id == AllMusicTabId::Artists && std::exchange (artistDetailOpen, false))
    {
        artistBanner.setArtistInfo ({});
        refreshBanners();
        artistBanner.setVisible (shown);
    }
    resized();
}

// Opens the page's own list, or turns an open one to another subject. It shows the list empty at
// once and lets the tracks follow from a worker.
void AllMusicPageComponent::openDetail (DetailKind kind, const juce::String& name, const juce::String& artist, const juce::String& subtitle)
{
    if (musicLibrary == nullptr)
        return;
    // The view is created at the first opening and then kept, hidden between uses; that is how its
    // sort order carries over.
    if (detailView == nullptr)
    {
        detailView = std::make_unique<AllMusicTrackDetailView>();
        detailView->onBack = [this] { hideDetail(); };
        detailView->onTrackClicked = [this] (const MusicFile& f, int row) { onDetailViewTrackClicked (f, row); };
        detailView->onTrackContextMenu = [this] (const MusicFile& f, int row, const juce::MouseEvent& e)
        {
            if (onTrackContextMenu)
                onTrackContextMenu (f.filePath, row, e);
        };
        // Another order reloads the open list; the order stays for the next list opened.
        detailView->onSortChanged = [this] (TrackSortMode) { loadDetailTracks(); };
        addChildComponent (*detailView);
    }
    detailKind = kind;
    detailName = name;
    detailArtist = artist;
    detailView->setHeader (name, subtitle);
    // The rows of the former subject are cleared now, so they do not stand under the new header
    // while the query runs.
    detailView->setTracks ({}, true);
    detailView->setPlayingFilePath (playingPath);
    detailView->setVisible (true);
    detailView->toFront (false);
    // The list covers the tabs and the tab's banner: they need not paint under it (the banner
    // did, in every frame of a scrolling list).
    tabContainer.setVisible (false);
    overviewBanner.setVisible (false);
    genreBanner.setVisible (false);
    if (kind != DetailKind::Album)
        albumBanner.setVisible (false);
    if (kind != DetailKind::Artist)
        artistBanner.setVisible (false);
    // Comes after the visibility changes, since resized gives the list its bounds only while it is
    // visible.
    resized();

    loadDetailTracks();
}

// detailGeneration is also raised by hideDetail and the destructor, so closing the list discards a
// running query just as a newer request does.
void AllMusicPageComponent::loadDetailTracks()
{
    if (musicLibrary == nullptr || detailView == nullptr || detailKind == DetailKind::None)
        return;
    const int generation = ++detailGeneration;
    loadTracksInto (*detailView, detailKind, detailName, detailArtist, [this, generation] { return detailGeneration.load() == generation; });
}

// The one path by which both the page's list and the tabs' lists get their tracks. stillWanted
// holds the caller's test of its own counter and is asked on the message thread just before the
// rows are set.
void AllMusicPageComponent::loadTracksInto (AllMusicTrackDetailView& view, DetailKind kind, const juce::String& name,
                                            const juce::String& artist, std::function<bool()> stillWanted)
{
    if (musicLibrary == nullptr)
        return;
    // The list comes from the library on a worker; only the newest request of a list lands.
    juce::WeakReference<AllMusicPageComponent> weak (this);
    auto* library = musicLibrary;
    auto* target = &view;
    // Read here on the calling thread, so the worker never touches the view. Changing the order
    // later starts a new request.
    const auto mode = view.getSortMode();
    workers->launch ([state = workers, weak, library, target, kind, name, artist, mode, stillWanted = std::move (stillWanted)]
    {
        // Album and artist queries are limited to 100000 tracks; the genre query takes no limit.
        auto tracks = kind == DetailKind::Album    ? library->getTracksByAlbum (name, artist, mode, 100000)
                      : kind == DetailKind::Artist ? library->getTracksByArtist (name, mode, 100000)
                                                   : library->getTracksByGenre (name, mode);
        // During shutdown the answer is not even posted.
        if (! state->alive.load())
            return;
        // The views live as long as the page: one that still exists is still there.
        juce::MessageManager::callAsync ([state, weak, target, stillWanted, tracks = std::move (tracks)]
        {
            // The order of these checks matters: stillWanted reads a counter inside the page, and
            // target points at a view the page owns, so neither may be used until the weak
            // reference has shown that the page exists.
            auto* page = weak.get();
            if (page == nullptr || ! state->alive.load() || ! stillWanted())
                return;
            target->setTracks (tracks);
            if (page->onDetailLoaded)
                page->onDetailLoaded();
        });
    });
}

// Closes the page's own list and gives the screen back to the active tab. switchToTab calls it on
// each change of tab, so it must also work when no list is open.
void AllMusicPageComponent::hideDetail()
{
    ++detailGeneration;
    // With the kind at None, loadDetailTracks and refreshPageDetail return early, so a later
    // snapshot does not reload the closed list.
    detailKind = DetailKind::None;
    detailName = {};
    detailArtist = {};
    if (detailView != nullptr)
        detailView->setVisible (false);
    tabContainer.setVisible (true);
    // The detail's album or artist goes with it: the tab's banner shows the playing track's
    // again, or none when the library does not know the playing file.
    const bool releasedAlbum = std::exchange (albumDetailOpen, false);
    const bool releasedArtist = std::exchange (artistDetailOpen, false);
    if (releasedAlbum)
        albumBanner.setAlbumInfo ({}, {}, {}, 0);
    if (releasedArtist)
        artistBanner.setArtistInfo ({});
    if (releasedAlbum || releasedArtist)
        refreshBanners();
    if (releasedAlbum && activeTab == AllMusicTabId::Albums)
        albumBanner.replayEntrance();
    if (releasedArtist && activeTab == AllMusicTabId::Artists)
        artistBanner.replayEntrance();
    // The tab's banner comes back from under the list (a tab's own list stays in its tab).
    const bool shown = bannerRowShown (activeTab);
    // openDetail hid the banners without regard to the tab, so visibility is worked out again for
    // all four here; a collapsed row keeps them hidden.
    overviewBanner.setVisible (shown && activeTab == AllMusicTabId::Overview);
    genreBanner.setVisible (shown && activeTab == AllMusicTabId::Genres);
    albumBanner.setVisible (shown && activeTab == AllMusicTabId::Albums);
    artistBanner.setVisible (shown && activeTab == AllMusicTabId::Artists);
    resized();
}

void AllMusicPageComponent::onDetailViewTrackClicked (const MusicFile& file, int)
{
    if (detailView != nullptr)
        playWithin (detailView->getTracks(), file);
}

// Makes the given list the engine's playing list and asks for the chosen file in it. Without an
// engine or a path nothing changes.
void AllMusicPageComponent::playWithin (const juce::Array<MusicFile>& list, const MusicFile& file)
{
    if (playbackEngine == nullptr || file.filePath.isEmpty())
        return;
    int index = 0;
    // The search runs from the end, so a file listed twice plays at its last place: in A, B, A a
    // click on A gives index 2. A file not in the list leaves the index at 0, the first track.
    for (int i = list.size(); --i >= 0;)
        if (list.getReference (i).filePath == file.filePath)
        {
            index = i;
            break;
        }
    playbackEngine->playbackSourceKind = 1;
    // The list must be set before the request, which takes its file and index from the engine's
    // own copy.
    playbackEngine->setCurrentPlaybackFiles (list);
    // The index is checked against the engine's list, so an empty list sends no request; neither
    // does a callback that is not set.
    if (juce::isPositiveAndBelow (index, playbackEngine->playbackFiles.size()) && playbackEngine->playRequestCallback)
        playbackEngine->playRequestCallback (playbackEngine->playbackFiles.getReference (index), index);
}

// The rest of the genre follows the clicked track when the snapshot holds the genre's tracks.
// Otherwise the file is passed to onPlayTrack by itself.
void AllMusicPageComponent::playWithinGenre (const MusicFile& file, const juce::String& genreName)
{
    if (playbackEngine == nullptr || file.filePath.isEmpty())
        return;
    for (const auto& genre : sharedData.genres)
        if (genre.name == genreName && ! genre.tracks.isEmpty())
        {
            juce::Array<MusicFile> list;
            // Genre entries wrap their file, while playWithin takes plain files, so the files are
            // copied out in the same order.
            for (const auto& t : genre.tracks)
                list.add (t.file);
            playWithin (list, file);
            return;
        }
    if (onPlayTrack)
        onPlayTrack (file);
}

// A file without a cache key has no cover to look up and gives a null image, so callers have to
// accept an invalid one.
juce::Image AllMusicPageComponent::coverFor (const MusicFile& file, int sizeClass) const
{
    if (file.coverArtCacheKey.isEmpty())
        return {};
    return CoverManager::getThumbnail (file.filePath, file.coverArtCacheKey, sizeClass);
}
