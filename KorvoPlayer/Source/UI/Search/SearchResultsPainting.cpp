// Painting of the search results canvas and its card strips.
#include "UI/Search/SearchResultsComponent.h"

#include "Compat/FontCompat.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

using Content = SearchResultsComponent::Content;
namespace C = Theme::Colours;
namespace F = Theme::Fonts;

namespace searchpaint_detail
{
// Glyph shown in place of a missing cover, and as the badge of track suggestions. It is written as
// raw UTF-8 bytes, so it has to go through fromUTF8: the plain char pointer constructor of
// juce::String expects ASCII.
const juce::String note = juce::String::fromUTF8 ("\xe2\x99\xaa");

// Replaces the colour's alpha with a byte value from 0 to 255. The clamp comes before the
// narrowing cast, because 300 would otherwise wrap to 44 instead of becoming 255. The cast also
// selects the byte overload of withAlpha rather than the one taking a float from 0 to 1.
juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}

// The final true lets JUCE shorten text that is too wide with an ellipsis, so callers pass the
// space available instead of measuring first.
void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j)
{
    g.drawText (s, r, j, true);
}

// Text hangs from the top edge of the rectangle, so r.getY() sets where the line starts and spare
// height stays below it.
void topCentred (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> r)
{
    g.drawText (s, r, juce::Justification::centredTop, true);
}

// Fallback for tracks and albums without a valid cover. It paints the glyph alone; callers fill
// the square behind it first.
void drawNote (juce::Graphics& g, juce::Rectangle<float> square, float fontSize)
{
    SvgIcons::drawEmoji (g, note, square, fontSize, juce::Font::bold, withAlphaByte (C::textSecondary, 0x66));
}

// Fallback for artists without a picture: the first character of the name, in upper case. An empty
// name draws nothing, which leaves just the disc the caller has already filled.
void drawInitial (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> square, float fontSize)
{
    if (name.isEmpty())
        return;
    g.setColour (C::accent);
    g.setFont (F::makeOpts (F::dExtraBold, fontSize));
    g.drawText (name.substring (0, 1).toUpperCase(), square, juce::Justification::centred, false);
}

// Builds a path because Graphics::reduceClipRegion needs one to clip to a curved shape. With a
// radius of half the side, as in 28 by 28 with radius 14, the result is a circle.
juce::Path rounded (float x, float y, float w, float h, float r)
{
    juce::Path p;
    p.addRoundedRectangle (x, y, w, h, r);
    return p;
}

} // namespace searchpaint_detail

using namespace searchpaint_detail;

//==================================================================================================
// Section pieces

void Content::paintSectionHeader (juce::Graphics& g, int x, int y, int width, const juce::String& title, bool showViewAll,
                                  int viewAllFilter)
{
    // A header takes 40 px of height from y, with its text inset 16 px on both sides. The sections
    // below rely on that and start their content at y + 40.
    g.setColour (C::textPrimary);
    g.setFont (F::makeOpts (F::tSemiBold, 18.0f));
    text (g, title, juce::Rectangle<int> (x + 16, y, width - 32, 40).toFloat(), juce::Justification::centredLeft);
    // Both conditions must hold for the link to appear; callers without one pass false and -1.
    if (showViewAll && viewAllFilter >= 0)
    {
        const auto label = TRANS ("ViewAll");
        const auto font = F::getCaptionFont (13.0f);
        // Rounding up keeps a fractional text width from triggering the ellipsis. With x 0, width
        // 800 and a label 51.3 px wide, m is 52 and the label runs from 732 to 784, 16 px short of
        // the right edge.
        const int m = (int) std::ceil (font.getStringWidthFloat (label));
        g.setColour (C::textSecondary);
        g.setFont (font);
        const juce::Rectangle<int> r (x + width - m - 16, y, m, 40);
        text (g, label, r.toFloat(), juce::Justification::centredLeft);
        // The region index carries the filter to switch to, not a row number, and the clickable
        // area is exactly the rectangle the label was drawn in.
        addRegion (ViewAll, viewAllFilter, r);
    }
}

