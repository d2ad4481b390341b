/*
 * Runs the floating mini player: a small window with a compact and an expanded layout, each with
 * its own lyric area. Clicks go to the playback engine, and the engine's notices come back through
 * the on... methods, which update texts, buttons, slider and lyric line. Size follows from three
 * flags and the presence of lyrics, so code that changes a flag calls applyLayoutSize and then
 * resized. MiniLyricsDisplay draws the lines around the shown entry and animates them from its own
 * timer. Most engine calls are guarded, because the window can exist without an engine.
 */
#include "UI/MiniPlayerWindow.h"
#include "Platform/X11ClientWindows.h"
#include "UI/Controls/FittedText.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SharedSettings.h"
#include "Utils/StringUtil.h"

//==================================================================================================
void MiniSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    if (width < 1 || height < 1)
        return;
    // The track is at most 4 px thick and centred in the height given: 8 px of height leaves 2 px
    // above and below. No thumb is drawn.
    const float t = (float) juce::jmin (height, 4);
    const float top = (float) y + ((float) height - t) / 2.0f;
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle ((float) x, top, (float) width, t, t / 2.0f);
    // The position is turned into a share of the width and limited to 0..1, so the filled part
    // cannot run past either end of the track.
    const float filled = juce::jlimit (0.0f, 1.0f, (sliderPos - (float) x) / (float) width) * (float) width;
    if (filled > 0.5f)
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRoundedRectangle ((float) x, top, filled, t, t / 2.0f);
    }
}

MiniProgressSlider::MiniProgressSlider() : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox) {}

void MiniProgressSlider::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    setColour (trackColourId, juce::Colour (0x66ADD8E6u));
    setColour (backgroundColourId, juce::Colour (0x33ADD8E6u));
}

// These are the resting colours the window's constructor gives the slider. Change them in both
// places, or the slider will look different after the first hover.
void MiniProgressSlider::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    setColour (trackColourId, juce::Colour (0x66FFFFFFu));
    setColour (backgroundColourId, juce::Colour (0x33FFFFFFu));
}

//==================================================================================================
MiniLyricsDisplay::MiniLyricsDisplay()
{
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

// Lyrics without timing count as not drawable, since there is no current entry to centre on.
bool MiniLyricsDisplay::isDrawable() const
{
    return lyricsData != nullptr && ! lyricsData->entries.isEmpty() && lyricsData->synced;
}

// Keeps the timer from running for a hidden panel. It starts here only if there is something to
// draw; 33 ms is about 30 ticks a second.
void MiniLyricsDisplay::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
    else if (isDrawable() && ! isTimerRunning())
        startTimer (33);
}

// Eases the rows into place after the shown entry changes. The change is noticed at the end of one
// tick, and the next tick sets the offset and begins to shrink it. In the compact layout the
// offset goes 15, 12.75, 10.84 and so on, and after about 25 ticks it is small enough to snap to
// 0.
void MiniLyricsDisplay::timerCallback()
{
    if (lyricsData == nullptr || lyricsData->entries.isEmpty())
    {
        scrollOffset = 0.0f;
        return;
    }
    if (indexChanged)
    {
        scrollOffset = compact ? 15.0f : 25.0f;
        indexChanged = false;
    }
    // Below 0.3 px the movement cannot be seen. Snapping to 0 ends the repaints, which multiplying
    // by 0.85 alone would keep going for a long time.
    if (std::abs (scrollOffset) > 0.3f)
    {
        scrollOffset *= 0.85f;
        repaint();
    }
    else if (scrollOffset != 0.0f)
    {
        scrollOffset = 0.0f;
        repaint();
    }
    if (shownIndex != lastIndex)
    {
        lastIndex = shownIndex;
        indexChanged = true;
        repaint();
    }
}

