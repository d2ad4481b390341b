/*
 * Shows the current track and drives playback from the bar at the window's lower edge. Clicks,
 * keys and drags go out to the engine or to the owner's callbacks, and the engine's events come
 * back through the listener methods, which update labels, badges and icons. Whether a stream or a
 * mirrored player is active is read from the engine at each use and not stored here. Badge widths
 * and visibility follow from their texts, so a change of text is followed by resized() where the
 * layout must adapt. Tracks without a stored loudness go to a worker, whose answer counts only
 * while its path is still currentFilePath.
 */
#include "UI/BottomBarContainer.h"
#include "UI/Controls/KeyboardFocusRing.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"

//==================================================================================================
NowPlayingInfoButton::NowPlayingInfoButton()
{
    // The button takes the mouse for its whole area and its children get none, so a press on the
    // cover or on a label is one and the same click and drag.
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    cover.cornerRadius = 8.0f;
    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 17.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    artistLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tRegular, 17.0f));
    artistLabel.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
    artistLabel.setJustificationType (juce::Justification::centredLeft);
    for (auto* c : std::initializer_list<juce::Component*> { &cover, &titleLabel, &artistLabel })
    {
        c->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*c);
    }
    titleStop.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleStop);
    // Only these two are keyboard stops. The button listens to their keys itself, so keyPressed()
    // can tell from the originator which one was focused. A mouse click does not move the focus
    // there.
    for (auto* c : std::initializer_list<juce::Component*> { &cover, &titleStop })
    {
        c->setWantsKeyboardFocus (true);
        c->setMouseClickGrabsKeyboardFocus (false);
        c->addKeyListener (this);
    }
    cover.setExplicitFocusOrder (1);
    titleStop.setExplicitFocusOrder (2);
}

NowPlayingInfoButton::~NowPlayingInfoButton()
{
    // The children outlive this destructor body, so the pointer to the button is taken out of them
    // while it is still valid.
    cover.removeKeyListener (this);
    titleStop.removeKeyListener (this);
}

void NowPlayingInfoButton::startHoverAnimation (float target)
{
    // hoverProgress is the value paint() scales its opacity by: 0 shows no highlight, 1 the full
    // one.
    startSnapTween (hoverAnimator, updater, hoverProgress, target, 150.0, *this);
}

void NowPlayingInfoButton::mouseDown (const juce::MouseEvent& e)
{
    mouseDownPosition = e.getPosition();
    dragged = false;
}

void NowPlayingInfoButton::mouseDrag (const juce::MouseEvent& e)
{
    const auto d = e.getPosition() - mouseDownPosition;
    // More than 5 pixels on either axis makes it a drag: a move of (4, 5) is still a click, one of
    // (6, 0) is not. The flag stays set until the next press, so coming back to the starting point
    // does not turn the drag into a click.
    if (std::abs (d.x) > 5 || std::abs (d.y) > 5)
        dragged = true;
}

void NowPlayingInfoButton::mouseUp (const juce::MouseEvent&)
{
    if (! dragged && onClick)
        onClick();
}

bool NowPlayingInfoButton::keyPressed (const juce::KeyPress& key, juce::Component* originator)
{
    // Returning false lets keys that do not press a control travel on to other handlers.
    if (! pressesFocusedControl (key))
        return false;
    // True stands for the cover, false for the title block. The key is used up even when no
    // callback is set.
    if (onKeyPressed)
        onKeyPressed (originator == &cover);
    return true;
}

void NowPlayingInfoButton::paint (juce::Graphics& g)
{
    if (hoverProgress < 0.01f)
        return;
    // The max keeps a button narrower than the margins from giving a negative size.
    const juce::Rectangle<float> r (2.0f, 2.0f, (float) std::max (getWidth() - 4, 0), (float) std::max (getHeight() - 4, 0));
    g.setColour (juce::Colours::white.withAlpha (0.08f * hoverProgress));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (juce::Colours::white.withAlpha (0.2f * hoverProgress));
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
}

void NowPlayingInfoButton::resized()
{
    cover.setBounds (8, 8, 50, 50);
    titleLabel.setBounds (66, 9, 270, 22);
    artistLabel.setBounds (66, 34, 270, 22);
    // Covers both text lines, from (66, 9) to (336, 56), so that the focus has one stop for title
    // and artist together.
    titleStop.setBounds (titleLabel.getBounds().getUnion (artistLabel.getBounds()));
}

