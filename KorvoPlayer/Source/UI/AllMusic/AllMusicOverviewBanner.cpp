/*
 * Draws the library banner in two layers: a cached picture with backdrop, title, figures and stat
 * cards, and a now-playing panel painted live over it. New stats or a new summary mark the picture
 * stale, and the next paint() renders it again; a track, cover or play state change repaints just
 * the panel. The playback engine feeds the panel through listener callbacks that end in
 * setNowPlaying() and setPlaying(), and a 50 ms timer pulses the dot while music plays. Painting
 * and mouse clicks share the same bounds methods, so what is drawn is also what is hit.
 */
#include "UI/AllMusic/AllMusicOverviewBanner.h"
#include "UI/Controls/PictureGraphics.h"
#include "UI/AllMusic/AllMusicNowPlayingBadges.h"

#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"

namespace allmusicbanner_detail
{
// A card's label for one, and for any other count (the label of a duration has no count).
struct StatCard
{
    const char* one;
    const char* label;
    juce::Colour colour;
};

// The position in this table is the card's index. The counts in getStatCardValue() and the targets
// in mouseUp() follow the same order, so a row moved or added here has to be moved or added there
// too.
const StatCard statCards[] = {
    { "Song", "Songs", Theme::Colours::accentPurple },
    { "Album", "Albums", Theme::Colours::tagColor2 },
    { "Artist", "Artists", Theme::Colours::tagColor4 },
    { "Genre", "Genres", Theme::Colours::tagColor5 },
    { nullptr, "Total time", Theme::Colours::accentOrange },
    { "PlayCount", "Plays", Theme::Colours::allmusicRose },
};
} // namespace allmusicbanner_detail

using namespace allmusicbanner_detail;

AllMusicOverviewBanner::AllMusicOverviewBanner()
{
    // The rounded corners and the entrance leave pixels unpainted, so whatever lies behind the
    // banner has to be drawn first.
    setOpaque (false);
}

AllMusicOverviewBanner::~AllMusicOverviewBanner()
{
    // The banner unregisters itself so that the engine does not call a destroyed listener.
    stopTimer();
    if (playbackEngine != nullptr)
        playbackEngine->removePlaybackListener (this);
}

// Detaches from the old engine before attaching to the new one, so setting the same engine twice
// does not register the banner twice. Null only detaches: the panel keeps the track and play state
// it had.
void AllMusicOverviewBanner::setPlaybackEngine (PlaybackEngine* engine)
{
    if (playbackEngine != nullptr)
        playbackEngine->removePlaybackListener (this);
    playbackEngine = engine;
    if (engine == nullptr)
        return;
    engine->addPlaybackListener (this);
    // A listener hears only of later changes, so the present state is fetched here by hand. The
    // member must already be set, because the handler asks it whether a stream is active.
    onCurrentFileChanged (engine->currentFile, -1);
    // The engine's art only fills a gap: a cover found through coverForFile wins, and a stream
    // keeps its radio picture.
    if (! nowPlayingCover.isValid() && ! engine->isStreamActive() && engine->getCurrentAlbumArt().isValid())
        setNowPlaying (nowPlaying, engine->getCurrentAlbumArt());
    setPlaying (engine->isPlaying.load (std::memory_order_acquire));
}

void AllMusicOverviewBanner::setLibraryStats (const LibraryStats& s)
{
    stats = s;
    // The cards are part of the cached picture, so a repaint alone would show the old numbers.
    cacheValid = false;
    repaint();
}

void AllMusicOverviewBanner::setListeningSummary (const AllMusicSharedData& d)
{
    // Until the snapshot is built the figures line stays empty instead of showing a streak of 0.
    summaryBuilt = d.isBuilt;
    streak = d.listeningStreak;
    topArtist = d.topArtistToday;
    topGenre = d.topGenreToday;
    diversity = d.diversityScore;
    cacheValid = false;
    repaint();
}

