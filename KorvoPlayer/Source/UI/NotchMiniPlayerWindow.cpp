/*
 * Runs two always-on-top windows at the top centre of one display: a strip with cover, play button
 * and synced lyrics, and a small badge with a hint text. Free functions turn a list of screens
 * into an anchor point, a hover zone and a full-screen test. The strip is driven by its timer:
 * each tick reads pointer, screens and engine, decides between shown and hidden, and moves the
 * fade and the height towards their targets. Listener callbacks only refresh the content in
 * between. The badge has no fade; refresh() works out its whole state anew on each call.
 */
#include "UI/NotchMiniPlayerWindow.h"
#include "Platform/X11ClientWindows.h"
#include "Compat/FontCompat.h"
#include "UI/Controls/FittedText.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"

//==================================================================================================
namespace NotchMiniPlayerHelpers
{
std::vector<Screen> currentScreens()
{
    std::vector<Screen> out;
    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        out.push_back ({ d.totalArea, d.userArea, d.isMain, d.scale, d.topLeftPhysical });
    return out;
}

// Prefers the main display, then the first in the list, and gives null only for an empty list. The
// pointer leads into the caller's vector, so that vector must outlive it.
const Screen* anchorScreen (const std::vector<Screen>& screens)
{
    for (auto& s : screens)
        if (s.isMain)
            return &s;
    return screens.empty() ? nullptr : &screens.front();
}

// Half the width is added to the frame's left edge, so a display right of another works too: x
// 1920 and width 2560 give 3200. With no display at all the answer is 240.
int anchorCentreX (const std::vector<Screen>& screens)
{
    const auto* s = anchorScreen (screens);
    return s == nullptr ? 240 : (int) ((double) s->frame.getX() + (double) s->frame.getWidth() * 0.5);
}

int anchorTop (const std::vector<Screen>& screens)
{
    const auto* s = anchorScreen (screens);
    return s == nullptr ? 0 : s->frame.getY();
}

// The strip of pixels that opens the window on hover, 220 wide around the main display's centre.
// Unlike anchorScreen() it has no fallback: without a main display it is empty, and an empty
// rectangle contains no point.
juce::Rectangle<int> hoverZone (const std::vector<Screen>& screens)
{
    const Screen* main = nullptr;
    for (auto& s : screens)
        if (s.isMain)
        {
            main = &s;
            break;
        }
    if (main == nullptr)
        return {};
    const auto& t = main->frame;
    // The top panel's height: how far the usable area starts below the display's top.
    const int panel = main->visible.getY() - t.getY();
    // Without a top panel 24 stands in for its height, and a thinner panel is raised to 24 as
    // well. A 30 px panel gives a zone 38 high, a 10 px one or none gives 32.
    const int m = panel > 0 ? panel : 24;
    return { t.getX() + t.getWidth() / 2 - 110, t.getY(), 220, juce::jmax (m, 24) + 8 };
}

bool screenHasFullscreenWindow (const std::vector<Screen>& screens, const std::vector<PlatformUtils::ClientWindow>& windows)
{
    const auto* s = anchorScreen (screens);
    if (s == nullptr)
        return false;
    // Window bounds come in physical pixels.
    const juce::Rectangle<int> physical (s->topLeftPhysical.x, s->topLeftPhysical.y,
                                         juce::roundToInt (s->frame.getWidth() * s->scale),
                                         juce::roundToInt (s->frame.getHeight() * s->scale));
    // The window has to cover the whole display, so a full-screen window on another monitor
    // doesn't count. A 1920 x 1080 frame at scale 2 is tested as 3840 x 2160.
    for (const auto& w : windows)
        if (w.fullscreen && ! w.hidden && w.bounds.contains (physical))
            return true;
    return false;
}

int notchAnchorCentreX() { return anchorCentreX (currentScreens()); }

bool notchScreenHasFullscreenApp()
{
    return screenHasFullscreenWindow (currentScreens(), PlatformUtils::clientWindowsInStackingOrder());
}
} // namespace NotchMiniPlayerHelpers