// Builds the rows for the shown entry and up to two entries on each side. The first pass collects
// the rows and adds up the heights before and within the current entry; the second pass gives each
// row its y, which can only be known once those sums are complete.
std::vector<MiniLyricsDisplay::Row> MiniLyricsDisplay::layoutRows() const
{
    std::vector<Row> rows;
    if (! isDrawable() || shownIndex < 0)
        return rows;

    const float e = compact ? 12.0f : 18.0f;
    // The three arrays are indexed by distance from the current entry, 0 to 2. In the compact
    // layout e is 12, so rows advance by 18, 15.6 and 13.2 px.
    const float steps[] = { 1.5f * e, 1.3f * e, 1.1f * e };
    const float heights[] = { e, 0.78f * e, 0.62f * e };
    const int count = lyricsData->entries.size();
    float before = 0.0f, current = 0.0f, currentAscent = 0.0f;
    for (int d = -2; d <= 2; ++d)
    {
        // Near the start or end of the song some neighbours do not exist and are skipped, which
        // leaves that side shorter.
        const int i = shownIndex + d;
        if (i < 0 || i >= count)
            continue;
        // The level also picks the colour in paint, so it must stay within 0..2 for as long as the
        // arrays have three elements.
        const int level = std::abs (d);
        for (const auto& line : lyricsData->entries.getReference (i).lines)
        {
            const auto font = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, heights[level] > 0.0f ? heights[level] : 13.0f);
            rows.push_back ({ line, level, font, { 4.0f, 0.0f, (float) getWidth() - 8.0f, font.getAscent() } });
            if (d < 0)
                before += steps[level];
            else if (d == 0)
            {
                current += steps[level];
                currentAscent = font.getAscent();
            }
        }
    }

    // The current entry's lines sit at the panel's middle. The compact area is one line high:
    // centring the whole block would cut the current line whenever fewer entries lie on one side.
    float y = scrollOffset + (float) getHeight() / 2.0f - before - (current - steps[0] + currentAscent) / 2.0f;
    for (auto& r : rows)
    {
        r.bounds.setY (y);
        y += steps[r.level];
    }
    return rows;
}

void MiniLyricsDisplay::paint (juce::Graphics& g)
{
    const juce::Colour colours[] = { juce::Colour (0xF2FFFFFFu), juce::Colour (0x73FFFFFFu), juce::Colour (0x33FFFFFFu) };
    for (const auto& r : layoutRows())
    {
        g.setFont (r.font);
        g.setColour (colours[r.level]);
        korvo::text::drawText (g, r.text, r.bounds.toNearestInt(), juce::Justification::centred, true);
    }
}

//==================================================================================================
namespace
{
const juce::Colour white { 0xFFFFFFFFu };

// X11 has no system blur to put behind the window: a dark backdrop stands in for it, so the
// white texts stay readable over any desktop.
const juce::Colour linuxBackdrop { 0xF2202024u };
} // namespace

