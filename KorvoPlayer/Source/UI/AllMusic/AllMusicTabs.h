#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/AllMusicCardGrid.h"
#include "UI/TrackList/SearchTextEditor.h"

class TrackListPageComponent;

// A titled section with a segmented control of sub-tabs, each showing one card grid.
class AllMusicTabSection : public juce::Component
{
public:
    explicit AllMusicTabSection (const juce::String& title);

    void addTab (const juce::String& name, std::unique_ptr<AllMusicCardGrid> grid);
    void setActiveTab (int index);
    int getActiveTab() const noexcept { return activeTab; }
    int getNumTabs() const noexcept { return (int) grids.size(); }
    AllMusicCardGrid& getGrid (int index) { return *grids[(size_t) index]; }
    juce::Rectangle<int> getPillBounds (int index) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    juce::String title;
    juce::StringArray names;
    std::vector<std::unique_ptr<AllMusicCardGrid>> grids;
    int activeTab = 0;
};

// The overview: recent activity (played, added, favourites) and picks (tracks, artists, albums).
class AllMusicOverviewTab : public juce::Component
{
public:
    AllMusicOverviewTab();

    void setData (const AllMusicSharedData& data);
    void setPlayingFilePath (const juce::String& path);

    std::function<void (const MusicFile&)> onTrackClicked;
    std::function<void (const AllMusicArtistItem&)> onArtistClicked;
    std::function<void (const AllMusicAlbumItem&)> onAlbumClicked;

    AllMusicTabSection recent, picks;
    juce::Array<AllMusicTrackItem> playedTracks, addedTracks, favoriteTracks, recommendedTracks;
    juce::Array<AllMusicArtistItem> recommendedArtists;
    juce::Array<AllMusicAlbumItem> recommendedAlbums;

    void resized() override;
};

// A library tab: a title line and one grid of every album, artist or genre.
class AllMusicGridTab : public juce::Component
{
public:
    AllMusicGridTab (const juce::String& title, AllMusicCardGrid::Kind kind);

    void setSubtitle (const juce::String& text);
    AllMusicSectionHeader header;
    AllMusicCardGrid grid;

    void resized() override;

private:
    juce::String title;
};

// The songs tab: the library's track list page, made by the page once it has the library.
class AllMusicSongsTab : public juce::Component
{
public:
    void setPage (std::unique_ptr<TrackListPageComponent> page);
    TrackListPageComponent* getPage() const noexcept { return page.get(); }
    void resized() override;

private:
    std::unique_ptr<TrackListPageComponent> page;
};

// Holds the five tabs, shows one, and slides or fades between them.
class AllMusicTabContainer : public juce::Component
{
public:
    AllMusicTabContainer();
    ~AllMusicTabContainer() override;

    void switchToTab (AllMusicTabId id);
    AllMusicTabId getCurrentTab() const noexcept { return currentTab; }
    juce::Component* componentFor (AllMusicTabId id);
    bool isAnimating() const noexcept { return tabAnimator != nullptr && tabAnimator->isRunning(); }

    void resized() override;

    AllMusicOverviewTab overviewTab;
    AllMusicSongsTab songsTab;
    AllMusicGridTab albumsTab, artistsTab, genresTab;

private:
    AllMusicTabId currentTab = AllMusicTabId::Overview;
    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> tabAnimator;
    juce::Component* animatingOutTab = nullptr;
};
