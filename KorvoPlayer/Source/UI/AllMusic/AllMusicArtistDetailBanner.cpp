/*
 * Finds one or several artists through the metadata source, downloads their pictures and paints a
 * banner with text, a scrolling biography and a collage. A look-up's answer goes to setArtistInfo,
 * which resets the per-artist caches and starts a batch of downloads; the last report of that
 * batch computes the collage and starts a fade or the entrance. Painting reads the current index,
 * the laid-out cells and the progress values that the animators write, so switching, fading and
 * hovering only change those and repaint. Late answers are recognised by tickets: the search key
 * for look-ups, the batch number for pictures and the requested layer object for the worker.
 */
#include "UI/AllMusic/AllMusicArtistDetailBanner.h"

#include "UI/AllMusic/BannerImages.h"
#include "UI/AllMusic/ImageLightbox.h"
#include "UI/Controls/PaintHelpers.h"
#include "UI/Theme/Theme.h"

namespace artistbanner_detail
{
// A bullet (U+2022) with two spaces on either side, built from its code point so that it does not
// depend on the encoding of the source.
const juce::String kSeparator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x2022) + "  ";

// Puts the separator only between two filled parts, so empty fields leave no stray bullet: "Rock",
// "" and "UK" give one bullet, not two.
void appendPart (juce::String& line, const juce::String& part)
{
    if (part.isEmpty())
        return;
    if (line.isNotEmpty())
        line << kSeparator;
    line << part;
}

// Gathers the filled picture addresses in a fixed order. The service may give one address in
// several fields; it is kept once, so it is downloaded once and appears once in the collage. The
// size of this list is also the number of reports startImageDownloads waits for.
juce::StringArray imageUrlsOf (const AudioDbClient::ArtistInfo& a)
{
    juce::StringArray urls;
    for (const auto* url : { &a.strArtistBanner, &a.strArtistFanart, &a.strArtistFanart2, &a.strArtistFanart3, &a.strArtistFanart4,
                             &a.strArtistThumb, &a.strArtistClearart, &a.strArtistCutout, &a.strArtistWideThumb, &a.strArtistLogo })
        if (url->isNotEmpty() && ! urls.contains (*url))
            urls.add (*url);
    return urls;
}
// Scale of a hovered tile. Three places rely on this one value: prepareCell gets it in
// computeLayout, the hover animation aims for it, and cellArea reserves repaint room for it. They
// must stay equal, or a grown tile would leave traces outside the repainted area.
constexpr float hoverGrowth = 1.12f;
} // namespace artistbanner_detail

// A null source is replaced by the online one, so the other methods use the source without testing
// it.
AllMusicArtistDetailBanner::AllMusicArtistDetailBanner (std::unique_ptr<BannerMetadataSource> source)
    : online (source != nullptr ? std::move (source) : BannerMetadataSource::makeOnline (false))
{
    setOpaque (false);
    nameFont = Theme::Fonts::makeOpts (Theme::Fonts::dExtraBold, 42.0f);
    tagsFont = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f);
    moodFont = Theme::Fonts::makeOpts (Theme::Fonts::tItalic, 13.0f);
    statsFont = Theme::Fonts::getBodyFont (13.0f);
    messageFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f);
    bioContent.font = Theme::Fonts::getBodyFont (13.0f);
    // The text takes no clicks itself, so a press on it reaches the viewport, which scrolls on
    // drag.
    bioContent.setInterceptsMouseClicks (false, false);
    // Its lines change only with the artist; every entrance frame would draw them glyph by glyph.
    bioContent.setOpaque (false);
    bioContent.setBufferedToImage (true);

    // The bar starts hidden, but the third argument still allows vertical scrolling without it.
    // mouseMove shows the bar while the pointer is over the text.
    bioViewport.setScrollBarsShown (false, false, true, false);
    bioViewport.setViewedComponent (&bioContent, false);
    bioViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    addAndMakeVisible (bioViewport);

    // Both arrows exist from the start but stay hidden until updateButtons finds at least two
    // artists.
    prevButton = std::make_unique<NavButton> ("<");
    nextButton = std::make_unique<NavButton> (">");
    addChildComponent (*prevButton);
    addChildComponent (*nextButton);
    prevButton->onClick = [this]
    {
        // The size is added before subtracting so that the remainder cannot be negative: with 3
        // artists at index 0, (3 + 0 - 1) % 3 gives 2, the last one. The emptiness test also
        // guards the division by zero.
        if (! artists.isEmpty())
            switchToArtist ((artists.size() + currentArtistIndex - 1) % artists.size());
    };
    nextButton->onClick = [this]
    {
        if (! artists.isEmpty())
            switchToArtist ((currentArtistIndex + 1) % artists.size());
    };
}

// The animators' callbacks write members of this banner, so they are dropped in the destructor's
// body, while those members still exist.
AllMusicArtistDetailBanner::~AllMusicArtistDetailBanner()
{
    removeMouseListener (this);
    hoverAnimator.reset();
    entranceAnimator.reset();
    switchAnimator.reset();
    fadeAnimator.reset();
}

//==================================================================================================
// Look-ups