// The icons are kept as members because setExpandImage and showOrder put them on buttons again
// later. The final setSize runs resized at once, so it comes after the children are set up.
MiniPlayerWindow::MiniPlayerWindow()
{
    prevIcon = SvgIcons::createPrevIcon (18.0f, white);
    nextIcon = SvgIcons::createNextIcon (18.0f, white);
    closeIcon = SvgIcons::createCloseIcon (16.0f, white);
    chevronDownIcon = SvgIcons::createChevronDownIcon (14.0f, white);
    chevronUpIcon = SvgIcons::createChevronUpIcon (14.0f, white);
    repeatIcon = SvgIcons::createRepeatIcon (16.0f, white);
    repeatOneIcon = SvgIcons::createRepeatOneIcon (16.0f, white);
    shuffleIcon = SvgIcons::createShuffleIcon (16.0f, white);
    lyricsIcon = SvgIcons::createLyricsIcon (16.0f, white);

    const std::pair<juce::DrawableButton*, juce::Drawable*> images[] = {
        { &prevButton, prevIcon.get() },       { &nextButton, nextIcon.get() },      { &closeButton, closeIcon.get() },
        { &expandButton, chevronDownIcon.get() }, { &repeatButton, repeatIcon.get() }, { &shuffleButton, shuffleIcon.get() },
        { &lyricsButton, lyricsIcon.get() },
    };
    for (auto& [button, image] : images)
    {
        button->setImages (image);
        button->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00FFFFFFu));
        button->setColour (juce::DrawableButton::backgroundOnColourId,
                           button == &closeButton ? Theme::Colours::accentCrimson : Theme::Colours::inputBg);
    }
    // The button flips its own state before onClick runs, so lyricsClicked reads the new state
    // from it.
    lyricsButton.setClickingTogglesState (true);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &prevButton, &playButton, &nextButton, &closeButton,
                                                                         &expandButton, &repeatButton, &shuffleButton,
                                                                         &lyricsButton, &heartButton, &progressSlider,
                                                                         &currentTimeLabel, &totalTimeLabel })
        addAndMakeVisible (c);
    // These four belong to the expanded layout; resized shows and hides them from then on.
    repeatButton.setVisible (false);
    shuffleButton.setVisible (false);
    currentTimeLabel.setVisible (false);
    totalTimeLabel.setVisible (false);

    prevButton.onClick = [this] { if (engine != nullptr) engine->playPreviousFile(); };
    playButton.onClick = [this] { if (engine != nullptr) engine->playPauseToggle(); };
    nextButton.onClick = [this] { if (engine != nullptr) engine->playNextFile(); };
    // The callback is copied to a local first, so the function being run stays alive when the
    // window and its onClose member are destroyed.
    closeButton.onClick = [this]
    {
        // The shell deletes this window inside the call: nothing may touch it afterwards.
        if (auto close = onClose)
            close();
    };
    expandButton.onClick = [this] { switchLayout(); };
    repeatButton.onClick = [this] { cycleOrder(); };
    shuffleButton.onClick = [this] { cycleOrder(); };
    lyricsButton.onClick = [this] { lyricsClicked(); };
    heartButton.onClick = [this] { heartClicked(); };
    // Runs on value changes that send a notification, which means the user's. Progress updates set
    // the slider without one.
    progressSlider.onValueChange = [this] { seekFromSlider(); };

    progressSlider.setRange (0.0, 1.0, 0.001);
    progressSlider.setValue (0.0, juce::dontSendNotification);
    progressSlider.setColour (juce::Slider::trackColourId, juce::Colour (0x66FFFFFFu));
    progressSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0x33FFFFFFu));
    sliderLookAndFeel = std::make_unique<MiniSliderLookAndFeel>();
    progressSlider.setLookAndFeel (sliderLookAndFeel.get());

    for (auto* label : { &currentTimeLabel, &totalTimeLabel })
    {
        label->setFont (Theme::Fonts::getCaptionFont (11.0f));
        label->setColour (juce::Label::textColourId, juce::Colour (0xB2FFFFFFu));
        label->setText ("0:00", juce::dontSendNotification);
    }
    currentTimeLabel.setJustificationType (juce::Justification::centredLeft);
    totalTimeLabel.setJustificationType (juce::Justification::centredRight);

    lyricsDisplay.compact = true;
    // Added without being made visible: the panel appears when a lyric area opens.
    addChildComponent (lyricsDisplay);

    setOpaque (false);
    setWantsKeyboardFocus (true);
    setSize (320, 120);
}

// The slider must let go of its look-and-feel before sliderLookAndFeel is destroyed.
MiniPlayerWindow::~MiniPlayerWindow()
{
    progressSlider.setLookAndFeel (nullptr);
}

void MiniPlayerWindow::setLyricsData (LyricsData* data)
{
    lyricsData = data;
    lyricsDisplay.setLyricsData (data);
}

// A lyric flag alone is not enough for the taller size: with no entries the window stays at 120 or
// 520 high, and the flag takes effect once entries arrive.
juce::Point<int> MiniPlayerWindow::layoutSize() const
{
    if (expanded)
        return { 360, expandedLyrics && hasLyricEntries() ? 670 : 520 };
    return { 320, lyricAreaShown && hasLyricEntries() ? 155 : 120 };
}

// JUCE calls resized only when the size really changes. Callers therefore call it themselves, as a
// flag may alter what is visible while the size stays the same.
void MiniPlayerWindow::applyLayoutSize()
{
    const auto s = layoutSize();
    // On screen, a window that grows past the display's edge moves back inside it.
    if (isOnDesktop())
        setBounds (juce::Rectangle<int> (getX(), getY(), s.x, s.y)
                       .withPosition (MiniPlayerPlacement::keepOnScreen ({ getX(), getY(), s.x, s.y }, MiniPlayerPlacement::currentScreens())));
    else
        setSize (s.x, s.y);
}

