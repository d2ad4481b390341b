/*
 * Lays out and drives the visualisation view: user input becomes engine calls or owner callbacks,
 * and playback events come back into the labels, seek bar, buttons and lyrics pane. Positions and
 * alphas are recomputed by relayout from a few fields, such as the control fade, the lyrics split
 * and the cover's pan and zoom, so the animators just write a field and lay out again. The owner's
 * tick hides idle controls, and pointer movement brings them back. Menu results pass through one
 * decoder method, and effect values go through the parameter store before they are sent on.
 */
#include "UI/Visualization/VisualizationOverlay.h"
#include "UI/Settings/LyricsSettingsPanel.h"
#include "UI/Visualization/VideoEffectTweakPanel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace visoverlay_detail
{
    // The button keeps its own copies of the two drawables, so the local ones may end here. The
    // normal picture is dimmed to alpha 212 and the hover one is at 255; passing 255 removes the
    // difference. Calling it again swaps the icon.
    void setIcons (juce::DrawableButton& button, std::unique_ptr<juce::Drawable> (*factory) (float, juce::Colour, juce::uint8), float size,
                   juce::uint8 normalAlpha = 212)
    {
        auto normal = factory (size, juce::Colours::white, normalAlpha);
        auto hover = factory (size, juce::Colours::white, 255);
        button.setImages (normal.get(), hover.get());
        button.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
        button.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::backgroundSurface);
    }
}

using namespace visoverlay_detail;

VisualizationOverlay::VisualizationOverlay()
{
    // The overlay leaves much of its area unpainted, so whatever lies behind it has to be drawn as
    // well.
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    // Keys come here while the mode shows: Escape leaves it, the rest go on to the owner.
    setWantsKeyboardFocus (true);

    setIcons (prevButton, &SvgIcons::createPrevIcon, 28.0f);
    setIcons (nextButton, &SvgIcons::createNextIcon, 28.0f);
    setIcons (backButton, &SvgIcons::createBackIcon, 20.0f);
    setIcons (closeButton, &SvgIcons::createCloseIcon, 16.0f);
    // The engine is tested at click time, so it may be set after construction, and a click without
    // one does nothing.
    prevButton.onClick = [this] { if (engine != nullptr) engine->playPreviousFile(); };
    nextButton.onClick = [this] { if (engine != nullptr) engine->playNextFile(); };
    playButton.setName ("VisPlay");
    playButton.onClick = [this] { if (engine != nullptr) engine->playPauseToggle(); };
    backButton.onClick = [this] { if (onExitRequested != nullptr) onExitRequested(); };
    closeButton.onClick = [this] { if (onExitRequested != nullptr) onExitRequested(); };

    setIcons (maximiseButton, &SvgIcons::createMaximizeIcon, 16.0f);
    setIcons (miniWindowButton, &SvgIcons::createMiniWindowIcon, 16.0f);
    setIcons (queueButton, &SvgIcons::createPlaylistIcon, 22.0f);
    setIcons (modeButton, &SvgIcons::createRepeatIcon, 22.0f);
    setIcons (fullscreenButton, &SvgIcons::createFullscreenIcon, 22.0f);
    refreshVolumeIcon();
    maximiseButton.onClick = [this] { if (onToggleMaximise != nullptr) onToggleMaximise(); };
    miniWindowButton.onClick = [this] { if (onToggleMiniPlayer != nullptr) onToggleMiniPlayer(); };
    queueButton.onClick = [this] { if (engine != nullptr && onToggleQueue != nullptr) onToggleQueue(); };
    modeButton.onClick = [this] { if (engine != nullptr) engine->cyclePlaybackMode(); };
    volumeButton.onClick = [this] { toggleVolumePopup(); };
    fullscreenButton.onClick = [this]
    {
        if (onToggleFullscreen != nullptr)
            onToggleFullscreen();
        // Reads the state back after the toggle. If the switch takes effect later, the check in
        // hostTick catches up.
        refreshFullscreenIcon();
    };
    heartButton.setName ("VisHeart");
    heartButton.onClick = [this]
    {
        // Favourites are looked up by file path in the library, so the click is ignored while the
        // mirror is active, without a library and, below, without a path.
        if (engine == nullptr || engine->appleMusicMirrorActive.load() || engine->musicLibrary == nullptr)
            return;
        const auto path = engine->currentFile.filePath;
        if (path.isEmpty())
            return;
        engine->musicLibrary->toggleFavorite (path);
        // The state is read back after the toggle, so the notification carries the new value. The
        // heart itself is not changed here; onFavoriteStateChanged does that.
        engine->notifyFavoriteStateChanged (path, engine->musicLibrary->isFavorite (path));
    };
    karaoke.parent = this;

    volumePopup.setSize (36, 156);
    volumePopup.slider.setRange (0.0, 1.0, 0.01);
    volumePopup.slider.setValue (1.0, juce::dontSendNotification);
    volumePopup.slider.setColour (juce::Slider::thumbColourId, Theme::Colours::accent);
    volumePopup.slider.setColour (juce::Slider::trackColourId, Theme::Colours::sliderTrackAlt);
    volumePopup.slider.setColour (juce::Slider::backgroundColourId, Theme::Colours::backgroundSurface);
    volumePopup.slider.onValueChange = [this]
    {
        if (engine != nullptr)
            engine->setVolumeLinear ((float) volumePopup.slider.getValue());
    };

    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 22.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    for (auto* label : { &artistLabel, &albumLabel })
    {
        label->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 16.0f));
        label->setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    }
    formatLabel.setFont (Theme::Fonts::getCaptionFont (12.0f));
    formatLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    for (auto* label : { &titleLabel, &artistLabel, &albumLabel, &formatLabel })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        // Clicks fall through the labels to the overlay, which opens the context menu and handles
        // window dragging.
        label->setInterceptsMouseClicks (false, false);
    }

    seekBar.setAccentColour (Theme::Colours::accent);
    seekBar.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The bar reports a fraction of the track: 0.25 of 240 s seeks to 60 s. While the length is 0
    // there is nothing to scale, so the seek is dropped.
    seekBar.onSeek = [this] (float f)
    {
        if (engine != nullptr && trackLength > 0.0)
            engine->seekToPosition (trackLength * (double) f);
    };

    effectButton.setName ("VisEffect");
    effectButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    effectButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    effectButton.setColour (juce::TextButton::buttonColourId, Theme::Colours::visEffectButtonOff);
    effectButton.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::visEffectButtonOn);
    effectButton.setButtonText (ShaderVisualizationCommon::getEffectName (effectType));
    effectButton.onClick = [this] { showEffectPicker(); };

    coverImage.onClick = [this] { toggleLyricsPane(); };
    coverImage.onDrag = [this] (int dx, int dy) { panCover (dx, dy); };
    coverImage.onMagnify = [this] (float scale) { magnifyCover (scale); };
    // Events from the children carry the child's own coordinates, so the screen position is passed
    // on; the same goes for the lyrics view below.
    coverImage.onRightClick = [this] (const juce::MouseEvent& e) { openContextMenu (e.getScreenPosition()); };

    lyricsView.setOpaque (false);
    lyricsView.onLyricsClicked = [this] { toggleLyricsPane(); };
    lyricsView.onContextMenuRequested = [this] (const juce::MouseEvent& e) { openContextMenu (e.getScreenPosition()); };
    lyricsView.onSeekRequested = [this] (double seconds) { if (engine != nullptr) engine->seekToPosition (seconds); };

    // Added hidden; toggleVolumePopup shows it.
    addChildComponent (volumePopup);
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &artistLabel, &albumLabel, &formatLabel, &coverImage, &seekBar,
                     &prevButton, &playButton, &nextButton, &backButton, &maximiseButton, &miniWindowButton, &closeButton,
                     &heartButton, &karaoke.getButton(), &queueButton, &modeButton, &volumeButton, &effectButton,
                     &fullscreenButton, &lyricsView })
        addAndMakeVisible (c);
    // The loop above made these two visible as well. The cover waits for a picture and the pane
    // for lyrics entries.
    coverImage.setVisible (false);
    lyricsView.setVisible (false);
}