void AllMusicArtistDetailBanner::searchAndShowArtists (const juce::StringArray& names)
{
    // A single name needs no counting of answers, and an empty list becomes a look-up of the empty
    // name, which also replaces the search key and so outdates earlier look-ups.
    if (names.size() < 2)
    {
        searchAndShowArtist (names.isEmpty() ? juce::String() : names[0]);
        return;
    }
    searchKey = names.joinIntoString ("|");
    // State common to the callbacks of one round. It is held by a shared pointer, so it lives as
    // long as the last callback, even if the banner is gone or has started another search.
    struct Shared
    {
        int countdown = 0;
        juce::Array<AudioDbClient::ArtistInfo> found;
    };
    auto shared = std::make_shared<Shared>();
    // The count is full before the first look-up goes out, so an answer that comes back at once
    // cannot end the round early.
    shared->countdown = names.size();
    juce::WeakReference<AllMusicArtistDetailBanner> weak (this);
    for (const auto& name : names)
        online->searchArtist (name, [weak, key = searchKey, shared, names] (const juce::Array<AudioDbClient::ArtistInfo>& result)
        {
            auto* self = weak.get();
            if (self == nullptr || self->searchKey != key)
                return;
            // The first match of each name is taken. A name without a match adds nothing but is
            // still counted below, so it does not hold up the others.
            if (! result.isEmpty())
                shared->found.add (result.getReference (0));
            // Lets just the last answer through: with two names the first sees 2 > 1 and returns,
            // the second sees 1 > 1 and goes on. The round therefore ends only if each look-up
            // reports, with an empty array when it found nothing.
            if (shared->countdown-- > 1)
                return;
            if (shared->found.isEmpty())
                return;
            self->setArtistInfo (shared->found);
            // The answers were added in order of arrival, so the artist named first can be at any
            // index and is looked for by name. If it is not found, index 0 stays selected.
            for (int i = 0; i < self->artists.size(); ++i)
                if (self->artists.getReference (i).strArtist.equalsIgnoreCase (names[0]))
                {
                    self->switchToArtist (i);
                    break;
                }
            self->entranceStep();
        });
}

// Shows the matches for one name, choosing the one with exactly that name (ignoring case) over the
// service's first. An empty answer changes nothing, so the banner keeps what it shows. The weak
// reference covers an answer that comes after the banner is destroyed.
void AllMusicArtistDetailBanner::searchAndShowArtist (const juce::String& name)
{
    searchKey = name;
    juce::WeakReference<AllMusicArtistDetailBanner> weak (this);
    online->searchArtist (name, [weak, name] (const juce::Array<AudioDbClient::ArtistInfo>& result)
    {
        auto* self = weak.get();
        if (self == nullptr || self->searchKey != name || result.isEmpty())
            return;
        self->setArtistInfo (result);
        for (int i = 0; i < self->artists.size(); ++i)
            if (self->artists.getReference (i).strArtist.equalsIgnoreCase (name))
            {
                self->switchToArtist (i);
                break;
            }
        self->entranceStep();
    });
}

// With no entrance running, marks one as wanted and tries it. If there is nothing to show yet it
// stays pending, and setArtistInfo or the end of a picture batch tries again.
void AllMusicArtistDetailBanner::entranceStep()
{
    if (entranceRunning)
    {
        entranceProgress = 0.0f;
        return;
    }
    entrancePending = true;
    tryStartEntranceAnimation();
}

void AllMusicArtistDetailBanner::replayEntrance()
{
    entranceStep();
    repaint();
}

void AllMusicArtistDetailBanner::setArtistInfo (const juce::Array<AudioDbClient::ArtistInfo>& infos)
{
    // What is set here replaces any look-up still out: its answer must not land over it.
    searchKey = {};
    // The same number of artists with the same first name counts as the same content: pictures,
    // layouts and the selected index are kept and nothing is downloaded again. The search key
    // above is cleared even then.
    if (infos.size() == artists.size()
        && (infos.isEmpty() || infos.getReference (0).strArtist == artists.getReference (0).strArtist))
        return;
    artists = infos;
    currentArtistIndex = 0;
    images.clear();
    imageLayouts.clear();
    crossfadePrevious = false;
    artistImagesCache.clearQuick();
    artistLayoutsCache.clearQuick();
    // Both caches run parallel to the artists, one slot for each, because switchToArtist and
    // computeLayout address them by artist index. An empty picture slot means that the pictures
    // have yet to be fetched.
    for (int i = 0; i < artists.size(); ++i)
    {
        artistImagesCache.add ({});
        artistLayoutsCache.add ({});
    }
    if (! artists.isEmpty())
    {
        imagesArtistName = artists.getReference (0).strArtist;
        startImageDownloads();
    }
    else
    {
        // Without artists no new batch is started, so the number is advanced by hand: reports
        // still on their way no longer match it and cannot add pictures to the empty banner.
        imagesArtistName = {};
        ++currentBatch;
        pendingDownloads = 0;
    }
    updateButtons();
    rebuildBioContent();
    tryStartEntranceAnimation();
    repaint();
}

void AllMusicArtistDetailBanner::updateButtons()
{
    const bool several = artists.size() >= 2;
    prevButton->setVisible (several);
    nextButton->setVisible (several);
    prevButton->setEnabled (several);
    nextButton->setEnabled (several);
}

// Moves to another artist from the caches where possible and replays the reveal with a 600 ms
// switch. An index out of range or equal to the current one is ignored, which also makes the
// arrows harmless with a single artist.
void AllMusicArtistDetailBanner::switchToArtist (int index)
{
    if (index < 0 || index == currentArtistIndex || index >= artists.size())
        return;
    // The outgoing artist's index and layouts are saved before the current ones are overwritten;
    // paint needs both to draw the old content while it fades out.
    previousArtistIndex = currentArtistIndex;
    previousLayouts = imageLayouts;
    currentArtistIndex = index;
    imagesArtistName = artists.getReference (index).strArtist;
    images = artistImagesCache[index];
    imageLayouts = artistLayoutsCache[index];
    // The old content is faded out only if both artists already have a collage. When the new one's
    // pictures are still to be downloaded, its content is revealed on its own.
    crossfadePrevious = ! previousLayouts.isEmpty() && ! imageLayouts.isEmpty();
    // The cache is empty on a first visit, and also when an earlier batch was abandoned or brought
    // no valid picture; in these cases the pictures are asked for again.
    if (images.isEmpty())
    {
        layoutRandom.setSeed ((juce::int64) imagesArtistName.hashCode());
        startImageDownloads();
    }
    rebuildBioContent();
    updateButtons();
    // The cached layout may come from another banner size, so it is computed anew for the present
    // one. This call also sets the biography's width, which depends on whether there is a collage.
    resized();

    entranceProgress = 0.0f;
    switchProgress = 0.0f;
    switching = true;
    if (switchAnimator != nullptr)
        switchAnimator->complete();
    startAnimator (switchAnimator, 600.0,
                   [this] (float v)
                   {
                       switchProgress = v;
                       entranceProgress = v;
                   },
                   [this]
                   {
                       switchProgress = 1.0f;
                       entranceProgress = 1.0f;
                       switching = false;
                       previousArtistIndex = -1;
                       previousLayouts.clear();
                       crossfadePrevious = false;
                   });
}