void MiniPlayerWindow::setExpandImage()
{
    expandButton.setImages (expanded ? chevronUpIcon.get() : chevronDownIcon.get());
}

// The order matters: the saved flags decide the size, the size is needed to place the window, and
// opacity is settled before the desktop window is created. Null settings leave the current flags
// and saved position in use.
void MiniPlayerWindow::show (juce::PropertiesFile* settings)
{
    if (settings != nullptr)
    {
        // A missing value reads as 0, and (0, 0) makes topLeftFor choose the default corner.
        savedPosition = { settings->getValue (SettingsKeys::miniPlayerX, {}).getIntValue(),
                          settings->getValue (SettingsKeys::miniPlayerY, {}).getIntValue() };
        const bool wantExpanded = settings->getBoolValue (SettingsKeys::miniPlayerExpanded, false);
        if (wantExpanded != expanded)
        {
            expanded = wantExpanded;
            setExpandImage();
        }
        expandedLyrics = settings->getBoolValue (SettingsKeys::miniPlayerExpandedLyrics, false);
        lyricsDisplay.compact = ! expanded;
        showLyricsToggleOfLayout();
    }
    if (engine != nullptr)
        showOrder (engine->playbackMode);
    applyLayoutSize();
    resized();

    setTopLeftPosition (MiniPlayerPlacement::topLeftFor (savedPosition, { getWidth(), getHeight() },
                                                         MiniPlayerPlacement::currentScreens()));
    setAlwaysOnTop (true);
    // Without a compositor the window's clear corners would come out black: it is then opaque
    // and square.
    rounded = PlatformUtils::isCompositorRunning();
    setOpaque (! rounded);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    toFront (true);

    // Notices sent before the window was shown may have been missed, so the state is read from the
    // engine once.
    if (engine != nullptr)
    {
        // A mirrored source counts as playing only while the mirror is active, but its title and
        // artist are shown even when it is paused.
        const bool mirror = engine->appleMusicMirrorActive.load();
        const bool playing = engine->isPlaying.load() || (mirror && engine->appleMusicIsPlaying.load());
        if (playing != isPlaying)
            setPlayingShown (playing);
        if (playing || mirror)
        {
            setTitle (engine->currentFile.title);
            setArtist (engine->currentFile.artist);
        }
    }
}

// Position and layout are read while the window is still on the desktop, where getX and getY are
// screen coordinates.
void MiniPlayerWindow::hide (juce::PropertiesFile* settings)
{
    if (settings != nullptr)
    {
        settings->setValue (SettingsKeys::miniPlayerX, getX());
        settings->setValue (SettingsKeys::miniPlayerY, getY());
        settings->setValue (SettingsKeys::miniPlayerExpanded, expanded);
        settings->setValue (SettingsKeys::miniPlayerExpandedLyrics, expandedLyrics);
        settings->saveIfNeeded();
    }
    setVisible (false);
    removeFromDesktop();
}

// Progress of a track can repeat the same title; equal text costs no repaint, and new text
// repaints only the title's own row.
void MiniPlayerWindow::setTitle (const juce::String& text)
{
    if (text == title)
        return;
    title = text;
    repaint (titleBounds);
}

void MiniPlayerWindow::setArtist (const juce::String& text)
{
    if (text == artist)
        return;
    artist = text;
    repaint (artistBounds);
}

void MiniPlayerWindow::setCoverImage (const juce::Image& image)
{
    coverImage = image;
    repaint();
}

void MiniPlayerWindow::setLyricLine (const juce::String& text)
{
    lyricLine = text;
    repaint();
}

// The flag is set before applyLayoutSize, because layoutSize reads it to choose the height.
void MiniPlayerWindow::openLyricArea()
{
    if (lyricAreaShown)
        return;
    lyricAreaShown = true;
    lyricsDisplay.setVisible (true);
    lyricsDisplay.startTimer (33);
    lyricsButton.setToggleState (true, juce::dontSendNotification);
    applyLayoutSize();
    resized();
    repaint();
}