// The file may be nowPlaying itself, when only the cover changes. The cached picture stays valid,
// because the panel is not part of it.
void AllMusicOverviewBanner::setNowPlaying (const MusicFile& file, const juce::Image& cover)
{
    nowPlaying = file;
    nowPlayingCover = cover;
    repaint (getNowPlayingBounds());
}

void AllMusicOverviewBanner::animateEntrance()
{
    // The animation can outlive the banner, so its callbacks go through this pointer and do
    // nothing once it is null.
    juce::Component::SafePointer<AllMusicOverviewBanner> safe (this);
    // At 0 paint() clips everything away, so the banner does not flash up whole before the first
    // step. The completion callback sets exactly 1, which ends the clipping.
    entrance = 0.0f;
    entranceAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (650.0)
                           .withEasing (korvo::anim::Easings::createEaseOut())
                           .withValueChangedCallback ([safe] (float v)
                           {
                               if (safe == nullptr)
                                   return;
                               safe->entrance = v;
                               safe->repaint();
                           })
                           .withOnCompleteCallback ([safe] { if (safe != nullptr) { safe->entrance = 1.0f; safe->repaint(); } })
                           .build();
    updater.addAnimator (*entranceAnimator);
    entranceAnimator->start();
}

juce::Rectangle<int> AllMusicOverviewBanner::getNowPlayingBounds() const
{
    auto area = getLocalBounds().reduced (20);
    // A third of the inner width, at most 360: a banner 900 wide gives 860 / 3 = 286, one 1200
    // wide gives 360. A very narrow banner gives an empty panel, which paint() skips.
    const int w = juce::jlimit (0, 360, area.getWidth() / 3);
    return area.removeFromRight (w);
}

// Places a card in a grid of three columns and two rows, filled row by row. In a banner of 1200 x
// 300 the panel and its gap take 380, leaving 780 x 190 below the title; a card is (780 - 24) / 3
// = 252 wide and 89 high, and index 4 (column 1, row 1) lands at x 284, y 191.
juce::Rectangle<int> AllMusicOverviewBanner::getStatCardBounds (int index) const
{
    auto area = getLocalBounds().reduced (20);
    area.removeFromRight (getNowPlayingBounds().getWidth() + 20);
    area.removeFromTop (juce::jmin (70, area.getHeight() / 3));  // title and figures line
    const int cols = 3, rows = 2, gap = 12;
    const int w = (area.getWidth() - gap * (cols - 1)) / cols;
    const int h = juce::jmin (90, (area.getHeight() - gap * (rows - 1)) / rows);
    const int col = index % cols, row = index / cols;
    // Too little room makes the sizes negative. Cut to 0 they give an empty rectangle, which is
    // neither drawn nor hit.
    return { area.getX() + col * (w + gap), area.getY() + row * (h + gap), juce::jmax (0, w), juce::jmax (0, h) };
}

void AllMusicOverviewBanner::resized()
{
    // The picture was rendered for the old size and would be stretched to the new one.
    cacheValid = false;
}