// Builds an eased animator in the given slot, replacing what was there, and starts it. Each step
// writes its value first and repaints afterwards. With an area function only that rectangle is
// repainted, and it is asked for at each step because the hovered tile can change meanwhile; an
// empty area repaints nothing.
void AllMusicArtistDetailBanner::startAnimator (std::unique_ptr<korvo::anim::Animator>& slot, double ms, std::function<void (float)> onValue,
                                                std::function<void()> onDone, std::function<juce::Rectangle<int>()> area)
{
    juce::Component::SafePointer<AllMusicArtistDetailBanner> safe (this);
    auto repaintStep = [safe, area]
    {
        if (area == nullptr)
            safe->repaint();
        else if (const auto r = area(); ! r.isEmpty())
            safe->repaint (r);
    };
    slot = korvo::anim::ValueAnimatorBuilder()
               .withDurationMs (ms)
               .withEasing (korvo::anim::Easings::createEaseOut())
               .withValueChangedCallback ([safe, onValue, repaintStep] (float v)
               {
                   if (safe == nullptr)
                       return;
                   onValue (v);
                   repaintStep();
               })
               .withOnCompleteCallback ([safe, onDone, repaintStep]
               {
                   if (safe == nullptr)
                       return;
                   onDone();
                   repaintStep();
               })
               .build();
    animatorUpdater.addAnimator (*slot);
    slot->start();
}

//==================================================================================================
// Pictures

void AllMusicArtistDetailBanner::startImageDownloads()
{
    if (artists.isEmpty())
        return;
    const auto urls = artistbanner_detail::imageUrlsOf (artists.getReference (currentArtistIndex));
    images.clear();
    imageLayouts.clear();
    // The count and the batch number are set before the first download is asked for, since each
    // report is checked against the one and subtracted from the other.
    pendingDownloads = urls.size();
    currentBatch = online->nextDownloadGeneration();
    if (urls.isEmpty())
    {
        repaint();
        return;
    }
    juce::WeakReference<AllMusicArtistDetailBanner> weak (this);
    for (const auto& url : urls)
        online->downloadImage (url, [weak, name = imagesArtistName, batch = currentBatch] (const juce::Image& image)
        {
            auto* self = weak.get();
            // A report of an older batch (another artist, or this one asked for again) was not
            // counted in this batch's pending downloads.
            if (self == nullptr || name != self->imagesArtistName || batch != self->currentBatch)
                return;
            // A failed download arrives as an invalid image. It adds no picture but is counted
            // below, so the batch still comes to its end.
            if (image.isValid())
                self->images.add (image);
            // Goes on only for the last report: with 3 pending, the reports see 3, 2 and 1, and
            // the third continues. The collage is thus laid out once, with its full set of
            // pictures.
            if (self->pendingDownloads-- >= 2)
                return;
            self->computeLayout();
            // During an entrance no separate fade is started, because the entrance already reveals
            // the tiles with its own progress.
            if (self->imageFading)
                self->imageFadeAlpha = 0.0f;
            else if (! (self->entrancePending || self->entranceRunning))
                self->animateImageFadeIn();
            self->tryStartEntranceAnimation();
            self->repaint();
        }, currentBatch);
}

void AllMusicArtistDetailBanner::animateImageFadeIn()
{
    imageFading = true;
    imageFadeAlpha = 0.0f;
    startAnimator (fadeAnimator, 600.0, [this] (float v) { imageFadeAlpha = v; },
                   [this]
                   {
                       imageFadeAlpha = 1.0f;
                       imageFading = false;
                   });
}

// May be called at any time: it does nothing unless an entrance is pending, none is running and
// there is an artist or a collage to show. Pending is cleared only when it really starts, so an
// early call loses nothing.
void AllMusicArtistDetailBanner::tryStartEntranceAnimation()
{
    if (! entrancePending || entranceRunning || (imageLayouts.isEmpty() && artists.isEmpty()))
        return;
    entrancePending = false;
    entranceRunning = true;
    entranceProgress = 0.0f;
    startAnimator (entranceAnimator, 900.0, [this] (float v) { entranceProgress = v; },
                   [this]
                   {
                       entranceProgress = 1.0f;
                       entranceRunning = false;
                   });
}