// An entry of several lines becomes one, so "a" and "b" give "a b". An index outside the entries,
// such as -1, empties the line.
void MiniPlayerWindow::updateLyricsFromEntry (int index)
{
    lyricsDisplay.setShownIndex (index);
    if (lyricsData != nullptr && index >= 0 && index < lyricsData->entries.size())
        lyricLine = lyricsData->entries.getReference (index).lines.joinIntoString (" ");
    else
        lyricLine = {};
    repaint();
}

void MiniPlayerWindow::showEntryAt (double positionSeconds)
{
    if (lyricsData == nullptr)
        return;
    const int index = lyricsData->indexAt (positionSeconds, lyricsLeadSeconds);
    // Called with every progress notice, so work is done only when the entry changes.
    if (index != lyricsDisplay.getShownIndex())
        updateLyricsFromEntry (index);
}

//==================================================================================================
juce::Rectangle<int> MiniPlayerWindow::compactTitleBounds (int w)
{
    // The title's row meets the expand and close buttons: it ends before them, not under them.
    return { 106, 16, juce::jmax (0, (w - 58 - 4) - 106), 22 };
}

// Places the children for the layout in use and sets their visibility. It reads the flags as well
// as the size, and records where the title and artist are drawn, since those are painted and not
// components.
void MiniPlayerWindow::resized()
{
    const int w = getWidth(), h = getHeight();
    if (! expanded)
    {
        closeButton.setBounds (w - 34, 10, 20, 20);
        expandButton.setBounds (w - 58, 10, 20, 20);
        prevButton.setBounds (106, 64, 24, 24);
        playButton.setBounds (138, 54, 44, 44);
        nextButton.setBounds (190, 64, 24, 24);
        heartButton.setBounds (222, 64, 24, 24);
        lyricsButton.setBounds (254, 64, 24, 24);
        progressSlider.setBounds (12, 107, w - 24, 8);
        repeatButton.setVisible (false);
        shuffleButton.setVisible (false);
        currentTimeLabel.setVisible (false);
        totalTimeLabel.setVisible (false);
        // At 320 x 155 the panel is 292 x 19 and ends 8 px above the bottom edge.
        if (lyricAreaShown && hasLyricEntries())
            lyricsDisplay.setBounds (14, 128, w - 28, h - 136);
        lyricsDisplay.setVisible (lyricAreaShown);
        titleBounds = compactTitleBounds (w);
        artistBounds = { 106, 40, w - 120, 18 };
    }
    else
    {
        // At w = 360, m is 116 and the play button spans 156 to 204, centred on 180. The whole row
        // runs from 24 to 336, leaving equal margins.
        const int m = (w - 128) / 2;
        closeButton.setBounds (w - 36, 10, 20, 20);
        expandButton.setBounds (w - 60, 10, 20, 20);
        // Vertical places derive from w because the cover above is a square of side w - 32.
        prevButton.setBounds (m, w + 108, 28, 28);
        playButton.setBounds (m + 40, w + 98, 48, 48);
        nextButton.setBounds (m + 100, w + 108, 28, 28);
        heartButton.setBounds (m + 152, w + 108, 28, 28);
        lyricsButton.setBounds (m + 192, w + 108, 28, 28);
        repeatButton.setBounds (m - 92, w + 108, 28, 28);
        shuffleButton.setBounds (m - 52, w + 108, 28, 28);
        progressSlider.setBounds (16, w + 66, w - 32, 8);
        currentTimeLabel.setBounds (16, w + 76, 60, 16);
        totalTimeLabel.setBounds (w - 76, w + 76, 60, 16);
        for (auto* c : std::initializer_list<juce::Component*> { &repeatButton, &shuffleButton, &currentTimeLabel, &totalTimeLabel })
            c->setVisible (true);
        if (expandedLyrics)
            lyricsDisplay.setBounds (16, w + 130, w - 32, h - w - 134);
        lyricsDisplay.setVisible (expandedLyrics);
        // The cover starts at 40 and is w - 32 high, so it ends at w + 8. paint uses this value
        // for the texts, so it must match the box drawn there.
        coverBottom = w + 8;
        titleBounds = { 16, coverBottom + 8, w - 32, 24 };
        artistBounds = { 16, coverBottom + 32, w - 32, 18 };
    }
}

