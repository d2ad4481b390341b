#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/AllMusicCardGrid.h"
#include "UI/AllMusic/AllMusicTrackDetailView.h"
#include "UI/TrackList/SearchTextEditor.h"

class TrackListPageComponent;
class MusicLibrary;
class CategoryTabButton;

// A titled section with a segmented control of sub-tabs, each showing one row of cards that
// scrolls sideways. The control is a pill at the header's right end whose segments all take the
// widest one's room; the chosen one is filled with the accent.
class AllMusicTabSection : public juce::Component
{
public:
    using IconFactory = std::unique_ptr<juce::Drawable> (*) (float size, juce::Colour colour, juce::uint8 alpha);

    explicit AllMusicTabSection (const juce::String& title);

    void addTab (const juce::String& name, std::unique_ptr<AllMusicCardGrid> grid, IconFactory icon = nullptr);
    // Shows a sub-tab; onTabChanged hears of it when `notify` is set (a user's pick). A user's
    // pick slides the new row in from the side of its pill; a tab set from code shows at once.
    void setActiveTab (int index, bool notify = true);
    std::function<void (int)> onTabChanged;
    int getActiveTab() const noexcept { return activeTab; }
    int getNumTabs() const noexcept { return (int) grids.size(); }
    AllMusicCardGrid& getGrid (int index) { return *grids[(size_t) index]; }
    // The whole segmented control, and one segment of it.
    juce::Rectangle<int> getControlBounds() const;
    juce::Rectangle<int> getPillBounds (int index) const;
    juce::Rectangle<int> getTitleBounds() const;
    static juce::Font pillFont();
    const juce::String& getTitle() const noexcept { return title; }
    static constexpr int headerHeight = 36;  // the title and the sub-tab pills above the grids
    // Where the rows lie when no slide moves them.
    juce::Rectangle<int> getContentBounds() const noexcept { return contentBounds; }
    bool isSliding() const noexcept { return slideAnimator != nullptr && slideAnimator->isRunning(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    juce::String title;
    juce::StringArray names;
    std::vector<IconFactory> icons;
    std::vector<std::unique_ptr<AllMusicCardGrid>> grids;
    int activeTab = 0;
    // Where the highlight is painted, in segments; a pick slides it from where it stands.
    float indicatorPosition = 0.0f;
    std::unique_ptr<korvo::anim::Animator> indicatorAnimator, slideAnimator;
    juce::Rectangle<int> contentBounds;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    void startIndicatorAnimation();
    void startSlideAnimation (int from, int to);
    void showOnlyActiveGrid();

public:
    float getIndicatorPosition() const noexcept { return indicatorPosition; }
};

// The overview: recent activity (played, added, favourites) above the picks (tracks, artists,
// albums), each section half of the height.
class AllMusicOverviewTab : public juce::Component
{
public:
    AllMusicOverviewTab();

    // Takes the lists and empties every grid; the sub-tab on screen of each section gets its
    // cards in a message of its own, the others when first picked.
    void setData (const AllMusicSharedData& data);
    void setPlayingFilePath (const juce::String& path);
    bool isBuilt (int section, int subTab) const noexcept { return built[(size_t) section][(size_t) subTab]; }

    std::function<void (const MusicFile&)> onTrackClicked;
    std::function<void (const AllMusicArtistItem&)> onArtistClicked;
    std::function<void (const AllMusicAlbumItem&)> onAlbumClicked;

    AllMusicTabSection recent, picks;
    juce::Array<AllMusicTrackItem> playedTracks, addedTracks, favoriteTracks, recommendedTracks;
    juce::Array<AllMusicArtistItem> recommendedArtists;
    juce::Array<AllMusicAlbumItem> recommendedAlbums;

    // Where the sections lie; it scrolls up and down only when the tab is too short for both.
    juce::Viewport& getScroller() noexcept { return scroller; }
    juce::Component& getBody() noexcept { return body; }

    void resized() override;

private:
    void buildStep (int step, int generation);
    void ensureBuilt (int section, int subTab);

    juce::Viewport scroller;
    juce::Component body;
    std::array<std::array<bool, 3>, 2> built {};
    int buildGeneration = 0;
    juce::String playingPath;
    JUCE_DECLARE_WEAK_REFERENCEABLE (AllMusicOverviewTab)
};

// A library tab: a title line and one grid of every album, artist or genre. A card opens the
// tab's own list of that album or artist in the place of the title and the grid; the list stays,
// across tab switches too, until its Back. The toggle at the title's right end folds the page's
// banner row away and back.
class AllMusicGridTab : public juce::Component
{
public:
    AllMusicGridTab (const juce::String& title, AllMusicCardGrid::Kind kind);

    void setSubtitle (const juce::String& text);
    AllMusicSectionHeader header;
    AllMusicCardGrid grid;

    // A chevron pointing right while the banner shows, down while it is folded away.
    juce::DrawableButton bannerToggle { "bannerToggle", juce::DrawableButton::ImageOnButtonBackgroundOriginalSize };
    bool isBannerCollapsed() const noexcept { return bannerCollapsed; }
    std::function<void (bool collapsed)> onBannerToggled;

    // Shows the list (made at the first opening, kept after) headed by the name and subtitle;
    // its tracks are the owner's to load.
    AllMusicTrackDetailView& showDetail (const juce::String& name, const juce::String& artist, const juce::String& subtitle);
    // Back to the grid, as the list's Back does.
    void closeDetail();
    bool isDetailShown() const noexcept { return detailShown; }
    AllMusicTrackDetailView* getDetailView() const noexcept { return detailView.get(); }
    // The album (and its album artist) or artist of the list.
    const juce::String& getDetailName() const noexcept { return detailName; }
    const juce::String& getDetailArtist() const noexcept { return detailArtist; }

    // A row of the list played or right-clicked, its order changed (load it again), Back.
    std::function<void (const MusicFile&, int row)> onDetailTrackClicked;
    std::function<void (const MusicFile&, int row, const juce::MouseEvent&)> onDetailTrackMenu;
    std::function<void()> onDetailOrderChanged;
    std::function<void()> onDetailClosed;

    void resized() override;
    void visibilityChanged() override;

private:
    void toggleBanner();

    juce::String title;
    bool bannerCollapsed = false;
    std::unique_ptr<juce::Drawable> chevronRight, chevronDown;
    std::unique_ptr<AllMusicTrackDetailView> detailView;
    bool detailShown = false;
    juce::String detailName, detailArtist;
};

// The songs tab: a strip of category pills (all tracks, favourites, recently added, most played)
// over the library's track list page, which the page makes once it has the library.
class AllMusicSongsTab : public juce::Component
{
public:
    AllMusicSongsTab();

    void setPage (std::unique_ptr<TrackListPageComponent> page, MusicLibrary* library);
    TrackListPageComponent* getPage() const noexcept { return page.get(); }

    // A pill's click: marks it, titles the list and shows the pill's tracks in the pill's order.
    // keepSearch: the same pill reloaded, the user's filter stays.
    void selectPill (int index, bool keepSearch = false);
    int getSelectedPill() const noexcept { return selectedPill; }
    int getNumPills() const noexcept { return pills.size(); }
    CategoryTabButton& getPill (int index) { return *pills[index]; }

    void resized() override;
    void visibilityChanged() override;

private:
    MusicLibrary* library = nullptr;
    std::unique_ptr<TrackListPageComponent> page;
    juce::OwnedArray<CategoryTabButton> pills;
    juce::StringArray pillTitles;
    int selectedPill = 0;
};

// Holds the five tabs, shows one, and slides or fades between them.
class AllMusicTabContainer : public juce::Component
{
public:
    AllMusicTabContainer();
    ~AllMusicTabContainer() override;

    void switchToTab (AllMusicTabId id);
    AllMusicTabId getCurrentTab() const noexcept { return currentTab; }
    // A slide has ended with this tab in place.
    std::function<void (AllMusicTabId)> onTabSettled;
    juce::Component* componentFor (AllMusicTabId id);
    bool isAnimating() const noexcept { return tabAnimator != nullptr && tabAnimator->isRunning(); }

    void resized() override;

    AllMusicOverviewTab overviewTab;
    AllMusicSongsTab songsTab;
    AllMusicGridTab albumsTab, artistsTab, genresTab;

    // While a slide runs the tabs keep their place, transform and visibility, but paint nothing:
    // the frames are drawn from one snapshot of each, taken when the slide starts.
    int getNumSlideSnapshotsTaken() const noexcept { return snapshotsTaken; }

private:
    struct SlideLayer;
    struct SlidePart
    {
        juce::Component* tab = nullptr;
        juce::Image image;
        // Pixels a unit in image: the screen's, so a slide at a desktop scale is not upscaled.
        float pixelsPerUnit = 1.0f;
        float alpha = 1.0f;
        juce::Point<float> offset;
    };

    void setSlide (float v);
    void endSlide();
    void settleTabs();
    void takeSnapshot (SlidePart& part);
    static bool snapshotIsCurrent (const SlidePart& part);
    void paintSlide (juce::Graphics&);

    AllMusicTabId currentTab = AllMusicTabId::Overview;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> tabAnimator;
    SlidePart slideOut, slideIn;
    std::unique_ptr<SlideLayer> slideLayer;
    int snapshotsTaken = 0;
};