// Places the current artist's pictures to the right of the text column and stores the result in
// that artist's cache slots. One picture is fitted whole at the right; with several, the widest
// fills the area and the others are scattered over it as tilted tiles.
void AllMusicArtistDetailBanner::computeLayout()
{
    using namespace BannerImages;
    imageLayouts.clear();
    const bool named = juce::isPositiveAndBelow (currentArtistIndex, artists.size());
    if (images.isEmpty())
    {
        if (named)
            artistLayoutsCache.set (currentArtistIndex, {});
        return;
    }
    // Seeding from the artist's name makes the scatter repeatable: the same pictures in the same
    // order and size land in the same places on each call, so a repeated resized() does not
    // shuffle the tiles.
    if (named)
        layoutRandom.setSeed ((juce::int64) artists.getReference (currentArtistIndex).strArtist.hashCode());

    // The area ends 24 pixels from the right edge and 28 from the bottom. At a height of 400,
    // innerH is 352, availH is 344 and the area runs from 28 to 372. The lower limits keep the
    // sizes from going negative in a very small banner.
    const int innerW = getWidth() - 48, innerH = getHeight() - 48;
    const int column = textColumnWidthFor (getWidth());
    const int areaLeft = column + 24, areaTop = 28;
    const int availW = juce::jmax (juce::jmax (innerW, 0) - column, 0);
    const int availH = juce::jmax (innerH, 8) - 8;
    auto aspect = [] (const juce::Image& i) { return i.isValid() ? aspectOf (i) : 1.0f; };

    if (images.size() == 1)
    {
        // Takes the full height first and falls back to the full width if that is too wide. With
        // 500 by 344 available and an aspect of 2, the width would be 688, so it becomes 500 by
        // 250, centred vertically at y = 172 - 125 + 28 = 75.
        const auto a = aspect (images.getReference (0));
        int h = availH, w = (int) (a * (float) availH);
        if (w > availW)
        {
            w = availW;
            h = (int) ((float) availW / a);
        }
        const juce::Rectangle<int> cell (areaLeft + availW - w, availH / 2 - h / 2 + areaTop, w, h);
        imageLayouts.add ({ images.getReference (0), cell, 0.0f, cellThumb (images.getReference (0), cell) });
    }
    else
    {
        // The picture with the largest aspect becomes cell 0. Starting from 1.0 means that only a
        // landscape picture can win; if there is none, the first picture is used. Cell 0 is drawn
        // beneath the others and does not react to hovering.
        int hero = 0;
        float heroAspect = 1.0f;
        for (int i = 0; i < images.size(); ++i)
            if (aspect (images.getReference (i)) > heroAspect)
            {
                heroAspect = aspect (images.getReference (i));
                hero = i;
            }
        const juce::Rectangle<int> heroCell (areaLeft, areaTop, availW, availH);
        imageLayouts.add ({ images.getReference (hero), heroCell, 0.0f, cellThumb (images.getReference (hero), heroCell) });

        for (int i = 0; i < images.size(); ++i)
        {
            if (i == hero)
                continue;
            const auto& image = images.getReference (i);
            // Tiles are 22 to 40 percent of the area's height, for example 75 to 137 pixels of
            // 344. The width follows from the aspect.
            const int h = (int) ((0.22f + 0.18f * layoutRandom.nextFloat()) * (float) availH);
            const int w = (int) (aspect (image) * (float) h);
            // nextInt needs a positive limit, so a tile about as large as the area or larger gets
            // the range 1, which places it at the area's left or top edge.
            const int rangeX = availW - w < 2 ? 1 : availW - w;
            const int rangeY = availH - h < 2 ? 1 : availH - h;
            juce::Rectangle<int> best;
            double bestScore = 1.0;
            float r3 = 0.5f;
            // Tries up to 60 random spots and keeps the one with the least overlap, stopping early
            // at the first whose overlap is at most 15 percent.
            for (int attempt = 0; attempt < 60; ++attempt)
            {
                const int x = areaLeft + layoutRandom.nextInt (rangeX);
                const int y = areaTop + layoutRandom.nextInt (rangeY);
                r3 = layoutRandom.nextFloat();
                const juce::Rectangle<int> candidate (x, y, w, h);
                double score = 0.0;
                // Starts at 1 because cell 0 lies under the whole area and would overlap every
                // spot.
                for (int k = 1; k < imageLayouts.size(); ++k)
                {
                    const auto& placed = imageLayouts.getReference (k).bounds;
                    const auto cut = candidate.getIntersection (placed);
                    if (cut.getWidth() >= 1 && cut.getHeight() >= 1)
                    {
                        // Overlap is measured against the smaller of the two tiles, so a small
                        // tile hidden under a large one counts as fully covered. A cut of 30 by 30
                        // between tiles of 100 by 80 and 120 by 100 scores 900 / 8000, about 0.11,
                        // and is accepted at once. The tilt is not considered.
                        const auto smaller = (double) juce::jmin (candidate.getWidth() * candidate.getHeight(), placed.getWidth() * placed.getHeight());
                        score = juce::jmax (score, smaller < 1.0 ? 1.0 : (double) cut.getWidth() * cut.getHeight() / smaller);
                    }
                }
                if (score < bestScore)
                {
                    bestScore = score;
                    best = candidate;
                }
                if (score <= 0.15)
                    break;
            }
            // Maps the random 0 to 1 to a tilt of up to 7 degrees either way: 0.75 gives 3.5
            // degrees.
            imageLayouts.add ({ image, best, (r3 - 0.5f) * 14.0f, cellThumb (image, best) });
        }
    }
    for (int i = 0; i < imageLayouts.size(); ++i)
    {
        auto& cell = imageLayouts.getReference (i);
        // Tiles after the first can be hovered, so they are prepared for the grown size; cell 0
        // keeps its own size.
        prepareCell (cell.tiles, cell.thumb.isValid() ? cell.thumb : cell.image, cell.bounds, cell.rotation,
                     i > 0 ? artistbanner_detail::hoverGrowth : 1.0f);
    }
    if (named)
    {
        // Stored together, since switchToArtist takes both from the same index and treats a filled
        // picture slot as a finished batch.
        artistLayoutsCache.set (currentArtistIndex, imageLayouts);
        artistImagesCache.set (currentArtistIndex, images);
    }
}