// Paints one 62 px row: a 58 px card with 2 px free above and below. It registers no hit region,
// so each caller adds its own TrackRow region with the same rectangle. The index serves three
// purposes: the printed number (index + 1), the selection test and the row passed with a cover
// request.
void Content::paintTrackRow (juce::Graphics& g, int x, int y, int width, int index, const TrackResult& t)
{
    const auto fx = (float) x, fy = (float) y, fw = (float) width;
    // Selection is matched by row position, not by the identity of the track.
    if (index == owner->selectedIndex)
    {
        g.setColour (withAlphaByte (C::accent, 0x1F));
        g.fillRoundedRectangle (fx + 16, fy + 2, fw - 32, 58, 10);
    }
    g.setColour (C::overlayWhite08);
    g.drawRoundedRectangle (fx + 16, fy + 2, fw - 32, 58, 10, 1.0f);

    g.setColour (withAlphaByte (C::textSecondary, 0x80));
    g.setFont (F::getCaptionFont (14.0f));
    text (g, juce::String (index + 1), { fx + 24, fy, 28, 62 }, juce::Justification::centred);

    // The dark square goes first, 1 px right of and 2 px below the cover square, so that only its
    // edge shows as a shadow once the surface is painted over it.
    g.setColour (C::scrimBlack30);
    g.fillRoundedRectangle (fx + 57, fy + 7, 52, 52, 8);
    g.setColour (C::backgroundSurface);
    g.fillRoundedRectangle (fx + 56, fy + 5, 52, 52, 8);

    // Covers are looked up in order of cost: the image held by the track, then one the loader
    // already has under coverKey, and last a request to the loader. The row shows the note until a
    // later paint finds an image.
    auto cover = t.cover;
    if (! cover.isValid())
    {
        // An empty coverKey is never requested. For a non-empty key the request is repeated on
        // each paint of the row for as long as no valid image is found.
        cover = owner->rowCoverLoader.getLoaded (t.coverKey);
        if (! cover.isValid() && t.coverKey.isNotEmpty())
            owner->rowCoverLoader.request (index, t.filePath, t.coverKey);
    }
    if (cover.isValid())
        owner->drawShapedCover (g, cover, fx + 56, fy + 5, 52, SearchResultsComponent::CoverShape::Rounded, 8);
    else
        drawNote (g, { fx + 56, fy + 5, 52, 52 }, 20.0f);

    g.setColour (C::textPrimary);
    g.setFont (korvo::fonts::forText (F::makeOpts (F::tSemiBold, 14.0f), t.title));
    // The width leaves room for the duration: in a row 600 px wide at x 0 the title may run from
    // 120 to 526, while the duration is right-aligned to end at 574.
    text (g, t.title, { fx + 120, fy + 12, fw - 194, 20 }, juce::Justification::centredLeft);

    const auto second = StringUtil::formatAlbumArtist (t.artist, t.album);
    g.setColour (C::textSecondary);
    g.setFont (korvo::fonts::forText (F::getCaptionFont (12.0f), second));
    text (g, second, { fx + 120, fy + 32, fw - 194, 16 }, juce::Justification::centredLeft);

    // A zero or negative duration counts as unknown and leaves the column blank.
    if (t.duration > 0.0)
    {
        g.setColour (withAlphaByte (C::textSecondary, 0xB2));
        g.setFont (F::getCaptionFont (14.0f));
        text (g, StringUtil::formatDuration (t.duration), { fx + fw - 76, fy, 50, 62 }, juce::Justification::centredRight);
    }
}

// Paints the full-width track list and reports through yOut where the next section may start. With
// y 52 and three tracks the rows begin at 92, 154 and 216, and yOut is 278.
void Content::paintTracksSection (juce::Graphics& g, int y, int width, int& yOut)
{
    paintSectionHeader (g, 0, y, width, TRANS ("TracksHeading"), false, -1);
    for (int i = 0; i < tracks.size(); ++i)
    {
        const int rowY = y + 40 + 62 * i;
        // Rows outside the clip are not painted, which also spares their cover lookups and
        // requests.
        if (g.clipRegionIntersects ({ 0, rowY, width, 62 }))
            paintTrackRow (g, 0, rowY, width, i, tracks.getReference (i));
        // Added even for rows that were skipped: paint() empties the region list first, so after a
        // partial repaint the rows outside the clip would otherwise stop reacting.
        addRegion (TrackRow, i, { 0, rowY, width, 62 });
    }
    yOut = y + 40 + 62 * tracks.size();
}