VisualizationOverlay::~VisualizationOverlay()
{
    // The owner's callbacks go first, so nothing that runs during the teardown can call into an
    // owner that may itself be closing.
    onExitRequested = nullptr;
    onToggleMiniPlayer = nullptr;
    onToggleMaximise = nullptr;
    onToggleFullscreen = nullptr;
    isFullscreen = nullptr;
    onToggleQueue = nullptr;
    onOpenDspPanel = nullptr;
    onShowProperties = nullptr;
    onShowLyricsSettings = nullptr;
    onSearchLyrics = nullptr;
    getSettingsFile = nullptr;
    onEffectSelected = nullptr;
    onStaticStyleSelected = nullptr;
    onKeyPressed = nullptr;
    onVideoEffectParamsChanged = nullptr;
    getVideoFrameSize = nullptr;
    isSoftwareRenderer = nullptr;
    onPointerMoved = nullptr;
    lyricsView.onLyricsClicked = nullptr;
    lyricsView.onContextMenuRequested = nullptr;
    lyricsView.onSeekRequested = nullptr;
    // The tweak panel belongs to its call-out box, not to the overlay, so the box is asked to
    // close. The panel's callbacks hold safe pointers and do nothing once the overlay is gone.
    if (auto* panel = tweakPanel.getComponent())
        if (auto* box = panel->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    controlsAnimator.reset();
    splitAnimator.reset();
}

//==============================================================================
void VisualizationOverlay::setAlpha (juce::Component& c, float alpha)
{
    // Only a changed alpha touches the child: layout runs on every fade frame.
    const auto a = (float) juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f)) / 255.0f;
    // The wanted alpha was first snapped to steps of 1/255, the precision a component keeps: 0.5
    // becomes 128/255. Half a step of tolerance absorbs float rounding, so asking for the same
    // alpha again changes nothing.
    if (std::abs (c.getAlpha() - a) > 0.5f / 255.0f)
        c.setAlpha (a);
}

// The components that setControlsVisible shows and hides together. The cover, the lyrics pane and
// the volume popup are not listed, so they outlast the fade of the controls. A new control needs
// an entry here and an alpha in the layout methods.
std::vector<juce::Component*> VisualizationOverlay::controls()
{
    return { &titleLabel, &artistLabel, &albumLabel, &formatLabel, &seekBar, &prevButton, &playButton, &nextButton,
             &backButton, &maximiseButton, &miniWindowButton, &closeButton, &effectButton, &heartButton, &karaoke.getButton(),
             &queueButton, &modeButton, &volumeButton, &fullscreenButton };
}

void VisualizationOverlay::relayout()
{
    // Before the first real size there is nothing to place, and the layouts below would work with
    // negative widths.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    backButton.toFront (false);
    if (videoMode)
        layoutVideoMode();
    else
        layoutAudioMode();
    // Must come after the layout, because the bands are measured from the bounds and visibility
    // just set.
    updateScrim();
}

void VisualizationOverlay::updateScrim()
{
    // The top band reaches below the top bar and the text above the middle; the bottom one
    // starts above the text, seek bar and buttons below it.
    const int H = getHeight();
    Scrim next;
    // The bands fade together with the controls they sit behind.
    next.alpha = scrimAlpha * controlsAlpha;
    int topEnd = 0, bottomStart = H;
    for (auto* c : std::initializer_list<juce::Component*> { &backButton, &effectButton, &miniWindowButton, &maximiseButton, &closeButton })
        if (c->isVisible())
            topEnd = std::max (topEnd, c->getBottom());
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &artistLabel, &albumLabel, &formatLabel, &seekBar, &playButton })
    {
        if (! c->isVisible() || c->getHeight() <= 0)
            continue;
        // A component belongs to the band of the half its centre lies in. In video mode at 720 px
        // height the album line is at 448 with its centre at 459, so it starts the bottom band,
        // while the back button ends the top one at 54.
        if (c->getBounds().getCentreY() < H / 2)
            topEnd = std::max (topEnd, c->getBottom());
        else
            bottomStart = std::min (bottomStart, c->getY());
    }
    next.topEnd = topEnd;
    // 0 stands for no bottom band, which is what paint tests for.
    next.bottomStart = bottomStart < H ? bottomStart : 0;
    // Alphas around one step of 255 or less count as none. The empty value then compares equal
    // from call to call, so hidden controls cause no repaints.
    if (next.alpha < 0.004f)
        next = {};
    // relayout runs on each frame of a fade or slide, so the overlay is repainted here just when
    // the bands really changed.
    if (! (next == scrim))
    {
        scrim = next;
        repaint();
    }
}

void VisualizationOverlay::resized()
{
    relayout();
    // Returns early unless the static background is on and its size changed, so other effects pay
    // little for a resize.
    staticBackground.rebuild (getLocalBounds());
}

void VisualizationOverlay::layoutVideoMode()
{
    const int W = getWidth(), H = getHeight();
    // The cover and the lyrics give way to the video by turning transparent; their bounds are left
    // alone.
    setAlpha (coverImage, 0.0f);
    setAlpha (lyricsView, 0.0f);
    setAlpha (lyricsView.getPlainList(), 0.0f);
    layoutTransportControls ({ 0, H - 68, W, 44 });
    placeVolumePopup();
    // Offsets count from the bottom edge. From top to bottom the order is album at 272, format at
    // 242, seek bar at 204, title at 140, artist at 106 and the buttons at 68.
    titleLabel.setBounds (28, H - 140, W - 56, 28);
    artistLabel.setBounds (28, H - 106, W - 56, 22);
    seekBar.setBounds (28, H - 204, W - 56, 48);
    albumLabel.setBounds (28, H - 272, W - 56, 22);
    formatLabel.setBounds (28, H - 242, W - 56, 18);
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &artistLabel, &seekBar, &albumLabel })
        setAlpha (*c, controlsAlpha);
    // The format line stays a little dimmer than the other text throughout the fade.
    setAlpha (formatLabel, 0.85f * controlsAlpha);
    layoutTopBar();
}

void VisualizationOverlay::layoutAudioMode()
{
    const int W = getWidth(), H = getHeight();
    const bool showLyrics = hasLyricsEntries() && lyricsSplit > 0.001f;
    // The open pane takes 62 % of the width and the split scales that. At 1200 px it is 744 wide,
    // leaving 456 for the cover column; half way through the slide it is 372, leaving 828.
    const int lyricsW = showLyrics ? (int) (lyricsSplit * (float) (int) ((float) W * 0.62f)) : 0;
    const int leftW = W - lyricsW;
    const int c = std::max (leftW, 0);
    const int l = c - 56;
    // The cover is the largest square that fits the column and the height, up to 560. A column of
    // 456 at height 800 gives min (400, 414, 560) = 400. Below 526 px of height it is fixed at
    // 140, which is also what H - 386 gives at exactly 526.
    const int s = H < 526 ? 140 : std::min ({ c - 56, H - 386, 560 });
    // The slot's bottom edge stays 232 px above the overlay's. In the 400 px example it spans 168
    // to 568, with the title and artist above it and the album below.
    coverSlot = { (c - s) / 2, H - s - 232, s, s };
    placeCover();

    titleLabel.setBounds (28, H - s - 306, l, 28);
    artistLabel.setBounds (28, H - s - 272, l, 22);
    albumLabel.setBounds (28, H - 214, l, 22);
    formatLabel.setBounds (28, H - 184, l, 18);
    seekBar.setBounds (28, H - 146, l, 48);
    for (auto* comp : std::initializer_list<juce::Component*> { &titleLabel, &artistLabel, &seekBar, &albumLabel })
        setAlpha (*comp, controlsAlpha);
    setAlpha (formatLabel, 0.85f * controlsAlpha);
    layoutTransportControls ({ 0, H - 74, c, 44 });
    placeVolumePopup();

    if (showLyrics)
    {
        // The pane slides in from 40 px to the right as it fades in.
        const int slide = (int) ((1.0f - lyricsSplit) * 40.0f);
        lyricsView.setVisible (true);
        setAlpha (lyricsView, lyricsSplit);
        setAlpha (lyricsView.getPlainList(), lyricsSplit);
        // The width shrinks by the same amount as the start moves, so the right edge stays at the
        // overlay's edge. At 1200 px and a split of 0.5 the pane starts at 848 and is 352 wide.
        lyricsView.setBounds (leftW + slide, 0, std::max (lyricsW - slide, 1), H);
        lyricsView.setTopLimitY (40);
        lyricsView.toFront (false);
    }
    else
    {
        lyricsView.setVisible (false);
        setAlpha (lyricsView, 0.0f);
        setAlpha (lyricsView.getPlainList(), 0.0f);
    }
    // Comes last because the pane was just brought to the front, and the top bar's buttons have to
    // lie above it.
    layoutTopBar();
}