void AllMusicOverviewBanner::renderBackground()
{
    // The picture is made in physical pixels to stay sharp: at a scale of 1.5, 1200 x 300 becomes
    // 1800 x 450. The transform below lets the drawing code keep to component coordinates.
    const float scale = juce::Component::getApproximateScaleFactorForComponent (this);
    const int w = juce::roundToInt ((float) getWidth() * scale), h = juce::roundToInt ((float) getHeight() * scale);
    if (w <= 0 || h <= 0)
    {
        // An image needs at least one pixel each way, so the old picture is just dropped;
        // resized() marks the cache stale again when the banner gets a size.
        cached = {};
        cacheValid = true;
        return;
    }
    cached = juce::Image (juce::Image::ARGB, w, h, true);
    // Noted before the drawing starts, so if the counter moves meanwhile, paint() sees a
    // difference and renders again.
    cachedWatcherGeneration = pictureWatcherGeneration();
    PictureGraphics picture (cached);
    auto& g = picture.graphics();
    g.addTransform (juce::AffineTransform::scale (scale));
    const auto bounds = getLocalBounds().toFloat();

    juce::ColourGradient gradient (juce::Colour (0xFF2B1F3Au), 0.0f, 0.0f, juce::Colour (0xFF14203Au), bounds.getRight(), bounds.getBottom(), false);
    gradient.addColour (0.55, juce::Colour (0xFF1C2438u));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (bounds, 16.0f);
    // A soft inner rim along the outline.
    for (int i = 0; i < 6; ++i)
    {
        // The rings fade inwards, from an alpha of 0.05 at the edge to about 0.008 at the sixth.
        // The radius shrinks with the inset to keep them concentric, and the half pixel centres
        // each stroke on a pixel.
        g.setColour (Theme::Colours::black.withAlpha (0.05f * (float) (6 - i) / 6.0f));
        g.drawRoundedRectangle (bounds.reduced ((float) i + 0.5f), 16.0f - (float) i, 1.0f);
    }

    auto area = getLocalBounds().reduced (20);
    area.removeFromRight (getNowPlayingBounds().getWidth() + 20);
    // The same cuts as in getStatCardBounds(); if one changes alone, the title row and the cards
    // overlap or drift apart.
    auto titleRow = area.removeFromTop (juce::jmin (70, area.getHeight() / 3));
    g.setColour (Theme::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 26.0f));
    g.drawText (TRANS ("Your Library"), titleRow.removeFromTop (34), juce::Justification::centredLeft, true);

    juce::StringArray figures;
    if (summaryBuilt)
    {
        figures.add (TRANS ("Streak") + ": " + juce::String (streak));
        if (topArtist.isNotEmpty())
            figures.add (TRANS ("TopArtist") + ": " + topArtist);
        if (topGenre.isNotEmpty())
            figures.add (TRANS ("TopGenre") + ": " + topGenre);
        // The score is a fraction: 0.42 is shown as 42%.
        figures.add (TRANS ("Diversity") + ": " + juce::String (juce::roundToInt (diversity * 100.0)) + "%");
    }
    g.setColour (Theme::Colours::cardSubtitle);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    // Whole figures only: one that does not fit is left out, not cut in the middle (a long top
    // artist pushed the diversity figure out to "Diversity: 9...").
    juce::String line;
    for (const auto& figure : figures)
    {
        const auto longer = line.isEmpty() ? figure : line + "   " + figure;
        // The first figure is taken whatever its width, and drawText() shortens it if need be. A
        // figure that is too long does not end the loop, so a shorter one after it can still get
        // in.
        if (line.isEmpty() || g.getCurrentFont().getStringWidthFloat (longer) <= (float) titleRow.getWidth())
            line = longer;
    }
    g.drawText (line, titleRow, juce::Justification::centredLeft, true);

    for (int i = 0; i < getNumStatCards(); ++i)
    {
        const auto r = getStatCardBounds (i).toFloat();
        if (r.isEmpty())
            continue;
        g.setColour (Theme::Colours::white.withAlpha (0.07f));
        g.fillRoundedRectangle (r, 10.0f);
        g.setColour (statCards[i].colour);
        g.fillRoundedRectangle (r.withWidth (4.0f).reduced (0.0f, 10.0f), 2.0f);
        auto text = r.reduced (16.0f, 8.0f);
        g.setColour (Theme::Colours::white);
        // Low cards get smaller digits: a card 89 high leaves 73 for text and uses the full 26,
        // one 40 high leaves 24 and uses 12.
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, juce::jmin (26.0f, text.getHeight() * 0.5f)));
        g.drawText (getStatCardValue (i), text.removeFromTop (text.getHeight() * 0.6f), juce::Justification::bottomLeft, true);
        g.setColour (Theme::Colours::textSecondary);
        g.setFont (Theme::Fonts::getBodyFont (13.0f));
        g.drawText (getStatCardLabel (i), text, juce::Justification::topLeft, true);
    }
    cacheValid = true;
}

