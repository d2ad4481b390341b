#pragma once

#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/MiniPlayerPlacement.h"
#include "Utils/LyricsData.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// The seek bar's drawing: a rounded bar and its filled part, no thumb.
class MiniSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
};

// The seek bar: light blue while the pointer is over it.
class MiniProgressSlider : public juce::Slider
{
public:
    MiniProgressSlider();
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
};

// Five lyric entries around the one shown, sliding up when it changes. The window tells it which
// entry to show (the entry at the player's own time); the panel never moves the shared lyrics.
class MiniLyricsDisplay : public juce::Component, public juce::Timer
{
public:
    MiniLyricsDisplay();

    void setLyricsData (LyricsData* data) { lyricsData = data; }
    void setShownIndex (int index) { shownIndex = index; }
    int getShownIndex() const noexcept { return shownIndex; }

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    bool isDrawable() const;

    // The rows drawn: two entries either side of the shown one, each line a row of its own.
    struct Row
    {
        juce::String text;
        int level = 0; // 0 the shown entry, 1 and 2 its neighbours
        juce::Font font;
        juce::Rectangle<float> bounds;
    };
    std::vector<Row> layoutRows() const;

    LyricsData* lyricsData = nullptr;
    bool compact = true;
    float scrollOffset = 0.0f;
    bool indexChanged = false;
    int lastIndex = -1;

private:
    int shownIndex = -1;
};

// The floating window that stands in for the main window: cover, title and artist, transport
// buttons, a seek bar and the synced lyrics, compact (320 wide) or expanded (360 wide). Message
// thread only. The lyric line is the entry at the engine's position plus a 0.5 s lead, asked of
// the engine's lyrics without moving their active entry (the engine's clock is its one writer).
class MiniPlayerWindow : public juce::Component, public PlaybackStateListener
{
public:
    static constexpr double lyricsLeadSeconds = 0.5;

    MiniPlayerWindow();
    ~MiniPlayerWindow() override;

    void show (juce::PropertiesFile* settings);
    void hide (juce::PropertiesFile* settings);

    void setTitle (const juce::String& text);
    void setArtist (const juce::String& text);
    void setCoverImage (const juce::Image& image);
    void setLyricLine (const juce::String& text);
    void openLyricArea();
    void updateLyricsFromEntry (int index);
    void setLyricsData (LyricsData* data);

    // The size the current layout asks for.
    juce::Point<int> layoutSize() const;
    // Where the compact layout draws the title, in a window `w` wide.
    static juce::Rectangle<int> compactTitleBounds (int w);
    void applyLayoutSize();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onPlaybackProgress (double positionSeconds, double lengthSeconds) override;
    void onLyricsLoaded (const juce::File&, bool loaded) override;
    void onLyricsCleared() override;
    void onLyricsActiveEntryChanged (int index) override;
    void onLyricsDownloadFinished (const juce::File&, bool success) override;
    void onFavoriteStateChanged (const juce::String& path, bool favourite) override;
    void onPlaybackModeChanged (int mode) override;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getArtist() const noexcept { return artist; }
    const juce::String& getLyricLine() const noexcept { return lyricLine; }
    const juce::Image& getCoverImage() const noexcept { return coverImage; }

    juce::Image coverImage;
    std::function<void()> onClose;
    std::function<void (const MusicFile&)> onLyricsSearch;
    PlaybackEngine* engine = nullptr;
    juce::String title, artist;
    juce::Rectangle<int> titleBounds, artistBounds;

    juce::DrawableButton prevButton { "Prev", juce::DrawableButton::ImageFitted };
    GradientPlayButton playButton;
    juce::DrawableButton nextButton { "Next", juce::DrawableButton::ImageFitted };
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageFitted };
    juce::DrawableButton expandButton { "Expand", juce::DrawableButton::ImageFitted };
    juce::DrawableButton repeatButton { "Repeat", juce::DrawableButton::ImageFitted };
    juce::DrawableButton shuffleButton { "Shuffle", juce::DrawableButton::ImageFitted };
    juce::DrawableButton lyricsButton { "Lyrics", juce::DrawableButton::ImageFitted };
    HeartButton heartButton { 16.0f };
    MiniProgressSlider progressSlider;
    juce::Label currentTimeLabel, totalTimeLabel;
    MiniLyricsDisplay lyricsDisplay;

    juce::String lyricLine;
    bool suppressSeek = false;
    bool isPlaying = false;
    bool lyricAreaShown = false;
    bool expanded = false;
    bool expandedLyrics = false;
    bool lyricsSearchPending = false;
    bool rounded = true; // a compositor shows the desktop through the clear corners
    double lastProgress = -1.0;
    juce::Point<int> savedPosition;
    juce::Point<int> dragLastPosition;
    int coverBottom = 0;
    LyricsData* lyricsData = nullptr;

private:
    void setPlayingShown (bool playing);
    void switchLayout();
    void lyricsClicked();
    void heartClicked();
    void seekFromSlider();
    void cycleOrder();
    void showOrder (int mode);
    void moveSliderTo (double ratio);
    void resetProgress();
    void showEntryAt (double positionSeconds);
    bool hasLyricEntries() const { return lyricsData != nullptr && ! lyricsData->entries.isEmpty(); }
    void setExpandImage();
    void showLyricsToggleOfLayout();

    std::unique_ptr<MiniSliderLookAndFeel> sliderLookAndFeel;
    std::unique_ptr<juce::Drawable> prevIcon, nextIcon, closeIcon, chevronDownIcon, chevronUpIcon, repeatIcon,
        repeatOneIcon, shuffleIcon, lyricsIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniPlayerWindow)
};
