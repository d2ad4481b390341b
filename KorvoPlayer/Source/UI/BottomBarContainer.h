#pragma once

#include "KorvoPch.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/RoundedImageComponent.h"
#include "UI/Controls/SeekBars.h"
#include "UI/LoudnessPopup.h"
#include "Utils/Engine/AudioLoudnessAnalyzer.h"
#include "Utils/Engine/LoudnessWorker.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// Cover, title and artist of the current track, acting as one large button: a click that did not
// wander more than 5 px calls onClick. The cover and the title are keyboard stops of their own
// (the window opens different things for them): Return or space on one calls onKeyPressed with
// whether it was the cover. A click leaves the keyboard where it was, so space after a click
// still plays and pauses.
class NowPlayingInfoButton : public juce::Component, private juce::KeyListener
{
public:
    NowPlayingInfoButton();
    ~NowPlayingInfoButton() override;

    std::function<void()> onClick;
    std::function<void (bool onCover)> onKeyPressed;
    RoundedImageComponent cover;
    EllipsisLabel titleLabel { "BottomTitle" }, artistLabel { "BottomArtist" };
    // The keyboard stop over the title and the artist: a label would walk Tab in its own order.
    juce::Component titleStop;
    float hoverProgress = 0.0f;

    void startHoverAnimation (float target);

    void mouseEnter (const juce::MouseEvent&) override { startHoverAnimation (1.0f); }
    void mouseExit (const juce::MouseEvent&) override { startHoverAnimation (0.0f); }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    using juce::Component::keyPressed;

private:
    bool keyPressed (const juce::KeyPress&, juce::Component* originator) override;

    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
    korvo::anim::VBlankAnimatorUpdater updater { this };
    juce::Point<int> mouseDownPosition;
    bool dragged = false;
};

// Rounded backdrop of the DSP, lyrics and share buttons.
class RightButtonGroup : public juce::Component
{
public:
    void paint (juce::Graphics&) override;
};

// The transport bar along the bottom of the main window: now-playing info, status badges, the
// transport buttons, volume, the DSP/lyrics/share group and the seek row. Listens to the engine
// (message thread) and measures the loudness of tracks the library has not measured yet on its
// own worker thread. The volume slider and the seek bar are keyboard stops: the arrows step them
// (right and up raise, left and down lower); a click leaves the keyboard where it was.
class BottomBarContainer : public juce::Component, public PlaybackStateListener, private juce::KeyListener
{
public:
    static constexpr int barHeight = 74;
    static constexpr double volumeKeyStep = 0.05; // of the linear 0..1 volume
    static constexpr double seekKeyStep = 5.0;    // seconds, as the seek bar's wheel steps

    BottomBarContainer();
    ~BottomBarContainer() override;

    std::function<void()> onOpenDsp, onShowLyrics, onViewQueue, onNowPlayingClicked, onShareTrack;
    // Return or space on the now-playing cover (true) or title (false).
    std::function<void (bool onCover)> onNowPlayingKey;
    std::function<void (const juce::String& path, double integratedLufs, double truePeak)> onLoudnessAnalyzed;

    GradientPlayButton playButton;
    juce::DrawableButton rewindButton { "Rewind", juce::DrawableButton::ImageFitted },
        prevButton { "Prev", juce::DrawableButton::ImageFitted }, nextButton { "Next", juce::DrawableButton::ImageFitted },
        forwardButton { "Forward", juce::DrawableButton::ImageFitted }, modeButton { "Mode", juce::DrawableButton::ImageFitted };
    HeartButton heartButton { 20.0f };
    juce::DrawableButton queueButton { "Queue", juce::DrawableButton::ImageFitted },
        dspButton { "DSP", juce::DrawableButton::ImageFitted }, lyricsButton { "Lyrics", juce::DrawableButton::ImageFitted };
    juce::Slider volumeSlider;
    juce::DrawableButton shareButton { "Share", juce::DrawableButton::ImageFitted };
    RightButtonGroup rightButtonGroup;
    ProgressBar seekBar;
    NowPlayingInfoButton infoButton;
    RoundedLabel lyricStatusPill, codecBadge, bitrateBadge, qualityBadge, sampleRateBadge, loudnessBadge;
    bool currentIsVideo = false;
    juce::Label totalTimeLabel, currentTimeLabel;

    // Set once by the owner before the bar is registered; the loudness worker reads it too.
    void setEngine (PlaybackEngine* e) noexcept { engine.store (e); }
    PlaybackEngine* getEngine() const noexcept { return engine.load(); }

    juce::String currentFilePath;
    AudioLoudnessAnalyzer::Result loudnessResult;
    std::unique_ptr<LoudnessPopup> loudnessPopup;

    void setTrackDuration (double seconds);
    void setLyricStatus (const juce::String& text, juce::Colour colour);
    void setFormatInfo (const juce::String& codec, const juce::String& bitrate, const juce::String& quality,
                        const juce::String& sampleRate);
    // The look of a bar with nothing loaded: no title, no format, 0:00, the play symbol. With a
    // path (a file that could not be loaded) the engine's later news of that file keeps this look
    // until a track starts.
    void showNothingLoaded (const juce::String& unloadablePath = {});
    const juce::String& getUnloadablePath() const noexcept { return unloadablePath; }

    // What the strip shows, for the window's own checks.
    juce::String getTitle() const { return infoButton.titleLabel.getText(); }
    juce::String getArtist() const { return infoButton.artistLabel.getText(); }
    double getTrackDuration() const noexcept { return trackDuration; }

    // A finished measurement (message thread): ignored unless `path` is still the current track.
    void loudnessMeasured (const juce::String& path, const AudioLoudnessAnalyzer::Result& result);
    void toggleLoudnessPopup();
    // Seeks to the seek bar's value (what its release does).
    void seekToBarPosition();
    // Seeks this many seconds from where the track is, within the track.
    void seekBySeconds (double delta);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;

    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onPlaybackProgress (double position, double total) override;
    void onCurrentFileChanged (const MusicFile& file, int index) override;
    void onStreamTitleChanged (const juce::String& url, const juce::String& title) override;
    void onPlaybackModeChanged (int mode) override;
    void onVolumeChanged (float volume) override;
    void onFavoriteStateChanged (const juce::String& path, bool isFavorite) override;

    using juce::Component::keyPressed;

private:
    bool keyPressed (const juce::KeyPress&, juce::Component* originator) override;
    bool isStream() const;
    bool isMirroring() const;
    void setModeIcons (int order);
    void setBadgeText (RoundedLabel& badge, const juce::String& text);
    void setPlayingLook (bool playing);
    // Elapsed 0:00 and the seek bar at its start (unless the user is dragging it).
    void showAtStart();

    std::atomic<PlaybackEngine*> engine { nullptr };
    double trackDuration = 0.0;
    juce::String unloadablePath;
    std::unique_ptr<LoudnessWorker> loudnessWorker;

    JUCE_DECLARE_NON_COPYABLE (BottomBarContainer)
};