// Also called by switchToArtist without a change of size. The layout comes first, because the
// biography's width depends on the number of cells, and the text is wrapped after the viewport has
// its new width.
void AllMusicArtistDetailBanner::resized()
{
    if (! images.isEmpty())
        computeLayout();
    const int innerW = juce::jmax (getWidth() - 48, 0), innerH = juce::jmax (getHeight() - 48, 0);
    const int column = textColumnWidthFor (getWidth());
    const int width = imageLayouts.size() >= 2 ? column : juce::jmin (innerW, column);
    // The height is capped at 200 (354 - 154). At a banner height of 400 it is 352 - 154 = 198, so
    // the text ends at 376, 24 pixels above the bottom edge.
    bioViewport.setBounds (24, 178, width, juce::jmax (juce::jmin (innerH, 354) - 154, 0));
    nextButton->setBounds (column - 48, 34, 36, 36);
    prevButton->setBounds (column - 90, 34, 36, 36);
    rebuildBioContent();
    // Clearing these two makes the next paint renew the background and the three layers.
    // requestLayers then gives the worker a chance to finish them before that paint.
    backgroundSource = {};
    plainLayer = {};
    requestLayers();
}

// Wraps the biography into lines for the viewport's present width, so it must run after each
// change of artist or width. Blank paragraphs are skipped. A single word wider than the limit gets
// a line of its own and is shortened when painted.
void AllMusicArtistDetailBanner::rebuildBioContent()
{
    bioContent.lines.clear();
    if (juce::isPositiveAndBelow (currentArtistIndex, artists.size()) && artists.getReference (currentArtistIndex).strBiography.isNotEmpty())
    {
        const auto limit = (float) (juce::jmax (bioViewport.getWidth(), 18) - 8);
        juce::StringArray paragraphs;
        paragraphs.addLines (artists.getReference (currentArtistIndex).strBiography);
        for (auto paragraph : paragraphs)
        {
            paragraph = paragraph.trim();
            if (paragraph.isEmpty())
                continue;
            juce::StringArray words;
            words.addTokens (paragraph, " ", "");
            juce::String line;
            for (const auto& word : words)
            {
                const auto candidate = line.isEmpty() ? word : line + " " + word;
                juce::GlyphArrangement glyphs;
                // The huge width keeps the measured text from being curtailed, so the bounding box
                // gives its true width.
                glyphs.addCurtailedLineOfText (bioContent.font, candidate, 0.0f, 0.0f, 1.0e6f, false);
                if (glyphs.getBoundingBox (0, -1, true).getWidth() <= limit)
                {
                    line = candidate;
                    continue;
                }
                if (line.isNotEmpty())
                    bioContent.lines.add (line);
                line = word;
            }
            if (line.isNotEmpty())
                bioContent.lines.add (line);
        }
    }
    // At least as high as the viewport, so a short biography still fills it. The position is left
    // alone, as the viewport moves this component to scroll.
    bioContent.setBounds (bioContent.getX(), bioContent.getY(), bioViewport.getWidth(),
                          juce::jmax (bioContent.lines.size() * bioContent.lineHeight, bioViewport.getHeight()));
    bioContent.repaint();
}

//==================================================================================================
// Painting

juce::String AllMusicArtistDetailBanner::getTextLine (int which) const
{
    return textLine (currentArtistIndex, which);
}

juce::String AllMusicArtistDetailBanner::textLine (int artistIndex, int which) const
{
    using namespace artistbanner_detail;
    if (! juce::isPositiveAndBelow (artistIndex, artists.size()))
        return {};
    const auto& a = artists.getReference (artistIndex);
    juce::String line;
    if (which == 0)
    {
        for (const auto* part : { &a.strGenre, &a.strStyle, &a.strCountry, &a.strLabel })
            appendPart (line, *part);
        if (a.intFormedYear.isNotEmpty())
            appendPart (line, TRANS ("Est. ") + a.intFormedYear);
        else if (a.intBornYear.isNotEmpty())
            appendPart (line, TRANS ("Born ") + a.intBornYear);
    }
    else if (which == 1)
    {
        appendPart (line, a.strMood);
        appendPart (line, a.strGender);
    }
    else
    {
        // The number is text here, so "0" is compared as a string and left out like an empty
        // field; "1" gives "1 member" and "4" gives "4 members" before translation.
        if (a.intMembers.isNotEmpty() && a.intMembers != "0")
            appendPart (line, a.intMembers + TRANS (" member") + (a.intMembers == "1" ? juce::String() : TRANS ("s")));
        if (a.intCharted.isNotEmpty() && a.intCharted != "0")
            appendPart (line, TRANS ("Charted #") + a.intCharted);
        appendPart (line, a.strWebsite);
    }
    return line;
}

// Holds one picture at a time, scaled to cover the banner, together with the edge gradient in that
// picture's left-hand colour. Images compare by their shared pixel data, so a copy of the same
// image is a hit. Another picture or size renews both layers.
juce::Image AllMusicArtistDetailBanner::backgroundFor (const juce::Image& image)
{
    if (image != backgroundSource || backgroundCache.getWidth() != juce::jmax (1, getWidth()) || backgroundCache.getHeight() != juce::jmax (1, getHeight()))
    {
        backgroundSource = image;
        const int W = getWidth(), H = getHeight();
        const auto scaled = BannerImages::coverScaled (image, W, H);
        backgroundCache = BannerImages::renderLayer (W, H, [&] (juce::Graphics& g) { g.drawImageAt (scaled, 0, 0); });
        backgroundEdge = BannerImages::leftColumnMean (image, Theme::Colours::detailBannerBackground);
        edgeLayer = BannerImages::renderLayer (W, H, [&] (juce::Graphics& g)
        {
            BannerPaintHelpers::drawEasedLeftEdgeGradient (g, juce::Rectangle<float> ((float) W, (float) H), backgroundEdge, 1.0f);
        }, (int) std::ceil (0.6 * W));
    }
    return backgroundCache;
}

// The gradients, painted once per size at full strength; a frame draws them at their opacity.
// The banner's plain, collage and shade layers for one size: image work only, so a worker can
// make them.
struct AllMusicArtistDetailBanner::Layers
{
    int width = 0, height = 0;
    juce::Image plain, collage, shade;