void RightButtonGroup::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Half the height makes the ends full semicircles: a group 64 high gets a radius of 32.
    const float radius = b.getHeight() * 0.5f;
    g.setColour (Theme::Colours::backgroundSurface.withAlpha ((juce::uint8) 0xB2));
    g.fillRoundedRectangle (b, radius);
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x4C));
    // Drawn half a pixel inward so that the one-pixel outline lies wholly inside the bounds and is
    // not clipped.
    g.drawRoundedRectangle (b.reduced (0.5f), radius, 1.0f);
}

//==================================================================================================
namespace
{
using IconMaker = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);

// The resting icon has an alpha of 212. Without a hover colour, hovering keeps the colour and
// raises the alpha to hoverAlpha; with one, the colour changes and the alpha stays at 212, so
// hoverAlpha has no effect.
void setIcons (juce::DrawableButton& b, IconMaker make, float size, juce::Colour colour,
               std::optional<juce::Colour> hoverColour = {}, juce::uint8 hoverAlpha = 255)
{
    auto normal = make (size, colour, 212);
    auto over = hoverColour ? make (size, *hoverColour, 212) : make (size, colour, hoverAlpha);
    // The button makes its own copies of the drawables, so the two made here may go out of scope.
    b.setImages (normal.get(), over.get());
}

void styleBadge (RoundedLabel& badge)
{
    badge.setBackgroundColour (Theme::Colours::inputBg);
    badge.setFontSize (13.0f);
    badge.setBold (true);
    badge.horizontalPadding = 14;
    badge.setTextColour (Theme::Colours::textAccentLight);
    badge.setInterceptsMouseClicks (false, false);
}

// One decimal, so -14.23 reads as -14.2 followed by the translated unit.
juce::String loudnessText (double lufs) { return juce::String (lufs, 1) + " " + juce::translate ("LUFS"); }
} // namespace

