#pragma once

#include "KorvoPch.h"
#include "UI/AllMusic/AllMusicAlbumDetailBanner.h"
#include "UI/AllMusic/AllMusicArtistDetailBanner.h"
#include "UI/AllMusic/AllMusicGenreDetailBanner.h"
#include "UI/AllMusic/AllMusicOverviewBanner.h"
#include "UI/AllMusic/AllMusicSnapshot.h"
#include "UI/AllMusic/AllMusicTabBar.h"
#include "UI/AllMusic/AllMusicTabs.h"
#include "UI/AllMusic/AllMusicTrackDetailView.h"
#include "Utils/Engine/PlaybackStateListener.h"

class MusicLibrary;
class PlaybackEngine;
class PlaybackHistory;
class CoverManager;

// The all-music page: the tab row, the overview banner, the five tabs and a detail list of one
// album, artist or genre. It keeps a snapshot of the library that a worker rebuilds; the page
// opens at once and the lists and covers arrive after. Message thread, except its workers, which
// hold only the shared worker state and copies, and end before the page (and the library) goes.
class AllMusicPageComponent : public juce::Component,
                              public PlaybackStateListener
{
public:
    AllMusicPageComponent();
    ~AllMusicPageComponent() override;

    // Play one file (the main window's single-file play).
    std::function<void (const MusicFile&)> onPlayTrack;
    std::function<void (const juce::String& path, int index, const juce::MouseEvent&)> onTrackContextMenu;
    // A right-click on several selected songs: the selection's menu for all of them.
    std::function<void (const juce::Array<MusicFile>&, const juce::Array<int>& rows, const juce::MouseEvent&)> onTracksContextMenu;
    std::function<void()> onShowNowPlaying;

    // Sets the services and makes the songs tab's track list; before it the page shows nothing.
    void setServices (MusicLibrary* library, PlaybackEngine* engine, PlaybackHistory* history, CoverManager* covers);

    void switchToTab (AllMusicTabId id);
    void refreshActiveTab();
    void rebuildSharedData();
    void showAlbumDetail (const AllMusicAlbumItem& album);
    void showArtistDetail (const AllMusicArtistItem& artist);
    void showGenreDetail (const AllMusicGenreItem& genre);
    void hideDetail();

    AllMusicTabId getActiveTab() const noexcept { return activeTab; }
    const AllMusicSharedData& getSharedData() const noexcept { return sharedData; }
    bool isRebuildInFlight() const noexcept { return rebuildInFlight; }
    bool isTabFresh (AllMusicTabId id) const noexcept { return tabFresh[(size_t) id]; }
    int getBannerHeight() const noexcept;
    bool isDetailOpen() const noexcept { return detailView != nullptr && detailView->isVisible(); }
    AllMusicTrackDetailView* getDetailView() const noexcept { return detailView.get(); }
    std::shared_ptr<const AllMusicWorkerState> getWorkerState() const noexcept { return workers; }
    int getNumSnapshotsInstalled() const noexcept { return snapshotsInstalled; }

    // Fired after a snapshot is installed and after a detail list arrives (tests, benches).
    std::function<void()> onSnapshotInstalled;
    std::function<void()> onDetailLoaded;

    AllMusicTabBar tabBar;
    AllMusicOverviewBanner overviewBanner;
    // The detail banners: of the Albums, Artists and Genres tabs, and over an album or artist detail.
    AllMusicAlbumDetailBanner albumBanner;
    AllMusicArtistDetailBanner artistBanner;
    AllMusicGenreDetailBanner genreBanner;
    AllMusicTabContainer tabContainer;

    // Shows the active tab's banner and feeds the banners from the playing track.
    void setActiveBanner (AllMusicTabId id);
    void refreshBanners();
    bool isAlbumDetailOpen() const noexcept { return albumDetailOpen; }
    bool isArtistDetailOpen() const noexcept { return artistDetailOpen; }

    // Banner height for a page height: 220 to 360 as the page grows.
    static int bannerHeightFor (int pageHeight);

    void paint (juce::Graphics&) override {}
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;

    // PlaybackStateListener
    void onCurrentFileChanged (const MusicFile&, int) override;

private:
    enum class DetailKind { None, Album, Artist, Genre };

    void installSnapshot (AllMusicSharedData data);
    void loadTab (AllMusicTabId id);
    void openDetail (DetailKind kind, const juce::String& name, const juce::String& artist, const juce::String& subtitle);
    void loadDetailTracks();
    // Fills the list with the album's, artist's or genre's tracks in the list's order, on a
    // worker; the result lands while `stillWanted` says so.
    void loadTracksInto (AllMusicTrackDetailView& view, DetailKind kind, const juce::String& name, const juce::String& artist,
                         std::function<bool()> stillWanted);
    // The lists of the Albums, Artists and Genres tabs; an album's or artist's takes its tab's banner.
    void showAlbumOnItsTab (const AllMusicAlbumItem& album);
    void showArtistOnItsTab (const AllMusicArtistItem& artist);
    void showGenreOnItsTab (const AllMusicGenreItem& genre);
    void showOnItsTab (AllMusicTabId id, const juce::String& name, const juce::String& artist, const juce::String& subtitle);
    void loadTabDetailTracks (AllMusicTabId id);
    void refreshTabList (AllMusicTabId id);
    void refreshPageDetail();
    // The snapshot's track count of an album, artist or genre; 0 when it no longer lists it.
    int snapshotCount (DetailKind kind, const juce::String& name, const juce::String& artist) const;
    // An open list's count line (and its album banner's) from the snapshot.
    void takeSnapshotCount (AllMusicTrackDetailView& view, DetailKind kind, const juce::String& name, const juce::String& artist,
                            bool ownsAlbumBanner);
    void tabDetailClosed (AllMusicTabId id);
    AllMusicGridTab* gridTabFor (AllMusicTabId id) noexcept;
    // The banner row shows above the tab: not for Songs, nor for a tab whose banner is folded away.
    bool bannerRowShown (AllMusicTabId id) const noexcept;
    void onDetailViewTrackClicked (const MusicFile& file, int row);
    void playWithin (const juce::Array<MusicFile>& list, const MusicFile& file);
    void playWithinGenre (const MusicFile& file, const juce::String& genreName);
    juce::Image coverFor (const MusicFile& file, int sizeClass) const;

    MusicLibrary* musicLibrary = nullptr;
    PlaybackEngine* playbackEngine = nullptr;
    PlaybackHistory* playbackHistory = nullptr;
    CoverManager* coverManager = nullptr;

    std::unique_ptr<AllMusicTrackDetailView> detailView;
    DetailKind detailKind = DetailKind::None;
    juce::String detailName, detailArtist;
    AllMusicSharedData sharedData;
    juce::String playingPath;
    AllMusicTabId activeTab = AllMusicTabId::Overview;
    std::atomic<int> detailGeneration { 0 };
    std::array<int, 5> tabListGenerations {};
    bool rebuildInFlight = false;
    bool albumDetailOpen = false, artistDetailOpen = false;
    std::array<bool, 5> tabFresh {};
    // The songs list was left (another tab, the page hidden) since it last showed: its next
    // load is a new page and starts unfiltered; until then a reload keeps the user's search.
    bool songsListLeft = true;
    int snapshotsInstalled = 0;
    std::shared_ptr<AllMusicWorkerState> workers = std::make_shared<AllMusicWorkerState>();

    JUCE_DECLARE_WEAK_REFERENCEABLE (AllMusicPageComponent)
    JUCE_DECLARE_NON_COPYABLE (AllMusicPageComponent)
};