namespace
{
// X11 has no vibrant glass to put behind the strip: a light backdrop stands in for it, under the
// theme's wash, so the dark lyric texts keep their contrast over any desktop.
const juce::Colour& glassBackdrop() { return Theme::Colours::notchIslandWindowBg; }

// A lyric line fitted on one line; one of right-to-left text too wide even squeezed keeps its
// first words (the framework's fitting kept the last ones).
void drawLyricLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    // 0.7 is the narrowest the fitting squeezes text. In an area 296 wide, right-to-left text
    // therefore takes the cutting path once its natural width passes about 423.
    if (korvo::fonts::holdsRightToLeft (text) && g.getCurrentFont().getStringWidthFloat (text) * 0.7f > (float) area.getWidth())
        korvo::text::drawText (g, text, area, juce::Justification::centred, true);
    else
        g.drawFittedText (text, area, juce::Justification::centred, 1);
}

// A nudge towards the target that lands exactly on it once close.
float approach (float value, float target, float rate)
{
    // Each call covers a fixed share of the remaining distance, so the movement slows as it nears
    // the end. From 0 to 1 at rate 0.3 it goes 0.3, 0.51, 0.657 and lands on the eleventh call;
    // without the snap it would only creep closer.
    value += (target - value) * rate;
    return std::abs (target - value) < 0.02f ? target : value;
}
} // namespace

//==================================================================================================
NotchMiniPlayerWindow::Environment NotchMiniPlayerWindow::liveEnvironment()
{
    // The timer reaches pointer, clock, screens and full-screen state only through these four
    // functions, so another set of them can drive the same logic.
    return { [] { return juce::Desktop::getMousePosition(); },
             [] { return juce::Time::getMillisecondCounterHiRes(); },
             [] { return NotchMiniPlayerHelpers::currentScreens(); },
             [] { return NotchMiniPlayerHelpers::notchScreenHasFullscreenApp(); } };
}

NotchMiniPlayerWindow::NotchMiniPlayerWindow()
{
    playButton.onClick = [this] { if (engine != nullptr) engine->playPauseToggle(); };
    addAndMakeVisible (playButton);
    setOpaque (false);
    setSize (240, 44);
}

NotchMiniPlayerWindow::~NotchMiniPlayerWindow()
{
    // Stops the timer and takes the window off the desktop before the members go.
    disable();
}

// Puts the window on the desktop invisible and fully transparent; the first tick that finds a
// reason to show it starts the fade. A second call does nothing, so a running fade isn't reset.
void NotchMiniPlayerWindow::enable()
{
    if (enabled)
        return;
    enabled = true;
    shown = 0;
    fadeProgress = fadeTarget = 0.0f;
    setAlpha (0.0f);
    setVisible (false);
    setAlwaysOnTop (true);
    // Without a compositor the window's clear corners would come out black: it is then opaque
    // and square.
    rounded = PlatformUtils::isCompositorRunning();
    // Set before addToDesktop(), because changing opacity on a window already there makes the
    // framework create its native window again.
    setOpaque (! rounded);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    startTimer (33);
}

void NotchMiniPlayerWindow::disable()
{
    if (! enabled)
        return;
    enabled = false;
    stopTimer();
    shown = 0;
    fadeTarget = 0.0f;
    removeFromDesktop();
}

void NotchMiniPlayerWindow::setShowLyrics (bool show)
{
    if (show == showLyrics)
        return;
    showLyrics = show;
    repaint();
}

// There is something to show when the engine mirrors an outside player or has a file of its own
// loaded. Paused counts as active too, as the playing state isn't asked.
bool NotchMiniPlayerWindow::isActive() const
{
    return engine != nullptr && (engine->appleMusicMirrorActive.load() || engine->currentFile.filePath.isNotEmpty());
}

// Pulls playing state, cover and times from the engine in one go. A mirrored player counts as
// playing even when the engine's own transport stands still. Without an engine the old content
// stays.
void NotchMiniPlayerWindow::syncContentFromEngine()
{
    if (engine == nullptr)
        return;
    const bool mirror = engine->appleMusicMirrorActive.load();
    isPlaying = engine->isPlaying.load() || (mirror && engine->appleMusicIsPlaying.load());
    playButton.setPlaying (isPlaying);
    coverImage = engine->getCurrentAlbumArt();
    if (! coverImage.isValid())
        coverImage = AssetsManager::getInstance().loadIcon ("AppIcon/music_note.png");
    trackPosition = engine->getAccuratePlaybackPosition();
    trackDuration = engine->getTransportLengthSeconds();
}