juce::String AllMusicOverviewBanner::getStatCardValue (int index) const
{
    // The 0 at index 4 only holds the place of the duration card, which is formatted below, so
    // that the plays stay at index 5.
    const juce::int64 counts[] = { stats.trackCount, stats.albumCount, stats.artistCount, stats.genreCount, 0, stats.totalPlays };
    if (index == 4)
        return StringUtil::formatDurationAbbreviated (stats.totalDuration);
    // The range check relies on getNumStatCards(), which must therefore not exceed the length of
    // counts.
    return juce::isPositiveAndBelow (index, getNumStatCards()) ? juce::String (counts[index]) : juce::String();
}

juce::String AllMusicOverviewBanner::getStatCardLabel (int index) const
{
    if (! juce::isPositiveAndBelow (index, getNumStatCards()))
        return {};
    const auto& card = statCards[index];
    // The count is read back from the card's text, which works because count cards hold plain
    // digits. The duration has no singular form and must not take this path.
    return card.one != nullptr ? StringUtil::countLabel (getStatCardValue (index).getLargeIntValue(), card.one, card.label)
                               : TRANS (card.label);
}

void AllMusicOverviewBanner::paint (juce::Graphics& g)
{
    // Rendering waits until here, so several setters called in a row cost one rendering.
    if (! cacheValid || cachedWatcherGeneration != pictureWatcherGeneration())
        renderBackground();

    // The entrance reveals the banner from its top edge down.
    juce::Graphics::ScopedSaveState save (g);
    if (entrance < 1.0f)
    {
        // At an entrance of 0.5, a banner 300 high shows its upper 150 pixels. The opacity applies
        // to the picture drawn next and is full from 0.7 on.
        g.reduceClipRegion (getLocalBounds().withHeight (juce::roundToInt ((float) getHeight() * entrance)));
        g.setOpacity (juce::jlimit (0.0f, 1.0f, 0.3f + entrance));
    }
    if (cached.isValid())
        g.drawImage (cached, getLocalBounds().toFloat());

    // Now playing.
    const auto np = getNowPlayingBounds().toFloat();
    if (np.isEmpty())
        return;
    g.setColour (Theme::Colours::black.withAlpha (0.25f));
    g.fillRoundedRectangle (np, 12.0f);
    auto inner = np.reduced (14.0f);
    g.setColour (Theme::Colours::textSecondary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 12.0f));
    auto caption = inner.removeFromTop (18.0f);
    // The same centre as in getPulseDotArea(), so the dot stays inside the square that the timer
    // repaints.
    const auto dot = pulseDotCentre().toFloat();
    if (playing)
    {
        // The strength swings between 0.2 and 1.0 around 0.6.
        const float z = 0.6f + 0.4f * std::sin (pulsePhase);
        g.setColour (Theme::Colours::tagColor5.withAlpha (0.2f * z));
        g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (dot));
        g.setColour (Theme::Colours::tagColor5.withAlpha (z));
    }
    else
    {
        g.setColour (Theme::Colours::textSecondary.withAlpha (0.6f));
    }
    // The dot comes before the early return below, because a pulse repaint needs exactly what is
    // painted up to here: picture, panel shade and dot.
    g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (dot));
    // The pulse redraws only the dot's square, which holds nothing else: the texts and badges
    // (their translations and layout) are not worked out again twenty times a second.
    if (getPulseDotArea().contains (g.getClipBounds()))
        return;
    const auto text = getNowPlayingText();
    // The heading now starts 30 px into the panel, just past the pulse square, which ends at 29;
    // the cover starts 40 px down, below the square's end at 33. Content moved into that square
    // would vanish at the next pulse, as those repaints stop above.
    caption.removeFromLeft (16.0f);
    g.setColour (Theme::Colours::textSecondary);
    g.drawText (text.heading, caption, juce::Justification::centredLeft, true);
    inner.removeFromTop (8.0f);

    // The cover is square and takes at most 45% of the width, which leaves room for the texts: a
    // panel of 360 x 260 leaves 332 x 206 here, so the side is 149.4.
    const float side = juce::jmin (inner.getHeight(), inner.getWidth() * 0.45f);
    const auto coverBox = inner.removeFromLeft (side).withHeight (side);
    inner.removeFromLeft (12.0f);
    if (nowPlayingCover.isValid())
    {
        // The rounded clip must end with the cover, or it would cut off the texts and badges.
        juce::Graphics::ScopedSaveState inner2 (g);
        juce::Path clip;
        clip.addRoundedRectangle (coverBox, 8.0f);
        g.reduceClipRegion (clip);
        g.drawImage (nowPlayingCover, coverBox, juce::RectanglePlacement::fillDestination);
    }
    else
    {
        g.setColour (Theme::Colours::white.withAlpha (0.08f));
        g.fillRoundedRectangle (coverBox, 8.0f);
        // A track without a cover shows the note other cover-less cards show, not an empty box.
        const int size = juce::roundToInt (coverBox.getWidth() * 0.5f);
        if (text.title.isNotEmpty() && size > 0)
        {
            // The icon is created again only when its size changes, not at each repaint of the
            // panel.
            if (noteIcon == nullptr || noteIconSize != size)
            {
                noteIcon = SvgIcons::createMusicNoteIcon ((float) size, Theme::Colours::textSecondary.withAlpha (0.4f), 212);
                noteIconSize = size;
            }
            if (noteIcon != nullptr)
                noteIcon->drawWithin (g, coverBox.reduced (coverBox.getWidth() * 0.25f), juce::RectanglePlacement::centred, 1.0f);
        }
    }

    // An empty title is how getNowPlayingText() says that there is nothing to show.
    if (text.title.isEmpty())
    {
        g.setColour (Theme::Colours::textSecondary);
        g.setFont (Theme::Fonts::getBodyFont (14.0f));
        g.drawText (TRANS ("Nothing playing"), inner, juce::Justification::centredLeft, true);
        return;
    }
    g.setColour (Theme::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 17.0f));
    g.drawText (text.title, inner.removeFromTop (26.0f), juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::cardSubtitle);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    g.drawText (text.artist, inner.removeFromTop (20.0f), juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::textSecondary);
    g.drawText (text.album, inner.removeFromTop (20.0f), juce::Justification::centredLeft, true);
    // A stream has no format, rate or channels of its own to tell.
    if (isRadioMode())
        return;
    const auto badges = allmusicnowplaying::badgesFor (nowPlaying);
    const auto badgeFont = juce::Font (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 11.0f));
    juce::Array<float> widths;
    // The 14 px are the padding, 7 on either side of the text.
    for (const auto& b : badges)
        widths.add (badgeFont.getStringWidthFloat (b.text) + 14.0f);
    const auto placed = allmusicnowplaying::layoutBadges (widths, inner.withTrimmedTop (6.0f), 18.0f, 24.0f, 6.0f);
    g.setFont (badgeFont);
    // There may be fewer places than badges. The layout stops at the first misfit instead of
    // skipping it, so place i still belongs to badge i.
    for (int i = 0; i < placed.size(); ++i)
    {
        g.setColour (Theme::Colours::inputBg);
        g.fillRoundedRectangle (placed.getReference (i), 9.0f);
        g.setColour (badges.getReference (i).colour);
        g.drawText (badges.getReference (i).text, placed.getReference (i), juce::Justification::centred, false);
    }
}