// Layers go from back to front: backdrop, tint, cover, outline, then the texts. The child
// components are drawn afterwards by JUCE.
void MiniPlayerWindow::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto whole = getLocalBounds().toFloat();
    const float radius = rounded ? 10.0f : 0.0f;
    // A window marked opaque must fill every pixel, so without a compositor the backdrop loses its
    // transparency and the corners are square.
    g.setColour (rounded ? linuxBackdrop : linuxBackdrop.withAlpha (1.0f));
    g.fillRoundedRectangle (whole, radius);
    g.setColour (Theme::Colours::miniPlayerBackground);
    g.fillRoundedRectangle (whole, radius);

    const auto box = expanded ? juce::Rectangle<float> (16.0f, 40.0f, (float) (w - 32), (float) (w - 32))
                              : juce::Rectangle<float> (14.0f, 14.0f, 80.0f, 80.0f);
    const float corner = expanded ? 12.0f : 8.0f;
    if (! coverImage.isValid())
    {
        g.setColour (juce::Colour (0xFF3C3C3Cu));
        g.fillRoundedRectangle (box, corner);
    }
    else
    {
        // The clip gives the cover its round corners. The saved state ends with this block, so the
        // outline and texts are not clipped.
        juce::Graphics::ScopedSaveState clip (g);
        juce::Path p;
        p.addRoundedRectangle (box, corner);
        g.reduceClipRegion (p);
        g.setOpacity (1.0f); // images take the opacity of the last colour set
        // The larger scale fills the box and lets the excess be cut off: a 600 x 300 image in the
        // 80 px box is drawn 160 x 80, losing 40 px on each side.
        const float scale = juce::jmax (box.getWidth() / (float) coverImage.getWidth(), box.getHeight() / (float) coverImage.getHeight());
        const float iw = (float) coverImage.getWidth() * scale, ih = (float) coverImage.getHeight() * scale;
        g.drawImage (coverImage, juce::Rectangle<float> (box.getCentreX() - iw / 2.0f, box.getCentreY() - ih / 2.0f, iw, ih));
    }

    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x4C));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0), radius, 0.5f);

    if (! expanded)
    {
        titleBounds = compactTitleBounds (w);
        artistBounds = { 106, 40, w - 120, 18 };
        // While a lyric line is on show, the title goes from 14 to 13 and the artist from 12 to
        // 11.
        const bool small = lyricAreaShown && lyricLine.isNotEmpty();
        g.setColour (juce::Colours::white);
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, small ? 13.0f : 14.0f));
        korvo::text::drawText (g, title, titleBounds, juce::Justification::centredLeft, true);
        g.setColour (Theme::Colours::textPrimary);
        g.setFont (Theme::Fonts::getCaptionFont (small ? 11.0f : 12.0f));
        korvo::text::drawText (g, artist, artistBounds, juce::Justification::centredLeft, true);
    }
    else
    {
        titleBounds = { 16, coverBottom + 8, w - 32, 24 };
        artistBounds = { 16, coverBottom + 32, w - 32, 18 };
        g.setColour (juce::Colours::white);
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
        korvo::text::drawText (g, title, titleBounds, juce::Justification::centred, true);
        g.setColour (juce::Colour (0xB2FFFFFFu));
        g.setFont (Theme::Fonts::getCaptionFont (12.0f));
        korvo::text::drawText (g, artist, artistBounds, juce::Justification::centred, true);
    }
}

// Drawn after the children, so the outline stays visible above them.
void MiniPlayerWindow::paintOverChildren (juce::Graphics& g)
{
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x33));
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 10.0f, 0.5f);
}

//==================================================================================================
void MiniPlayerWindow::mouseDown (const juce::MouseEvent& e)
{
    // Screen coordinates are needed because the window moves under the pointer, and local ones
    // would move with it.
    if (e.eventComponent == this && e.mods.isLeftButtonDown())
        dragLastPosition = e.getScreenPosition();
}

void MiniPlayerWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || ! e.mods.isLeftButtonDown())
        return;
    const auto now = e.getScreenPosition();
    // Adds only the step since the last event: a pointer going from 500 to 507 moves the window 7
    // px.
    setTopLeftPosition (getPosition() + (now - dragLastPosition));
    dragLastPosition = now;
}