void VisualizationOverlay::placeCover()
{
    // A column narrower than 57 px leaves no slot, and the cover then keeps its previous bounds.
    if (coverSlot.getWidth() < 1)
        return;
    if (videoMode)
    {
        setAlpha (coverImage, 0.0f);
        return;
    }
    // The pan keeps the cover's centre inside the overlay.
    const int size = coverSlot.getWidth();
    const int cx = coverSlot.getX() + size / 2, cy = coverSlot.getY() + size / 2;
    const int panX = juce::jlimit (-cx, getWidth() - cx, juce::roundToInt (coverPan.x));
    const int panY = juce::jlimit (-cy, getHeight() - cy, juce::roundToInt (coverPan.y));
    // The limited pan is stored back. Otherwise a drag past the edge would pile up, and the cover
    // would not move until the pointer had come all the way back.
    coverPan = { (float) panX, (float) panY };
    const int z = juce::roundToInt (coverZoom * (float) size);
    // Half the difference in size, which keeps the zoom centred on the slot: a 400 px slot at zoom
    // 1.5 gives a 600 px cover shifted by -100.
    const int o = (size - z) / 2;
    coverImage.setBounds (coverSlot.getX() + panX + o, coverSlot.getY() + panY + o, z, z);
    // The cover uses the opacity chosen in the menu and does not fade with the controls.
    setAlpha (coverImage, coverOpacity);
}

void VisualizationOverlay::panCover (int dx, int dy)
{
    if (videoMode)
        return;
    // The raw movement is added here, and placeCover brings the sum back within its limits.
    coverPan += juce::Point<float> ((float) dx, (float) dy);
    placeCover();
}

void VisualizationOverlay::mouseMagnify (const juce::MouseEvent&, float scale)
{
    magnifyCover (scale);
}

void VisualizationOverlay::magnifyCover (float scale)
{
    if (videoMode)
        return;
    // The gesture's scale is a factor on the current zoom, and the product is limited: 2.5 times
    // 1.3 gives 3.0, not 3.25.
    coverZoom = juce::jlimit (0.4f, 3.0f, scale * coverZoom);
    placeCover();
    // Writes only every 0.02 of zoom; the value written is the current one.
    if (std::abs (coverZoom - savedCoverZoom) >= 0.02f)
    {
        saveCoverZoom();
        // Moves on with a write alone, so small steps add up: three steps of 0.008 make 0.024 and
        // trigger a save.
        savedCoverZoom = coverZoom;
    }
}

void VisualizationOverlay::setCoverZoom (float zoom)
{
    // Setting both values marks the zoom as already saved, so restoring it from the settings does
    // not write it back.
    coverZoom = savedCoverZoom = juce::jlimit (0.4f, 3.0f, zoom);
    placeCover();
}

void VisualizationOverlay::saveCoverZoom()
{
    // Both the callback and the file may be missing; the zoom then lasts for this run.
    if (auto* file = getSettingsFile != nullptr ? getSettingsFile() : nullptr)
    {
        file->setValue ("visCoverZoom", (double) coverZoom);
        file->saveIfNeeded();
    }
}

void VisualizationOverlay::layoutTransportControls (juce::Rectangle<int> area)
{
    // Nine buttons, 516 px in all; narrow areas scale them down to their minimums.
    int small = 40, medium = 44, large = 60, gap = 16;
    const int width = area.getWidth();
    // Leaves 10 px on each side. From 536 px on the full sizes fit, since 536 - 20 is the 516 they
    // need.
    if (width >= 21 && width <= 535)
    {
        const float scale = (float) (width - 20) / 516.0f;
        small = std::max (28, (int) (scale * 40.0f));
        medium = std::max (32, (int) (scale * 44.0f));
        large = std::max (40, (int) (scale * 60.0f));
        gap = std::max (8, (int) (scale * 16.0f));
    }
    // At full size this is 240 + 88 + 60 + 128 = 516. In a 400 px area the scale is about 0.74,
    // giving sizes of 29, 32 and 44 with gaps of 11, so 370 in all, starting 15 px in.
    const int total = 6 * small + 2 * medium + large + 8 * gap;
    int x = area.getX() + (width - total) / 2;
    const int centreY = area.getY() + area.getHeight() / 2;
    for (auto [button, size] : std::initializer_list<std::pair<juce::Component*, int>> {
             { &karaoke.getButton(), small }, { &queueButton, small }, { &prevButton, medium }, { &playButton, large }, { &nextButton, medium },
             { &modeButton, small }, { &heartButton, small }, { &volumeButton, small }, { &fullscreenButton, small } })
    {
        // The buttons share one centre line, so the larger play button sticks out evenly above and
        // below the area.
        button->setBounds (x, centreY - size / 2, size, size);
        setAlpha (*button, controlsAlpha);
        x += size + gap;
    }
}

void VisualizationOverlay::layoutTopBar()
{
    const int W = getWidth();
    backButton.setBounds (10, 10, 44, 44);
    miniWindowButton.setBounds (W - 130, 10, 36, 36);
    maximiseButton.setBounds (W - 88, 10, 36, 36);
    closeButton.setBounds (W - 46, 10, 36, 36);
    // Positions count from the right edge, so the window buttons stay in the corner as the width
    // changes, and this button ends 6 px before the first of them.
    effectButton.setBounds (W - 276, 10, 140, 36);
    for (auto* c : std::initializer_list<juce::Component*> { &backButton, &miniWindowButton, &maximiseButton, &closeButton, &effectButton })
    {
        setAlpha (*c, controlsAlpha);
        // A component at alpha 0 still receives clicks, so the bar is hidden once it has faded
        // out. The first frame of a fade-in past 0.01 shows it again.
        c->setVisible (controlsAlpha > 0.01f);
        c->toFront (false);
    }
}

//==============================================================================
void VisualizationOverlay::setVideoMode (bool video)
{
    if (video == videoMode)
        return;
    videoMode = video;
    setAlpha (coverImage, video ? 0.0f : coverOpacity);
    if (video)
    {
        setAlpha (lyricsView, 0.0f);
        setAlpha (lyricsView.getPlainList(), 0.0f);
        lyricsView.setVisible (false);
        // Also stops the pane's timer, which has nothing to animate behind a video.
        setLyricsActive (false);
    }
    else if (hasLyricsEntries())
    {
        // lyricsShown survived the video mode, so the pane returns fully open or fully closed
        // without a slide.
        lyricsSplit = lyricsShown ? 1.0f : 0.0f;
        setLyricsActive (lyricsShown);
    }
    relayout();
}