namespace allmusicnowplaying
{
// Gathers the badges through add(), which drops empty texts, so a missing bitrate or channel count
// needs no check of its own. The format gives a badge even when it is empty.
juce::Array<Badge> badgesFor (const MusicFile& f)
{
    juce::Array<Badge> out;
    auto add = [&out] (const juce::String& text, juce::Colour colour)
    {
        if (text.isNotEmpty())
            out.add ({ text, colour });
    };
    add (f.format.isEmpty() ? juce::String ("Unknown") : f.format.toUpperCase(), Theme::Colours::textAccentLight);
    if (f.audioQuality != 0)
        add (f.getQuality(), f.audioQuality == 2 ? Theme::Colours::accentOrange
                             : f.audioQuality == 1 ? Theme::Colours::accentPink
                                                   : Theme::Colours::textAccentLight);
    add (f.bitrate, Theme::Colours::textAccentLight);
    if (f.sampleRate >= 1)
        add (StringUtil::formatFrequency ((double) f.sampleRate), Theme::Colours::textAccentLight);
    // Six channels read "6 ch"; a count of 0 gives an empty text and so no badge.
    add (f.numChannels == 1 ? TRANS ("Mono") : f.numChannels == 2 ? TRANS ("Stereo")
         : f.numChannels >= 3 ? juce::String (f.numChannels) + " " + TRANS ("ch") : juce::String(),
         Theme::Colours::textAccentLight);
    return out;
}

// Fills rows from left to right. With an area of 170 x 60, height 18, pitch 24 and gap 6, widths
// of 50, 60, 55 and 40 give two rows: the third badge would end at 122 + 55 = 177, so it starts
// the second row at y 24, and the fourth follows it at x 61.
juce::Array<juce::Rectangle<float>> layoutBadges (const juce::Array<float>& widths, juce::Rectangle<float> area,
                                                  float height, float pitch, float gap)
{
    juce::Array<juce::Rectangle<float>> out;
    float x = area.getX(), y = area.getY();
    int inRow = 0;
    for (float w : widths)
    {
        // A row that is still empty is not wrapped, since a badge too wide for it would not fit
        // the next one either.
        if (inRow == 3 || (inRow > 0 && x + w > area.getRight()))
        {
            x = area.getX();
            y += pitch;
            inRow = 0;
        }
        if (x + w > area.getRight() || y + height > area.getBottom())
            break;
        out.add ({ x, y, w, height });
        x += w + gap;
        ++inRow;
    }
    return out;
}
} // namespace allmusicnowplaying