void NotchMiniPlayerWindow::timerCallback()
{
    if (! enabled)
    {
        stopTimer();
        return;
    }
    const auto mouse = environment.mousePosition();
    const auto screens = environment.screens();
    const auto zone = NotchMiniPlayerHelpers::hoverZone (screens);
    const double now = environment.nowMs();
    const bool active = isActive();

    // The full-screen test goes through the window list, so it runs on every fifteenth tick only,
    // about twice a second. Between tests the last answer is used.
    if (--fullscreenCheckCountdown <= 0)
    {
        fullscreenCheckCountdown = 15;
        fullscreenCovered = environment.fullscreenCovered();
    }
    // A pointer resting in the zone renews the time on every tick, which holds the strip open even
    // with nothing loaded or under a full-screen window.
    const bool hovering = zone.contains (mouse);
    if (hovering)
        lastHoverTime = now;

    if (shown == 1)
    {
        // The 1.5 s count from the last hover, not from the moment playback ended. If the pointer
        // hasn't been in the zone lately, the strip starts to fade on the next tick.
        if ((! active || fullscreenCovered) && now - lastHoverTime > 1500.0)
        {
            shown = 0;
            fadeTarget = 0.0f;
        }
    }
    else if ((active && ! fullscreenCovered) || (zone.getWidth() >= 1 && zone.getHeight() >= 1 && hovering))
    {
        // Content is fetched before the window becomes visible, so the first frame doesn't show
        // the previous track. toFront (false) raises it without taking the keyboard focus.
        shown = 1;
        syncContentFromEngine();
        fadeTarget = 1.0f;
        setVisible (true);
        toFront (false);
        repaint();
    }

    // lyricsVisible comes from the previous tick, as updateLyricsContent() runs last. The height
    // grows from 44 to 112: at progress 0.35 it is 44 + 24 = 68. Bounds are set each tick, so the
    // strip follows a changed display layout.
    expandProgress = approach (expandProgress, lyricsVisible ? 1.0f : 0.0f, 0.35f);
    setBounds (NotchMiniPlayerHelpers::anchorCentreX (screens) - 160, NotchMiniPlayerHelpers::anchorTop (screens), 320,
               44 + juce::roundToInt (68.0f * expandProgress));

    fadeProgress = approach (fadeProgress, fadeTarget, 0.3f);
    setAlpha (fadeProgress);

    // While shown it repaints on every tick. Once told to hide it stays visible until the fade has
    // run out, and only then is the window hidden.
    if (shown == 1)
    {
        if (engine != nullptr && isPlaying)
            trackPosition = engine->getAccuratePlaybackPosition();
        repaint();
    }
    else if (fadeProgress <= 0.02f && isVisible())
        setVisible (false);

    updateLyricsContent();
}

void NotchMiniPlayerWindow::updateLyricsContent()
{
    // The engine's tick moves the shared entry at the engine's offset; this only reads it.
    const bool wanted = shown == 1 && ! fullscreenCovered && showLyrics && isActive() && lyricsData != nullptr
                        && ! lyricsData->entries.isEmpty();
    if (wanted)
    {
        const int count = lyricsData->entries.size();
        const int i = lyricsData->activeIndex;
        // An index outside the entries leaves both lines as they were. After the last entry the
        // next line is empty. An entry of several lines is joined into one row.
        if (i >= 0 && i < count)
        {
            currentLine = lyricsData->entries.getReference (i).lines.joinIntoString (" ");
            nextLine = i + 1 < count ? lyricsData->entries.getReference (i + 1).lines.joinIntoString (" ") : juce::String();
        }
        lyricsVisible = true;
        repaint();
    }
    else if (lyricsVisible)
    {
        // The texts are kept, so they can still be drawn while the strip shrinks and fades them
        // out.
        lyricsVisible = false;
        repaint();
    }
}