BottomBarContainer::BottomBarContainer()
{
    setIcons (rewindButton, &SvgIcons::createRewindIcon, 20.0f, Theme::Colours::textPrimary);
    setIcons (prevButton, &SvgIcons::createPrevIcon, 20.0f, Theme::Colours::textPrimary);
    setIcons (nextButton, &SvgIcons::createNextIcon, 20.0f, Theme::Colours::textPrimary);
    setIcons (forwardButton, &SvgIcons::createForwardIcon, 20.0f, Theme::Colours::textPrimary);
    setModeIcons (0);
    setIcons (dspButton, &SvgIcons::createDspIcon, 18.0f, juce::Colour (0xFFE8A635u));
    setIcons (lyricsButton, &SvgIcons::createLyricsIcon, 18.0f, Theme::Colours::textPrimary);
    setIcons (queueButton, &SvgIcons::createPlaylistIcon, 18.0f, Theme::Colours::textPrimary, Theme::Colours::primaryText);
    setIcons (shareButton, &SvgIcons::createShareIcon, 18.0f, Theme::Colours::textPrimary);

    playButton.setIconColour (juce::Colour (0xFFFFFFFFu));
    playButton.setCentreColour (juce::Colour (0x4C000000u));
    playButton.setTooltip (juce::translate ("Play"));

    volumeSlider.setRange (0.0, 1.0, 0.01);
    // No notification: a queued one would reset the engine's restored volume to 1 at start-up.
    volumeSlider.setValue (1.0, juce::dontSendNotification);
    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setColour (juce::Slider::thumbColourId, Theme::Colours::accent);
    volumeSlider.setColour (juce::Slider::trackColourId, Theme::Colours::sliderTrackAlt);
    volumeSlider.setColour (juce::Slider::backgroundColourId, Theme::Colours::backgroundSurface);
    volumeSlider.setTooltip (juce::translate ("Volume"));

    // The bar handles the arrow keys of both sliders in its own keyPressed(), and therefore
    // registers as their key listener.
    for (auto* c : std::initializer_list<juce::Component*> { &volumeSlider, &seekBar })
    {
        c->setWantsKeyboardFocus (true);
        // Space after a click still plays and pauses, the arrows still skip.
        c->setMouseClickGrabsKeyboardFocus (false);
        c->addKeyListener (this);
    }

    // The common style comes first; the lines after it override the pill's colour and give the
    // loudness badge back the mouse clicks that styleBadge() turned off.
    for (auto* badge : { &lyricStatusPill, &codecBadge, &bitrateBadge, &qualityBadge, &sampleRateBadge, &loudnessBadge })
        styleBadge (*badge);
    lyricStatusPill.setText (juce::translate ("NoLyric"));
    lyricStatusPill.setTextColour (Theme::Colours::textSecondary);
    loudnessBadge.setInterceptsMouseClicks (true, false);
    loudnessBadge.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Clicks on the badge reach the bar's mouseUp(), which opens or closes the popup.
    loudnessBadge.addMouseListener (this, false);

    for (auto* label : { &currentTimeLabel, &totalTimeLabel })
    {
        label->setFont (Theme::Fonts::getCaptionFont (11.0f));
        label->setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
        label->setText ("0:00", juce::dontSendNotification);
    }
    totalTimeLabel.setJustificationType (juce::Justification::centredRight);

    rewindButton.setTooltip (juce::translate ("Rewind10"));
    prevButton.setTooltip (juce::translate ("Previous"));
    nextButton.setTooltip (juce::translate ("Next"));
    forwardButton.setTooltip (juce::translate ("Forward10"));
    modeButton.setTooltip (juce::translate ("CyclePlaybackMode"));
    heartButton.getButton().setTooltip (juce::translate ("ToggleFavorite"));
    queueButton.setTooltip (juce::translate ("ViewQueue"));
    dspButton.setTooltip (juce::translate ("Open DSP"));
    lyricsButton.setTooltip (juce::translate ("Lyrics"));
    shareButton.setTooltip (juce::translate ("ShareTrack"));

    for (auto* c : std::initializer_list<juce::Component*> {
             &infoButton, &lyricStatusPill, &codecBadge, &bitrateBadge, &qualityBadge, &sampleRateBadge, &loudnessBadge,
             &prevButton, &rewindButton, &playButton, &forwardButton, &nextButton, &modeButton, &heartButton, &queueButton,
             &seekBar, &currentTimeLabel, &totalTimeLabel, &rightButtonGroup })
        addAndMakeVisible (*c);
    // These three are children of the group, so resized() places them relative to the group and
    // not to the bar.
    rightButtonGroup.addAndMakeVisible (dspButton);
    rightButtonGroup.addAndMakeVisible (lyricsButton);
    rightButtonGroup.addAndMakeVisible (shareButton);
    addAndMakeVisible (volumeSlider);

    // Tab walks the bar in this order whatever pixel each control lands on: the seek row's middle
    // lies on the cover's lower edge, so an order read from the places put the seek bar after
    // the title in one layout and last in another.
    int order = 0;
    for (auto* c : std::initializer_list<juce::Component*> { &infoButton, &rewindButton, &prevButton, &playButton, &nextButton,
                                                             &forwardButton, &modeButton, &heartButton, &queueButton, &volumeSlider,
                                                             &rightButtonGroup, &seekBar })
        c->setExplicitFocusOrder (++order);
    // The count starts again because focus order is compared among the children of one parent, and
    // these belong to the group.
    order = 0;
    for (auto* c : std::initializer_list<juce::Component*> { &dspButton, &lyricsButton, &shareButton })
        c->setExplicitFocusOrder (++order);

    // The engine is looked up at each click and not when the handler is made, so a button simply
    // does nothing while there is no engine.
    auto withEngine = [this] (void (PlaybackEngine::*op)())
    {
        return [this, op]
        {
            if (auto* e = getEngine())
                (e->*op)();
        };
    };
    // Captures a reference to the callback member, not its present value, as the owner sets the
    // callbacks only after this constructor. An unset one is skipped.
    auto call = [] (std::function<void()>& cb) { return [&cb] { if (cb) cb(); }; };
    playButton.onClick = withEngine (&PlaybackEngine::playPauseToggle);
    rewindButton.onClick = withEngine (&PlaybackEngine::rewind10Seconds);
    prevButton.onClick = withEngine (&PlaybackEngine::playPreviousFile);
    nextButton.onClick = withEngine (&PlaybackEngine::playNextFile);
    forwardButton.onClick = withEngine (&PlaybackEngine::forward10Seconds);
    modeButton.onClick = withEngine (&PlaybackEngine::cyclePlaybackMode);
    heartButton.onClick = withEngine (&PlaybackEngine::toggleFavoriteForCurrentTrack);
    queueButton.onClick = call (onViewQueue);
    dspButton.onClick = call (onOpenDsp);
    lyricsButton.onClick = call (onShowLyrics);
    shareButton.onClick = call (onShareTrack);
    infoButton.onClick = call (onNowPlayingClicked);
    infoButton.onKeyPressed = [this] (bool onCover)
    {
        if (onNowPlayingKey)
            onNowPlayingKey (onCover);
    };
    // Runs for changes by the user and by the arrow keys. Code that sets the slider without
    // notification does not come through here, so a volume reported by the engine is not sent back
    // to it.
    volumeSlider.onValueChange = [this]
    {
        if (auto* e = getEngine())
            e->setVolumeLinear ((float) volumeSlider.getValue());
    };
    seekBar.onSeekEnd = [this] { seekToBarPosition(); };
    seekBar.onScrollSeek = [this] (double seconds) { seekBySeconds (seconds); };

    // The result may be delivered after the bar is gone, so that callback goes through a weak
    // pointer. The analysing callback uses the bar directly, which is why the destructor takes the
    // worker down itself, before the members go.
    juce::Component::SafePointer<BottomBarContainer> safe (this);
    loudnessWorker = std::make_unique<LoudnessWorker> (
        [this] (const juce::String& path, const AudioLoudnessAnalyzer::StopRequest& stop) -> std::optional<AudioLoudnessAnalyzer::Result>
        {
            auto* e = getEngine();
            // Only a file on disk can be measured; a path that is not absolute, such as a stream's
            // address, yields no result.
            if (e == nullptr || ! juce::File::isAbsolutePath (path))
                return std::nullopt;
            return AudioLoudnessAnalyzer::analyzeFile (e->formatManager, juce::File (path), stop);
        },
        [safe] (const juce::String& path, const AudioLoudnessAnalyzer::Result& r)
        {
            if (auto* bar = safe.getComponent())
                bar->loudnessMeasured (path, r);
        });
}