void AllMusicOverviewBanner::mouseUp (const juce::MouseEvent& e)
{
    // Letting go after a drag is not a click.
    if (e.mouseWasDraggedSinceMouseDown())
        return;
    const auto p = e.getPosition();
    if (getNowPlayingBounds().contains (p))
    {
        if (onNowPlayingClicked)
            onNowPlayingClicked();
        return;
    }
    // Indexed like statCards; total time and plays have no tab of their own and lead to the songs.
    // The first entry is a placeholder, because card 0 has its own callback.
    static const AllMusicTabId targets[] = { AllMusicTabId::Songs, AllMusicTabId::Albums, AllMusicTabId::Artists, AllMusicTabId::Genres,
                                             AllMusicTabId::Songs, AllMusicTabId::Songs };
    for (int i = 0; i < getNumStatCards(); ++i)
        if (getStatCardBounds (i).contains (p))
        {
            if (i == 0 && onTracksCardClicked)
                onTracksCardClicked();
            else if (i != 0 && onStatCardClicked)
                onStatCardClicked (targets[i]);
            return;
        }
}

// Either sign is enough: a track marked as radio counts even without an engine or while no stream
// is active.
bool AllMusicOverviewBanner::isRadioMode() const
{
    if (playbackEngine != nullptr && playbackEngine->isStreamActive())
        return true;
    return nowPlaying.format.equalsIgnoreCase ("Radio");
}

AllMusicOverviewBanner::NowPlayingText AllMusicOverviewBanner::getNowPlayingText() const
{
    NowPlayingText t;
    const bool radio = isRadioMode();
    t.heading = (radio ? TRANS ("InternetRadio") : TRANS ("Now Playing")).toUpperCase();
    // The station's track as the transport bar and the remote faces tell it: its current song
    // and artist, its name as the album; the engine's record is the one that follows its titles.
    const auto shown = radio && playbackEngine != nullptr && playbackEngine->isStreamActive() ? playbackEngine->makeStreamTrack() : nowPlaying;
    // A station may lack a file path and still has something to show. For other tracks an empty
    // path means that nothing is loaded, and only the heading is returned.
    if (shown.filePath.isEmpty() && ! radio)
        return t;
    t.title = shown.title.isNotEmpty() ? shown.title : shown.fileName;
    t.artist = shown.artist;
    t.album = shown.album;
    return t;
}