void NotchMiniPlayerWindow::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const auto whole = getLocalBounds().toFloat();
    const float radius = rounded ? 22.0f : 0.0f;
    // An opaque window must fill every pixel itself, hence full alpha and square corners when
    // there is no compositor.
    g.setColour (rounded ? glassBackdrop() : glassBackdrop().withAlpha (1.0f));
    g.fillRoundedRectangle (whole, radius);
    g.setColour (Theme::Colours::notchGlassWash);
    g.fillRoundedRectangle (whole, radius);

    const juce::Rectangle<float> box (10.0f, 6.0f, 32.0f, 32.0f);
    if (! coverImage.isValid())
    {
        g.setColour (Theme::Colours::sliderBackground);
        g.fillRoundedRectangle (box, 5.0f);
    }
    else
    {
        juce::Graphics::ScopedSaveState clip (g);
        juce::Path p;
        p.addRoundedRectangle (box, 5.0f);
        g.reduceClipRegion (p);
        g.setOpacity (1.0f); // images take the opacity of the last colour set
        // The larger ratio fills the box and the clip cuts off the rest: a 400 x 200 cover is
        // scaled by 0.16 to 64 x 32 and loses 16 px on either side.
        const float scale = juce::jmax (32.0f / (float) coverImage.getWidth(), 32.0f / (float) coverImage.getHeight());
        const float iw = (float) coverImage.getWidth() * scale, ih = (float) coverImage.getHeight() * scale;
        g.drawImage (coverImage, juce::Rectangle<float> (box.getCentreX() - iw / 2.0f, box.getCentreY() - ih / 2.0f, iw, ih));
    }

    // The rows sit at fixed heights below the 44 px strip, so the growing window uncovers them
    // while their alpha rises with the same progress.
    if (expandProgress > 0.01f)
    {
        g.setFont (juce::Font (16.0f));
        g.setOpacity (expandProgress);
        g.setColour (Theme::Colours::notchLyricsCurrentText.withMultipliedAlpha (expandProgress));
        drawLyricLine (g, currentLine, { 12, 52, w - 24, 26 });
        g.setColour (Theme::Colours::notchLyricsNextText.withMultipliedAlpha (expandProgress));
        drawLyricLine (g, nextLine, { 12, 78, w - 24, 26 });
        g.setOpacity (1.0f);
    }
}

void NotchMiniPlayerWindow::resized()
{
    playButton.setBounds (getWidth() - 50, 2, 40, 40);
    seekBarBounds = {};
}

void NotchMiniPlayerWindow::seekAt (juce::Point<float> p)
{
    // The strip draws no seek bar: with empty bounds no press lands on one.
    const auto& b = seekBarBounds;
    if (engine == nullptr || trackDuration <= 0.0 || b.isEmpty())
        return;
    const juce::Rectangle<float> hit (b.getX() - 4.0f, b.getY() - 10.0f, juce::jmax (b.getWidth() + 8.0f, 0.0f),
                                      juce::jmax (b.getHeight() + 20.0f, 0.0f));
    if (! hit.contains (p))
        return;
    const double target = juce::jlimit (0.0, 1.0, (double) ((p.x - b.getX()) / b.getWidth())) * trackDuration;
    engine->seekToPosition (target);
    trackPosition = target;
    repaint();
}

void NotchMiniPlayerWindow::mouseDown (const juce::MouseEvent& e) { seekAt (e.position); }
void NotchMiniPlayerWindow::mouseDrag (const juce::MouseEvent& e) { seekAt (e.position); }

// With an engine attached, the sync reads its flags again and has the last word on the playing
// state.
void NotchMiniPlayerWindow::onPlaybackStarted (const MusicFile&)
{
    isPlaying = true;
    playButton.setPlaying (true);
    syncContentFromEngine();
}

void NotchMiniPlayerWindow::onPlaybackPaused()
{
    isPlaying = false;
    playButton.setPlaying (false);
}

// Only the button changes here; whether the strip goes away is decided by the timer through
// isActive().
void NotchMiniPlayerWindow::onPlaybackStopped() { onPlaybackPaused(); }

void NotchMiniPlayerWindow::onPlaybackResumed()
{
    isPlaying = true;
    playButton.setPlaying (true);
}

void NotchMiniPlayerWindow::onCurrentFileChanged (const MusicFile&, int)
{
    syncContentFromEngine();
    repaint();
}