BottomBarContainer::~BottomBarContainer()
{
    // The handlers capture the bar, so they are cleared first: nothing set off by the rest of the
    // teardown should call into a bar that is half gone.
    infoButton.onClick = nullptr;
    infoButton.onKeyPressed = nullptr;
    seekBar.onSeekEnd = nullptr;
    seekBar.onScrollSeek = nullptr;
    if (loudnessPopup != nullptr)
    {
        // An open popup is closed before it is deleted, and while the badge it was shown for still
        // exists.
        if (loudnessPopup->isVisible())
            loudnessPopup->close();
        loudnessPopup.reset();
    }
    for (auto* b : std::initializer_list<juce::Button*> { &playButton, &rewindButton, &prevButton, &nextButton, &forwardButton,
                                                          &modeButton, &queueButton, &dspButton, &lyricsButton, &shareButton })
        b->onClick = nullptr;
    heartButton.onClick = nullptr;
    if (auto* e = getEngine())
        e->removePlaybackListener (this);
    volumeSlider.removeKeyListener (this);
    seekBar.removeKeyListener (this);
    loudnessWorker.reset(); // checks its stop request between reads
    loudnessBadge.removeMouseListener (this);
}

//==================================================================================================
bool BottomBarContainer::isStream() const
{
    auto* e = getEngine();
    // Either flag counts as a stream. Without an engine the answer is false, so a true result also
    // tells the caller that getEngine() is not null.
    return e != nullptr && (e->radioActive.load() || e->pageFallbackActive.load());
}

bool BottomBarContainer::isMirroring() const
{
    auto* e = getEngine();
    return e != nullptr && e->appleMusicMirrorActive.load();
}

void BottomBarContainer::setModeIcons (int order)
{
    // 1 is shuffle and 2 is repeat one; any other value gets the plain repeat icon, as does the 0
    // passed by the constructor.
    IconMaker make = order == 1 ? &SvgIcons::createShuffleIcon : order == 2 ? &SvgIcons::createRepeatOneIcon : &SvgIcons::createRepeatIcon;
    setIcons (modeButton, make, 20.0f, Theme::Colours::textPrimary);
}

void BottomBarContainer::setBadgeText (RoundedLabel& badge, const juce::String& text)
{
    // Skips the repaint when the text stays the same. It does not lay out the bar: a new text can
    // change the badge's width or empty it, so the caller runs resized() once after its last
    // change.
    if (badge.getText() != text)
    {
        badge.setText (text);
        badge.repaint();
    }
}

void BottomBarContainer::setPlayingLook (bool playing)
{
    playButton.setPlaying (playing);
    playButton.setTooltip (juce::translate (playing ? "Pause" : "Play"));
}

// Also puts the position back to the start, so it belongs to a change of track. While playing,
// onPlaybackProgress() updates the total time instead.
void BottomBarContainer::setTrackDuration (double seconds)
{
    trackDuration = seconds;
    totalTimeLabel.setText (StringUtil::formatDuration (seconds), juce::dontSendNotification);
    showAtStart();
}

void BottomBarContainer::showAtStart()
{
    currentTimeLabel.setText (StringUtil::formatDuration (0.0), juce::dontSendNotification);
    // During a drag the thumb belongs to the user; only the time label is reset.
    if (! seekBar.isDragging())
    {
        seekBar.setProgress (0.0);
        seekBar.repaint();
    }
}

// The pill's text decides how much room is left for the badges behind it, hence the layout at the
// end.
void BottomBarContainer::setLyricStatus (const juce::String& text, juce::Colour colour)
{
    setBadgeText (lyricStatusPill, text);
    lyricStatusPill.setTextColour (colour);
    lyricStatusPill.repaint();
    resized();
}