//==============================================================================
void VisualizationOverlay::attachLyrics (LyricsData* data, std::function<double()> clock)
{
    // Null data counts as no entries, so the relayout below then closes the pane.
    lyricsView.setLyricsData (data);
    lyricsView.playbackClock = std::move (clock);
    // Shows the current line at once instead of waiting for the next progress event.
    if (lyricsView.playbackClock != nullptr)
        lyricsView.setCurrentTime (lyricsView.playbackClock());
    relayout();
}

bool VisualizationOverlay::hasLyricsEntries() const
{
    const auto* data = lyricsView.getLyricsData();
    return data != nullptr && ! data->entries.isEmpty();
}

void VisualizationOverlay::attachLyricsSettings (LyricsSettingsPanel& panel)
{
    // The overlay and the sheet can be destroyed in either order, so the handlers hold safe
    // pointers to both and do nothing when one is gone.
    juce::Component::SafePointer<VisualizationOverlay> self (this);
    juce::Component::SafePointer<LyricsSettingsPanel> sheet (&panel);
    // Each handler copies one value from the sheet's controls into the pane.
    const auto apply = [self, sheet] (auto&& copy)
    {
        // The copier is captured by value, so the handler stays usable after this method has
        // returned.
        return [self, sheet, copy]
        {
            if (self != nullptr && sheet != nullptr)
                copy (self->lyricsView, *sheet);
        };
    };
    // The three colours are set by one call, so a change to one of them passes on the other two as
    // well.
    const auto colours = [] (LyricsComponent& view, LyricsSettingsPanel& p)
    { view.setColours (p.activeColourPicker.colour, p.inactiveColourPicker.colour, p.plainColourPicker.colour); };
    const auto plainSize = [] (LyricsComponent& view, LyricsSettingsPanel& p) { view.setPlainFontSize ((float) p.plainFontSizeSlider.getValue()); };
    const auto lineHeight = [] (LyricsComponent& view, LyricsSettingsPanel& p) { view.setPlainLineHeight ((float) p.plainLineHeightSlider.getValue()); };
    const auto syncedSize = [] (LyricsComponent& view, LyricsSettingsPanel& p) { view.setSyncedFontScale ((float) p.syncedFontSizeSlider.getValue()); };
    const auto inactive = [] (LyricsComponent& view, LyricsSettingsPanel& p) { view.setInactiveOpacity ((float) p.inactiveOpacitySlider.getValue()); };

    // The stored colours too, so a look chosen in an earlier run shows from the start.
    colours (lyricsView, panel);
    plainSize (lyricsView, panel);
    lineHeight (lyricsView, panel);
    syncedSize (lyricsView, panel);
    inactive (lyricsView, panel);

    // Assigning replaces earlier handlers, so the sheet drives the overlay that was attached last.
    panel.onColoursChanged = apply (colours);
    panel.onPlainFontSizeChanged = apply (plainSize);
    panel.onPlainLineHeightChanged = apply (lineHeight);
    panel.onSyncedFontSizeChanged = apply (syncedSize);
    panel.onInactiveOpacityChanged = apply (inactive);
}

void VisualizationOverlay::setLyricsActive (bool active)
{
    lyricsView.setInterceptsMouseClicks (active, active);
    // About 30 updates a second while the pane is in use, and none otherwise.
    if (active)
        lyricsView.startTimer (33);
    else
        lyricsView.stopTimer();
}

void VisualizationOverlay::animateLyricsSplit (bool show)
{
    // Ends a slide still running, so two animators do not write the split in turn.
    splitAnimator.reset();
    // Starts from where the pane is now, so a reversal half way does not jump: from 0.4 towards 0,
    // an eased progress of 0.5 gives 0.2.
    const float from = lyricsSplit;
    if (show)
    {
        // The pane has to be visible and running before it slides in; when closing, both are
        // undone in the completion callback, so the lines keep moving while it slides out.
        lyricsView.setVisible (true);
        setLyricsActive (true);
    }
    else
    {
        // Still shown while it slides out, but no longer clickable.
        lyricsView.setInterceptsMouseClicks (false, false);
    }
    const float target = show ? 1.0f : 0.0f;
    juce::Component::SafePointer<VisualizationOverlay> self (this);
    splitAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (lyricsSlideMs)
                        .withEasing (korvo::anim::Easings::createCubicBezier (0.42f, 0.0f, 0.58f, 1.0f))
                        .withValueChangedCallback ([self, from, target] (float t)
                        {
                            // The callbacks reach the overlay through a safe pointer, because the
                            // animation is driven from outside this call.
                            if (auto* o = self.getComponent())
                            {
                                o->lyricsSplit = from + t * (target - from);
                                o->relayout();
                            }
                        })
                        .withOnCompleteCallback ([self, target]
                        {
                            if (auto* o = self.getComponent())
                            {
                                // Sets the exact end value, so no rounding of the last frame
                                // remains in the layout.
                                o->lyricsSplit = target;
                                if (target < 0.01f)
                                {
                                    o->lyricsView.setVisible (false);
                                    o->setLyricsActive (false);
                                }
                                o->relayout();
                            }
                        })
                        .build();
    animatorUpdater.addAnimator (*splitAnimator);
    splitAnimator->start();
}

void VisualizationOverlay::toggleLyricsPane()
{
    if (! hasLyricsEntries())
        return;
    // The wish is kept apart from the animated split, so setVideoMode can restore it later.
    lyricsShown = ! lyricsShown;
    animateLyricsSplit (lyricsShown);
}

void VisualizationOverlay::setDynamicLyricsMode (bool dynamic)
{
    if (dynamic == dynamicLyrics)
        return;
    dynamicLyrics = dynamic;
    if (dynamic)
    {
        // Word-timed lyrics open a closed pane by themselves. Leaving the mode does not close it
        // again.
        if (! lyricsShown && hasLyricsEntries())
        {
            lyricsShown = true;
            animateLyricsSplit (true);
        }
    }
    else if (! videoMode)
    {
        // Brings the cover and the controls back, except that a cover without a picture stays
        // hidden.
        for (auto* c : std::initializer_list<juce::Component*> { &coverImage, &albumLabel, &formatLabel, &seekBar, &prevButton, &playButton, &nextButton,
                                                                 &heartButton, &karaoke.getButton(), &queueButton, &modeButton, &volumeButton, &fullscreenButton })
            c->setVisible (c != &coverImage || coverImage.getImage().isValid());
    }
    relayout();
}

void VisualizationOverlay::onLyricsLoaded (const juce::File& file, bool hasLyrics)
{
    lyricsView.onLyricsLoaded (file, hasLyrics);
    if (hasLyrics)
    {
        // The mode follows whether the new lyrics have word timings, and has to be settled after
        // the view has taken them over.
        setDynamicLyricsMode (lyricsView.getLyricsData() != nullptr && lyricsView.getLyricsData()->hasWordTimings());
        if (! videoMode)
        {
            lyricsShown = true;
            // May follow a slide just begun by the line above the test; restarting from the
            // current split makes that harmless to the movement.
            animateLyricsSplit (true);
        }
    }
    relayout();
}

void VisualizationOverlay::onLyricsCleared()
{
    lyricsView.onLyricsCleared();
    // hasLyricsEntries is read again here, so emptied data closes the pane at once, without a
    // slide.
    relayout();
}

