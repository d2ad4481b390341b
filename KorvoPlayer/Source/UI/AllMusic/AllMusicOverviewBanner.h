#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Library/LibraryDatabase.h"
#include "UI/AllMusic/AllMusicItems.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// The overview's summary banner: library totals as clickable stat cards, a line of listening
// figures and, at the right, the playing track with its cover and a pulsing dot while it plays.
// The painted background is cached and redrawn only when its figures or size change.
class AllMusicOverviewBanner : public juce::Component,
                               public PlaybackStateListener,
                               private juce::Timer
{
public:
    AllMusicOverviewBanner();
    ~AllMusicOverviewBanner() override;

    void setLibraryStats (const LibraryStats& stats);
    void setListeningSummary (const AllMusicSharedData& data);
    void setNowPlaying (const MusicFile& file, const juce::Image& cover);
    // Listens to the engine and takes its current track, cover and playing state: the page can
    // be made while music plays, after the engine told of the start and of the cover.
    void setPlaybackEngine (PlaybackEngine* engine);
    void animateEntrance();

    std::function<void (AllMusicTabId)> onStatCardClicked;
    std::function<void()> onTracksCardClicked;
    std::function<void()> onNowPlayingClicked;
    // Supplies the cover of the playing file (off the cover store's caches).
    std::function<juce::Image (const MusicFile&)> coverForFile;

    // The stat cards, in paint order; for tests and clicks.
    int getNumStatCards() const noexcept { return 6; }
    juce::Rectangle<int> getStatCardBounds (int index) const;
    // The value and label a stat card shows for the library figures set ("1" "Album").
    juce::String getStatCardValue (int index) const;
    juce::String getStatCardLabel (int index) const;
    juce::Rectangle<int> getNowPlayingBounds() const;
    // The square around the now-playing dot: all a pulse step redraws.
    juce::Rectangle<int> getPulseDotArea() const;
    bool isPulsing() const noexcept { return isTimerRunning(); }
    float getEntranceProgress() const noexcept { return entrance; }
    bool isPlaying() const noexcept { return playing; }
    const juce::Image& getNowPlayingCover() const noexcept { return nowPlayingCover; }
    // What the now-playing panel reads: its heading, and the title and artist lines (both empty
    // when nothing plays). A station shows its current song, or its name, as the other faces do.
    struct NowPlayingText
    {
        juce::String heading, title, artist, album;
    };
    NowPlayingText getNowPlayingText() const;
    // A station plays (natively or through the radio page), or the engine told of one.
    bool isRadioMode() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
    void visibilityChanged() override;

    // PlaybackStateListener
    void onCurrentFileChanged (const MusicFile&, int) override;
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackResumed() override;
    void onPlaybackPaused() override;
    void onPlaybackStopped() override;
    void onAlbumArtLoaded (const juce::Image&) override;
    void onHighResCoverLoaded (const juce::Image&) override;
    void onStreamTitleChanged (const juce::String&, const juce::String&) override;

private:
    void timerCallback() override;
    void renderBackground();
    void setPlaying (bool shouldPlay);
    juce::Point<int> pulseDotCentre() const;

    LibraryStats stats;
    bool summaryBuilt = false;
    int streak = 0;
    juce::String topArtist, topGenre;
    double diversity = 0.0;
    PlaybackEngine* playbackEngine = nullptr;
    MusicFile nowPlaying;
    juce::Image nowPlayingCover;
    std::unique_ptr<juce::Drawable> noteIcon;
    int noteIconSize = 0;
    bool playing = false;
    float pulsePhase = 0.0f, entrance = 1.0f;
    juce::Image cached;
    bool cacheValid = false;
    int cachedWatcherGeneration = 0;
    std::unique_ptr<korvo::anim::Animator> entranceAnimator;
    korvo::anim::VBlankAnimatorUpdater updater { this };
};
