#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "Utils/Engine/PlaybackStateListener.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/Labels.h"
#include "UI/Controls/RoundedImageComponent.h"
#include "UI/Controls/SeekBars.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "UI/LyricsView.h"
#include "UI/Visualization/KaraokeController.h"
#include "UI/Visualization/VisEffectMenu.h"
#include "UI/Visualization/VisEffectParamsStore.h"
#include "UI/Visualization/VisStaticBackground.h"
#include "UI/Visualization/VideoEffectTweakPanel.h"

class PlaybackEngine;
class LyricsSettingsPanel;


// The transparent layer over the visualisation: cover, track text, seek bar, transport and top
// bar, the synced lyrics sliding in beside the cover, the effect picker and context menu, and the
// tuning panel of video effects. The controls fade out after three idle seconds. It reports what the user did through its callbacks; the
// owner applies it and calls setEffect() back. Message thread only.
class VisualizationOverlay : public juce::Component,
                             public PlaybackStateListener
{
public:
    using EffectType = ShaderVisualizationCommon::EffectType;

    VisualizationOverlay();
    ~VisualizationOverlay() override;

    std::function<void()> onExitRequested;
    std::function<void()> onToggleMiniPlayer;
    std::function<void()> onToggleMaximise;
    std::function<void()> onToggleFullscreen;
    std::function<bool()> isFullscreen;
    // The queue button: the owner keeps the play-queue cover flow.
    std::function<void()> onToggleQueue;
    std::function<void()> onOpenDspPanel;
    std::function<void()> onShowProperties;
    std::function<void()> onShowLyricsSettings;
    std::function<void (const MusicFile&)> onSearchLyrics;
    std::function<juce::PropertiesFile*()> getSettingsFile;
    std::function<void (EffectType)> onEffectSelected;
    std::function<void (int)> onStaticStyleSelected;
    std::function<bool (const juce::KeyPress&)> onKeyPressed;
    std::function<void (const VideoEffectParams&)> onVideoEffectParamsChanged;
    std::function<juce::Point<int>()> getVideoFrameSize;
    std::function<bool()> isSoftwareRenderer;
    std::function<void (juce::Point<float>)> onPointerMoved;

    // Set by the owner; every engine action checks it.
    PlaybackEngine* engine = nullptr;

    void setVideoMode (bool video);
    bool isVideoMode() const noexcept { return videoMode; }
    void setEffect (EffectType type);
    EffectType getEffect() const noexcept { return effectType; }
    void setCoverOpacity (float opacity);
    float getCoverOpacity() const noexcept { return coverOpacity; }
    // 0 square, 1 circle ("visCoverShape").
    void setCoverShape (int shape);
    int getCoverShape() const noexcept { return coverShape; }
    void saveCoverShape();
    // Cover gestures (audio mode): a drag moves it, a magnify scales it within 0.4..3.0.
    void panCover (int dx, int dy);
    void mouseMagnify (const juce::MouseEvent& e, float scale) override;
    void magnifyCover (float scale);
    void setCoverZoom (float zoom);
    float getCoverZoom() const noexcept { return coverZoom; }
    void saveCoverZoom();

    // Shows or hides every control (text, seek bar, transport row, top bar).
    void setControlsVisible (bool visible);
    float getControlsAlpha() const noexcept { return controlsAlpha; }
    float getControlsTarget() const noexcept { return controlsTarget; }

    // The owner's tick: notes mouse activity (a moved pointer, a seek drag) and hides the
    // controls after 3000 ms of none. Times in milliseconds of one clock.
    // Each tick while playing also turns a circular cover by coverTurnPerTick (not over the
    // static background, nor without a picture): still covers cost no repaint.
    void hostTick (long long nowMs, juce::Point<int> mouseScreenPosition);
    float getCoverRotation() const noexcept { return coverRotation; }
    static constexpr float coverTurnPerTick = 0.02f;
    void updateControlsAutoHide (long long nowMs, juce::Point<int> mouseScreenPosition, bool mouseMoved);
    void animateControlsFade (float target);
    long long lastActivityMs = 0;
    static constexpr long long idleHideMs = 3000;
    static constexpr double fadeMs = 400.0;

    VisEffectMenu::Context makeEffectMenuContext() const;
    void showEffectPicker();
    void openContextMenu (juce::Point<int> screenPosition);
    // Both menus open inside the window, long lists in columns or scrolling within it.
    juce::PopupMenu::Options menuOptions() const;
    // Acts on a menu result: the context menu's, or the effect picker's (which reports effects
    // without comparing them with the current one).
    void handleMenuResult (int result, bool fromContextMenu);
    void applyVideoPreset (EffectType effect, int presetIndex);
    void showVideoTweakPanel (EffectType effect);
    VideoEffectTweakPanel* getTweakPanel() const { return tweakPanel.getComponent(); }
    VisEffectParamsStore& paramsStore();

    VisStaticBackground staticBackground;
    void setStaticStyle (int style);

    // The lyrics pane shows the engine's lyrics and lights lines by its own clock (it never
    // moves the data's active entry: the engine's tick is its one writer).
    void attachLyrics (LyricsData* data, std::function<double()> clock);
    // The pane takes the sheet's current look and follows every later change of it (the
    // sheet's handlers become the overlay's).
    void attachLyricsSettings (LyricsSettingsPanel& panel);
    LyricsComponent lyricsView;
    void animateLyricsSplit (bool show);
    // Cover click and plain click on the pane: shows or hides the pane when there are lyrics.
    void toggleLyricsPane();
    void setDynamicLyricsMode (bool dynamic);
    bool isDynamicLyricsMode() const noexcept { return dynamicLyrics; }
    bool isLyricsShown() const noexcept { return lyricsShown; }
    float getLyricsSplit() const noexcept { return lyricsSplit; }
    static constexpr double lyricsSlideMs = 450.0;

    // Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool isWindowDragging() const noexcept { return windowDragging; }
    bool keyPressed (const juce::KeyPress& key) override;

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onPlaybackProgress (double positionSeconds, double lengthSeconds) override;
    void onCurrentFileChanged (const MusicFile& file, int index) override;
    void onAlbumArtLoaded (const juce::Image& image) override;
    void onHighResCoverLoaded (const juce::Image& image) override;
    // The seek bar's accent and the automatic static style from the cover's colours.
    void applyAccentPalette (const juce::Image& cover);
    void onLyricsLoaded (const juce::File& file, bool hasLyrics) override;
    void onFavoriteStateChanged (const juce::String& path, bool favourite) override;
    void onPlaybackModeChanged (int mode) override;
    void onVolumeChanged (float linearVolume) override;
    void onMuteStateChanged (bool muted) override;
    void onLyricsCleared() override;

    static juce::String formatText (const MusicFile& file);

    EllipsisLabel titleLabel { "VisTitle" }, artistLabel { "VisArtist" }, albumLabel { "VisAlbum" }, formatLabel { "VisFormat" };
    RoundedImageComponent coverImage;
    FlatProgressBar seekBar;
    GradientPlayButton playButton;
    juce::DrawableButton prevButton { "VisPrev", juce::DrawableButton::ImageFitted };
    juce::DrawableButton nextButton { "VisNext", juce::DrawableButton::ImageFitted };
    juce::DrawableButton backButton { "VisBack", juce::DrawableButton::ImageFitted };
    juce::DrawableButton closeButton { "VisClose", juce::DrawableButton::ImageFitted };
    juce::DrawableButton maximiseButton { "VisMaximize", juce::DrawableButton::ImageFitted };
    juce::DrawableButton miniWindowButton { "VisMiniWindow", juce::DrawableButton::ImageFitted };
    juce::DrawableButton queueButton { "VisQueue", juce::DrawableButton::ImageFitted };
    juce::DrawableButton modeButton { "VisMode", juce::DrawableButton::ImageFitted };
    juce::DrawableButton volumeButton { "VisVolume", juce::DrawableButton::ImageFitted };
    juce::DrawableButton fullscreenButton { "VisFullscreen", juce::DrawableButton::ImageFitted };
    HeartButton heartButton { 20.0f };
    juce::TextButton effectButton;
    KaraokeController karaoke;
    VolumeSliderPopup volumePopup;
    void toggleVolumePopup();
    // From isFullscreen: the pair of icons the fullscreen button shows.
    void refreshFullscreenIcon();
    int getFullscreenIconState() const noexcept { return fullscreenIconState; }
    int getPlaybackMode() const noexcept { return playbackMode; }

    juce::Rectangle<int> getCoverSlot() const noexcept { return coverSlot; }

private:
    void relayout();
    void layoutAudioMode();
    void layoutVideoMode();
    void layoutTransportControls (juce::Rectangle<int> area);
    void layoutTopBar();
    void placeCover();
    void placeVolumePopup();
    void refreshVolumeIcon();
    void refreshFavourite();
    bool hasLyricsEntries() const;
    void setLyricsActive (bool active);
    static void setAlpha (juce::Component& c, float alpha);
    std::vector<juce::Component*> controls();
    void updateScrim();

    // Dark bands behind the text at the top and at the bottom, fading with the controls: the
    // text colours are fixed and a scene can be light (Vinyl's backdrop is light grey).
    struct Scrim
    {
        int topEnd = 0, bottomStart = 0; // 0: no band
        float alpha = 0.0f;
        bool operator== (const Scrim& o) const noexcept { return topEnd == o.topEnd && bottomStart == o.bottomStart && alpha == o.alpha; }
    };
    static constexpr float scrimAlpha = 0.6f, scrimFadePx = 64.0f;
    Scrim scrim;

    bool videoMode = false, isPlaying = false;
    EffectType effectType = ShaderVisualizationCommon::CyberGrid;
    float coverOpacity = 0.75f;
    int coverShape = 0;
    float coverZoom = 1.0f, savedCoverZoom = 1.0f;
    float coverRotation = 0.0f;
    bool windowDragging = false;
    juce::Point<int> windowDragLast;
    juce::Point<float> coverPan;
    juce::Colour coverSecondColour { Theme::Colours::accent }; // the automatic static style's input
    float controlsAlpha = 1.0f, controlsTarget = 1.0f;
    juce::Point<int> lastMousePosition { -100000, -100000 };
    juce::Rectangle<int> coverSlot;
    double trackLength = 0.0, trackPosition = 0.0;
    MusicFile currentFile;
    bool seekDragging = false;
    bool lyricsShown = true, dynamicLyrics = false;
    int playbackMode = 0, fullscreenIconState = -1;
    float volume = 1.0f;
    bool muted = false;
    float lyricsSplit = 1.0f;

    korvo::anim::VBlankAnimatorUpdater animatorUpdater { this };
    std::unique_ptr<korvo::anim::Animator> controlsAnimator, splitAnimator;
    LightDialogLookAndFeel menuLookAndFeel;
    std::unique_ptr<VisEffectParamsStore> store;
    juce::Component::SafePointer<VideoEffectTweakPanel> tweakPanel;

    JUCE_DECLARE_NON_COPYABLE (VisualizationOverlay)
};