void MiniPlayerWindow::setPlayingShown (bool playing)
{
    isPlaying = playing;
    playButton.setPlaying (playing);
}

// The Lyrics button stands for the lyric area of the layout in use; a click flips that one.
void MiniPlayerWindow::showLyricsToggleOfLayout()
{
    lyricsButton.setToggleState (expanded ? expandedLyrics : lyricAreaShown, juce::dontSendNotification);
}

// expanded flips first, since the icon, the toggle state and the size that follow all depend on
// it.
void MiniPlayerWindow::switchLayout()
{
    expanded = ! expanded;
    setExpandImage();
    lyricsDisplay.compact = ! expanded;
    // Expanding with lyrics at hand opens their area even if it was closed there before.
    if (expanded && hasLyricEntries())
        expandedLyrics = true;
    showLyricsToggleOfLayout();
    applyLayoutSize();
    resized();
    repaint();
}

// The mode is read back after the engine has changed it, so the button shows what is really in
// force.
void MiniPlayerWindow::cycleOrder()
{
    if (engine == nullptr)
        return;
    engine->cyclePlaybackMode();
    showOrder (engine->playbackMode);
}

// The order can change anywhere (bottom bar, menu, remote, the restored session), so the button
// follows the engine's notice, not only its own clicks.
void MiniPlayerWindow::showOrder (int mode)
{
    // The repeat button shows the mode for all cases, the shuffle icon included. Modes not named
    // here get the plain repeat icon.
    switch (mode)
    {
        case PlaybackEngine::Random: repeatButton.setImages (shuffleIcon.get()); break;
        case PlaybackEngine::RepeatOne: repeatButton.setImages (repeatOneIcon.get()); break;
        default: repeatButton.setImages (repeatIcon.get()); break;
    }
}

void MiniPlayerWindow::onPlaybackModeChanged (int mode)
{
    showOrder (mode);
}

// With lyrics present the click opens or closes the area; without them it starts a search for the
// current track.
void MiniPlayerWindow::lyricsClicked()
{
    if (hasLyricEntries())
    {
        (expanded ? expandedLyrics : lyricAreaShown) = lyricsButton.getToggleState();
        applyLayoutSize();
        resized();
        repaint();
        return;
    }
    if (engine == nullptr)
        return;
    // Undoes the button's own flip, as there is no lyric area to open yet.
    lyricsButton.setToggleState (false, juce::dontSendNotification);
    if (lyricsSearchPending)
        return;
    // A copy, so the search keeps its track if the engine moves on to another.
    const MusicFile track = engine->currentFile;
    if (track.filePath.isEmpty())
        return;
    // Set before the search starts, so a notice that arrives during the call can still clear it.
    // onLyricsLoaded, onLyricsCleared and onLyricsDownloadFinished each release the button.
    lyricsSearchPending = true;
    lyricsButton.setEnabled (false);
    if (onLyricsSearch)
        onLyricsSearch (track);
    else
        engine->searchAndDownloadLyrics (track, nullptr);
}

// Only sends the request; the heart is set in onFavoriteStateChanged when the engine reports the
// result.
void MiniPlayerWindow::heartClicked()
{
    if (engine != nullptr)
        engine->toggleFavoriteForCurrentTrack();
}

// The slider holds a share of the track: 0.25 of 240 seconds seeks to 60. With no known length
// there is nothing to seek in.
void MiniPlayerWindow::seekFromSlider()
{
    if (suppressSeek || engine == nullptr)
        return;
    const double length = engine->getTransportLengthSeconds();
    if (length > 0.0)
        engine->seekToPosition (length * progressSlider.getValue());
}

// Moves the slider without seeking. suppressSeek blocks seekFromSlider for the length of this call
// and gets its old value back on return.
void MiniPlayerWindow::moveSliderTo (double ratio)
{
    lastProgress = ratio;
    const juce::ScopedValueSetter<bool> quiet (suppressSeek, true);
    progressSlider.setValue (ratio, juce::dontSendNotification);
}

void MiniPlayerWindow::resetProgress()
{
    if (std::abs (lastProgress) >= 0.001)
        moveSliderTo (0.0);
    currentTimeLabel.setText ("0:00", juce::dontSendNotification);
    totalTimeLabel.setText ("0:00", juce::dontSendNotification);
}