    void make()
    {
        const int W = width, H = height;
        plain = BannerImages::renderLayer (W, H, [&] (juce::Graphics& g)
        {
            g.setGradientFill (juce::ColourGradient (Theme::Colours::detailBannerGradientStart.withAlpha (1.0f), 0.0f, 0.0f,
                                                     Theme::Colours::detailBannerGradientEnd.withAlpha (1.0f), 0.0f, (float) H, false));
            g.fillAll();
        });
        collage = BannerImages::renderLayer (W, H, [&] (juce::Graphics& g)
        {
            g.setGradientFill (juce::ColourGradient (Theme::Colours::detailBannerBackground.withAlpha (1.0f), 0.0f, 0.0f,
                                                     Theme::Colours::detailBannerSurface.withAlpha (1.0f), 0.0f, (float) H, false));
            g.fillAll();
        });
        // The shade fades from black to transparent over 380 pixels, or 200 in a banner narrower
        // than 580; beyond that nothing is painted.
        const auto S = (float) (W >= 580 ? 380 : 200);
        shade = BannerImages::renderLayer (W, H, [&] (juce::Graphics& g)
        {
            g.setGradientFill (juce::ColourGradient (Theme::Colours::black, 0.0f, 0.0f, Theme::Colours::transparent, S, 0.0f, false));
            g.fillRect (0.0f, 0.0f, S, (float) H);
        }, (int) S);
    }
};

// When the pictures are no longer wanted, the finished layers and the cached background are let
// go. A later paint can still make what it needs through cacheLayers and backgroundFor.
void AllMusicArtistDetailBanner::setPicturesWanted (bool wanted)
{
    picturesWanted.set (wanted, [this] { requestLayers(); }, [this]
    {
        // Layers still being made land nowhere: they are no longer the ones asked for.
        requestedLayers = madeLayers = nullptr;
        backgroundCache = edgeLayer = plainLayer = collageLayer = shadeLayer = backgroundSource = {};
    });
}

void AllMusicArtistDetailBanner::visibilityChanged()
{
    setPicturesWanted (isVisible());
}

void AllMusicArtistDetailBanner::requestLayers()
{
    const int W = getWidth(), H = getHeight();
    // Skips an empty banner, one whose pictures are not wanted, and a size already asked for, so a
    // resized() call without a change of size starts no second job.
    if (W < 1 || H < 1 || ! picturesWanted.get() || (requestedLayers != nullptr && requestedLayers->width == W && requestedLayers->height == H))
        return;
    auto job = std::make_shared<Layers>();
    job->width = W;
    job->height = H;
    // The job object itself is the ticket: a newer request replaces this pointer, and the older
    // job then fails the comparison passed to the worker. Its size is set before it is submitted,
    // because make reads it.
    requestedLayers = job;
    layerWorker.submit<AllMusicArtistDetailBanner> (
        *this, [job] (auto& banner) { return banner.requestedLayers == job; }, [job] { job->make(); },
        [job] (auto& banner) { banner.madeLayers = job; });
}

bool AllMusicArtistDetailBanner::layersReady() const
{
    return madeLayers != nullptr && madeLayers->width == getWidth() && madeLayers->height == getHeight();
}

// Provides the three layers for the present size before a frame is drawn. If the worker's set is
// missing or has another size, they are made here at the cost of that one frame. Only the plain
// layer's size is tested, since the three are always assigned together.
void AllMusicArtistDetailBanner::cacheLayers()
{
    const int W = getWidth(), H = getHeight();
    if (plainLayer.getWidth() == juce::jmax (1, W) && plainLayer.getHeight() == juce::jmax (1, H))
        return;
    auto layers = madeLayers;
    if (! layersReady())
    {
        layers = std::make_shared<Layers>();
        layers->width = W;
        layers->height = H;
        layers->make();
    }
    plainLayer = layers->plain;
    collageLayer = layers->collage;
    shadeLayer = layers->shade;
}

void AllMusicArtistDetailBanner::paint (juce::Graphics& g)
{
    // Draws the outgoing artist at falling opacity, then the current one above it. The painting
    // code reads entranceProgress from the member, so it is set to 1 for the outgoing content,
    // which has already been revealed, and put back afterwards.
    if (switching && previousArtistIndex >= 0 && crossfadePrevious)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.beginTransparencyLayer (1.0f - switchProgress);
        const auto kept = entranceProgress;
        entranceProgress = 1.0f;
        paintBannerContent (g, previousArtistIndex, previousLayouts);
        entranceProgress = kept;
        g.endTransparencyLayer();
    }
    paintBannerContent (g, currentArtistIndex, imageLayouts);
}