void VisualizationOverlay::setEffect (EffectType type)
{
    // Takes over the effect without calling onEffectSelected, so an owner can call this in answer
    // to that callback without a loop.
    effectType = type;
    const bool staticOn = type == ShaderVisualizationCommon::StaticBackground;
    if (staticBackground.enabled != staticOn)
    {
        staticBackground.enabled = staticOn;
        // Paints the image when the static background is switched on and releases it when it is
        // switched off.
        staticBackground.rebuild (getLocalBounds());
        repaint();
    }
    const auto name = ShaderVisualizationCommon::getEffectName (type);
    if (effectButton.getButtonText() != name)
        effectButton.setButtonText (name);
    // An effect with tunable values gets its saved ones as soon as it is chosen. Effects without
    // parameters are left out, so no store entry is made for them.
    if (! VideoEffectPresets::getParamInfos (type).isEmpty() && onVideoEffectParamsChanged != nullptr)
        onVideoEffectParamsChanged (paramsStore().get (type));
}

void VisualizationOverlay::setCoverOpacity (float opacity)
{
    coverOpacity = juce::jlimit (0.0f, 1.0f, opacity);
    placeCover();
}

void VisualizationOverlay::setCoverShape (int shape)
{
    coverShape = juce::jlimit (0, 1, shape);
    coverImage.shape = coverShape;
    coverImage.repaint();
}

void VisualizationOverlay::saveCoverShape()
{
    if (auto* file = getSettingsFile != nullptr ? getSettingsFile() : nullptr)
    {
        file->setValue ("visCoverShape", coverShape);
        file->saveIfNeeded();
    }
}

void VisualizationOverlay::setStaticStyle (int style)
{
    style = juce::jlimit (0, VisStaticBackground::automaticStyle, style);
    if (style == staticBackground.style)
        return;
    staticBackground.style = style;
    // The automatic style comes from the last cover's second colour and has to be stored before
    // rebuild, which paints it. The early return above keeps a repeated choice from drawing a new
    // random style.
    if (style == VisStaticBackground::automaticStyle)
        staticBackground.autoStyle = VisStaticBackground::pickAutoStyle (coverSecondColour);
    staticBackground.imageBounds = {};
    staticBackground.rebuild (getLocalBounds());
    repaint();
}

void VisualizationOverlay::setControlsVisible (bool visible)
{
    for (auto* c : controls())
        c->setVisible (visible);
    // The popup is not among the controls and would otherwise float above a button that is gone.
    if (! visible && volumePopup.isVisible())
        volumePopup.hideWithAnimation();
}

void VisualizationOverlay::placeVolumePopup()
{
    const auto b = volumeButton.getBounds();
    const int centreX = b.getX() + b.getWidth() / 2;
    // The popup is 36 px wide and centred on the button, but stays 10 px from either edge. In an
    // 800 px overlay a button centred at 780 would put it at 762, so it goes to 754.
    const int x = centreX < 28 ? 10 : std::min (getWidth() - 46, centreX - 18);
    // The popup is 156 px high and ends 8 px above the button. The limit of 174 keeps its top at
    // 10 or lower when the button is high up.
    volumePopup.setBounds (x, std::max (b.getY(), 174) - 164, 36, 156);
    // A hidden popup is made transparent, so showing it starts from nothing.
    if (! volumePopup.isVisible())
        setAlpha (volumePopup, 0.0f);
}

void VisualizationOverlay::toggleVolumePopup()
{
    if (volumePopup.isVisible())
    {
        // The same button closes the popup, which is why visibility is tested before placing it.
        volumePopup.hideWithAnimation();
        return;
    }
    placeVolumePopup();
    volumePopup.toFront (false);
    if (! (volumePopup.isVisible() && volumePopup.getAlpha() >= 0.99f))
        volumePopup.showWithAnimation();
}

void VisualizationOverlay::refreshVolumeIcon()
{
    // Mute and a volume of 0 look alike. The two are stored separately, so unmuting restores the
    // bright icon without a new volume event.
    const bool silent = muted || volume <= 0.0f;
    auto icon = SvgIcons::createVolumeIcon (22.0f, silent ? Theme::Colours::textSecondary : juce::Colours::white, silent ? 150 : 212);
    volumeButton.setImages (icon.get());
    volumeButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    volumeButton.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::backgroundSurface);
}

void VisualizationOverlay::refreshFullscreenIcon()
{
    const int state = isFullscreen != nullptr ? (isFullscreen() ? 1 : 0) : 0;
    // Runs on each tick of the owner, so the drawables are rebuilt just when the state has
    // changed.
    if (state == fullscreenIconState)
        return;
    fullscreenIconState = state;
    setIcons (fullscreenButton, state == 1 ? &SvgIcons::createFullscreenExitIcon : &SvgIcons::createFullscreenIcon, 22.0f);
}

void VisualizationOverlay::refreshFavourite()
{
    if (engine == nullptr)
        return;
    // The format comes from the overlay's own copy of the file and the path from the engine, so
    // currentFile has to be updated before this is called, as onCurrentFileChanged does.
    const bool favourite = currentFile.format != "AppleMusic" && engine->musicLibrary != nullptr
                           && engine->musicLibrary->isFavorite (engine->currentFile.filePath);
    if (favourite != heartButton.isFavorite())
        heartButton.setFavorite (favourite);
}

//==============================================================================
void VisualizationOverlay::hostTick (long long nowMs, juce::Point<int> mouseScreenPosition)
{
    // nowMs has to come from the same clock as juce::Time::currentTimeMillis, because mouseMove
    // writes lastActivityMs with that one.
    const bool moved = mouseScreenPosition != lastMousePosition;
    // Holding the seek bar counts as activity even when the pointer rests.
    if (moved || seekDragging)
    {
        lastMousePosition = mouseScreenPosition;
        lastActivityMs = nowMs;
    }
    updateControlsAutoHide (nowMs, mouseScreenPosition, moved);
    refreshFullscreenIcon();
    // Just the round cover turns, and just while playing; a pause keeps the angle, so it goes on
    // from there.
    if (isPlaying && coverShape == 1 && coverImage.getImage().isValid() && ! staticBackground.enabled)
    {
        coverRotation += coverTurnPerTick;
        // Keeps the angle within one turn, so it does not grow over a long session and lose float
        // precision.
        if (coverRotation >= juce::MathConstants<float>::twoPi)
            coverRotation -= juce::MathConstants<float>::twoPi;
        coverImage.setRotation (coverRotation);
    }
}

void VisualizationOverlay::updateControlsAutoHide (long long nowMs, juce::Point<int> mouseScreenPosition, bool mouseMoved)
{
    const auto local = getLocalPoint (nullptr, mouseScreenPosition);
    // A pointer moving elsewhere on the screen still puts off the hiding, since hostTick has noted
    // the activity, but it does not bring the controls back.
    const bool inside = local.x >= 0 && local.x < getWidth() && local.y >= 0 && local.y < getHeight();
    // A video shows its controls during its first and last five seconds: in one of 200 s up to 5 s
    // and from 195 s. With an unknown length just the start counts.
    const bool nearVideoEnds = videoMode && (trackPosition <= 5.0 || (trackLength > 0.0 && trackPosition >= trackLength - 5.0));
    if (seekDragging || (mouseMoved && inside) || nearVideoEnds)
    {
        // Tests the target and not the current alpha; otherwise each tick during a fade-in would
        // restart it.
        if (controlsTarget < 0.99f)
        {
            controlsTarget = 1.0f;
            animateControlsFade (1.0f);
        }
        return;
    }
    // Hides after the idle time has passed, and once, since the target is 0 from then on.
    if (nowMs - lastActivityMs <= idleHideMs || controlsTarget <= 0.01f)
        return;
    controlsTarget = 0.0f;
    animateControlsFade (0.0f);
}