// Sets all four texts before the single layout, so the badges are not placed with a mix of old and
// new widths.
void BottomBarContainer::setFormatInfo (const juce::String& codec, const juce::String& bitrate, const juce::String& quality,
                                        const juce::String& sampleRate)
{
    setBadgeText (codecBadge, codec);
    setBadgeText (bitrateBadge, bitrate);
    setBadgeText (qualityBadge, quality);
    setBadgeText (sampleRateBadge, sampleRate);
    resized();
}

void BottomBarContainer::showNothingLoaded (const juce::String& path)
{
    // A non-empty path is remembered as the file that could not be loaded, so that
    // onCurrentFileChanged() keeps the bar empty for it. An empty path means that nothing is
    // current.
    unloadablePath = path;
    // With no current path, a loudness result still on its way for the previous track no longer
    // matches and is dropped.
    currentFilePath = {};
    infoButton.cover.setImage (AssetsManager::getInstance().musicNoteImage);
    infoButton.titleLabel.setText ({}, juce::dontSendNotification);
    infoButton.artistLabel.setText ({}, juce::dontSendNotification);
    setTrackDuration (0.0);
    setBadgeText (lyricStatusPill, {});
    // The pill is emptied before this call because setFormatInfo() lays out the bar, which then
    // hides every badge without a text.
    setFormatInfo ({}, {}, {}, {});
    setPlayingLook (false);
}

//==================================================================================================
void BottomBarContainer::paint (juce::Graphics& g)
{
    // The two fills blend: about 35 percent black and then 15 percent over it let some 55 percent
    // of the background through.
    g.fillAll (juce::Colour (0x59000000u));
    g.fillAll (juce::Colour (0x26000000u));
    g.setColour (juce::Colour (0x26FFFFFFu));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) std::max (getWidth() - 1, 0), (float) std::max (getHeight() - 1, 0)), 1.0f);
}

namespace
{
// The room a lyric pill, four format badges and a loudness badge of usual texts take.
constexpr int fullBadgeRow = 580;

// Where the transport buttons start in a bar of this width, whatever the badges say.
int transportStartFor (int W)
{
    // The fixed numbers mirror resized(): 360 is the info button's right edge, 368 the first
    // badge, 220 the distance of the right group from the right edge, and 300 the width of the
    // transport cluster. A change in one place has to be made in the other.
    const int A = W - 220 - 368;
    const int volumeAt = 360 + std::max (A, 116) - 156;
    // As far right as the full row of badges needs, never past the volume slider's place, never
    // left of the centred place or of a loudness badge's room.
    const int forBadges = std::min (368 + fullBadgeRow + 20, volumeAt - 12 - 300);
    // At a width of 1400 the terms are 489, 444 and 704, so the cluster starts at 704. At 1000
    // they are 289, 444 and 304, and the loudness badge's room decides. At 1800 the full badge row
    // caps the last term at 968.
    return std::max ({ (W - 626) / 2 + 102, 368 + 56 + 20, forBadges });
}
} // namespace

