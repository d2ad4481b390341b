#pragma once

#include "KorvoPch.h"

#include "Compat/Animation.h"
#include "Library/MusicLibrary.h"
#include "CoverPickerDialog.h"
#include "SearchTextEditor.h"
#include "UI/Controls/Buttons.h"
#include "UI/TrayMenuWindow.h"

class CoverManager;

// Generated card images: both take two colours from the hash of the text, so a name always looks
// the same. A square tile with the text's first letter, and a plain gradient background.
juce::Image generatePlaceholderThumb (const juce::String& text, int size);
juce::Image generateFallbackBackground (const juce::String& text, int width, int height);

// The playlists page: a card for each of the six smart lists and every user playlist, in a grid
// under a banner with a new-playlist button. Card data is built on the message thread; mosaics and
// blurred backgrounds load on the page's own two threads and are applied as they arrive, matched
// by playlist id within the batch that asked for them. Message thread.
class PlaylistsPageComponent : public juce::Component
{
public:
    struct PlaylistInfo
    {
        juce::String id, name, subtitle;
        int trackCount = 0;
        juce::Image coverImage, backgroundImage;
        juce::Array<juce::Image> thumbnails;
        int realCoverCount = 0;
        bool isSmart = false, isUserPlaylist = false, hasCustomCover = false;
        juce::String coverKey;
    };

    class PlaylistCard : public juce::Component, private juce::Timer
    {
    public:
        PlaylistCard();
        ~PlaylistCard() override;

        std::function<void()> onClick, onPlay, onMoreClicked;
        std::function<void (const juce::MouseEvent&)> onContextMenu;

        void setInfo (const PlaylistInfo&);
        const PlaylistInfo& getInfo() const noexcept { return info; }
        void startHoverAnimation (float target);
        float getHoverProgress() const noexcept { return hoverProgress; }
        GradientPlayButton& getPlayButton() noexcept { return *playButton; }
        juce::DrawableButton& getMoreButton() noexcept { return *moreButton; }
        bool hasHeartIcon() const noexcept { return heartIcon != nullptr; }

        // Where the mosaic's tiles are drawn, in order (the hover growth included).
        juce::Array<juce::Rectangle<float>> getMosaicTiles() const;
        // Left edge of the track-count pill, or -1 when it has no room.
        int getCountPillX() const;
        // Width of the room the name is drawn in (cut with an ellipsis when longer).
        int getTitleWidth() const;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        // While hovered: the pointer may leave while a menu or dialog is modal, when no exit
        // reaches the card; the card then fades once it finds the pointer elsewhere.
        void timerCallback() override;
        PlaylistInfo info;
        float hoverProgress = 0.0f;
        std::unique_ptr<korvo::anim::Animator> hoverAnimator;
        korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
        std::unique_ptr<GradientPlayButton> playButton;
        std::unique_ptr<juce::DrawableButton> moreButton;
        std::unique_ptr<juce::Drawable> heartIcon, placeholderIcon;
    };

    PlaylistsPageComponent();
    ~PlaylistsPageComponent() override;

    std::function<void (const juce::String&)> onPlaylistClicked, onPlayPlaylist, onEditPlaylist;
    std::function<void()> onCreatePlaylist, onPlaylistsChanged;

    MusicLibrary* musicLibrary = nullptr;
    CoverManager* coverManager = nullptr;
    bool needsRebuild = true;

    void rebuildPlaylistInfoAsync();
    // The smart lists' counts as the library's items hold them now, set on their cards where
    // they differ; the cards, their covers and the pointer's hover stay. True when one changed.
    bool refreshSmartListCounts();