void AllMusicOverviewBanner::onCurrentFileChanged (const MusicFile& file, int)
{
    // Looks at the incoming file rather than calling isRadioMode(), because nowPlaying still holds
    // the previous track here.
    const bool radio = file.format.equalsIgnoreCase ("Radio") || (playbackEngine != nullptr && playbackEngine->isStreamActive());
    if (radio)
        return setNowPlaying (file, AssetsManager::getInstance().radioOldSchoolImage);
    // Without a cover the empty image is passed on, which clears the previous track's picture.
    setNowPlaying (file, coverForFile ? coverForFile (file) : juce::Image());
}

void AllMusicOverviewBanner::onStreamTitleChanged (const juce::String&, const juce::String&)
{
    // The texts are fetched anew at each full paint of the panel, so there is nothing to store.
    repaint (getNowPlayingBounds());
}

void AllMusicOverviewBanner::onAlbumArtLoaded (const juce::Image& image)
{
    // The engine's cover of the playing file, also of one outside the library; a missing one
    // leaves the library's cover in place. A station keeps its radio picture.
    if (image.isValid() && nowPlaying.filePath.isNotEmpty() && ! isRadioMode())
        setNowPlaying (nowPlaying, image);
}

// Passes the same checks and simply replaces the smaller cover.
void AllMusicOverviewBanner::onHighResCoverLoaded (const juce::Image& image) { onAlbumArtLoaded (image); }

void AllMusicOverviewBanner::onPlaybackStarted (const MusicFile&) { setPlaying (true); }
void AllMusicOverviewBanner::onPlaybackResumed()                  { setPlaying (true); }
void AllMusicOverviewBanner::onPlaybackPaused()                   { setPlaying (false); }
void AllMusicOverviewBanner::onPlaybackStopped()                  { setPlaying (false); }

void AllMusicOverviewBanner::setPlaying (bool shouldPlay)
{
    playing = shouldPlay;
    // Phase 0 gives a strength of 0.6, the same alpha as the paused dot, so the pulse starts
    // without a jump.
    pulsePhase = 0.0f;
    // A pause lets the timer stop itself at its next tick.
    if (playing && isVisible() && ! isTimerRunning())
        startTimer (50);
    repaint (getNowPlayingBounds());
}

juce::Point<int> AllMusicOverviewBanner::pulseDotCentre() const
{
    // 5 px into the heading line, which starts 14 px inside the panel and is 18 px high.
    const auto np = getNowPlayingBounds();
    return { np.getX() + 14 + 5, np.getY() + 14 + 9 };
}

juce::Rectangle<int> AllMusicOverviewBanner::getPulseDotArea() const
{
    if (getNowPlayingBounds().isEmpty())
        return {};
    // The square leaves 4 px around the 12 px glow.
    return juce::Rectangle<int> (20, 20).withCentre (pulseDotCentre()).getIntersection (getLocalBounds());
}

// Works together with setPlaying(), which starts the timer only when visible: music that began
// while the banner was hidden gets its pulse here.
void AllMusicOverviewBanner::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
    else if (playing && ! isTimerRunning())
        startTimer (50);
}

void AllMusicOverviewBanner::timerCallback()
{
    // A resume before this tick finds the timer still running, which is why setPlaying() checks
    // for that.
    if (! playing)
        return stopTimer();
    // One cycle in about 52 ticks (2.6 s); only the dot's square is drawn again.
    pulsePhase += 0.12f;
    // A repaint of a hidden component or page does nothing; asking isShowing() first cost a round
    // trip to the X server (for the window's minimised state) at every tick.
    const auto area = getPulseDotArea();
    if (! area.isEmpty())
        repaint (area);
}