void VisualizationOverlay::animateControlsFade (float target)
{
    // Ends the opposite fade first, as both would write controlsAlpha. Callers set controlsTarget
    // themselves before calling.
    controlsAnimator.reset();
    const float from = controlsAlpha;
    // Hidden components would not show a fade-in, so they are made visible before it starts. For a
    // fade-out they are hidden at its end.
    if (target > from)
        setControlsVisible (true);
    juce::Component::SafePointer<VisualizationOverlay> self (this);
    controlsAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (fadeMs)
                           .withEasing (korvo::anim::Easings::createCubicBezier (0.42f, 0.0f, 0.58f, 1.0f))
                           .withValueChangedCallback ([self, from, target] (float t)
                           {
                               if (auto* o = self.getComponent())
                               {
                                   o->controlsAlpha = from + t * (target - from);
                                   o->relayout();
                               }
                           })
                           .withOnCompleteCallback ([self, target]
                           {
                               if (auto* o = self.getComponent())
                               {
                                   // The exact end value and the visibility are set before the
                                   // last relayout, which then measures the dark bands without the
                                   // hidden controls.
                                   o->controlsAlpha = target;
                                   if (target < 0.01f)
                                       o->setControlsVisible (false);
                                   o->relayout();
                               }
                           })
                           .build();
    animatorUpdater.addAnimator (*controlsAnimator);
    controlsAnimator->start();
}

//==============================================================================
VisEffectParamsStore& VisualizationOverlay::paramsStore()
{
    if (store == nullptr)
    {
        store = std::make_unique<VisEffectParamsStore>();
        juce::Component::SafePointer<VisualizationOverlay> self (this);
        // The owner's callback is looked up at each use, so it may be set or replaced after the
        // store was made.
        store->getSettingsFile = [self]() -> juce::PropertiesFile*
        {
            auto* o = self.getComponent();
            return o != nullptr && o->getSettingsFile != nullptr ? o->getSettingsFile() : nullptr;
        };
    }
    return *store;
}

VisEffectMenu::Context VisualizationOverlay::makeEffectMenuContext() const
{
    VisEffectMenu::Context context;
    context.videoMode = videoMode;
    context.currentEffect = effectType;
    context.staticStyle = staticBackground.style;
    // The preset menu is built later and may create the parameter store, which needs a non-const
    // overlay.
    juce::Component::SafePointer<VisualizationOverlay> self (const_cast<VisualizationOverlay*> (this));
    context.makePresetMenu = [self] (EffectType effect)
    {
        juce::PopupMenu menu;
        auto* o = self.getComponent();
        if (o == nullptr)
            return menu;
        // A tick is possible for the current effect alone. The -1 used for the others equals no
        // index, so their presets show without one.
        const int match = effect == o->effectType ? VideoEffectPresets::findMatchingPreset (effect, o->paramsStore().get (effect)) : -1;
        const auto presets = VideoEffectPresets::getPresets (effect);
        for (int p = 0; p < presets.size(); ++p)
            menu.addItem (VisEffectMenu::Ids::preset (effect, p), juce::translate (presets.getReference (p).nameKey), true, p == match);
        menu.addSeparator();
        // The last entry has a reserved preset number and leads to the tweak panel instead of a
        // preset.
        menu.addItem (VisEffectMenu::Ids::preset (effect, VisEffectMenu::Ids::presetMore), juce::translate ("MoreEllipsis"));
        return menu;
    };
    context.getVideoFrameSize = getVideoFrameSize;
    context.softwareRenderer = isSoftwareRenderer != nullptr && isSoftwareRenderer();
    return context;
}

juce::PopupMenu::Options VisualizationOverlay::menuOptions() const
{
    // A menu of its own on the desktop is kept to the display only: below a window smaller than
    // the screen the 31 static styles ran past the window's edge. A menu inside the window is
    // laid out within it (and within the display).
    return juce::PopupMenu::Options().withParentComponent (getTopLevelComponent());
}

void VisualizationOverlay::showEffectPicker()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    VisEffectMenu::buildEffectList (menu, makeEffectMenuContext());
    juce::Component::SafePointer<VisualizationOverlay> self (this);
    // The answer arrives after this method has returned and possibly after the overlay is gone,
    // hence the safe pointer. A menu closed without a choice reports 0.
    menu.showMenuAsync (menuOptions().withTargetComponent (&effectButton), [self] (int result)
    {
        if (auto* o = self.getComponent())
            o->handleMenuResult (result, false);
    });
}

void VisualizationOverlay::openContextMenu (juce::Point<int> screenPosition)
{
    juce::PopupMenu effects;
    VisEffectMenu::buildEffectList (effects, makeEffectMenuContext());

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel);
    menu.addSubMenu (juce::translate ("Visualization Mode"), effects);
    menu.addSeparator();
    juce::PopupMenu opacity;
    // The order has to match the list in handleMenuResult, because the item's id carries just the
    // index.
    const float levels[] = { 1.0f, 0.75f, 0.5f, 0.0f };
    const char* names[] = { "100%", "75%", "50%", "0%" };
    // Comparing floats exactly works here: these four levels are exact in binary and survive being
    // saved as a double. An opacity in between, such as 0.6, ticks none of them.
    for (int i = 0; i < 4; ++i)
        opacity.addItem (VisEffectMenu::Ids::coverOpacityFirst + i, names[i], true, coverOpacity == levels[i]);
    menu.addSubMenu (juce::translate ("CoverOpacity"), opacity);
    juce::PopupMenu shape;
    shape.addItem (VisEffectMenu::Ids::coverShapeSquare, juce::translate ("Square"), true, coverShape == 0);
    shape.addItem (VisEffectMenu::Ids::coverShapeCircle, juce::translate ("Circle"), true, coverShape == 1);
    menu.addSubMenu (juce::translate ("CoverShape"), shape);
    menu.addSeparator();
    // Searching lyrics and showing properties need a file, so both are greyed out without one.
    const bool hasPath = currentFile.filePath.isNotEmpty();
    menu.addItem (VisEffectMenu::Ids::searchLyrics, juce::translate ("SearchLyrics"), hasPath);
    menu.addItem (VisEffectMenu::Ids::lyricsSettings, juce::translate ("LyricsSettings"));
    menu.addSeparator();
    menu.addItem (VisEffectMenu::Ids::properties, juce::translate ("Properties"), hasPath);
    menu.addItem (VisEffectMenu::Ids::openDsp, juce::translate ("Open DSP"));
    menu.addItem (VisEffectMenu::Ids::back, juce::translate ("Back"));

    juce::Component::SafePointer<VisualizationOverlay> self (this);
    // A one-pixel target area makes the menu open at the pointer.
    menu.showMenuAsync (menuOptions().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }), [self] (int result)
    {
        if (auto* o = self.getComponent())
            o->handleMenuResult (result, true);
    });
}