void BottomBarContainer::resized()
{
    const int W = getWidth();
    const bool stream = isStream(), mirror = isMirroring();

    infoButton.setBounds (16, 4, 344, 66);
    rightButtonGroup.setBounds (W - 220, 5, 192, 64);
    // Three buttons of 32 with gaps of 24 on all sides fill the group's 192 exactly.
    dspButton.setBounds (24, 16, 32, 32);
    lyricsButton.setBounds (80, 16, 32, 32);
    shareButton.setBounds (136, 16, 32, 32);

    // The transport cluster's place depends on the width alone, so that a click meant for a
    // button lands on it whichever track plays; the badges take the room left of it, and those
    // that do not fit are hidden.
    const int I = infoButton.getRight();
    const int A = W - 220 - (I + 8);
    const int x0 = transportStartFor (W);
    const int badgeEnd = x0 - 20;

    const int loudnessWidth = std::max (loudnessBadge.getPreferredWidth(), 56);
    // A badge with nothing to say (nothing loaded) is not shown as an empty pill.
    loudnessBadge.setVisible (! currentIsVideo && ! mirror && loudnessBadge.getText().isNotEmpty());
    // Set aside while the other badges are placed, so the loudness badge keeps its room and a
    // format badge gives way instead.
    const int reserved = loudnessBadge.isVisible() ? loudnessWidth + 12 : 0;
    int x = 368;
    // Starting at false hides all five badges for a stream or a mirrored player, which have no
    // file format to describe.
    bool fits = ! stream && ! mirror;
    for (auto* badge : { &lyricStatusPill, &codecBadge, &bitrateBadge, &qualityBadge, &sampleRateBadge })
    {
        // An empty badge takes no room and does not end the row; the next one moves up into its
        // place.
        if (badge->getText().isEmpty())
        {
            badge->setVisible (false);
            continue;
        }
        const int w = badge == &lyricStatusPill ? std::max (badge->getPreferredWidth(), 90) : badge->getPreferredWidth();
        // Once one badge does not fit, the later ones are hidden too, even a shorter one, so the
        // row is always cut from its end. With a bar of 1400 the row ends at 684. A pill of 90 and
        // a codec badge of 60 fit with 68 reserved, which brings x to 542; a bitrate badge of 80
        // would need 690 and is dropped.
        fits = fits && x + w + reserved <= badgeEnd;
        badge->setVisible (fits);
        if (fits)
        {
            badge->setBounds (x, 21, w, 24);
            x += w + 12;
        }
    }
    // Follows the last visible badge and is cut to the room left. In a narrow bar x0 is 444, which
    // leaves 368 to 424: just the minimum width of 56.
    loudnessBadge.setBounds (x, 21, std::min (loudnessWidth, std::max (badgeEnd - x, 0)), 24);

    // The cluster has gaps of 12 and ends at x0 + 300. The play button is 48 high against 24 for
    // the others, so it starts 12 higher to share their centre line.
    rewindButton.setBounds (x0, 21, 24, 24);
    prevButton.setBounds (x0 + 36, 21, 24, 24);
    playButton.setBounds (x0 + 72, 9, 48, 48);
    nextButton.setBounds (x0 + 132, 21, 24, 24);
    forwardButton.setBounds (x0 + 168, 21, 24, 24);
    modeButton.setBounds (x0 + 204, 21, 24, 24);
    heartButton.setBounds (x0 + 240, 21, 24, 24);
    queueButton.setBounds (x0 + 276, 21, 24, 24);

    // The slider keeps its place near the right group unless the queue button comes too close,
    // which then pushes it right. At 1400 both terms give 1016.
    const int V = std::max (I + std::max (A, 116) - 156, queueButton.getRight() + 12);
    // 232 is the right group's distance from the edge plus a gap of 12. At 1000 only 12 pixels
    // remain and the slider is hidden; at 1050 there are 62, and it is shown at that width.
    const int room = W - V - 232;
    volumeSlider.setVisible (room > 55);
    if (room > 55)
        volumeSlider.setBounds (V, 21, std::min (room, 100), 24);

    currentTimeLabel.setBounds (I + 8, 54, 36, 16);
    totalTimeLabel.setBounds (I + std::max (A, 116) - 88, 54, 40, 16);
    // Ends where the total time label begins: at a width of 1400 it runs from 408 to 1084. The
    // lower bound of 152 leaves a bar of at least 16 pixels in a narrow window.
    seekBar.setBounds (I + 48, 54, std::max (A, 152) - 136, 16);
}

void BottomBarContainer::mouseUp (const juce::MouseEvent& e)
{
    // The bar's own clicks arrive here as well, so the badge has to be checked for.
    if (e.eventComponent == &loudnessBadge || e.originalComponent == &loudnessBadge)
        toggleLoudnessPopup();
}

void BottomBarContainer::toggleLoudnessPopup()
{
    // Made on first use and then kept, so closing it only hides it until the next click.
    if (loudnessPopup == nullptr)
        loudnessPopup = std::make_unique<LoudnessPopup>();
    else if (loudnessPopup->isVisible())
    {
        loudnessPopup->close();
        return;
    }
    // Filled before it is shown, so it opens with the present track's values and not those of its
    // last opening.
    loudnessPopup->refresh (loudnessResult);
    auto* parent = getParentComponent();
    loudnessPopup->showPopup (parent != nullptr ? *parent : *this, loudnessBadge);
}

void BottomBarContainer::seekToBarPosition()
{
    auto* e = getEngine();
    const double length = e != nullptr ? e->getTransportLengthSeconds() : 0.0;
    // The length is 0 without an engine, so this test also guards the pointer. Releasing at 0.25
    // of a 240 second track seeks to 60 seconds.
    if (length > 0.0)
        e->seekToPosition (length * seekBar.getProgress());
    else
        seekBar.setProgress (0.0); // nothing to seek in (no track, a live stream): the drag is undone
}

void BottomBarContainer::seekBySeconds (double delta)
{
    auto* e = getEngine();
    if (e == nullptr)
        return;
    const double length = e->getTransportLengthSeconds();
    // Held within the track: going back 10 seconds from second 5 lands on 0, and a jump past the
    // end lands on the end. Without a length, as in a live stream, nothing happens.
    if (length > 0.0)
        e->seekToPosition (juce::jlimit (0.0, length, e->getAccuratePlaybackPosition() + delta));
}

