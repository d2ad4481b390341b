#pragma once

#include "KorvoPch.h"

#include "TrackListPageComponent.h"

class PlaybackEngine;
class CoverManager;
class VideoPageComponent;

// A cached track list page for one sidebar index.
template <typename PageType>
class CachedPlaylistPanel : public juce::Component
{
public:
    explicit CachedPlaylistPanel (MusicLibrary& library) : page (library) { addAndMakeVisible (page); }
    void resized() override { page.setBounds (getLocalBounds()); }

    PageType page;
    int playlistIndex = -1;
    bool stale = false;
    juce::int64 lastUsedMs = 0;
};

// Shows the content of a sidebar item in the main content area: one cached track list page per
// sidebar index (at most 20, least recently used hidden page evicted), with the entrance
// animation and a thumbnail warm-up around the visible rows. Message thread, except the warm-up
// threads, which touch only their own copies and the manager's shared flags.
class PlaylistPanelManager
{
public:
    // What the manager needs of the main window; unset callbacks are skipped.
    struct Host
    {
        juce::Component& parent;             // the panels become its children
        MusicLibrary& library;
        PlaybackEngine* engine = nullptr;
        CoverManager* coverManager = nullptr;
        std::atomic<int>& currentPlaylistIndex; // the sidebar index being shown (the main window's)

        std::function<bool()> isReady;
        std::function<void()> hideCurrentView;
        std::function<void()> onPanelShown;  // page manager's current view becomes the panel, sidebar ink reset
        std::function<void()> showPlaylistsPage;
        std::function<void (int)> syncNavSelectionForIndex;
        std::function<void (const MusicFile&, int row, juce::Point<int>)> showTrackMenu;
        std::function<void (const juce::Array<MusicFile>&, const juce::Array<int>&, juce::Point<int>)> showTracksMenu;
        std::function<void (const MusicFile&, int row)> deleteTrackFile;
        std::function<void (float)> animateBottomBarTo;
        // A clicked video card: exactly that file (list = the view, row its place); one that
        // cannot start is reported, never replaced by another. Without it, the engine's request.
        std::function<void (const MusicFile&, int row)> playChosenFile;
        // The sidebar index the queue's list has now (-1: the list is gone), for the next start.
        std::function<void (int)> storePlayedListIndex;
        // A folder dropped on a page: the library takes it in.
        std::function<void (const juce::String& folderPath)> importDroppedFolder;
    };

    explicit PlaylistPanelManager (Host host);
    ~PlaylistPanelManager();

    void switchToPlaylistPanel (int index);
    juce::String getPlaylistTitle (int index) const;
    void preloadVisibleCovers();
    void updatePlaylistDisplay();
    // Library changed: every cached page is rebuilt when next shown, the video grid on screen now.
    void markAllStale();
    // Library changed: a queue handed over from a sidebar item follows that item to wherever the
    // items put it now, plays a user playlist as edited, and keeps its tracks when the item is gone.
    // True when the queue took the rows of the list on show.
    bool followPlayedListInEngine();

    void setContentBounds (juce::Rectangle<int> bounds);
    int getCurrentIndex() const noexcept { return currentIndex; }
    int getNumPanels() const noexcept { return panels.size(); }
    CachedPlaylistPanel<TrackListPageComponent>* findPanel (int playlistIndex) const;
    CachedPlaylistPanel<TrackListPageComponent>* getCurrentPanel() const { return findPanel (currentIndex); }
    // Hides the panel being shown (identity transform, opaque, invisible).
    void hideCurrentPanel();
    // The grid of video cards that "All videos" opens (made on first use).
    VideoPageComponent* getVideoPage() const noexcept { return videoPage.get(); }

    // Number of warm-up entries handled since construction, and of finished warm-ups (tests).
    int getWarmUpThumbnailCount() const noexcept { return shared->thumbnailsWarmed.load(); }
    int getPreloadGeneration() const noexcept { return shared->preloadGeneration.load(); }

    static constexpr int maxPanels = 20;

    // Replaces the thumbnail lookup of the warm-up (tests count and delay it).
    std::function<void (const MusicFile&)> warmThumbnail;

private:
    // Shared with warm-up threads and posted messages, which may outlive the manager.
    struct Shared
    {
        std::atomic<bool> alive { true };
        std::atomic<int> preloadGeneration { 0 };
        std::atomic<int> shownIndex { -1 };
        std::atomic<int> thumbnailsWarmed { 0 };
    };

    void setupPlaylistPanelCallbacks (CachedPlaylistPanel<TrackListPageComponent>&);
    void evictOnePanel();
    void destroyPanel (int arrayIndex);
    void postPreload();
    void followSortInEngine();

    Host host;
    juce::OwnedArray<CachedPlaylistPanel<TrackListPageComponent>> panels;
    std::unique_ptr<VideoPageComponent> videoPage;
    bool videoPageShown = false;
    void showVideoPage (int index);
    int currentIndex = -1;
    juce::Rectangle<int> contentBounds;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