// Lays out two columns that share the same top: 160 px cards at x 16 and the track rows at x 192.
// Either column may be missing, but the tracks stay at 192 even when there are no cards.
void Content::paintBestMatchAndTracksSection (juce::Graphics& g, int y, int width, int& yOut)
{
    const auto items = buildBestMatchItems();
    const int m = tracks.size();
    // With nothing to show, yOut returns y unchanged, so the section takes up no height.
    if (items.isEmpty() && m == 0)
    {
        yOut = y;
        return;
    }
    // 208 is the 192 px left of the track column plus a 16 px right margin, so a width of 1000
    // gives rows of 792. The floor of 100 keeps the row width positive in a very narrow window.
    const int rw = juce::jmax (width - 208, 100);
    // Card height and card count come from one shared calculation based on both list sizes, which
    // ties the card column to the height of the track column.
    const auto block = SearchResultsComponent::bestMatchBlock (items.size(), m);
    const int H = block.cardHeight, n = block.cardCount;

    if (! items.isEmpty())
    {
        paintSectionHeader (g, 16, y, 160, TRANS ("BestMatch"), false, -1);
        // The loop is bounded by the list as well as by n, because getReference must not be given
        // an index past the end.
        for (int i = 0; i < n && i < items.size(); ++i)
        {
            const auto& item = items.getReference (i);
            const int cy = y + 40 + i * (H + 16);
            const float fcy = (float) cy;
            g.setColour (C::backgroundSurface);
            g.fillRoundedRectangle (16, fcy, 160, (float) H, 12);
            g.setColour (C::overlayWhite08);
            g.drawRoundedRectangle (16, fcy, 160, (float) H, 12, 1.0f);

            // Rank 1 gets a larger medal, a larger number and a glow; ranks 2 and 3 differ only in
            // colour.
            const int rank = i + 1;
            const auto medalColour = rank == 1 ? C::accentGoldenrod : (rank == 2 ? C::placeholderGray : C::accentOrange);
            const float S = rank == 1 ? 26.0f : 22.0f, numberSize = rank == 1 ? 17.0f : 13.0f;
            if (rank == 1)
            {
                g.setColour (withAlphaByte (C::accentGoldenrod, 0x4C));
                g.fillEllipse (21, fcy + 5, 36, 36);
            }
            // Parsed once per rank: a drawable per frame costs more than the rest of the card.
            auto& medal = medalIcons[juce::jmin (i, 2)];
            // Slot 2 serves every rank from the third on, which works because those ranks share
            // one size and colour. If creation yields null, the medal is left out and the next
            // paint tries again.
            if (medal == nullptr)
                medal = SvgIcons::createRankMedalIcon (S, medalColour, 255);
            if (medal != nullptr)
                medal->drawWithin (g, { 26, fcy + 10, S, S }, juce::RectanglePlacement::centred, 1.0f);
            g.setColour (C::black);
            g.setFont (F::makeOpts (F::dExtraBold, numberSize));
            // The number is centred a little below the middle of the medal: for S = 26 its centre
            // lies about 15.5 px from the medal's top, not 13.
            const juce::Point<float> centre (26 + S / 2, fcy + 10 + S * 610.0f / 1024.0f);
            text (g, juce::String (rank), juce::Rectangle<float> (S, S).withCentre (centre), juce::Justification::centred);

            // The picture takes what remains after 88 px for the medal and text, held between 24
            // and 100. For H = 192, 104 is cut to 100, left is 46 and top is cy + 38, splitting
            // the 4 spare px. For H = 150 the side is 62 and top is cy + 36. The jmax stops a
            // short card from pulling the picture upwards.
            const int L = juce::jlimit (24, 100, H - 88);
            const int left = 96 - L / 2;
            const int top = cy + 36 + juce::jmax (0, (H - 88 - L) / 2);
            const auto sq = juce::Rectangle<int> (left, top, L, L).toFloat();
            const auto image = owner->resolveCover (item.cover, item.filePath, item.coverKey);
            // Artists are round with an initial as fallback; other kinds are rounded squares with
            // the note.
            if (item.kind == SearchResultsComponent::Artist)
            {
                g.setColour (C::backgroundSurface);
                g.fillEllipse (sq);
                if (image.isValid())
                    owner->drawShapedCover (g, image, sq.getX(), sq.getY(), sq.getWidth(), SearchResultsComponent::CoverShape::Circle, 0);
                else
                    drawInitial (g, item.title, sq, 40.0f);
            }
            else
            {
                g.setColour (C::backgroundSurface);
                g.fillRoundedRectangle (sq, 10);
                if (image.isValid())
                    owner->drawShapedCover (g, image, sq.getX(), sq.getY(), sq.getWidth(), SearchResultsComponent::CoverShape::Rounded, 10);
                else
                    drawNote (g, sq, 32.0f);
            }

            g.setColour (C::textPrimary);
            g.setFont (korvo::fonts::forText (F::makeOpts (F::tSemiBold, 15.0f), item.title));
            // Title and subtitle are placed from the card's bottom edge, so they stay put there
            // whatever height H has.
            topCentred (g, item.title, { 28, fcy + H - 44, 136, 20 });
            g.setColour (C::textSecondary);
            g.setFont (korvo::fonts::forText (F::getCaptionFont (11.0f), item.subtitle));
            topCentred (g, item.subtitle, { 28, fcy + H - 22, 136, 16 });
            // The index is a position in the list from buildBestMatchItems, not in tracks, albums
            // or artists. Whatever resolves the region has to use the same order.
            addRegion (BestMatch, i, { 16, cy, 160, H });
        }
    }

    if (m > 0)
    {
        // At most ten tracks are listed here, so the link to filter 3, the tracks, appears only
        // from the eleventh on.
        paintSectionHeader (g, 192, y, rw, TRANS ("TracksHeading"), m > 10, 3);
        for (int i = 0; i < juce::jmin (m, 10); ++i)
        {
            const int rowY = y + 40 + 62 * i;
            paintTrackRow (g, 192, rowY, rw, i, tracks.getReference (i));
            addRegion (TrackRow, i, { 192, rowY, rw, 62 });
        }
    }
    // The taller column decides where the next section starts. Three cards with H = 192 need 3 *
    // 208 + 24 = 648, so yOut is y + 668 unless tracksHeight exceeds 648. Without cards only the
    // track column counts.
    yOut = ! items.isEmpty() ? y + juce::jmax (block.tracksHeight, n * (H + 16) + 24) + 20 : y + block.tracksHeight + 20;
}

void Content::paintAlbumsSection (juce::Graphics& g, int y, int width, int& yOut)
{
    // A null filter pointer is treated as filter 0, the combined view. Only there does the header
    // offer a link, since under filter 2 the albums are already shown on their own.
    const bool filterAll = activeFilter == nullptr || *activeFilter == 0;
    paintSectionHeader (g, 0, y, width, TRANS ("Albums"), filterAll, 2);
    // In strip form the cards are painted by CardStrip::paint in a component of its own. Only the
    // header is drawn here, and 180 px, header included, are reserved for the strip.
    if (albumsStripShown)
    {
        yOut = y + 180;
        return;
    }
    int bottom = y + 40;
    // The cells are laid out elsewhere and matched to albums by index. An album without a cell is
    // not painted.
    for (int i = 0; i < albums.size() && i < albumCellBounds.size(); ++i)
    {
        const auto cell = albumCellBounds.getReference (i);
        const auto& a = albums.getReference (i);
        const float cx = (float) cell.getX(), cy = (float) cell.getY();
        g.setColour (C::scrimBlack30);
        g.fillRoundedRectangle (cx, cy + 2, 140, 140, 10);
        g.setColour (C::backgroundSurface);
        g.fillRoundedRectangle (cx, cy, 140, 140, 10);
        const auto image = owner->resolveCover (a.cover, a.coverFilePath, a.coverKey);
        if (image.isValid())
            owner->drawShapedCover (g, image, cx, cy, 140, SearchResultsComponent::CoverShape::Rounded, 10);
        else
            drawNote (g, { cx, cy, 140, 140 }, 32.0f);
        g.setColour (C::textPrimary);
        g.setFont (korvo::fonts::forText (F::makeOpts (F::tSemiBold, 13.0f), a.name));
        topCentred (g, a.name, { cx, cy + 146, 140, 16 });
        if (a.artist.isNotEmpty())
        {
            g.setColour (C::textSecondary);
            g.setFont (korvo::fonts::forText (F::getCaptionFont (11.0f), a.artist));
            topCentred (g, a.artist, { cx, cy + 162, 140, 14 });
        }
        addRegion (AlbumCard, i, cell);
        // Cells may span several rows, so the lowest one decides the section's end. With cell tops
        // at 40 and 232, bottom becomes 408 and yOut 428. If there are no cells, the height is the
        // header plus 20.
        bottom = juce::jmax (bottom, cell.getY() + 176);
    }
    yOut = bottom + 20;
}