void AllMusicArtistDetailBanner::paintBannerContent (juce::Graphics& g, int artistIndex, const juce::Array<ImageLayout>& layouts)
{
    const int W = getWidth(), H = getHeight(), n = layouts.size();
    const auto bounds = getLocalBounds().toFloat();
    cacheLayers();
    {
        // The background reaches full strength at 55 percent of the entrance: a progress of 0.275
        // gives 0.5.
        const auto G = juce::jlimit (0.0f, 1.0f, entranceProgress / 0.55f);
        if (n == 0)
        {
            BannerImages::drawLayer (g, plainLayer, G);
        }
        else if (n == 1)
        {
            const auto a = imageFadeAlpha * G;
            const auto& image = layouts.getReference (0).image;
            if (image.isValid())
                BannerImages::drawLayer (g, backgroundFor (image), a);
            g.setColour (Theme::Colours::black.withAlpha (a * 0.5f));
            g.fillRoundedRectangle (bounds, 12.0f);
            // backgroundFor, called above, also made this gradient from the picture's own colour,
            // so that call has to come first.
            if (image.isValid())
                BannerImages::drawLayer (g, edgeLayer, entranceProgress);
            else
            {
                juce::Graphics::ScopedSaveState state (g);
                juce::Path clip;
                clip.addRoundedRectangle (bounds, 12.0f);
                g.reduceClipRegion (clip);
                BannerPaintHelpers::drawEasedLeftEdgeGradient (g, bounds, Theme::Colours::detailBannerBackground, entranceProgress);
            }
        }
        else
        {
            const auto a = imageFadeAlpha * G;
            BannerImages::drawLayer (g, collageLayer, a);
            const int m = imageLayouts.size();
            auto reveal = [this, m] (int i)
            {
                if (m == 0)
                    return 1.0f;
                // Staggers the tiles: each starts 80 units after the one before and takes 500.
                // With 3 cells the span is 660; at half progress that is 330, so the tiles stand
                // at 0.66, 0.5 and 0.34. At progress 1 the last of them has exactly its 500.
                return juce::jlimit (0.0f, 1.0f, ((float) ((m - 1) * 80 + 500) * entranceProgress - (float) i * 80.0f) / 500.0f);
            };
            // Hovering belongs to the current collage. The outgoing artist's layouts are a
            // different array, so a tile there with the same index is drawn normally.
            const bool current = &layouts == &imageLayouts;
            for (int i = 0; i < n; ++i)
            {
                const auto& cell = layouts.getReference (i);
                const auto u = reveal (i) * imageFadeAlpha;
                if ((current && i == hoveredIndex) || u <= 0.0f || ! cell.image.isValid())
                    continue;
                // While being revealed a tile grows from 30 percent to full size, turns into its
                // tilt and gains opacity: at u = 0.5 it has a scale of 0.65 and half its rotation.
                BannerImages::drawCachedCell (g, cell.tiles, cell.thumb.isValid() ? cell.thumb : cell.image, cell.bounds, cell.rotation * u,
                                              0.3f + 0.7f * u, u, u >= 1.0f);
            }
            // The hovered tile was left out of the loop and is drawn last, so that it grows over
            // its neighbours.
            if (current && hoveredIndex > 0 && hoveredIndex < n && reveal (hoveredIndex) > 0.0f)
            {
                const auto& cell = layouts.getReference (hoveredIndex);
                if (cell.image.isValid())
                    BannerImages::drawCachedCell (g, cell.tiles, cell.thumb.isValid() ? cell.thumb : cell.image, cell.bounds, cell.rotation,
                                                  hoverScale, 1.0f, hoverResting);
            }
            BannerImages::drawLayer (g, shadeLayer, 0.78f * entranceProgress);
        }
    }
    g.setColour (Theme::Colours::separator.withAlpha (0.15f * entranceProgress));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 12.0f, 1.0f);

    if (! juce::isPositiveAndBelow (artistIndex, artists.size()))
    {
        g.setColour (Theme::Colours::textSecondary.withAlpha (entranceProgress));
        g.setFont (messageFont);
        g.drawText (TRANS ("NoArtistInfo"), juce::Rectangle<float> (24.0f, 24.0f, (float) juce::jmax (W - 48, 0), (float) juce::jmax (H - 48, 0)),
                    juce::Justification::centred, true);
        return;
    }
    const auto& a = artists.getReference (artistIndex);
    // With a collage the text keeps to its column; with one picture or none it may use the full
    // inner width.
    const auto T = (float) (n < 2 ? juce::jmax (W - 48, 0) : textColumnWidthFor (W));
    // The text comes in after the background, from progress 0.22 to 0.87; at 0.545 it is half
    // visible.
    const auto K = juce::jlimit (0.0f, 1.0f, (entranceProgress - 0.22f) / 0.65f);
    const auto white = Theme::Colours::white;
    float y = 32.0f;
    if (a.strArtist.isNotEmpty())
    {
        g.setColour (white.withAlpha (K));
        // The arrows between several artists sit at the column's right end: the name stops before
        // them. In a narrow column that leaves room for a few letters only, so a longer name is
        // set smaller (down to a third of its size) rather than cut to its first letter.
        const auto nameWidth = artists.size() >= 2 ? juce::jmax (0.0f, juce::jmin (T, (float) (textColumnWidthFor (W) - 120))) : T;
        const auto fullWidth = nameFont.getStringWidthFloat (a.strArtist);
        // For a name 300 wide with room for 200, the factor is 2/3 and the height goes from 42 to
        // 28. The smallest is 14; a name still too long then is curtailed by drawText.
        const auto shrink = fullWidth > nameWidth && fullWidth > 0.0f ? juce::jmax (1.0f / 3.0f, nameWidth / fullWidth) : 1.0f;
        g.setFont (shrink < 1.0f ? nameFont.withHeight (nameFont.getHeight() * shrink) : nameFont);
        g.drawText (a.strArtist, juce::Rectangle<float> (24.0f, 32.0f, nameWidth, 56.0f), juce::Justification::centredLeft, true);
        y = 96.0f;
    }
    // Missing lines take up no room, as y advances only past lines that are drawn. With all of
    // them present they start at 96, 126 and 152, so the last ends at 170, above the biography at
    // 178.
    const auto tags = textLine (artistIndex, 0), mood = textLine (artistIndex, 1), stats = textLine (artistIndex, 2);
    if (tags.isNotEmpty())
    {
        g.setColour (white.withAlpha (0.75f * K));
        g.setFont (tagsFont);
        g.drawText (tags, juce::Rectangle<float> (24.0f, y, T, 24.0f), juce::Justification::centredLeft, true);
        y += 30.0f;
    }
    if (mood.isNotEmpty())
    {
        g.setColour (white.withAlpha (0.55f * K));
        g.setFont (moodFont);
        g.drawText (mood, juce::Rectangle<float> (24.0f, y, T, 20.0f), juce::Justification::centredLeft, true);
        y += 26.0f;
    }
    if (stats.isNotEmpty())
    {
        g.setColour (white.withAlpha (0.45f * K));
        g.setFont (statsFont);
        g.drawText (stats, juce::Rectangle<float> (24.0f, y, T, 18.0f), juce::Justification::centredLeft, true);
    }
}