void VisualizationOverlay::handleMenuResult (int result, bool fromContextMenu)
{
    using Kind = VisEffectMenu::Choice::Kind;
    const auto choice = VisEffectMenu::decode (result);
    // Switches the effect and tells the owner, in that order, so the owner finds the new type
    // already set. Choosing the current effect again does nothing.
    auto select = [this] (int effect)
    {
        if (effect == (int) effectType)
            return;
        effectType = (EffectType) effect;
        if (onEffectSelected != nullptr)
            onEffectSelected (effectType);
    };

    switch (choice.kind)
    {
        case Kind::none: return;
        case Kind::effect:
            // From the context menu the new effect is taken over here at once and a repeat is
            // ignored. The picker passes the choice straight to the owner, and effectType changes
            // when setEffect is called.
            if (fromContextMenu)
                select (choice.effect);
            else if (onEffectSelected != nullptr)
                onEffectSelected ((EffectType) choice.effect);
            return;
        case Kind::staticStyle:
        {
            const int style = choice.value;
            if (style != staticBackground.style)
            {
                // The style is set before the effect is switched on, so the first picture is
                // painted in the new style.
                setStaticStyle (style);
                if (onStaticStyleSelected != nullptr)
                    onStaticStyleSelected (style);
            }
            // An unchanged style still switches to the static background.
            select (ShaderVisualizationCommon::StaticBackground);
            return;
        }
        case Kind::preset:
        case Kind::tweakPanel:
            // The effect is switched first, because the two methods below send values on just when
            // their effect is the current one.
            select (choice.effect);
            if (choice.kind == Kind::tweakPanel)
                showVideoTweakPanel ((EffectType) choice.effect);
            else
                applyVideoPreset ((EffectType) choice.effect, choice.value);
            return;
        case Kind::other:
            break;
    }

    // The remaining entries exist in the context menu alone, so a result from the picker ends
    // here.
    if (! fromContextMenu)
        return;
    if (result >= VisEffectMenu::Ids::coverOpacityFirst && result < VisEffectMenu::Ids::coverOpacityFirst + 4)
    {
        const float levels[] = { 1.0f, 0.75f, 0.5f, 0.0f };
        // The offset from the first id is the index: the third entry gives 2 and so 0.5.
        setCoverOpacity (levels[result - VisEffectMenu::Ids::coverOpacityFirst]);
        if (auto* file = getSettingsFile != nullptr ? getSettingsFile() : nullptr)
        {
            file->setValue ("visCoverOpacity", (double) coverOpacity);
            file->saveIfNeeded();
        }
    }
    else if (result == VisEffectMenu::Ids::coverShapeSquare || result == VisEffectMenu::Ids::coverShapeCircle)
    {
        // Relies on the circle's id following the square's directly, giving 0 for square and 1 for
        // circle.
        setCoverShape (result - VisEffectMenu::Ids::coverShapeSquare);
        saveCoverShape();
    }
    else if (result == VisEffectMenu::Ids::searchLyrics)
    {
        if (currentFile.filePath.isNotEmpty() && onSearchLyrics != nullptr)
            onSearchLyrics (currentFile);
    }
    else if (result == VisEffectMenu::Ids::lyricsSettings && onShowLyricsSettings != nullptr)
        onShowLyricsSettings();
    else if (result == VisEffectMenu::Ids::properties && onShowProperties != nullptr)
        onShowProperties();
    else if (result == VisEffectMenu::Ids::openDsp && onOpenDspPanel != nullptr)
        onOpenDspPanel();
    else if (result == VisEffectMenu::Ids::back && onExitRequested != nullptr)
        onExitRequested();
}

void VisualizationOverlay::applyVideoPreset (EffectType effect, int presetIndex)
{
    const auto presets = VideoEffectPresets::getPresets (effect);
    VideoEffectParams values;
    // An index out of range falls back to the first preset, and an effect without presets gets
    // default values.
    if (! presets.isEmpty())
        values = presets.getReference (juce::isPositiveAndBelow (presetIndex, presets.size()) ? presetIndex : 0).params;
    // Stored even when the effect is not the current one, so its next use starts from the preset.
    paramsStore().apply (effect, values);
    if (effect == effectType && onVideoEffectParamsChanged != nullptr)
        onVideoEffectParamsChanged (values);
    // An open panel for the same effect follows the preset; one for another effect is left alone.
    if (auto* panel = tweakPanel.getComponent(); panel != nullptr && panel->getEffect() == effect)
        panel->showParams (values);
}