void Content::paintArtistsSection (juce::Graphics& g, int y, int width, int& yOut)
{
    // Works like the albums section, with filter 1 as the link target, round pictures and 172 px
    // reserved for the strip.
    const bool filterAll = activeFilter == nullptr || *activeFilter == 0;
    paintSectionHeader (g, 0, y, width, TRANS ("Artists"), filterAll, 1);
    if (artistsStripShown)
    {
        yOut = y + 172;
        return;
    }
    int bottom = y + 40;
    for (int i = 0; i < artists.size() && i < artistCellBounds.size(); ++i)
    {
        const auto cell = artistCellBounds.getReference (i);
        const auto& a = artists.getReference (i);
        const float cx = (float) cell.getX(), cy = (float) cell.getY();
        {
            g.setColour (C::backgroundSurface);
            g.fillEllipse (cx, cy + 4, 140, 140);
            const auto image = owner->resolveCover (a.cover, a.coverFilePath, a.coverKey);
            if (image.isValid())
                owner->drawShapedCover (g, image, cx, cy + 4, 140, SearchResultsComponent::CoverShape::Circle, 0);
            else
                drawInitial (g, a.name, { cx, cy + 4, 140, 140 }, 40.0f);
        }
        g.setColour (C::textPrimary);
        g.setFont (korvo::fonts::forText (F::makeOpts (F::tSemiBold, 13.0f), a.name));
        topCentred (g, a.name, { cx, cy + 150, 140, 16 });
        // A count of zero or less is left out instead of being printed as zero tracks.
        if (a.trackCount > 0)
        {
            g.setColour (C::textSecondary);
            g.setFont (F::getCaptionFont (11.0f));
            topCentred (g, StringUtil::formatCount (a.trackCount, " track", " tracks"), { cx, cy + 166, 140, 14 });
        }
        addRegion (ArtistCard, i, cell);
        bottom = juce::jmax (bottom, cell.getY() + 176);
    }
    yOut = bottom + 20;
}

// Paints one horizontal row of cards, albums or artists depending on isAlbumStrip. Coordinates are
// local to the strip, and no hit regions are registered here, unlike in the grid versions.
void SearchResultsComponent::CardStrip::paint (juce::Graphics& g)
{
    const float S = (float) juce::jmax (0, imageSize);
    const int count = isAlbumStrip ? albums.size() : artists.size();
    const auto visible = g.getClipBounds();
    for (int i = 0; i < count; ++i)
    {
        // Cards sit 12 px apart: with cardWidth 140 they start at 16, 168 and 320.
        const int x = 16 + i * (cardWidth + 12);
        // Only cards touching the clip are painted, so scrolling a long strip does not resolve
        // covers for cards that are out of sight.
        if (x > visible.getRight() || x + cardWidth < visible.getX())
            continue;
        const float fx = (float) x;
        if (isAlbumStrip)
        {
            const auto& a = albums.getReference (i);
            g.setColour (C::scrimBlack30);
            g.fillRoundedRectangle (fx, 2, S, S, 10);
            g.setColour (C::backgroundSurface);
            g.fillRoundedRectangle (fx, 0, S, S, 10);
            const auto image = owner != nullptr ? owner->resolveCover (a.cover, a.coverFilePath, a.coverKey) : a.cover;
            // Shaped drawing is a method of the owner, so without an owner the note is shown even
            // if the album holds a valid image.
            if (image.isValid() && owner != nullptr)
                owner->drawShapedCover (g, image, fx, 0, S, SearchResultsComponent::CoverShape::Rounded, 10);
            else
                drawNote (g, { fx, 0, S, S }, S * 0.36f);
            g.setColour (C::textPrimary);
            g.setFont (korvo::fonts::forText (F::makeOpts (F::tSemiBold, 13.0f), a.name));
            topCentred (g, a.name, { fx, S + 6, (float) cardWidth, 16 });
            if (a.artist.isNotEmpty())
            {
                g.setColour (C::textSecondary);
                g.setFont (korvo::fonts::forText (F::getCaptionFont (11.0f), a.artist));
                topCentred (g, a.artist, { fx, S + 22, (float) cardWidth, 14 });
            }
        }
        else
        {
            const auto& a = artists.getReference (i);
            // Artist pictures are centred in the card, whereas album pictures start at its left
            // edge. With cardWidth 100 and imageSize 80 the disc begins at x + 10.
            const float ax = (float) (x + cardWidth / 2 - imageSize / 2);
            {
                g.setColour (C::backgroundSurface);
                g.fillEllipse (ax, 4, S, S);
                const auto image = owner != nullptr ? owner->resolveCover (a.cover, a.coverFilePath, a.coverKey) : a.cover;
                // The initial scales with the disc, at 40 percent of its side; a size of zero
                // falls back to 32 so that the font height stays positive.
                if (image.isValid() && owner != nullptr)
                    owner->drawShapedCover (g, image, ax, 4, S, SearchResultsComponent::CoverShape::Circle, 0);
                else
                    drawInitial (g, a.name, { ax, 4, S, S }, S * 0.4f > 0.0f ? S * 0.4f : 32.0f);
            }
            g.setColour (C::textPrimary);
            g.setFont (korvo::fonts::forText (F::makeOpts (F::tSemiBold, 13.0f), a.name));
            topCentred (g, a.name, { fx, S + 10, (float) cardWidth, 16 });
            if (a.trackCount >= 1)
            {
                g.setColour (C::textSecondary);
                g.setFont (F::getCaptionFont (11.0f));
                topCentred (g, StringUtil::formatCount (a.trackCount, " track", " tracks"), { fx, S + 26, (float) cardWidth, 14 });
            }
        }
    }
}