// An invalid image is ignored, so the present cover or placeholder stays. The comparison asks
// whether both share the same pixel data, not whether the pictures look alike.
void NotchMiniPlayerWindow::onAlbumArtLoaded (const juce::Image& image)
{
    if (! image.isValid())
        return;
    if (image != coverImage)
        coverImage = image;
    repaint();
}

//==================================================================================================
NotchExclusiveBadge::NotchExclusiveBadge()
{
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
    setSize (240, 24);
}

NotchExclusiveBadge::~NotchExclusiveBadge()
{
    disable();
}

// refresh() asks shouldShow right away, and an unset one counts as no. Callbacks set later take
// effect at the next refresh().
void NotchExclusiveBadge::enable()
{
    if (enabled)
        return;
    enabled = true;
    setVisible (false);
    setAlwaysOnTop (true);
    refresh();
}

void NotchExclusiveBadge::disable()
{
    if (! enabled)
        return;
    enabled = false;
    stopTimer();
    hideBadge();
}

void NotchExclusiveBadge::hideBadge()
{
    // Off the desktop while hidden: a window, even a hidden one, wakes the program at every frame.
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
}

// The 54 px added are 28 before the text, 14 after it and 12 to spare. A text 146 wide at centre
// 960, top 0 and offset 44 gives x 860, y 50 and width 200.
juce::Rectangle<int> NotchExclusiveBadge::boundsFor (float textWidth, int centreX, int screenTop, int offset)
{
    const int width = juce::roundToInt (textWidth + 28.0f + 14.0f + 12.0f);
    return { centreX - width / 2, screenTop + offset + 6, width, 24 };
}

void NotchExclusiveBadge::refresh()
{
    if (! enabled)
        return;
    // Exclusive output switched on or off refreshes the badge at once; only a full-screen window
    // coming and going while it is on needs watching.
    const bool exclusive = shouldShow && shouldShow();
    // The timer keeps running while a full-screen window hides the badge, otherwise nothing would
    // bring it back. It is started only when idle, since starting it again would restart its 200
    // ms wait.
    if (! exclusive)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (200);
    if (! exclusive || (fullscreenCovered && fullscreenCovered()))
    {
        hideBadge();
        return;
    }
    const auto text = TRANS ("NotchExclusiveAudioHint");
    juce::GlyphArrangement glyphs;
    // Font and text must match those in paint(), or the measured width no longer fits what is
    // drawn.
    glyphs.addLineOfText (juce::Font (14.0f), text, 0.0f, 0.0f);
    const float textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
    const auto screens = NotchMiniPlayerHelpers::currentScreens();
    const auto b = boundsFor (textWidth, NotchMiniPlayerHelpers::anchorCentreX (screens), NotchMiniPlayerHelpers::anchorTop (screens),
                              topOffset ? topOffset() : 44);
    if (getBounds() != b)
        setBounds (b);
    if (! isVisible())
    {
        if (! isOnDesktop())
        {
            // Asked anew each time the badge returns to the desktop, so a compositor started or
            // stopped meanwhile is noticed.
            rounded = PlatformUtils::isCompositorRunning();
            setOpaque (! rounded);
            addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks);
        }
        setVisible (true);
        repaint();
    }
}

void NotchExclusiveBadge::paint (juce::Graphics& g)
{
    const auto h = (float) getHeight();
    const float radius = rounded ? h / 2.0f : 0.0f;
    g.setColour (rounded ? Theme::Colours::notchIslandWindowBg : Theme::Colours::notchIslandWindowBg.withAlpha (1.0f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), radius);
    g.setColour (Theme::Colours::notchGlassWash);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), radius);
    g.setColour (Theme::Colours::accentAmber);
    g.fillEllipse (14.0f, h / 2.0f - 3.0f, 6.0f, 6.0f);
    g.setColour (Theme::Colours::notchBadgeText);
    g.setFont (juce::Font (14.0f));
    // The text starts 8 px after the dot, which ends at 20, and leaves 14 px free on the right: 28
    // + 14 = 42.
    g.drawText (TRANS ("NotchExclusiveAudioHint"), juce::Rectangle<int> (28, 0, getWidth() - 42, getHeight()),
                juce::Justification::centredLeft, true);
}