void AllMusicArtistDetailBanner::NavButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto white = Theme::Colours::white;
    // Opacity as a byte: about 15 percent at rest, 25 under the pointer and 35 while pressed.
    // Pressed is tested first because a pressed button is normally highlighted too.
    g.setColour (white.withAlpha ((juce::uint8) (down ? 0x59 : highlighted ? 0x40 : 0x26)));
    g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0), (float) juce::jmax (getHeight() - 2, 0), 10.0f);
    g.setColour (white.withAlpha ((juce::uint8) 0xE6));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dMedium, 20.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

void AllMusicArtistDetailBanner::BioContentComponent::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x99));
    g.setFont (font);
    // Uses the same lineHeight from which rebuildBioContent computes the component's height, so
    // the last line fits.
    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], 0, i * lineHeight, getWidth(), lineHeight, juce::Justification::centredLeft, true);
}

//==================================================================================================
// Pointer

void AllMusicArtistDetailBanner::mouseMove (const juce::MouseEvent& e)
{
    // Events may come from child components with their own coordinates, so the position is
    // converted to the banner's before it is compared with anything.
    const auto p = e.getEventRelativeTo (this).getPosition();
    const bool overBio = bioViewport.getBounds().contains (p);
    if (overBio != bioViewport.isVerticalScrollBarShown())
        bioViewport.setScrollBarsShown (overBio, false, false, false);

    int hit = -1;
    // Goes from the topmost tile down, so where tiles overlap the one drawn last wins. It stops at
    // 1, because the large picture beneath is not hoverable. The test uses the upright bounds,
    // without the tilt.
    for (int i = imageLayouts.size(); --i >= 1;)
        if (imageLayouts.getReference (i).bounds.contains (p))
        {
            hit = i;
            break;
        }
    if (hit != hoveredIndex)
    {
        // The old tile's area is repainted while hoveredIndex still names it; after the change the
        // animation only covers the new one. An index of -1 gives an empty area.
        repaint (cellArea (hoveredIndex));
        hoveredIndex = hit;
        startHoverAnimation (hit < 0 ? 1.0f : artistbanner_detail::hoverGrowth);
    }
}

// The area a tile can cover while hovered: its bounds turned and grown about the centre, with 3
// pixels to spare for smoothed edges, cut to the banner. An upright tile of 100 by 80 needs 112 by
// 89.6 before rounding up. An invalid index gives an empty rectangle.
juce::Rectangle<int> AllMusicArtistDetailBanner::cellArea (int index) const
{
    if (! juce::isPositiveAndBelow (index, imageLayouts.size()))
        return {};
    const auto& cell = imageLayouts.getReference (index).bounds;
    const auto cx = (float) (cell.getX() + cell.getWidth() / 2), cy = (float) (cell.getY() + cell.getHeight() / 2);
    const auto grown = juce::jmax (artistbanner_detail::hoverGrowth, hoverScale);
    return cell.toFloat()
        .transformedBy (juce::AffineTransform::translation (-cx, -cy)
                            .rotated (juce::degreesToRadians (imageLayouts.getReference (index).rotation))
                            .scaled (grown)
                            .translated (cx, cy))
        .getSmallestIntegerContainer()
        .expanded (3)
        .getIntersection (getLocalBounds());
}

void AllMusicArtistDetailBanner::startHoverAnimation (float targetScale)
{
    if (hoverAnimator != nullptr)
        hoverAnimator->complete();
    const auto from = hoverScale;
    // If the scale is already at its target, as when moving from one fully grown tile to another,
    // the tile counts as resting from the first frame.
    hoverResting = from == targetScale;
    // Only the hovered cell changes: a cell that is no longer hovered is drawn at its place at once.
    startAnimator (hoverAnimator, 150.0, [this, from, targetScale] (float v) { hoverScale = from + (targetScale - from) * v; },
                   [this, targetScale]
                   {
                       hoverScale = targetScale;
                       hoverResting = true;
                   },
                   [this] { return cellArea (hoveredIndex); });
}

void AllMusicArtistDetailBanner::mouseExit (const juce::MouseEvent&)
{
    if (bioViewport.isVerticalScrollBarShown() || bioViewport.isHorizontalScrollBarShown())
        bioViewport.setScrollBarsShown (false, false, false, false);
    if (hoveredIndex >= 0)
    {
        repaint (cellArea (hoveredIndex));
        hoveredIndex = -1;
        // Brings the scale back to 1, so the next tile hovered grows from its normal size.
        startHoverAnimation (1.0f);
    }
}

void AllMusicArtistDetailBanner::mouseDown (const juce::MouseEvent& e)
{
    // Presses that belong to a child, such as the biography, must not open a picture.
    if (e.eventComponent != this)
        return;
    const auto p = e.getPosition();
    // Topmost first, as for hovering, but including cell 0, so the large picture can be opened
    // too. A cell without a valid image is passed over in favour of what lies beneath it.
    for (int i = imageLayouts.size(); --i >= 0;)
    {
        const auto& cell = imageLayouts.getReference (i);
        if (! cell.bounds.contains (p) || ! cell.image.isValid())
            continue;
        juce::Array<juce::Image> list;
        for (const auto& c : imageLayouts)
            if (c.image.isValid())
                list.add (c.image);
        // The list holds valid images only, so its indices can differ from the cells': with an
        // invalid cell 1, cell 2 is entry 1. The start is therefore found by comparing images.
        int start = 0;
        for (int k = 0; k < list.size(); ++k)
            if (list.getReference (k) == cell.image)
            {
                start = k;
                break;
            }
        ImageLightbox::show (getTopLevelComponent(), list, start, {});
        return;
    }
}