//==================================================================================================
void MiniPlayerWindow::onPlaybackStarted (const MusicFile& track)
{
    setTitle (track.title);
    setArtist (track.artist);
    if (! isPlaying)
        setPlayingShown (true);
    // onPlaybackStopped stops this timer, so a new track has to start it again.
    lyricsDisplay.startTimer (33);
}

// The lyric timer keeps running through a pause, which lets a scroll in progress come to rest.
void MiniPlayerWindow::onPlaybackPaused()
{
    if (isPlaying)
        setPlayingShown (false);
}

void MiniPlayerWindow::onPlaybackResumed()
{
    if (! isPlaying)
        setPlayingShown (true);
}

void MiniPlayerWindow::onPlaybackStopped()
{
    if (isPlaying)
        setPlayingShown (false);
    resetProgress();
    lyricsDisplay.stopTimer();
}

void MiniPlayerWindow::onPlaybackProgress (double position, double length)
{
    // Guards the division below against a length that is zero or negative.
    if (length <= 0.0)
    {
        resetProgress();
        return;
    }
    const double ratio = position / length;
    // Matches the slider's step of 0.001: in a 240 second track it moves about every 0.24 seconds,
    // while the labels are set on each notice.
    if (std::abs (ratio - lastProgress) >= 0.001)
        moveSliderTo (ratio);
    currentTimeLabel.setText (StringUtil::formatDuration (position), juce::dontSendNotification);
    totalTimeLabel.setText (StringUtil::formatDuration (length), juce::dontSendNotification);
    showEntryAt (position);
}

// Ends a pending search whatever the outcome. Success opens the area of the layout in use and
// shows the entry for the present position, or for 0 without an engine.
void MiniPlayerWindow::onLyricsLoaded (const juce::File&, bool loaded)
{
    lyricsSearchPending = false;
    lyricsButton.setEnabled (true);
    if (loaded)
    {
        if (expanded)
            expandedLyrics = true;
        else
        {
            lyricAreaShown = true;
            lyricsDisplay.setVisible (true);
            lyricsDisplay.startTimer (33);
        }
        lyricsButton.setToggleState (true, juce::dontSendNotification);
        if (lyricsData != nullptr)
            updateLyricsFromEntry (lyricsData->indexAt (engine != nullptr ? engine->getAccuratePlaybackPosition() : 0.0, lyricsLeadSeconds));
    }
    else
    {
        setLyricLine ("No Lyrics");
        expandedLyrics = false;
    }
    // Comes after both branches, because the flags they set and the lyrics now present decide the
    // size.
    applyLayoutSize();
    resized();
}

void MiniPlayerWindow::onLyricsCleared()
{
    lyricsSearchPending = false;
    lyricsButton.setEnabled (true);
    // With index -1 layoutRows returns no rows, so nothing of the old lyrics is drawn.
    lyricsDisplay.setShownIndex (-1);
    setLyricLine ({});
    expandedLyrics = false;
    applyLayoutSize();
    resized();
}

void MiniPlayerWindow::onLyricsActiveEntryChanged (int)
{
    // The engine's entry is taken at its own offset; the line here keeps the player's lead.
    if (lyricsData == nullptr)
        return;
    // The index in the notice is not used: the entry is looked up again from the engine's position
    // with lyricsLeadSeconds.
    if (hasLyricEntries())
        showEntryAt (engine != nullptr ? engine->getAccuratePlaybackPosition() : 0.0);
    else
        setLyricLine ("No Lyrics");
}

// Only frees the button for another try; showing lyrics is left to onLyricsLoaded.
void MiniPlayerWindow::onLyricsDownloadFinished (const juce::File&, bool)
{
    lyricsSearchPending = false;
    lyricsButton.setEnabled (true);
}

void MiniPlayerWindow::onFavoriteStateChanged (const juce::String& path, bool favourite)
{
    // A notice about any other track must not change the heart, which stands for the current one.
    if (engine == nullptr || path != engine->currentFile.filePath)
        return;
    if (heartButton.isFavorite() != favourite)
        heartButton.setFavorite (favourite);
}
