#pragma once

#include "KorvoPch.h"
#include "Platform/X11ClientWindows.h"
#include "UI/Controls/Buttons.h"
#include "Utils/LyricsData.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// Where the notch player and its badge go. Linux displays have no camera notch: the player hangs
// from the top centre of the main display, and the hover zone is a 220 px band there. The
// functions taking screens are pure, so layouts can be checked with made-up displays.
namespace NotchMiniPlayerHelpers
{
struct Screen
{
    juce::Rectangle<int> frame;   // whole display, logical pixels
    juce::Rectangle<int> visible; // the part not taken by panels
    bool isMain = false;
    double scale = 1.0;           // physical pixels per logical pixel
    juce::Point<int> topLeftPhysical;
};

std::vector<Screen> currentScreens();

// The main display, else the first one; null without any.
const Screen* anchorScreen (const std::vector<Screen>& screens);
// Its horizontal centre; 240 without a screen.
int anchorCentreX (const std::vector<Screen>& screens);
// Its top edge; 0 without a screen.
int anchorTop (const std::vector<Screen>& screens);
// 220 wide, centred on the main display's top, as high as its top panel (24 when it has none)
// plus 8; empty without a main display.
juce::Rectangle<int> hoverZone (const std::vector<Screen>& screens);
// True when a shown window of the list is full screen and covers the anchor screen entirely.
bool screenHasFullscreenWindow (const std::vector<Screen>& screens, const std::vector<PlatformUtils::ClientWindow>& windows);

int notchAnchorCentreX();
bool notchScreenHasFullscreenApp();
} // namespace NotchMiniPlayerHelpers

// The strip at the top centre of the main display: cover and play button, and the current and
// next lyric lines when the user allows them. It shows while a track is loaded and no full-screen
// window covers the display, else only on hover. Message thread only.
class NotchMiniPlayerWindow : public juce::Component, public PlaybackStateListener, public juce::Timer
{
public:
    // What a tick reads of the desktop; tests give their own.
    struct Environment
    {
        std::function<juce::Point<int>()> mousePosition;
        std::function<double()> nowMs;
        std::function<std::vector<NotchMiniPlayerHelpers::Screen>()> screens;
        std::function<bool()> fullscreenCovered;
    };
    static Environment liveEnvironment();

    NotchMiniPlayerWindow();
    ~NotchMiniPlayerWindow() override;

    void enable();
    void disable();
    void syncContentFromEngine();
    void updateLyricsContent();
    void setShowLyrics (bool show);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onPlaybackProgress (double, double) override {}
    void onCurrentFileChanged (const MusicFile&, int) override;
    void onAlbumArtLoaded (const juce::Image&) override;

    void timerCallback() override;

    PlaybackEngine* engine = nullptr;
    bool enabled = false;
    int shown = 0;
    double lastHoverTime = 0.0;
    float expandProgress = 0.0f;
    bool lyricsVisible = false;
    bool fullscreenCovered = false;
    int fullscreenCheckCountdown = 0;
    float fadeProgress = 0.0f;
    float fadeTarget = 0.0f;
    juce::Image coverImage;
    bool isPlaying = false;
    double trackPosition = 0.0, trackDuration = 0.0;
    juce::Rectangle<float> seekBarBounds;
    LyricsData* lyricsData = nullptr;
    juce::String currentLine, nextLine;
    bool showLyrics = true;
    bool rounded = true; // a compositor shows the desktop through the clear corners
    GradientPlayButton playButton;
    Environment environment = liveEnvironment();

private:
    bool isActive() const;
    void seekAt (juce::Point<float> p);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotchMiniPlayerWindow)
};

// A pill under the notch player saying that exclusive-mode audio is on for the current output
// device; hidden otherwise and while a full-screen window covers the display.
class NotchExclusiveBadge : public juce::Component, public juce::Timer
{
public:
    NotchExclusiveBadge();
    ~NotchExclusiveBadge() override;

    void enable();
    void disable();
    // Shows or hides the badge; on the desktop only while shown, polled only while exclusive
    // output is on.
    void refresh();

    void paint (juce::Graphics&) override;
    void timerCallback() override { refresh(); }

    // The bounds refresh gives the badge for that text width, anchor and top offset.
    static juce::Rectangle<int> boundsFor (float textWidth, int anchorCentreX, int screenTop, int topOffset);

    std::function<bool()> shouldShow;
    std::function<int()> topOffset;
    std::function<bool()> fullscreenCovered = [] { return NotchMiniPlayerHelpers::notchScreenHasFullscreenApp(); };
    bool enabled = false;
    bool rounded = true; // a compositor shows the desktop through the clear corners

private:
    void hideBadge();
};