bool BottomBarContainer::keyPressed (const juce::KeyPress& key, juce::Component* originator)
{
    // Arrows with a modifier are left to whatever shortcuts use them.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    const int code = key.getKeyCode();
    const int direction = code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey     ? 1
                          : code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey ? -1
                                                                                               : 0;
    if (direction == 0)
        return false;
    // The slider keeps the value within 0 and 1, and the synchronous notification passes it to the
    // engine through onValueChange before the key is reported as used.
    if (originator == &volumeSlider)
        volumeSlider.setValue (volumeSlider.getValue() + direction * volumeKeyStep, juce::sendNotificationSync);
    else if (originator == &seekBar)
        seekBySeconds (direction * seekKeyStep);
    else
        return false;
    return true;
}

void BottomBarContainer::loudnessMeasured (const juce::String& path, const AudioLoudnessAnalyzer::Result& r)
{
    // The analysis takes time, and the user may have moved on; a late result must not label
    // another track.
    if (path != currentFilePath)
        return;
    loudnessResult = r;
    // A failed measurement is shown as not available but is not passed to onLoudnessAnalyzed, so
    // the owner receives only real values.
    setBadgeText (loudnessBadge, r.valid ? loudnessText (r.integratedLufs) : juce::translate ("LufsNA"));
    if (r.valid && onLoudnessAnalyzed)
        onLoudnessAnalyzed (path, r.integratedLufs, r.truePeak);
    // The path is compared once more because the owner's callback has run since the first check.
    if (loudnessPopup != nullptr && loudnessPopup->isVisible() && currentFilePath == path)
        loudnessPopup->refresh (r);
}

//==================================================================================================
void BottomBarContainer::onPlaybackStarted (const MusicFile& file)
{
    // A file that was marked as unloadable does play after all. The mark is cleared first, as
    // onCurrentFileChanged() would otherwise take its early exit and leave the bar empty.
    if (unloadablePath.isNotEmpty())
    {
        unloadablePath = {};
        onCurrentFileChanged (file, -1);
    }
    setPlayingLook (true);
    if (isStream())
        infoButton.cover.setImage (AssetsManager::getInstance().radioOldSchoolImage);
}

void BottomBarContainer::onPlaybackPaused() { setPlayingLook (false); }
void BottomBarContainer::onPlaybackResumed() { setPlayingLook (true); }
void BottomBarContainer::onPlaybackStopped()
{
    setPlayingLook (false);
    // A stop rewinds the track, and no progress follows it: the bar shows where a play starts
    // again, whoever stopped (the window, the remote interfaces, the system's media keys).
    showAtStart();
}

void BottomBarContainer::onPlaybackProgress (double position, double total)
{
    // Written as a negation so that a NaN total is refused too, not only zero and negative ones.
    if (! (total > 0.0))
        return;
    // A drag in progress keeps the thumb, while the time labels go on running. The limit covers a
    // position slightly beyond the reported total.
    if (! seekBar.isDragging())
        seekBar.setProgress (juce::jlimit (0.0, 1.0, position / total));
    currentTimeLabel.setText (StringUtil::formatDuration (position), juce::dontSendNotification);
    totalTimeLabel.setText (StringUtil::formatDuration (total), juce::dontSendNotification);
}

void BottomBarContainer::onStreamTitleChanged (const juce::String&, const juce::String&)
{
    if (! isStream())
        return;
    // The arguments are not used: the engine builds the track for display from its own state.
    // isStream() has just shown that there is an engine.
    const auto track = getEngine()->makeStreamTrack();
    infoButton.titleLabel.setText (track.title, juce::dontSendNotification);
    infoButton.artistLabel.setText (track.artist, juce::dontSendNotification);
}