//==================================================================================================
// View modes

void Content::paint (juce::Graphics& g)
{
    // Hit regions are a by-product of painting: the list is emptied here and refilled by the
    // painter of the current mode. A painter that draws something clickable must therefore also
    // call addRegion for it on every paint.
    hitRegions.clearQuick();
    switch (currentMode())
    {
        case SearchResultsComponent::Loading: paintLoading (g); break;
        case SearchResultsComponent::Suggestions: paintSuggestions (g); break;
        case SearchResultsComponent::Results:
            // Detail is a variant of the Results mode, not a mode of its own. A null pointer means
            // the normal result list.
            if (detailMode != nullptr && *detailMode)
                paintDetail (g);
            else
                paintResults (g);
            break;
        case SearchResultsComponent::NoResults: paintNoResults (g); break;
        case SearchResultsComponent::Recent: paintRecent (g); break;
        default: paintEmpty (g); break;
    }
}

void Content::paintEmpty (juce::Graphics& g)
{
    // Both discs and the icon share one centre, 20 px above the middle of the component. At a
    // height of 600 that is y 280: 224 + 56, 240 + 40 and 256 + 24.
    const int w = getWidth(), h = getHeight();
    g.setColour (withAlphaByte (C::accent, 0x1A));
    g.fillEllipse ((float) (w / 2 - 56), (float) (h / 2 - 76), 112, 112);
    g.setColour (withAlphaByte (C::accent, 0x26));
    g.fillEllipse ((float) (w / 2 - 40), (float) (h / 2 - 60), 80, 80);
    // Created on first use and kept, so its colour and size are those passed at that moment. A
    // null result just leaves the discs without an icon until another paint succeeds.
    if (largeSearchIcon == nullptr)
        largeSearchIcon = SvgIcons::createSearchIcon (36.0f, withAlphaByte (C::accent, 0xB2), 0xB2);
    if (largeSearchIcon != nullptr)
        largeSearchIcon->drawWithin (g, juce::Rectangle<int> (w / 2 - 24, h / 2 - 44, 48, 48).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    g.setColour (C::textSecondary);
    g.setFont (F::makeOpts (F::tSemiBold, 16.0f));
    text (g, TRANS ("SearchYourLibrary"), juce::Rectangle<int> (0, h / 2 + 30, w, 24).toFloat(), juce::Justification::centred);
    g.setColour (withAlphaByte (C::textSecondary, 0x99));
    g.setFont (F::getBodyFont (13.0f));
    text (g, TRANS ("FindSongsArtistsAndAlbums"), juce::Rectangle<int> (0, h / 2 + 56, w, 20).toFloat(), juce::Justification::centred);
}

void Content::paintLoading (juce::Graphics& g)
{
    paintSectionHeader (g, 16, 20, 160, TRANS ("BestMatch"), false, -1);
    // Turns the phase into a pulse between 0 and 1: phase 0 gives 0.5, phase 0.5 gives 1 and phase
    // 1.5 gives 0, so a full cycle spans two units. The cards then vary in alpha from 0.15 to 0.23
    // and the smaller shapes from 0.12 to 0.20.
    const float p = std::sin (owner->loadingPhase * juce::MathConstants<float>::pi) * 0.5f + 0.5f;
    const auto a = withAlphaByte (C::backgroundSurface, korvo::anim::alphaByte (0.15f + 0.08f * p));
    const auto b = withAlphaByte (C::backgroundSurface, korvo::anim::alphaByte (0.12f + 0.08f * p));
    auto box = [&g] (juce::Colour c, float x, float y, float w, float h, float r)
    {
        g.setColour (c);
        g.fillRoundedRectangle (x, y, w, h, r);
    };
    // The placeholders copy the geometry of the real best match section: cards of 192 px with a 16
    // px gap give the step of 208.
    for (int k = 0; k < 3; ++k)
        box (a, 16, (float) (60 + 208 * k), 160, 192, 12);
    box (a, 192, 20, 80, 16, 4);
    // These offsets repeat paintTrackRow for x 192 and a first row at y 60: the cover falls at
    // 248, 65 and the title at x 312. Change both together, or the content will jump when results
    // arrive.
    for (int k = 0; k < 10; ++k)
    {
        box (b, 248, (float) (65 + 62 * k), 52, 52, 8);
        box (b, 312, (float) (74 + 62 * k), 120, 14, 4);
        box (b, 312, (float) (94 + 62 * k), 80, 12, 4);
    }
    box (a, 16, 704, 80, 16, 4);
    for (int k = 0; k < 6; ++k)
    {
        box (b, (float) (16 + 104 * k), 744, 84, 84, 10);
        box (b, (float) (16 + 104 * k), 834, 92, 14, 4);
    }
    box (a, 16, 884, 80, 16, 4);
    for (int k = 0; k < 6; ++k)
    {
        // Disc and caption share a centre: 22 + 38 and 20 + 40 both give 60 for the first artist.
        g.setColour (b);
        g.fillEllipse ((float) (22 + 100 * k), 924, 76, 76);
        box (b, (float) (20 + 100 * k), 1008, 80, 12, 4);
    }
}

void Content::paintSuggestions (juce::Graphics& g)
{
    const int w = getWidth();
    for (int i = 0; i < suggestions.size(); ++i)
    {
        const int y = 44 * i;
        const float fy = (float) y;
        // Rows fade in one after another. A row that is still practically invisible is neither
        // painted nor registered, so it cannot be clicked before it shows.
        const float a = getItemStaggerAlpha (i);
        if (a < 0.01f)
            continue;
        const auto& s = suggestions.getReference (i);
        if (i == highlightedSuggestion)
        {
            g.setColour (withAlphaByte (C::accent, 0x14));
            g.fillRoundedRectangle (16, fy + 2, (float) (w - 32), 40, 8);
        }
        // Guards against a divider of zero or negative width in a very narrow component.
        if (w > 32)
        {
            g.setColour (C::overlayWhite08);
            g.fillRect (16, y + 43, w - 32, 1);
        }
        {
            // The circular clip is meant for the badge alone. The saved state is restored at the
            // end of this block; without it the suggestion text and kind label would be clipped
            // away too.
            juce::Graphics::ScopedSaveState save (g);
            const juce::Rectangle<float> badge (24, fy + 8, 28, 28);
            g.reduceClipRegion (rounded (24, fy + 8, 28, 28, 14));
            if (s.kind == SearchResultsComponent::Artist || s.kind == SearchResultsComponent::Album)
            {
                const auto colour = s.kind == SearchResultsComponent::Artist ? C::accent : C::searchAlbumBlue;
                // The disc keeps a fifth of the row's opacity while the letter gets all of it: at
                // a = 0.5 they are drawn at 0.1 and 0.5.
                g.setColour (colour.withAlpha (a * 0.2f));
                g.fillEllipse (badge);
                g.setColour (colour.withAlpha (a));
                g.setFont (F::makeOpts (F::tSemiBold, 14.0f));
                text (g, s.kind == SearchResultsComponent::Artist ? "A" : "D", badge, juce::Justification::centred);
            }
            else if (s.kind == SearchResultsComponent::Track)
            {
                g.setColour (C::notificationGreen.withAlpha (a * 0.2f));
                g.fillEllipse (badge);
                SvgIcons::drawEmoji (g, note, badge, 14.0f, juce::Font::bold, C::notificationGreen.withAlpha (a));
            }
            else
            {
                g.setColour (C::textSecondary.withAlpha (a * 0.15f));
                g.fillEllipse (badge);
                // The icon is cached in a fixed colour, and the fade is applied through the
                // opacity argument of drawWithin. Putting a into the colour would freeze the icon
                // at the alpha of the first paint.
                if (smallSearchIcon == nullptr)
                    smallSearchIcon = SvgIcons::createSearchIcon (14.0f, C::textSecondary, 212);
                if (smallSearchIcon != nullptr)
                    smallSearchIcon->drawWithin (g, { 28, fy + 12, 20, 20 }, juce::RectanglePlacement::centred, a);
            }
        }
        g.setColour (C::textPrimary.withAlpha (a));
        g.setFont (korvo::fonts::forText (F::makeOpts (F::tMedium, 14.0f), s.text));
        // 144 is the 60 px left inset plus 84 px kept for the kind label. At a width of 600 the
        // text ends at 516, exactly where the label's box begins.
        text (g, s.text, { 60, fy, (float) (w - 144), 44 }, juce::Justification::centredLeft);

        // The keys are looked up through TRANS below. Any other kind yields a null key, and with
        // it no label.
        const char* kindKey = s.kind == SearchResultsComponent::Artist  ? "Artist"
                              : s.kind == SearchResultsComponent::Album ? "Album"
                              : s.kind == SearchResultsComponent::Track ? "Track"
                                                                        : nullptr;
        if (kindKey != nullptr)
        {
            g.setColour (C::textSecondary.withAlpha (a * 0.6f));
            g.setFont (F::getCaptionFont (12.0f));
            text (g, TRANS (kindKey), { (float) (w - 84), fy, 60, 44 }, juce::Justification::centredRight);
        }
        // The region spans the full row, including the margins outside the highlight.
        addRegion (Suggestion, i, { 0, y, w, 44 });
    }
}

void Content::paintDetail (juce::Graphics& g)
{
    // Paints a 52 px bar with its divider on the last pixel row, then the tracks directly below
    // it. No tabs and no album or artist sections appear in this view.
    const int w = getWidth();
    g.setColour (C::black);
    g.fillRect (0, 0, w, 52);
    if (w > 0)
    {
        g.setColour (C::overlayWhite20);
        g.fillRect (0, 51, w, 1);
    }
    backButtonBounds = { 16, 10, 80, 32 };
    // Hover is read from the mouse position while painting, so the highlight changes only when the
    // component is repainted.
    if (backButtonBounds.contains (getMouseXYRelative()))
    {
        g.setColour (C::overlayWhite18);
        g.fillRoundedRectangle (backButtonBounds.toFloat(), 6);
    }
    if (auto back = SvgIcons::createBackIcon (18.0f, C::accent, 0xD4))
        back->drawWithin (g, { 26, 17, 18, 18 }, juce::RectanglePlacement::centred, 1.0f);
    g.setColour (C::accent);
    g.setFont (F::makeOpts (F::tSemiBold, 15.0f));
    text (g, TRANS ("Back"), { 48, 10, 48, 32 }, juce::Justification::centredLeft);
    const auto title = detailTitle != nullptr ? *detailTitle : juce::String();
    g.setColour (C::textPrimary);
    g.setFont (korvo::fonts::forText (F::makeOpts (F::dMedium, 20.0f), title));
    text (g, title, { 106, 0, (float) (w - 122), 52 }, juce::Justification::centredLeft);
    // There is one back button, so its region carries -1 instead of an index.
    addRegion (Back, -1, backButtonBounds);
    // The section has to report its end, but nothing is painted below it here.
    int yOut = 0;
    paintTracksSection (g, 52, w, yOut);
}

void Content::paintResults (juce::Graphics& g)
{
    // Paints the tabs, then up to three sections from top to bottom, with y as the running
    // position that each section moves on. Tabs are drawn before the entrance transform is set, so
    // they stay in place while the results slide in.
    const int w = getWidth();
    int y = 0;
    if (filterTabs != nullptr && ! filterTabs->isEmpty())
    {
        if (w >= 33)
        {
            g.setColour (C::overlayWhite15);
            g.fillRect (16, 39, w - 32, 1);
        }
        // Rebuilt in step with filterTabs, so that entry j holds the bounds of tab j.
        tabBounds.clearQuick();
        int x = 16;
        const auto tabFont = F::makeOpts (F::tSemiBold, 16.0f);
        for (int j = 0; j < filterTabs->size(); ++j)
        {
            const auto& tab = filterTabs->getReference (j);
            auto label = tab.label;
            if (tab.count >= 1)
                label << " (" << tab.count << ")";
            // Short labels count as at least 28 px, plus 28 px of padding: a text of 20.2 px gives
            // a tab of 56, one of 61.3 px gives 90.
            const int tw = juce::jmax ((int) std::ceil (tabFont.getStringWidthFloat (label)), 28) + 28;
            const juce::Rectangle<int> r (x, 0, tw, 40);
            tabBounds.add (r);
            const bool active = activeFilter != nullptr && *activeFilter == j;
            // Hover and scale are read only for the first eight tabs; later ones get resting
            // values, which keeps the index within those entries.
            const float hover = j < 8 ? tabHover[j] : 0.0f;
            const float scale = j < 8 ? tabScale[j] : 1.0f;
            // Limits the scale below to this tab. The state is restored at the end of each pass,
            // so scaling does not build up from tab to tab.
            juce::Graphics::ScopedSaveState save (g);
            // Scales around the tab's centre instead of the origin. For scale 0.9, x 16 and tw 90
            // the centre is 61 and the offset 6.1, and 61 * 0.9 + 6.1 is 61 again. Vertically the
            // fixed point is 20, half the tab height.
            if (std::abs (scale - 1.0f) > 0.001f)
                g.addTransform (juce::AffineTransform (scale, 0, (1.0f - scale) * ((float) x + (float) tw * 0.5f), 0, scale, (1.0f - scale) * 20.0f));
            if (hover > 0.01f)
            {
                g.setColour (C::accentCyan.withAlpha (hover * 0.06f));
                g.fillRoundedRectangle ((float) x + 4, 6, (float) juce::jmax (tw - 8, 0), 28, 6);
            }
            // An inactive label rises from 0.55 to full opacity with hover, but keeps the
            // secondary colour, so it still differs from the active tab.
            g.setColour ((active ? C::textPrimary : C::textSecondary).withAlpha (active ? 1.0f : 0.55f + 0.45f * hover));
            g.setFont (tabFont);
            text (g, label, r.toFloat(), juce::Justification::centred);
            addRegion (Tab, j, r);
            x += tw + 4;
        }
        y = 44;
    }

    const int f = activeFilter != nullptr ? *activeFilter : 0;
    // Filter numbers are 0 for everything, 1 for artists, 2 for albums and 3 for tracks. The
    // ViewAll regions pass on the same numbers, so they have to change together.
    const bool showAll = f == 0;
    const bool showArtists = (f == 0 || f == 1) && ! artists.isEmpty();
    const bool showAlbums = (f == 0 || f == 2) && ! albums.isEmpty();
    const bool showTracks = (f == 0 || f == 3) && ! tracks.isEmpty();
    const bool anyResults = ! artists.isEmpty() || ! albums.isEmpty() || ! tracks.isEmpty();

    juce::Graphics::ScopedSaveState save (g);
    if (std::abs (entranceOffsetY) > 0.1f)
        g.addTransform (juce::AffineTransform::translation (0.0f, entranceOffsetY));
    const auto stripTransform = juce::AffineTransform::translation (0.0f, entranceOffsetY);
    // These stay 0 unless the matching section is painted, so a strip whose section has not
    // appeared yet is made fully transparent further down.
    float albumsStripAlpha = 0.0f, artistsStripAlpha = 0.0f;
    int s = 0;
    // Paints a section if its own stagger alpha times the entrance alpha is visible: 0.5 and 0.8
    // give 0.4. The counter s advances only for painted sections, so absent ones cause no gap in
    // the staggering.
    auto section = [&] (auto&& paintIt) -> bool
    {
        const float alpha = getSectionStaggerAlpha (s) * entranceAlpha;
        // A section that is not yet visible has not moved y on. The callers use the false result
        // to stop, since any later section would be painted in its place.
        if (alpha < 0.01f)
            return false;
        g.setOpacity (alpha);
        paintIt (alpha);
        g.setOpacity (1.0f);
        ++s;
        return true;
    };
    bool go = true;
    // y is passed twice: by value as the start and by reference as yOut. Writing the result
    // therefore does not disturb the start value the section is working with. Under filter 0 the
    // tracks belong to the combined section, so the plain track list is used only under filter 3.
    if (showAll && anyResults)
        go = section ([&] (float) { paintBestMatchAndTracksSection (g, y, w, y); });
    else if (showTracks)
        go = section ([&] (float) { paintTracksSection (g, y, w, y); });
    if (go && showAlbums)
        go = section ([&] (float alpha) { paintAlbumsSection (g, y, w, y); albumsStripAlpha = alpha; });
    if (go && showArtists)
        section ([&] (float alpha) { paintArtistsSection (g, y, w, y); artistsStripAlpha = alpha; });

    // The strips are components: they follow their section's opacity and slide (set only when
    // changed, so that painting does not schedule another paint).
    auto follow = [&stripTransform] (juce::Component& strip, bool shown, float alpha)
    {
        // A strip that is not in use keeps its last alpha and transform; both are brought up to
        // date on the first paint that shows it.
        if (! shown)
            return;
        if (std::abs (strip.getAlpha() - alpha) > 0.001f)
            strip.setAlpha (alpha);
        if (strip.getTransform() != stripTransform)
            strip.setTransform (stripTransform);
    };
    follow (albumsViewport, albumsStripShown, albumsStripAlpha);
    follow (artistsViewport, artistsStripShown, artistsStripAlpha);
}

void Content::paintNoResults (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (withAlphaByte (C::textSecondary, 0x66));
    g.setFont (F::makeOpts (F::dExtraBold, 48.0f));
    text (g, "?", juce::Rectangle<int> (w / 2 - 24, h / 2 - 60, 48, 48).toFloat(), juce::Justification::centred);
    // The font is picked for the complete line, so the characters of the query are taken into
    // account along with the translated words.
    const auto line = TRANS ("NoResultsFor") + " \"" + noResultsQuery + "\"";
    g.setColour (C::textSecondary);
    g.setFont (korvo::fonts::forText (F::makeOpts (F::tMedium, 15.0f), line));
    text (g, line, juce::Rectangle<int> (0, h / 2, w, 24).toFloat(), juce::Justification::centred);
    g.setColour (withAlphaByte (C::textSecondary, 0x99));
    g.setFont (F::getBodyFont (13.0f));
    text (g, TRANS ("NoResultsHint"), juce::Rectangle<int> (0, h / 2 + 28, w, 20).toFloat(), juce::Justification::centred);
}

void Content::paintRecent (juce::Graphics& g)
{
    // Paints the heading, the chips of past searches, then the recently played tracks. The chips
    // set where the track list starts.
    const int w = getWidth();
    g.setColour (C::textPrimary);
    g.setFont (F::makeOpts (F::tSemiBold, 18.0f));
    text (g, TRANS ("RecentSearches"), { 16, 0, (float) (w - 32), 40 }, juce::Justification::centredLeft);

    // Anchored to the right edge: at a width of 600 the button runs from 514 to 584. The same
    // rectangle serves the hover test, the drawing and the hit region.
    clearAllBounds = { w - 86, 8, 70, 24 };
    if (clearAllBounds.contains (getMouseXYRelative()))
    {
        g.setColour (withAlphaByte (C::accent, 0x26));
        g.fillRoundedRectangle (clearAllBounds.toFloat(), 6);
    }
    g.setColour (C::accent);
    g.setFont (F::getCaptionFont (13.0f));
    text (g, TRANS ("ClearAll"), clearAllBounds.toFloat(), juce::Justification::centred);
    addRegion (ClearAll, -1, clearAllBounds);

    // Chip j stands for recentSearches entry j, so layoutChips must return its rectangles in that
    // order and no more of them than there are entries.
    const auto chips = layoutChips();
    for (int j = 0; j < chips.size(); ++j)
    {
        const auto chip = chips.getReference (j);
        const float a = getItemStaggerAlpha (j);
        // As with the suggestions, a chip that has not faded in yet gets no hit regions either.
        if (a < 0.01f)
            continue;
        const float cx = (float) chip.getX(), cy = (float) chip.getY(), cw = (float) chip.getWidth();
        const bool hovered = j == hoveredRemoveChip;
        g.setColour (withAlphaByte (C::inputBg, hovered ? 0xE6 : 0xB2));
        g.fillRoundedRectangle (chip.toFloat(), 16);
        g.setColour (C::overlayWhite20);
        g.drawRoundedRectangle (chip.toFloat(), 16, 1.0f);

        g.setColour (C::textSecondary.withAlpha (a * 0.5f));
        // A small clock: a circle centred at cx + 15, cy + 16, with one hand going up and one to
        // the right from that centre.
        g.drawEllipse (cx + 8, cy + 9, 14, 14, 1.2f);
        g.drawLine (cx + 15, cy + 16, cx + 15, cy + 12, 1.2f);
        g.drawLine (cx + 15, cy + 16, cx + 18, cy + 16, 1.2f);

        const auto& q = recentSearches.getReference (j);
        g.setColour (C::textPrimary.withAlpha (a));
        g.setFont (korvo::fonts::forText (F::getBodyFont (13.0f), q));
        // 50 is the 26 px before the text plus 24 px kept on the right, where the remove cross
        // sits.
        text (g, q, { cx + 26, cy, cw - 50, 32 }, juce::Justification::centredLeft);

        g.setColour (withAlphaByte (C::textSecondary, hovered ? 0xCC : 0x66));
        g.setFont (F::makeOpts (F::tMedium, 12.0f));
        text (g, juce::String::fromUTF8 ("\xc3\x97"), { cx + cw - 22, cy + 9, 14, 14 }, juce::Justification::centred);

        // The cross lies inside the chip, so a point on it falls within both regions. The smaller
        // one is added first; keep that order when changing this. It also carries the query text
        // along with the index.
        addRegion (RemoveRecent, j, { chip.getX() + chip.getWidth() - 22, chip.getY() + 9, 14, 14 }, q);
        addRegion (RecentChip, j, chip);
    }
    // Starts 52 px below the top of the last chip, or at 92 without chips. A last chip at 56 gives
    // y 108, a header at 128 and rows from 168. The layout is used even for chips still fading in,
    // so the list does not move meanwhile.
    const int y = chips.isEmpty() ? 92 : chips.getLast().getY() + 52;

    if (! recentlyPlayed.isEmpty())
    {
        paintSectionHeader (g, 0, y + 20, w, TRANS ("RecentlyPlayed"), false, -1);
        for (int j = 0; j < recentlyPlayed.size(); ++j)
        {
            const int rowY = y + 60 + 62 * j;
            paintTrackRow (g, 0, rowY, w, j, recentlyPlayed.getReference (j));
            // Uses the same region kind as the search results, but here the index refers to
            // recentlyPlayed, not tracks. Code handling a TrackRow has to take the current mode
            // into account.
            addRegion (TrackRow, j, { 0, rowY, w, 62 });
        }
    }
}