    // Actions on a user playlist's card: a menu of Rename (1), Edit (4), Change cover (3) and
    // Delete (2).
    struct MenuItem
    {
        int id;
        juce::String icon, text;
        bool destructive = false;
    };
    static juce::Array<MenuItem> playlistMenuItems();
    void showPlaylistContextMenu (juce::Point<int> screenPosition, const juce::String& id, const juce::String& name);
    void handlePlaylistMenuChoice (int itemId, const juce::String& id, const juce::String& name);
    void showRenamePlaylistDialog (const juce::String& id, const juce::String& name);
    void showDeletePlaylistConfirm (const juce::String& id, const juce::String& name);
    // Opens the cover picker over the playlist's tracks (not without tracks or a cover manager).
    void showChangeCoverDialog (const juce::String& id);
    CoverPickerDialog* getCoverPicker() const noexcept { return coverPicker.get(); }
    // Stores a rename typed by the user: trimmed; a blank name is refused with a warning and
    // changes nothing. True when the library was asked to rename.
    bool applyRename (const juce::String& id, const juce::String& typedName);
    // Stores a chosen cover and shows it on the card when its thumbnail loads.
    void applyChosenCover (const juce::String& id, const juce::String& coverKey);

    // The program's own menu window the card menu shows in (made on its first use).
    TrayMenuWindow* getContextMenu() const noexcept { return contextMenu.get(); }

    // Presentation seams, replaced by tests: the menu (default the page's menu window at the position),
    // the delete confirmation (default an OK/Cancel box) and the blank-name warning.
    std::function<void (juce::Point<int>, const juce::Array<MenuItem>&, std::function<void (int)>)> presentMenu;
    std::function<void (const juce::String& title, const juce::String& message, std::function<void (bool)>)> confirmDeletion;
    std::function<void (const juce::String& title, const juce::String& message)> showWarning;

    bool isLoadingCovers() const noexcept { return isLoading; }
    juce::Array<PlaylistInfo> getInfos() const;
    int getNumCards() const noexcept { return cards.size(); }
    PlaylistCard* getCard (int index) const noexcept { return cards[index]; }
    juce::Viewport& getViewport() noexcept { return *viewport; }
    juce::Component& getCardsContainer() noexcept { return cardsContainer; }
    ToolbarButton& getNewPlaylistButton() noexcept { return *newPlaylistButton; }
    juce::Rectangle<int> getBannerArea() const noexcept { return bannerArea; }

    // Called on a pool thread as each cover job starts, with the playlist id; tests hold jobs here.
    std::function<void (const juce::String& id)> coverJobStarting;
    // Waits for the pool to go idle (tests and shutdown).
    bool waitForCoverJobs (int timeoutMs);

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<TrayMenuWindow> contextMenu;
    struct CoverResult;
    class CoverJob;

    void rebuildCards();
    void loadCoverForPlaylistAsync (int index, const juce::Array<MusicFile>& tracks, bool isUserPlaylist,
                                    const juce::String& id, const juce::String& name);
    void refreshMissingBackgrounds();
    void applyCoverResult (const CoverResult&);
    void applyRefreshResult (const CoverResult&);
    void finishJob (int generation);
    int indexOfId (const juce::String& id) const;
    void removeCardFor (const juce::String& id);
    void postCoverPickerClose();

    AllMusicSectionHeader header;
    juce::Label bannerTitleLabel, bannerSubtitleLabel;
    std::unique_ptr<ToolbarButton> newPlaylistButton;
    juce::Rectangle<int> bannerArea;
    std::unique_ptr<juce::Viewport> viewport;
    juce::Component cardsContainer;
    juce::OwnedArray<PlaylistCard> cards;
    juce::Array<PlaylistInfo> infos;
    std::unique_ptr<CoverPickerDialog> coverPicker;
    bool isLoading = false;
    juce::ThreadPool threadPool { 2 };
    // Jobs of the current batch still to report, and the batch they belong to: a result of an
    // older batch changes nothing and counts nothing.
    std::atomic<int> pendingCoverJobs { 0 };
    int batchGeneration = 0;
    juce::CriticalSection infosLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PlaylistsPageComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaylistsPageComponent)
};

namespace PlaylistCovers
{
// Up to `maximum` valid thumbnails of distinct cover keys (the file path stands in for a missing
// key); a key whose image fails may be tried again by a later track. Any thread.
juce::Array<juce::Image> loadCoverBatch (const juce::Array<MusicFile>& tracks, int maximum);
// A blurred 432 x 243 background from a random cover of the first 50 tracks; null when none.
juce::Image loadBlurredBackground (const juce::Array<MusicFile>& tracks);
// Tile count a user playlist's mosaic is filled up to with placeholder tiles.
int wantedTileCount (bool hasRealCover, int realCovers);
} // namespace PlaylistCovers