void BottomBarContainer::onCurrentFileChanged (const MusicFile& file, int)
{
    // The engine names a file current before loading it; one that failed shows nothing.
    if (unloadablePath.isNotEmpty() && file.filePath == unloadablePath)
    {
        showNothingLoaded (unloadablePath);
        return;
    }
    // The engine's list was emptied (the playing file deleted, the queue cleared): nothing is
    // current, so the bar describes nothing, as before the first track.
    if (file.filePath.isEmpty() && file.format.isEmpty() && file.title.isEmpty())
    {
        showNothingLoaded ({});
        loudnessResult = {};
        setBadgeText (loudnessBadge, {});
        resized();
        return;
    }
    // Another file is current now, so the earlier failure no longer matters.
    unloadablePath = {};
    infoButton.titleLabel.setText (file.title, juce::dontSendNotification);
    infoButton.artistLabel.setText (file.artist, juce::dontSendNotification);
    setTrackDuration (file.duration);

    const bool appleMusic = file.format == "AppleMusic";
    // There is no local file to describe here, so the method ends after the titles and the
    // duration, without format badges or a loudness request.
    if (isStream() || appleMusic)
    {
        for (auto* badge : { &lyricStatusPill, &codecBadge, &bitrateBadge, &qualityBadge, &sampleRateBadge })
            badge->setVisible (false);
        if (appleMusic)
            loudnessBadge.setVisible (false);
        resized();
        return;
    }

    setBadgeText (codecBadge, file.format.isEmpty() ? juce::String ("Unknown") : file.format.toUpperCase());
    setBadgeText (bitrateBadge, file.bitrate);
    setBadgeText (qualityBadge, file.getQuality());
    setBadgeText (sampleRateBadge, StringUtil::formatFrequency ((double) file.sampleRate));
    resized();

    // Set before the analysis is requested below, because loudnessMeasured() accepts a result only
    // for this path.
    currentFilePath = file.filePath;
    if (file.isVideo)
    {
        // resized() reads this flag and keeps the loudness badge hidden for a video on every later
        // layout.
        currentIsVideo = true;
        loudnessBadge.setVisible (false);
        // A video has no lyrics to report on, so the pill shows its picture quality, with SDR
        // standing in for an empty one.
        auto quality = file.getQuality();
        if (quality.isEmpty())
            quality = juce::translate ("SDR");
        juce::Colour colour = Theme::Colours::textSecondary;
        // The first match wins. HDR and Dolby Vision must be the whole text, so a text such as "4K
        // HDR" would get the 4K colour.
        if (quality == "HDR" || quality == "Dolby Vision")
            colour = Theme::Colours::videoQualityHDR;
        else if (quality.contains ("8K") || quality.contains ("4K"))
            colour = Theme::Colours::videoQuality4K;
        else if (quality.contains ("2K"))
            colour = Theme::Colours::videoQuality2K;
        else if (quality.contains ("1080p"))
            colour = Theme::Colours::videoQualityHD;
        setBadgeText (lyricStatusPill, quality);
        lyricStatusPill.setTextColour (colour);
    }
    else
    {
        currentIsVideo = false;
        // A loudness stored with the file is shown at once, and the worker is not troubled.
        if (file.integratedLufs > MusicFile::lufsNotMeasured)
        {
            loudnessResult = { true, file.integratedLufs, file.truePeak };
            setBadgeText (loudnessBadge, loudnessText (file.integratedLufs));
        }
        else
        {
            // The old result is emptied so that the popup does not show the last track's values
            // while the new ones are awaited. The answer arrives later in loudnessMeasured().
            loudnessResult = {};
            setBadgeText (loudnessBadge, juce::translate ("Analyzing"));
            loudnessWorker->requestAnalysis (file.filePath);
        }
        // Left open while the player moved on, the popup shows this track, not the last one.
        if (loudnessPopup != nullptr && loudnessPopup->isVisible())
            loudnessPopup->refresh (loudnessResult);
        // A starting value for each new track, which stands until setLyricStatus() reports
        // something else.
        setBadgeText (lyricStatusPill, juce::translate ("NoLyric"));
        lyricStatusPill.setTextColour (Theme::Colours::textSecondary);
    }
    lyricStatusPill.repaint();
    // A second layout is needed, as the pill, the loudness text and the video flag were all set
    // after the first one.
    resized();
}

void BottomBarContainer::onPlaybackModeChanged (int mode) { setModeIcons (mode); }

void BottomBarContainer::onVolumeChanged (float volume)
{
    // Each pointer is checked, since a touch screen can have several. Moving the slider to the
    // engine's slightly older value would pull the thumb away from the user.
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
        if (source.getCurrentModifiers().isAnyMouseButtonDown() && source.getComponentUnderMouse() == &volumeSlider)
            return; // the user is dragging it
    // Without notification, or the value would go straight back to the engine through
    // onValueChange.
    volumeSlider.setValue (volume, juce::dontSendNotification);
}

void BottomBarContainer::onFavoriteStateChanged (const juce::String& path, bool isFavorite)
{
    auto* e = getEngine();
    // The report can concern any track in the library, but the heart stands for the playing one
    // alone.
    if (e == nullptr || path != e->currentFile.filePath)
        return;
    // Set only on a real change, so a repeated report leaves the button as it is.
    if (heartButton.isFavorite() != isFavorite)
        heartButton.setFavorite (isFavorite);
}