void VisualizationOverlay::showVideoTweakPanel (EffectType effect)
{
    if (VideoEffectPresets::getParamInfos (effect).isEmpty())
        return;
    // One panel at a time: an earlier one is closed before the new one takes over the pointer.
    if (auto* open = tweakPanel.getComponent())
        if (auto* box = open->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();

    auto panel = std::make_unique<VideoEffectTweakPanel> (effect, paramsStore().get (effect));
    juce::Component::SafePointer<VisualizationOverlay> self (this);
    panel->onParamsChanged = [self, effect] (const VideoEffectParams& values)
    {
        if (auto* o = self.getComponent())
        {
            // Each change is cached and saved as it happens. The panel keeps the effect it was
            // opened for, so after a switch its values are still stored but no longer sent to the
            // picture.
            o->paramsStore().apply (effect, values);
            if (effect == o->effectType && o->onVideoEffectParamsChanged != nullptr)
                o->onVideoEffectParamsChanged (values);
        }
    };
    // Taken before the ownership moves to the call-out box below. The panel itself calls onClose,
    // so the pointer is still valid there.
    auto* raw = panel.get();
    panel->onClose = [self, effect, raw]
    {
        auto* o = self.getComponent();
        if (o == nullptr)
            return;
        const auto values = o->paramsStore().get (effect);
        o->paramsStore().apply (effect, values);
        if (effect == o->effectType && o->onVideoEffectParamsChanged != nullptr)
            o->onVideoEffectParamsChanged (values);
        if (auto* box = raw->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    // A weak reference: it turns null when the box deletes the panel, which the other methods test
    // for.
    tweakPanel = raw;

    // With the controls hidden the effect button is no visible anchor, so the box points at the
    // middle of the overlay.
    const auto target = effectButton.isVisible() ? effectButton.getBounds()
                                                 : juce::Rectangle<int> ((getWidth() - 1) / 2, (getHeight() - 1) / 2, 1, 1);
    // With the overlay as parent, the target is given in the overlay's own coordinates.
    juce::CallOutBox::launchAsynchronously (std::move (panel), target, this);
}

//==============================================================================
void VisualizationOverlay::paint (juce::Graphics& g)
{
    if (staticBackground.enabled && staticBackground.image.isValid())
        g.drawImage (staticBackground.image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    if (scrim.alpha <= 0.0f)
        return;
    // The same black at alpha 0, so just the opacity changes along the fade.
    const auto dark = juce::Colours::black.withAlpha (scrim.alpha), clear = dark.withAlpha (0.0f);
    const auto w = (float) getWidth();
    if (scrim.topEnd > 0)
    {
        const auto end = (float) scrim.topEnd;
        // Above its first point a gradient keeps the first colour, so the band is evenly dark down
        // to topEnd and then fades over scrimFadePx. With a topEnd of 54 the first 54 px are
        // solid.
        g.setGradientFill (juce::ColourGradient (dark, 0.0f, end, clear, 0.0f, end + scrimFadePx, false));
        g.fillRect (0.0f, 0.0f, w, end + scrimFadePx);
    }
    if (scrim.bottomStart > 0)
    {
        const auto start = (float) scrim.bottomStart;
        g.setGradientFill (juce::ColourGradient (clear, 0.0f, start - scrimFadePx, dark, 0.0f, start, false));
        // The mirror image at the bottom: the fade begins scrimFadePx above the first component,
        // and the fill runs on to the lower edge.
        g.fillRect (0.0f, start - scrimFadePx, w, (float) getHeight() - start + scrimFadePx);
    }
}

void VisualizationOverlay::mouseMove (const juce::MouseEvent& e)
{
    if (onPointerMoved != nullptr)
        onPointerMoved (e.position);
    // The owner's tick stops while playback is paused: a moved pointer brings hidden controls
    // back by itself, or a pause while they were hidden left no way to reach them.
    if (controlsTarget < 0.99f)
    {
        // The time has to be renewed too, or the next tick would still find the idle time exceeded
        // and hide the controls again.
        lastActivityMs = juce::Time::currentTimeMillis();
        // With the position noted, the next tick does not take the same movement for a new one.
        lastMousePosition = e.getScreenPosition();
        controlsTarget = 1.0f;
        animateControlsFade (1.0f);
    }
}

void VisualizationOverlay::mouseExit (const juce::MouseEvent&)
{
    // A point outside the overlay stands for no pointer.
    if (onPointerMoved != nullptr)
        onPointerMoved ({ -1.0f, -1.0f });
}

void VisualizationOverlay::mouseDown (const juce::MouseEvent& e)
{
    // A click beside the popup closes it and still goes on to its usual effect below.
    if (volumePopup.isVisible() && ! volumePopup.getBounds().contains (e.getPosition()))
        volumePopup.hideWithAnimation();
    if (e.mods.isPopupMenu())
    {
        openContextMenu (e.getScreenPosition());
        return;
    }
    // The top strip moves the window (no system drag on X11: moved by hand).
    if (e.mods.isLeftButtonDown() && e.y <= 55)
    {
        windowDragging = true;
        windowDragLast = e.getScreenPosition();
    }
}

void VisualizationOverlay::mouseDrag (const juce::MouseEvent& e)
{
    if (! windowDragging)
        return;
    // Screen coordinates are needed because the window moves under the pointer, which would
    // distort positions relative to it.
    const auto now = e.getScreenPosition();
    // Without a window around it the overlay is its own top-level component and is not moved.
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        window->setTopLeftPosition (window->getPosition() + (now - windowDragLast));
    windowDragLast = now;
}

void VisualizationOverlay::mouseUp (const juce::MouseEvent&)
{
    windowDragging = false;
}

bool VisualizationOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (onExitRequested != nullptr)
            onExitRequested();
        // Escape is consumed even when no exit handler is set, so it does not reach the components
        // behind.
        return true;
    }
    // Returning false lets the key travel on to the parent component.
    return onKeyPressed != nullptr && onKeyPressed (key);
}

//==============================================================================
void VisualizationOverlay::onPlaybackStarted (const MusicFile& f) { isPlaying = true; playButton.setPlaying (true); lyricsView.onPlaybackStarted (f); }
void VisualizationOverlay::onPlaybackResumed() { isPlaying = true; playButton.setPlaying (true); lyricsView.onPlaybackResumed(); }
void VisualizationOverlay::onPlaybackPaused() { isPlaying = false; playButton.setPlaying (false); lyricsView.onPlaybackPaused(); }
void VisualizationOverlay::onPlaybackStopped() { isPlaying = false; playButton.setPlaying (false); lyricsView.onPlaybackStopped(); }

void VisualizationOverlay::onPlaybackProgress (double positionSeconds, double lengthSeconds)
{
    trackPosition = positionSeconds;
    // Kept for seeking, which turns the bar's fraction back into seconds with it.
    trackLength = lengthSeconds;
    seekBar.setTimes (positionSeconds, lengthSeconds);
    // The pane's time only: its lead is its own (indexAt), the data's active entry is the engine's.
    if (hasLyricsEntries())
        lyricsView.setCurrentTime (positionSeconds);
    // An unknown length would divide by zero, so the bar then keeps its last fill. Otherwise 60 s
    // of 240 s gives 0.25, and a position past the end stays at 1.
    if (lengthSeconds > 0.0)
        seekBar.setProgress ((float) juce::jlimit (0.0, 1.0, positionSeconds / lengthSeconds));
    seekBar.repaint();
}

// Joins the known parts with single spaces and skips missing ones. For an MP3 without a sample
// rate, the bitrates "320 kbps" and "320" both give "MP3 320kbps".
juce::String VisualizationOverlay::formatText (const MusicFile& file)
{
    juce::String text = file.format;
    if (file.sampleRate > 0)
        text << (text.isNotEmpty() ? " " : "") << (file.sampleRate / 1000) << "kHz";
    // The library stores the rate with its unit ("320 kbps"); a bare number gets it here.
    if (const auto rate = file.bitrate.trim(); rate.isNotEmpty())
        text << (text.isNotEmpty() ? " " : "") << (rate.endsWithIgnoreCase ("kbps") ? rate.upToLastOccurrenceOf ("kbps", false, true).trim() : rate) << "kbps";
    return text.isNotEmpty() ? text : juce::translate ("UnknownFormat");
}

void VisualizationOverlay::onCurrentFileChanged (const MusicFile& file, int)
{
    // Has to be compared before currentFile is overwritten. The same path again, as after a tag
    // edit, refreshes the texts but keeps the cover and the position.
    const bool otherTrack = file.filePath != currentFile.filePath;
    currentFile = file;
    titleLabel.setText (file.title, juce::dontSendNotification);
    artistLabel.setText (file.artist, juce::dontSendNotification);
    albumLabel.setText (file.album, juce::dontSendNotification);
    formatLabel.setText (formatText (file), juce::dontSendNotification);
    // Comes after currentFile is set, whose format it reads.
    refreshFavourite();
    karaoke.updateAvailability (file.filePath);
    // Another track shows its own cover, or none: the engine tells only of a cover it found, so
    // one without any kept the track before's.
    if (otherTrack && engine != nullptr)
        onAlbumArtLoaded (engine->getCurrentAlbumArt());
    // Another track starts at its start; no progress is told of one that never started, which
    // left the bar filled to where the track before had got.
    if (otherTrack)
    {
        trackPosition = 0.0;
        // The file's own duration allows seeking before the first progress event; a negative one
        // counts as unknown.
        trackLength = juce::jmax (0.0, file.duration);
        seekBar.setTimes (0.0, trackLength);
        seekBar.setProgress (0.0f);
        seekBar.repaint();
    }
}

void VisualizationOverlay::onFavoriteStateChanged (const juce::String& path, bool favourite)
{
    // News about another track must not change the heart, which belongs to the one playing.
    if (engine == nullptr || path != engine->currentFile.filePath)
        return;
    if (favourite != heartButton.isFavorite())
        heartButton.setFavorite (favourite);
}

void VisualizationOverlay::onPlaybackModeChanged (int mode)
{
    playbackMode = mode;
    // Shuffle and repeat-one stay bright on hover too; repeat brightens.
    if (mode == 2)
        setIcons (modeButton, &SvgIcons::createRepeatOneIcon, 22.0f, 255);
    else if (mode == 1)
        setIcons (modeButton, &SvgIcons::createShuffleIcon, 22.0f, 255);
    else
        setIcons (modeButton, &SvgIcons::createRepeatIcon, 22.0f);
}

void VisualizationOverlay::onVolumeChanged (float linearVolume)
{
    volume = linearVolume;
    // Sent without notification, or the slider would report the engine's own value back to it as a
    // new one.
    volumePopup.slider.setValue (linearVolume, juce::dontSendNotification);
    refreshVolumeIcon();
}

void VisualizationOverlay::onMuteStateChanged (bool isMuted)
{
    muted = isMuted;
    refreshVolumeIcon();
}

void VisualizationOverlay::onAlbumArtLoaded (const juce::Image& image)
{
    if (image.isValid())
    {
        coverImage.setImage (image);
        // In video mode the picture is kept but not shown.
        coverImage.setVisible (! videoMode);
        applyAccentPalette (image);
    }
    else
    {
        coverImage.setImage ({});
        coverImage.setVisible (false);
    }
}

void VisualizationOverlay::onHighResCoverLoaded (const juce::Image& image)
{
    if (image.isValid())
    {
        onAlbumArtLoaded (image);
        return;
    }
    // No larger picture: the engine's own cover, or none.
    if (engine != nullptr)
        onAlbumArtLoaded (engine->getCurrentAlbumArt());
}

void VisualizationOverlay::applyAccentPalette (const juce::Image& cover)
{
    const auto palette = CoverManager::getCoverPalette (cover, Theme::Colours::accent);
    seekBar.setAccentColour (palette.dominant);
    // Remembered for setStaticStyle, which needs it when the automatic style is chosen later on.
    coverSecondColour = palette.secondary;
    seekBar.repaint();
    // The automatic background follows the cover. The size has not changed, so the stored bounds
    // are cleared to make rebuild paint the new choice.
    if (staticBackground.style == VisStaticBackground::automaticStyle)
    {
        staticBackground.autoStyle = VisStaticBackground::pickAutoStyle (palette.secondary);
        staticBackground.imageBounds = {};
        staticBackground.rebuild (getLocalBounds());
        repaint();
    }
    karaoke.updateButtonIcon();
}
