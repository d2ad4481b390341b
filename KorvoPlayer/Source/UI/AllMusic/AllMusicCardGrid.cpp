/*
 * Shows a library's tracks, albums, artists or genres as cards in a scrolling grid or one sideways
 * row, and paints two favourites widgets, a grid of artist tiles and a fan of album covers. In the
 * card grid, layoutContent works out the cell size and publishes the matching cover size through
 * the atomic coverTarget, which the cover worker reads. A landed cover drops the card's picture
 * and repaints, and Content::paint then copies cards from cardImages, which renderedCard fills by
 * way of paintCard. Those pictures are keyed by item index, so a change to the items, the layout
 * or the playing mark has to clear them. The two favourites widgets share one set of hover
 * helpers, driven by an animator that calls their tick.
 */
#include "UI/AllMusic/AllMusicCardGrid.h"

#include "Library/CoverManager.h"
#include "UI/Controls/CachedText.h"
#include "UI/Controls/PictureGraphics.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

namespace allmusicgrid_detail
{
// Takes the larger of the two ratios, so the picture covers the whole box and spills over on one
// axis, centred. A 300 x 200 picture in a 100 x 100 box gets scale 0.5 and is drawn 150 x 100,
// starting 25 px left of the box. The spill is not cut here: the caller has to set the clip first.
void drawCoverFill (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box)
{
    // A side of zero would divide by zero in the scale below.
    if (! image.isValid() || image.getWidth() == 0 || image.getHeight() == 0)
        return;
    const float scale = juce::jmax (box.getWidth() / (float) image.getWidth(), box.getHeight() / (float) image.getHeight());
    const float w = (float) image.getWidth() * scale, h = (float) image.getHeight() * scale;
    g.drawImageTransformed (image, juce::AffineTransform::scale (scale).translated (box.getCentreX() - w / 2.0f, box.getCentreY() - h / 2.0f));
}
} // namespace allmusicgrid_detail

namespace allmusicgrid_detail
{
// The cover scaled to fill w x h and cut to its shape (0 rounded square, 1 circle, 2 square).
// Pure pixel work: the grid's cover worker runs it, so that painting a card is a plain copy.
juce::Image shapeCover (const juce::Image& cover, int w, int h, int shape)
{
    // The null image returned here is what callers test with isValid to fall back to a
    // placeholder. It also answers the empty size that stands in coverTarget before the first
    // layout.
    if (! cover.isValid() || w <= 0 || h <= 0)
        return {};
    // Square covers need no alpha: an opaque image is copied, not blended.
    juce::Image shaped (shape == 2 ? juce::Image::RGB : juce::Image::ARGB, w, h, true);
    juce::Graphics g (shaped);
    const juce::Rectangle<float> box (0.0f, 0.0f, (float) w, (float) h);
    juce::Path outline;
    if (shape == 0)
        outline.addRoundedRectangle (box, 6.0f);
    else if (shape == 1)
        outline.addEllipse (box);
    else
        outline.addRectangle (box);
    // The clip has to be set before the drawing, since drawCoverFill spills past the box; it is
    // also what gives the rounded and round shapes their transparent corners.
    g.reduceClipRegion (outline);
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    drawCoverFill (g, cover, box);
    return shaped;
}

// Packs the three values into one word, so that a single atomic store publishes them together and
// the worker cannot pair the width of one layout with the height of another. The width takes the
// upper 32 bits, the height the next 16 and the shape the lowest 16: 48 x 48 with shape 0 becomes
// 48 * 2^32 + 48 * 2^16. A height has to stay below 65536, or its upper bits are lost.
juce::uint64 packTarget (int w, int h, int shape)
{
    return ((juce::uint64) (juce::uint32) w << 32) | ((juce::uint64) (juce::uint16) h << 16) | (juce::uint64) (juce::uint16) shape;
}

// The exact reverse of packTarget for values in its range; a word of 0 gives a 0 x 0 cover, for
// which shapeCover returns a null image.
void unpackTarget (juce::uint64 t, int& w, int& h, int& shape)
{
    w = (int) (juce::uint32) (t >> 32);
    h = (int) (juce::uint16) (t >> 16);
    shape = (int) (juce::uint16) t;
}
} // namespace allmusicgrid_detail

using allmusicgrid_detail::drawCoverFill;

// The scrolled surface: paints the cards in view and turns clicks into item indexes.
struct AllMusicCardGrid::Content : public juce::Component
{
    explicit Content (AllMusicCardGrid& o) : owner (o) { setOpaque (false); }

    // Draws the cards that meet the clip, in three ways: a shifted and faded copy during the
    // entrance, a fresh drawing for the card under the pointer, and a plain copy for the others.
    // The check for replaced covers comes before the loop and the trimming after it, so the cache
    // is not swept while cards are being drawn from it.
    void paint (juce::Graphics& g) override
    {
        // Has to run before the first copy: if the stored covers have changed, this empties
        // cardImages and the frame is drawn from the new ones.
        owner.checkCardImages();
        const auto clip = g.getClipBounds();
        const int n = owner.getNumItems();
        const int rowHeight = owner.cellHeight + owner.gap, colWidth = owner.cellWidth + owner.gap;
        // The row height includes the gap below the cards, so with rows of 80 px a clip starting
        // 170 px under the padding begins at row 2. A row found this way may still lie outside the
        // clip by its gap, which the intersects test below sorts out.
        const int firstRow = juce::jmax (0, (clip.getY() - pad) / rowHeight);
        const int lastRow = (clip.getBottom() - pad) / rowHeight;
        const int firstCol = owner.singleRow ? juce::jmax (0, (clip.getX() - pad) / colWidth) : 0;
        for (int row = firstRow; row <= lastRow; ++row)
            for (int col = firstCol; col < owner.columns; ++col)
            {
                const int index = row * owner.columns + col;
                // The last row may be part full. The break leaves the column loop, and any later
                // row starts past the end as well and stops at its first column.
                if (index >= n)
                    break;
                const auto cell = owner.getCellBounds (index);
                if (! cell.intersects (clip))
                    continue;
                const float fade = owner.singleRow ? owner.edgeFadeAlpha (cell) : 1.0f;
                if (fade <= 0.0f)
                    continue;
                if (owner.isEntranceRunning())
                {
                    // Cards rise 24 px into place and fade in, each 30 ms after the one before.
                    const float e = std::pow (1.0f - owner.getEntranceProgress (index), 3.0f);
                    // An unstarted card has progress 0 and so e of 1: it is skipped before
                    // renderedCard is asked for it, which also spreads the cost of drawing the
                    // cards over the entrance. At progress 0.5, e is 0.125, and the card is 3 px
                    // low at 87.5 % opacity.
                    if (e >= 1.0f)
                        continue;
                    const auto& card = owner.renderedCard (index, cell);
                    if (card.image.isValid())
                    {
                        g.setOpacity ((1.0f - e) * fade);
                        g.drawImageAt (card.image, cell.getX() + card.ink.getX(), cell.getY() + card.ink.getY() + juce::roundToInt (24.0f * e));
                        g.setOpacity (1.0f);
                    }
                    continue;
                }
                // The layer fades the card as one picture, so its overlapping parts do not show
                // through one another. It needs a buffer of its own, so a card that is as good as
                // opaque goes without.
                const bool faded = fade < 0.999f;
                if (faded)
                    g.beginTransparencyLayer (fade);
                // The card under the pointer moves and glows: it alone is drawn afresh.
                if (index == hovered)
                    owner.paintCard (g, index, cell, true);
                else
                    owner.drawCachedCard (g, index, cell);
                if (faded)
                    g.endTransparencyLayer();
            }
        owner.trimCardImages();
    }

    void mouseMove (const juce::MouseEvent& e) override { setHovered (owner.getIndexAt (e.getPosition())); }
    void mouseExit (const juce::MouseEvent&) override { setHovered (-1); }

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        // Up and down belong to a page around the row that scrolls that way; the row takes the
        // sideways turns, and every turn when nothing around it scrolls up and down.
        if (owner.singleRow && wheel.deltaX == 0.0f && ! e.mods.isShiftDown())
            for (auto* c = owner.getParentComponent(); c != nullptr; c = c->getParentComponent())
                if (auto* outer = dynamic_cast<juce::Viewport*> (c); outer != nullptr && outer->getVerticalScrollBar().isVisible())
                {
                    // The search started at the grid's parent, so the grid's own viewport, which
                    // is a child of the grid, is not the one found here. The event is moved into
                    // the outer viewport's coordinates before it is handed over.
                    outer->mouseWheelMove (e.getEventRelativeTo (outer), wheel);
                    return;
                }
        // The base class passes the event up to the parent, which is how the grid's own viewport
        // gets to scroll.
        juce::Component::mouseWheelMove (e, wheel);
    }

    // Clicks act on release rather than press, because a single row can also be scrolled by
    // dragging: a release that ends a drag must not open the card it happens to land on.
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (e.mouseWasDraggedSinceMouseDown())
            return;
        const int index = owner.getIndexAt (e.getPosition());
        if (index < 0)
            return;
        if (e.mods.isPopupMenu())
        {
            if (owner.onItemRightClicked)
                owner.onItemRightClicked (index, e);
        }
        else if (owner.onItemClicked)
        {
            owner.onItemClicked (index);
        }
    }

    // Repaints the cell that is left and the cell that is entered, which needs the old index
    // before it is overwritten. The hovered card grows by 4 %, rises 3 px and has a glow around
    // its cover, so 8 px around the cell are repainted with it.
    void setHovered (int index)
    {
        if (index == hovered)
            return;
        if (hovered >= 0)
            repaint (owner.getCellBounds (hovered).expanded (8));
        hovered = index;
        if (hovered >= 0)
            repaint (owner.getCellBounds (hovered).expanded (8));
    }

    AllMusicCardGrid& owner;
    int hovered = -1;
};

AllMusicCardGrid::AllMusicCardGrid (Kind k, int coverSizeClass)
    : kind (k),
      coverTarget (std::make_shared<std::atomic<juce::uint64>> (0)),
      // The worker shapes each cover for the card size of the moment; a new size drops them all.
      covers (coverSizeClass, [coverSizeClass, target = coverTarget] (const juce::String& path, const juce::String& key)
              {
                  int w = 0, h = 0, shape = 0;
                  // One load gives a matching width, height and shape even if the message thread
                  // lays the grid out meanwhile. The function holds its own share of the atomic
                  // and no pointer to the grid, so it does not depend on the grid's members.
                  allmusicgrid_detail::unpackTarget (target->load(), w, h, shape);
                  return allmusicgrid_detail::shapeCover (CoverManager::getThumbnail (path, key, coverSizeClass), w, h, shape);
              })
{
    content = std::make_unique<Content> (*this);
    // The false keeps ownership with the content pointer; the viewport must not delete the
    // component as well.
    viewport.setViewedComponent (content.get(), false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible (viewport);

    juce::Component::SafePointer<AllMusicCardGrid> safe (this);
    covers.onLoaded = [safe] (int index, const juce::String&, const juce::String&, const juce::Image&)
    {
        if (safe != nullptr)
        {
            // The kept picture of this card was drawn without the cover, so repainting alone would
            // copy it again. With the entry gone, the next paint draws the card afresh and
            // coverFor finds the loaded cover.
            safe->cardImages.erase (index);
            safe->content->repaint (safe->getCellBounds (index));
        }
    };
}

// The callback goes first, so that no landing cover reaches the grid while it is being taken down.
// The viewport then lets go of the content, which is destroyed separately by its own pointer.
AllMusicCardGrid::~AllMusicCardGrid()
{
    covers.onLoaded = nullptr;
    viewport.setViewedComponent (nullptr, false);
}

// Tracks come from one of two stores, and the shared file list wins while it is set. setTracks
// drops that list and setTrackFiles empties the other, so the two are not shown mixed.
int AllMusicCardGrid::getNumItems() const noexcept
{
    switch (kind)
    {
        case Kind::Tracks:  return trackFiles != nullptr ? trackFiles->size() : tracks.size();
        case Kind::Albums:  return albums.size();
        case Kind::Artists: return artists.size();
        case Kind::Genres:  return genres.size();
    }
    return 0;
}

// Waiting cover requests carry item indexes of the old list, so they are cancelled before the new
// layout. layoutContent then clears the card pictures, which are keyed by index too and would
// otherwise show the old items.
void AllMusicCardGrid::setTracks (const juce::Array<AllMusicTrackItem>& items)   { tracks = items; trackFiles.reset(); covers.cancelPending(); layoutContent(); }

// Shares the list instead of copying it, so the files must not change while the grid shows them. A
// null list leaves the grid empty, as the item array is cleared as well. The view is put back to
// the start here because a single row keeps its scroll position through layoutContent.
void AllMusicCardGrid::setTrackFiles (std::shared_ptr<const juce::Array<MusicFile>> files)
{
    trackFiles = std::move (files);
    tracks.clearQuick();
    covers.cancelPending();
    viewport.setViewPosition (0, 0);
    layoutContent();
}

// Gives a pointer into the grid's current list, good until the next call that replaces the tracks.
// Other kinds and indexes outside the list get null, which the callers here test for.
const MusicFile* AllMusicCardGrid::getTrackFile (int index) const
{
    if (kind != Kind::Tracks || ! juce::isPositiveAndBelow (index, getNumItems()))
        return nullptr;
    return trackFiles != nullptr ? &trackFiles->getReference (index) : &tracks.getReference (index).file;
}
void AllMusicCardGrid::setAlbums (const juce::Array<AllMusicAlbumItem>& items)   { albums = items; covers.cancelPending(); layoutContent(); }
void AllMusicCardGrid::setArtists (const juce::Array<AllMusicArtistItem>& items) { artists = items; covers.cancelPending(); layoutContent(); }
void AllMusicCardGrid::setGenres (const juce::Array<AllMusicGenreItem>& items)   { genres = items; covers.cancelPending(); layoutContent(); }

void AllMusicCardGrid::setPlayingFilePath (const juce::String& path)
{
    if (path == playingPath)
        return;
    playingPath = path;
    // The playing mark is part of the kept card pictures, so those have to go for it to move. The
    // other kinds do not draw it and keep theirs.
    if (kind == Kind::Tracks)
    {
        cardImages.clear();
        content->repaint();
    }
}

// A single row swaps the upright scroll bar for the sideways one and can be dragged with any
// pointer; the grid form takes its bar from the scrollable setting and does not scroll by
// dragging.
void AllMusicCardGrid::setSingleRow (bool shouldBeOneRow)
{
    singleRow = shouldBeOneRow;
    viewport.setScrollBarsShown (! singleRow && scrollable, singleRow);
    viewport.setScrollOnDragMode (singleRow ? juce::Viewport::ScrollOnDragMode::all : juce::Viewport::ScrollOnDragMode::never);
    layoutContent();
}

// Gives the opacity of a card from how far it reaches past either edge of the view. In a view 1000
// px wide the fade spans 72 px: a card 36 px over the left edge gets t = 0.5 and opacity 0.5, one
// 54 px over gets t = 0.25 and about 0.16, and at 72 px it is gone. Cards wholly in view stay at
// 1.
float AllMusicCardGrid::edgeFadeAlpha (juce::Rectangle<int> cell) const
{
    // Cards fade out over the last 72 px (a quarter of a narrow view) at either edge of a row
    // that scrolls, so that a card the edge cuts reads as one that goes on.
    const auto view = viewport.getViewArea();
    const float width = (float) view.getWidth();
    // Without this a view that has no width yet would make fadeWidth zero and the divisions below
    // meaningless.
    if (width <= 0.0f)
        return 1.0f;
    const float fadeWidth = juce::jmin (0.25f * width, 72.0f);
    auto smooth = [] (float t) { return t >= 1.0f ? 1.0f : t * t * (3.0f - 2.0f * t); };
    const float left = juce::jlimit (0.0f, 1.0f, (fadeWidth + (float) (cell.getX() - view.getX())) / fadeWidth);
    const float right = juce::jlimit (0.0f, 1.0f, (fadeWidth + (float) (view.getRight() - cell.getRight())) / fadeWidth);
    // The right edge counts only when the content is wider than the view by more than 1 px; a row
    // that fits has nothing further on to hint at.
    return (float) content->getWidth() > width + 1.0f ? juce::jmin (smooth (left), smooth (right)) : smooth (left);
}

// The inverse of the single-row branch of metricsFor: at this height the cards come out at exactly
// minRowCardHeight.
int AllMusicCardGrid::getMinimumRowHeight() const
{
    return minRowCardHeight + 2 * pad + viewport.getScrollBarThickness();
}

void AllMusicCardGrid::setScrollable (bool shouldScroll)
{
    scrollable = shouldScroll;
    viewport.setScrollBarsShown (shouldScroll, false);
    layoutContent();
}

namespace allmusicgrid_detail
{
// Card width range and height for a width, by kind.
void cellMetrics (AllMusicCardGrid::Kind kind, int& minWidth, int& heightFor)
{
    using Kind = AllMusicCardGrid::Kind;
    minWidth = kind == Kind::Tracks ? 260 : kind == Kind::Genres ? 200 : 150;
    // A height of 0 tells metricsFor to derive the height from the card's width.
    heightFor = kind == Kind::Tracks ? 64 : 0;
}
} // namespace allmusicgrid_detail

// Works out the columns and card size without storing them, so getContentHeightForWidth can ask
// about a width the grid does not have. It reads the current gap, which layoutContent sets
// beforehand. The column count is at least 1, as callers divide by it.
void AllMusicCardGrid::metricsFor (int width, int height, int& cols, int& w, int& h) const
{
    if (singleRow)
    {
        // The cards take the row's height, the scroll bar's room kept under them (at least 110 px,
        // a 64 px picture), and are as wide as the picture with its two lines of text allows.
        h = juce::jmax (minRowCardHeight, height - 2 * pad - viewport.getScrollBarThickness());
        // The width follows the height here. For a height of 200, genres are 333 wide (5 to 3),
        // artists 136, and tracks and albums 170.
        w = kind == Kind::Genres ? h * 5 / 3 : juce::jmax (40, h - (kind == Kind::Artists ? 64 : 30));
        // As many columns as items keeps the row and column arithmetic of the grid usable for one
        // row: the row number is 0 for every item.
        cols = juce::jmax (1, getNumItems());
        return;
    }
    int minWidth = 0, fixedHeight = 0;
    allmusicgrid_detail::cellMetrics (kind, minWidth, fixedHeight);
    // The last column has no gap after it, so one gap is added to the room before dividing. With
    // 1000 px inside the padding, a gap of 16 and a least width of 260, this is 1016 / 276 = 3
    // columns, and the next line stretches them to (1000 - 32) / 3 = 322 px.
    cols = juce::jmax (1, (width - 2 * pad + gap) / (minWidth + gap));
    w = juce::jmax (1, (width - 2 * pad - gap * (cols - 1)) / cols);
    // Genre cards are 3 high to 5 wide, so 200 gives 120; album and artist cards add 30 px for
    // text to their width, so 150 gives 180.
    auto heightOf = [&] (int cardWidth) { return fixedHeight > 0 ? fixedHeight : kind == Kind::Genres ? cardWidth * 3 / 5 : cardWidth + 30; };
    h = heightOf (w);
}

int AllMusicCardGrid::getContentHeightForWidth (int width) const
{
    int cols = 1, w = 1, h = 1;
    metricsFor (width, getHeight(), cols, w, h);
    // Rounds up, so a part-full row counts: 7 items in 3 columns make (7 + 2) / 3 = 3 rows. No
    // items make no rows, and the height is then 0 without the padding.
    const int rows = (getNumItems() + cols - 1) / cols;
    return rows == 0 ? 0 : 2 * pad + rows * h + (rows - 1) * gap;
}

// The one place where cell size, cover size and content bounds change, and the steps build on one
// another: the gap feeds metricsFor, the cell size it gives feeds coverShape, and the result
// becomes the worker's target. The setters for items call it too, relying on it to clear the
// pictures of the old items.
void AllMusicCardGrid::layoutContent()
{
    const int width = juce::jmax (1, getWidth() - (scrollable && ! singleRow ? viewport.getScrollBarThickness() : 0));
    gap = singleRow ? (kind == Kind::Artists ? 16 : 12) : 16;
    metricsFor (width, getHeight(), columns, cellWidth, cellHeight);
    int w = 0, h = 0, shape = 0;
    coverShape (w, h, shape);
    const auto target = allmusicgrid_detail::packTarget (w, h, shape);
    // The exchange publishes the new size and tells in the same step whether it differs from the
    // old one. Publishing comes before the reset, so covers asked for afterwards are shaped to the
    // new size. When only the items change the target stays equal and the loaded covers are kept.
    if (coverTarget->exchange (target) != target)
        covers.reset();
    shapedCovers.clear();
    cardImages.clear();
    if (singleRow)
    {
        const int n = getNumItems();
        // The x position of the content is the scroll offset, so it is carried over and a new
        // layout does not throw the row back to its start.
        const auto position = content->getPosition();
        content->setBounds (position.x, 0, n == 0 ? 0 : 2 * pad + n * cellWidth + (n - 1) * gap,
                            juce::jmax (0, getHeight() - viewport.getScrollBarThickness()));
        viewport.setViewPosition (viewport.getViewPosition());  // back within the new width
        content->repaint();
        return;
    }
    const int rows = (getNumItems() + columns - 1) / columns;
    const int height = rows == 0 ? 0 : 2 * pad + rows * cellHeight + (rows - 1) * gap;
    // Placing the content at 0, 0 puts the view at the top. A grid that does not scroll fills at
    // least its own height, so the empty part under the last card still belongs to the content.
    content->setBounds (0, 0, width, juce::jmax (height, scrollable ? 0 : getHeight()));
    content->repaint();
}

void AllMusicCardGrid::resized()
{
    viewport.setBounds (getLocalBounds());
    layoutContent();
}

// Bounds are in the content's coordinates. The index is not checked against the number of items,
// just against being negative, and columns must be at least 1, which metricsFor sees to.
juce::Rectangle<int> AllMusicCardGrid::getCellBounds (int index) const
{
    if (index < 0)
        return {};
    const int row = index / columns, col = index % columns;
    return { pad + col * (cellWidth + gap), pad + row * (cellHeight + gap), cellWidth, cellHeight };
}

int AllMusicCardGrid::getIndexAt (juce::Point<int> p) const
{
    // Integer division rounds towards zero, so a point a few pixels inside the padding would
    // otherwise count as column or row 0.
    if (p.x < pad || p.y < pad)
        return -1;
    const int col = (p.x - pad) / (cellWidth + gap), row = (p.y - pad) / (cellHeight + gap);
    // Without this a point to the right of the last column would run on to a card of the next row.
    if (col >= columns)
        return -1;
    const int index = row * columns + col;
    // A point in a gap divides to the card before it, and the bounds test turns it down: with
    // cards 150 wide and a gap of 16, a point 160 px past the padding gives column 0 but lies
    // outside its 150 px.
    return index < getNumItems() && getCellBounds (index).contains (p) ? index : -1;
}

// Names the track whose cover stands for the item: the track itself, or the first one of an album,
// artist or genre. An item without tracks leaves both strings as they came, so callers pass them
// in empty. For the kinds other than tracks the index must be in range.
void AllMusicCardGrid::itemPathAndKey (int index, juce::String& path, juce::String& key) const
{
    switch (kind)
    {
        case Kind::Tracks:
            if (const auto* file = getTrackFile (index))
            {
                path = file->filePath;
                key = AsyncRowCoverLoader::coverKeyOf (*file);
            }
            break;
        case Kind::Albums:
            if (albums.getReference (index).tracks.size() > 0)
            {
                path = albums.getReference (index).firstTrackPath;
                key = AsyncRowCoverLoader::coverKeyOf (albums.getReference (index).tracks.getReference (0));
            }
            break;
        case Kind::Artists:
            if (artists.getReference (index).tracks.size() > 0)
            {
                path = artists.getReference (index).firstTrackPath;
                key = AsyncRowCoverLoader::coverKeyOf (artists.getReference (index).tracks.getReference (0));
            }
            break;
        case Kind::Genres:
            if (genres.getReference (index).tracks.size() > 0)
            {
                path = genres.getReference (index).tracks.getReference (0).file.filePath;
                key = AsyncRowCoverLoader::coverKeyOf (genres.getReference (index).tracks.getReference (0).file);
            }
            break;
    }
}

// Does not wait for a cover: a missing one is requested and a null image returned, so the card is
// drawn with its placeholder. When the cover lands, onLoaded drops that card and the repaint leads
// back here. An empty key means there is no cover to ask for.
juce::Image AllMusicCardGrid::coverFor (int index, juce::String& key)
{
    juce::String path;
    itemPathAndKey (index, path, key);
    if (key.isEmpty())
        return {};
    auto image = covers.getLoaded (key);
    if (! image.isValid())
        covers.request (index, path, key);
    return image;
}

// Uses the font already set on the graphics, so callers must call setFont first; the colour is
// passed in and the one set on the graphics is not used.
void AllMusicCardGrid::drawCardText (juce::Graphics& g, juce::Colour colour, const juce::String& text, juce::Rectangle<float> box,
                                     juce::Justification justification)
{
    // From a picture of the glyphs: cards are drawn again as they scroll in and under the pointer.
    drawCachedFittedTextOffGrid (g, text, g.getCurrentFont(), colour, box, justification, 1, 1.0f);
}

// Gives the pixel size the worker shapes covers to. These sums have to agree with the boxes
// paintCard draws in: if they differ, shapedCover no longer recognises the worker's picture and
// scales it again on the message thread.
void AllMusicCardGrid::coverShape (int& w, int& h, int& shape) const
{
    switch (kind)
    {
        case Kind::Tracks:
            w = h = singleRow ? juce::jmax (1, juce::jmin (cellHeight - 46, cellWidth - 16)) : juce::jmin (48, cellHeight - 8);
            shape = 0;
            return;
        case Kind::Albums:
        {
            // For a cell of 150 x 180, n is 134, the spine is at its least of 8 (134 / 18 rounds
            // down to 7), and the cover is the smaller of 134 and 126, so 126 px square.
            const float n = (float) cellWidth - 16.0f;
            const float spine = juce::jmax (8.0f, std::floor (n / 18.0f));
            w = h = (int) juce::jmin ((float) cellHeight - 46.0f, n - spine);
            shape = 2;
            return;
        }
        case Kind::Artists:
            w = h = (int) juce::jmin ((float) cellHeight - 46.0f, (float) cellWidth - 16.0f);
            shape = 1;
            return;
        case Kind::Genres:
            w = cellWidth;
            h = cellHeight;
            shape = 2;
            return;
    }
}

// Returns the cover at the asked size from the cheapest source: the worker's picture as it is, an
// earlier result from shapedCovers, or a new one shaped here and now.
juce::Image AllMusicCardGrid::shapedCover (const juce::String& coverKey, const juce::Image& cover, int w, int h, int shape)
{
    if (! cover.isValid() || w <= 0 || h <= 0)
        return {};
    // Shaped by the worker already for the present card size.
    int tw = 0, th = 0, ts = 0;
    allmusicgrid_detail::unpackTarget (coverTarget->load(), tw, th, ts);
    // The picture's own size is compared as well as the target, since a matching target alone does
    // not show that this picture was made for it.
    if (tw == w && th == h && ts == shape && cover.getWidth() == w && cover.getHeight() == h)
        return cover;
    // Size and shape are part of the name, so one cover can be held in several forms side by side.
    const auto name = coverKey + "|" + juce::String (w) + "x" + juce::String (h) + "|" + juce::String (shape);
    if (auto found = shapedCovers.find (name); found != shapedCovers.end())
        return found->second;
    // A screenful of cards and some scrolling around it; beyond that the cache starts again.
    if (shapedCovers.size() > 400)
        shapedCovers.clear();

    auto shaped = allmusicgrid_detail::shapeCover (cover, w, h, shape);
    shapedCovers.emplace (name, shaped);
    return shaped;
}

// The animator's value is ignored; it serves to repaint at each refresh, while getEntranceProgress
// reads the clock for each card. The length is what the last card needs to finish: 10 items take
// 250 + 30 * 9 = 520 ms. It has to change along with the 30 and 250 used there.
void AllMusicCardGrid::startEntrance()
{
    entranceStartMs = korvo::anim::Clock::nowMs();
    juce::Component::SafePointer<AllMusicCardGrid> safe (this);
    entranceAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (250.0 + 30.0 * juce::jmax (0, getNumItems() - 1))
                           .withEasing (korvo::anim::Easings::createLinear())
                           .withValueChangedCallback ([safe] (float) { if (safe != nullptr) safe->content->repaint(); })
                           .withOnCompleteCallback ([safe]
                           {
                               if (safe != nullptr)
                               {
                                   safe->entranceStartMs = -1.0;
                                   safe->content->repaint();
                               }
                           })
                           .build();
    entranceUpdater.addAnimator (*entranceAnimator);
    entranceAnimator->start();
    content->repaint();
}

float AllMusicCardGrid::getEntranceProgress (int index) const
{
    if (! isEntranceRunning())
        return 1.0f;
    const double elapsed = korvo::anim::Clock::nowMs() - entranceStartMs;
    // Card 3 starts after 90 ms, so at 215 ms it has (215 - 90) / 250 = 0.5. The limits hold
    // waiting cards at 0 and finished ones at 1.
    return (float) juce::jlimit (0.0, 1.0, (elapsed - 30.0 * index) / 250.0);
}

void AllMusicCardGrid::checkCardImages()
{
    // Covers replaced in the store: every card drawn with the old ones goes.
    const auto generation = CoverManager::getCoverArtGeneration();
    // Either counter moving is enough. Both are noted down before the clear, so one change empties
    // the cache once and not on every paint.
    if (generation != cardImagesCoverGeneration || pictureWatcherGeneration() != cardImagesWatcherGeneration)
    {
        cardImagesCoverGeneration = generation;
        cardImagesWatcherGeneration = pictureWatcherGeneration();
        cardImages.clear();
    }
}

namespace allmusicgrid_detail
{
// The smallest part of an image holding every pixel with some ink.
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    // Reads the alpha byte of each pixel, so the image has to be ARGB, as the one renderedCard
    // makes is. Each row is searched inwards from both ends, which skips the pixels between its
    // first and last ink.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int minX = data.width, maxX = -1, minY = data.height, maxY = -1;
    for (int y = 0; y < data.height; ++y)
    {
        const auto* line = data.getLinePointer (y);
        int first = -1, last = -1;
        for (int x = 0; x < data.width; ++x)
            if (line[x * data.pixelStride + juce::PixelARGB::indexA] != 0)
            {
                first = x;
                break;
            }
        if (first < 0)
            continue;
        // The search runs down to first itself, which is known to have ink, so last is found even
        // in a row with a single inked pixel.
        for (int x = data.width; --x >= first;)
            if (line[x * data.pixelStride + juce::PixelARGB::indexA] != 0)
            {
                last = x;
                break;
            }
        minX = juce::jmin (minX, first);
        maxX = juce::jmax (maxX, last);
        minY = juce::jmin (minY, y);
        maxY = y;
    }
    // With no ink at all maxX is still -1, and the empty rectangle makes renderedCard keep a null
    // image. The + 1 turns the inclusive last pixel into a width: ink from 3 to 5 is 3 wide.
    return maxX < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (minX, minY, maxX - minX + 1, maxY - minY + 1);
}
} // namespace allmusicgrid_detail

void AllMusicCardGrid::drawCachedCard (juce::Graphics& g, int index, juce::Rectangle<int> cell)
{
    const auto& card = renderedCard (index, cell);
    if (card.image.isValid())
        g.drawImageAt (card.image, cell.getX() + card.ink.getX(), cell.getY() + card.ink.getY());
}

// Returns the kept picture, drawing it first if there is none for this cell size. The reference
// points into cardImages and must not be held beyond anything that trims or clears it.
const AllMusicCardGrid::CardImage& AllMusicCardGrid::renderedCard (int index, juce::Rectangle<int> cell)
{
    auto& card = cardImages[index];
    // Width and height are packed into one number: 150 x 180 gives 150 * 65536 + 180 = 9830580. A
    // changed cell size therefore fails the test and the card is drawn again.
    if (card.cellSize != cell.getWidth() * 65536 + cell.getHeight())
    {
        juce::Image image (juce::Image::ARGB, cell.getWidth(), cell.getHeight(), true);
        {
            PictureGraphics picture (image);
            auto& cg = picture.graphics();
            // Moves the cell's corner to the picture's 0, 0, so paintCard can work in the
            // content's coordinates here just as it does on screen.
            cg.setOrigin (-cell.getPosition());
            // Drawn without the hover look, since this picture is what the card shows when the
            // pointer is elsewhere.
            paintCard (cg, index, cell, false);
        }
        // Only the inked part is kept for copying: the empty margins cost no blending.
        card.cellSize = cell.getWidth() * 65536 + cell.getHeight();
        card.ink = allmusicgrid_detail::inkBounds (image);
        card.image = card.ink.isEmpty() ? juce::Image() : image.getClippedImage (card.ink);
    }
    return card;
}

// Gives a half-open range of indexes, last not included, made of whole rows or columns and cut to
// the number of items. With 4 columns, rows of 80 px and a view from 170 to 570 px below the
// padding, no margin gives rows 2 to 7, which is first = 8 and last = 32.
void AllMusicCardGrid::rangeAroundView (int margin, int& first, int& last) const
{
    const auto view = viewport.getViewArea();
    if (singleRow)
    {
        const int colWidth = cellWidth + gap;
        first = juce::jmax (0, (view.getX() - margin - pad) / colWidth);
        last = juce::jmin (getNumItems(), (view.getRight() + margin - pad) / colWidth + 1);
        return;
    }
    const int rowHeight = cellHeight + gap;
    first = juce::jmax (0, (view.getY() - margin - pad) / rowHeight) * columns;
    last = juce::jmin (getNumItems(), ((view.getBottom() + margin - pad) / rowHeight + 1) * columns);
}

void AllMusicCardGrid::cachedRange (int& first, int& last) const
{
    const auto view = viewport.getViewArea();
    // Half a view is kept on either side, but at least one card with its gap, so that a view lower
    // than two cards still has its neighbours ready.
    const int margin = singleRow ? juce::jmax (view.getWidth() / 2, cellWidth + gap) : juce::jmax (view.getHeight() / 2, cellHeight + gap);
    rangeAroundView (margin, first, last);
}

// Lets one message be under way at a time, however many paints ask. The flag is lowered before the
// work starts, so that prerenderNearbyCards can ask for its next slice. The grid may be gone when
// the message arrives, hence the safe pointer.
void AllMusicCardGrid::schedulePrerender()
{
    if (prerenderPending)
        return;
    prerenderPending = true;
    juce::Component::SafePointer<AllMusicCardGrid> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr)
        {
            safe->prerenderPending = false;
            safe->prerenderNearbyCards();
        }
    });
}

void AllMusicCardGrid::prerenderNearbyCards()
{
    // A grid that is hidden, itself or through a parent, stops without asking for another message;
    // the next paint starts the work again through trimCardImages.
    for (juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return;
    // Between frames, the cards just out of view are drawn ahead (nearest rows first), a slice of
    // a couple of milliseconds per message, so that a scroll finds them ready.
    int first = 0, last = 0;
    cachedRange (first, last);
    int viewFirst = 0, viewLast = 0;
    rangeAroundView (0, viewFirst, viewLast);
    const double deadline = juce::Time::getMillisecondCounterHiRes() + 2.0;
    for (int step = 0;; ++step)
    {
        // Works outwards from the view on both sides: for a view holding 8 to 31, the first step
        // takes 32 and 7, the second 33 and 6. The loop ends when both sides have left the cached
        // range.
        const int below = viewLast + step, above = viewFirst - 1 - step;
        if (below >= last && above < first)
            return;
        for (int index : { below, above })
        {
            if (index < first || index >= last)
                continue;
            // Looks the card up with find, because the index operator would add an empty entry for
            // a card that has not been drawn.
            if (auto found = cardImages.find (index); found != cardImages.end() && found->second.cellSize >= 0)
                continue;
            // Tested before a card, not during it, so a slice can overrun by the one card it has
            // begun. The remaining cards wait for the next message, which finds the finished ones
            // and passes over them.
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                schedulePrerender();
                return;
            }
            renderedCard (index, getCellBounds (index));
        }
    }
}

void AllMusicCardGrid::trimCardImages()
{
    // Cards kept: the rows in view and half a view above and below; the rest are drawn again
    // when they come back.
    int first = 0, last = 0;
    cachedRange (first, last);
    // Sweeps only when more cards are held than the range has places, as then some must lie
    // outside it. While there are fewer, strays from an earlier scroll position may stay.
    if ((int) cardImages.size() > last - first)
        for (auto it = cardImages.begin(); it != cardImages.end();)
            it = (it->first < first || it->first >= last) ? cardImages.erase (it) : std::next (it);
    // Fewer pictures than places means that some nearby cards are still to be drawn. A grid that
    // does not scroll by itself gets no cards drawn ahead.
    if (scrollable && (int) cardImages.size() < last - first)
        schedulePrerender();
}

// Draws one card in the content's coordinates, both into a kept picture and straight to the screen
// for the card under the pointer. Asking for the cover may start its load, so drawing a card ahead
// of the view also fetches its cover early.
void AllMusicCardGrid::paintCard (juce::Graphics& g, int index, juce::Rectangle<int> cellInt, bool hovered)
{
    const auto cell = cellInt.toFloat();
    juce::String coverKey;
    const auto cover = coverFor (index, coverKey);
    const auto bodyFont = Theme::Fonts::getBodyFont (13.0f);
    const auto titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f);
    const auto accent = Theme::Colours::accent;

    auto placeholder = [&] (juce::Rectangle<float> box, float corner)
    {
        g.setColour (Theme::Colours::backgroundSurface);
        g.fillRoundedRectangle (box, corner);
        const int size = juce::roundToInt (box.getWidth() * 0.5f);
        // One icon serves all cards and is made again only when the wanted size differs. A box of
        // 48 px asks for 24 px, and reducing it by 12 on each side leaves just that room.
        if (noteIcon == nullptr || noteIcon->getWidth() != size)
            noteIcon = SvgIcons::createMusicNoteIcon ((float) size, Theme::Colours::textSecondary, 212);
        if (noteIcon != nullptr)
            noteIcon->drawWithin (g, box.reduced (box.getWidth() * 0.25f), juce::RectanglePlacement::centred, 1.0f);
    };

    switch (kind)
    {
        case Kind::Tracks:
        {
            const auto* file = getTrackFile (index);
            if (file == nullptr)
                return;
            const bool fromItems = trackFiles == nullptr;
            // A shared file list has no prepared titles, so a file without one shows its file
            // name.
            const auto& title = fromItems ? tracks.getReference (index).title : (file->title.isNotEmpty() ? file->title : file->fileName);
            const auto& artist = fromItems ? tracks.getReference (index).artist : file->artist;
            const auto& album = fromItems ? tracks.getReference (index).album : file->album;
            // The test for an empty path keeps a file without a path from matching when nothing is
            // playing.
            const bool playing = file->filePath == playingPath && playingPath.isNotEmpty();
            if (singleRow)
            {
                // A tile: the cover square, the title and the artist under it.
                int side = 0, sideH = 0, shape = 0;
                coverShape (side, sideH, shape);
                // Rounded down to whole pixels, so that the shaped cover is copied one to one and
                // lines up with the frame drawn around the box.
                const juce::Rectangle<float> box (std::floor (cell.getCentreX() - (float) side / 2.0f), cell.getY() + 8.0f, (float) side, (float) side);
                {
                    juce::Graphics::ScopedSaveState save (g);
                    if (hovered)
                    {
                        // Grows about the cover's centre and then rises 3 px. The saved state ends
                        // before the text is drawn, so the title and artist stay still while the
                        // cover moves.
                        g.addTransform (juce::AffineTransform::scale (1.04f, 1.04f, box.getCentreX(), box.getCentreY()).translated (0.0f, -3.0f));
                        g.setColour (accent.withAlpha (0.15f));
                        g.fillRoundedRectangle (box.expanded (4.0f), 12.0f);
                    }
                    if (cover.isValid())
                        g.drawImageAt (shapedCover (coverKey, cover, side, side, 0), (int) box.getX(), (int) box.getY());
                    else
                        placeholder (box, 8.0f);
                    if (playing)
                    {
                        g.setColour (accent);
                        g.drawRoundedRectangle (box.expanded (1.5f), 7.5f, 2.0f);
                    }
                }
                const juce::Rectangle<float> lines (box.getX(), box.getBottom() + 4.0f, box.getWidth(), 32.0f);
                g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 13.0f));
                drawCardText (g, Theme::Colours::textPrimary, title, lines.withHeight (17.0f), juce::Justification::centredLeft);
                g.setFont (bodyFont);
                drawCardText (g, Theme::Colours::cardSubtitle, artist, lines.withTrimmedTop (17.0f), juce::Justification::centredLeft);
                return;
            }
            if (playing)
            {
                g.setColour (Theme::Colours::backgroundHeader);
                g.fillRoundedRectangle (cell, 6.0f);
                g.setColour (accent.withAlpha ((juce::uint8) 0x80));
                g.fillRoundedRectangle (cell.withWidth (4.0f), 2.0f);
            }
            if (hovered)
            {
                g.setColour (accent.withAlpha (0.12f));
                g.fillRoundedRectangle (cell, 6.0f);
            }
            const int side = juce::jmin (48, cellInt.getHeight() - 8);
            const juce::Rectangle<float> box ((float) cellInt.getX() + 8.0f, (float) (cellInt.getCentreY() - side / 2), (float) side, (float) side);
            if (cover.isValid())
            {
                g.drawImageAt (shapedCover (coverKey, cover, side, side, 0), (int) box.getX(), (int) box.getY());
            }
            else
            {
                placeholder (box, 6.0f);
            }
            auto text = cell.withLeft (box.getRight() + 10.0f).reduced (0.0f, 6.0f);
            g.setFont (titleFont);
            // In a card 64 px high the text has 52 px: the title takes 52 / 3 + 2, about 19.3, the
            // artist half of what is left, about 16.3, and the album the same.
            drawCardText (g, Theme::Colours::textPrimary, title, text.removeFromTop (text.getHeight() / 3.0f + 2.0f), juce::Justification::centredLeft);
            g.setFont (bodyFont);
            drawCardText (g, Theme::Colours::cardSubtitle, artist, text.removeFromTop (text.getHeight() / 2.0f), juce::Justification::centredLeft);
            // The second line's grey, not a fainter one: on the page's wallpaper a faded grey
            // drops to about 2:1.
            drawCardText (g, Theme::Colours::cardSubtitle, album, text, juce::Justification::centredLeft);
            return;
        }

        case Kind::Albums:
        {
            const auto& item = albums.getReference (index);
            // A record sleeve: a darker spine on the left, the cover square beside it.
            const float n = cell.getWidth() - 16.0f;
            // The spine and cover sums repeat those in coverShape and have to be changed together
            // with them.
            const float spine = juce::jmax (8.0f, std::floor (n / 18.0f));
            const float q = juce::jmin (cell.getHeight() - 46.0f, n - spine);
            // Centres spine and cover together: with a cell 150 wide, a spine of 8 and a cover of
            // 126, the sleeve starts (150 - 134) / 2 = 8 px in. The rounding keeps the left edge
            // on a whole pixel for the copy below.
            const float u = cell.getX() + std::floor ((cell.getWidth() - spine - std::floor (q)) / 2.0f);
            const float top = cell.getY() + 8.0f;
            const auto lift = hovered ? juce::AffineTransform::scale (1.04f, 1.04f, u + (spine + q) / 2.0f, top + q / 2.0f).translated (0.0f, -3.0f)
                                      : juce::AffineTransform();
            {
                juce::Graphics::ScopedSaveState save (g);
                g.addTransform (lift);
                if (hovered)
                {
                    g.setColour (accent.withAlpha (0.15f));
                    g.fillRoundedRectangle (juce::Rectangle<float> (u, top, spine + q, q).expanded (4.0f), 12.0f);
                }
                const auto s = Theme::Colours::backgroundSurface;
                g.setColour (juce::Colour::fromFloatRGBA (s.getFloatRed() * 0.74f, s.getFloatGreen() * 0.74f, s.getFloatBlue() * 0.74f, s.getFloatAlpha()));
                juce::Path spinePath;
                // Runs 4 px in under the cover, so no seam shows between the two. Only the left
                // corners are rounded.
                spinePath.addRoundedRectangle (u, top, spine + 4.0f, q, 8.0f, 8.0f, true, false, true, false);
                g.fillPath (spinePath);
                const juce::Rectangle<float> box (u + spine, top, q, q);
                if (cover.isValid())
                {
                    const int side = (int) q;
                    g.drawImageAt (shapedCover (coverKey, cover, side, side, 2), (int) box.getX(), (int) box.getY());
                    g.setColour (Theme::Colours::separator);
                    g.drawRect (box.withSize ((float) side, (float) side), 1.0f);
                }
                else
                {
                    placeholder (box, 8.0f);
                }
                g.setColour (Theme::Colours::separator);
                g.fillRect (juce::Rectangle<float> (u + spine - 1.0f, top, 1.0f, q));
            }
            g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 13.0f));
            drawCardText (g, Theme::Colours::textPrimary, item.name, juce::Rectangle<float> (cell.getX(), top + q + 4.0f, cell.getWidth(), 17.0f), juce::Justification::centred);
            g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::notoSerif, 11.0f));
            // A track count of 0 or less falls back to the length of the item's own track list.
            const int count = item.trackCount > 0 ? item.trackCount : item.tracks.size();
            drawCardText (g, Theme::Colours::cardSubtitle, item.artist + "  " + StringUtil::formatCount (count, " track", " tracks"),
                          juce::Rectangle<float> (cell.getX(), top + q + 21.0f, cell.getWidth(), 15.0f), juce::Justification::centred);
            return;
        }

        case Kind::Artists:
        {
            const auto& item = artists.getReference (index);
            const float side = juce::jmin (cell.getHeight() - 46.0f, cell.getWidth() - 16.0f);
            const juce::Rectangle<float> circle (cell.getCentreX() - side / 2.0f, cell.getY() + 8.0f, side, side);
            {
                juce::Graphics::ScopedSaveState save (g);
                if (hovered)
                {
                    g.addTransform (juce::AffineTransform::scale (1.04f, 1.04f, circle.getCentreX(), circle.getCentreY()).translated (0.0f, -3.0f));
                    g.setColour (accent.withAlpha (0.12f));
                    g.fillEllipse (circle.expanded (4.0f));
                }
                juce::Path clip;
                clip.addEllipse (circle);
                if (cover.isValid())
                {
                    const int s = (int) side;
                    // The shaped picture already has its transparent corners, so it is copied
                    // without a clip; the ellipse path serves the fallback disc below.
                    g.drawImageAt (shapedCover (coverKey, cover, s, s, 1), (int) circle.getX(), (int) circle.getY());
                }
                else
                {
                    g.setColour (Theme::Colours::backgroundSurface);
                    g.fillPath (clip);
                    g.setColour (Theme::Colours::textPrimary);
                    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, side * 0.4f));
                    g.drawText (item.name.substring (0, 1).toUpperCase(), circle, juce::Justification::centred, false);
                }
            }
            g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 13.0f));
            drawCardText (g, Theme::Colours::textPrimary, item.name, juce::Rectangle<float> (cell.getX(), circle.getBottom() + 4.0f, cell.getWidth(), 17.0f), juce::Justification::centred);
            g.setFont (bodyFont);
            drawCardText (g, Theme::Colours::cardSubtitle, StringUtil::formatCount (item.trackCount, " track", " tracks"),
                          juce::Rectangle<float> (cell.getX(), circle.getBottom() + 21.0f, cell.getWidth(), 15.0f), juce::Justification::centred);
            return;
        }

        case Kind::Genres:
        {
            const auto& item = genres.getReference (index);
            juce::Graphics::ScopedSaveState save (g);
            juce::Path clip;
            clip.addRoundedRectangle (cell, 12.0f);
            // The genre cover is shaped as a plain rectangle, so this clip is what rounds the
            // corners, for the colour, the cover and the wash alike.
            g.reduceClipRegion (clip);
            // Lies under the cover and is what the card shows until one has loaded.
            g.setColour (item.colour);
            g.fillRect (cell);
            if (cover.isValid())
                g.drawImageAt (shapedCover (coverKey, cover, cellInt.getWidth(), cellInt.getHeight(), 2), cellInt.getX(), cellInt.getY());
            // A darkening wash, thinner under the pointer, keeps the name readable on any cover.
            g.setGradientFill (juce::ColourGradient (item.colour.withAlpha (hovered ? 0.35f : 0.55f), cell.getX(), cell.getY(),
                                                     Theme::Colours::black.withAlpha (hovered ? 0.55f : 0.75f), cell.getX(), cell.getBottom(), false));
            g.fillRect (cell);
            auto text = cell.reduced (14.0f, 10.0f);
            drawCachedTextOffGrid (g, item.name, Theme::Fonts::makeOpts (Theme::Fonts::tBold, 20.0f), Theme::Colours::white,
                                   text.removeFromBottom (44.0f).removeFromTop (26.0f), juce::Justification::bottomLeft, true);
            drawCachedTextOffGrid (g, StringUtil::formatCount (item.trackCount, " track", " tracks"), bodyFont, Theme::Colours::white.withAlpha (0.8f),
                                   cell.reduced (14.0f, 10.0f).removeFromBottom (18.0f), juce::Justification::bottomLeft, true);
            return;
        }
    }
}

//==================================================================================================
// Favourites showcases: the artist grid and the album carousel.

#include "UI/AllMusic/AllMusicShowcases.h"

namespace allmusicshowcase_detail
{
// Every hover amount moves 18 % of the way to its target per refresh; false when none moved.
bool stepHoverAmounts (juce::Array<float>& amounts, int count, int hovered)
{
    // New places start at 0, so cards that have just arrived are at rest. A list of a different
    // length cannot be stepped with amounts of the old size.
    if (amounts.size() != count)
        amounts.resize (count);
    bool moved = false;
    for (int i = 0; i < count; ++i)
    {
        auto& v = amounts.getReference (i);
        const float target = i == hovered ? 1.0f : 0.0f;
        if (std::abs (target - v) > 0.001f)
        {
            // From 0 towards 1 the amounts run 0.18, 0.328, 0.449 and so on, and come within 0.001
            // after 35 refreshes. The speed therefore follows the refresh rate of the display.
            v += (target - v) * 0.18f;
            moved = true;
        }
        else
        {
            // Lands on the exact target, so a card at rest has an amount of 0 and not a tiny
            // remainder; the drawing code tests for amounts above 0 to decide what is raised.
            v = target;
        }
    }
    return moved;
}

// A new card under the mouse (or none) starts the hover animation.
template <typename Owner>
void setHovered (Owner& owner, int index)
{
    // Moves within the same card change nothing and must not start a run.
    if (index != owner.hoveredIndex)
    {
        owner.hoveredIndex = index;
        owner.startAnimTimer();
    }
}

// One refresh of the first count cards: repaints while any moves, ends the run once all settle.
template <typename Owner>
bool stepHover (Owner& owner, int count, std::unique_ptr<korvo::anim::Animator>& animator)
{
    // An empty list counts as settled, so its run ends at the first refresh. Lowering the
    // animating flag at the end matters, as startHoverAnimation refuses to begin while it is up.
    const bool moved = count > 0 && stepHoverAmounts (owner.hoverAmounts, count, owner.hoveredIndex);
    if (moved)
    {
        owner.repaint();
    }
    else
    {
        // Settled: the run ends here rather than at its time limit.
        owner.animating = false;
        if (animator != nullptr)
            animator->complete();
    }
    return moved;
}

// Starts a run unless one is going. A running one needs no restart when the pointer moves on,
// because its next tick reads the new hoveredIndex as the target. The animator's own value is
// unused: the 2 seconds are just a limit, and stepHover ends the run earlier once the cards
// settle.
template <typename Owner>
void startHoverAnimation (Owner& owner, std::unique_ptr<korvo::anim::Animator>& animator, korvo::anim::AnimatorUpdater& updater)
{
    if (owner.animating)
        return;
    owner.animating = true;
    juce::Component::SafePointer<Owner> safe (&owner);
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (2000.0)
                   .withEasing (korvo::anim::Easings::createLinear())
                   .withValueChangedCallback ([safe] (float)
                   {
                       if (safe != nullptr)
                           safe->tick();
                   })
                   .withOnCompleteCallback ([safe] { if (safe != nullptr) safe->animating = false; })
                   .build();
    updater.addAnimator (*animator);
    animator->start();
}

void drawCoverCovering (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> box)
{
    // Pictures are drawn with the opacity of the colour last set, so a faint shadow or glow drawn
    // before would fade the cover too.
    g.setOpacity (1.0f);
    drawImageFilling (g, image, { std::floor (box.getX()), std::floor (box.getY()), std::floor (box.getWidth()), std::floor (box.getHeight()) });
}
} // namespace allmusicshowcase_detail

using namespace allmusicshowcase_detail;

AllMusicArtistGrid::AllMusicArtistGrid()
{
    setOpaque (false);
}

// Hover amounts and the hovered index belong to positions in the old list, so both start again;
// until the mouse moves, a click then finds no artist.
void AllMusicArtistGrid::setArtists (const juce::Array<AllMusicArtistItem>& items)
{
    artists = items;
    hoverAmounts.clearQuick();
    hoveredIndex = -1;
    repaint();
}

// The resting place of a tile in rows of five, so index 7 is column 2 of row 1. The 10 px at the
// top leave the first row some room to grow. Hit tests use these bounds and not the grown ones, so
// a raised tile does not take the pointer from its neighbour.
juce::Rectangle<int> AllMusicArtistGrid::getCellBounds (int i) const
{
    const int stride = cellSize + gap;
    return { (i % 5) * stride, (i / 5) * stride + 10, cellSize, cellSize };
}

// Grows the tile about its centre by up to 15 %: a 100 px tile at full hover is 115 px and reaches
// 7.5 px out on each side.
juce::Rectangle<float> AllMusicArtistGrid::getHoveredBounds (int i, float h) const
{
    const float stride = (float) (cellSize + gap);
    const float size = (float) cellSize * (1.0f + 0.15f * h);
    const float grow = (size - (float) cellSize) / 2.0f;
    return { (float) (i % 5) * stride - grow, (float) (i / 5) * stride - grow + 10.0f, size, size };
}

void AllMusicArtistGrid::paint (juce::Graphics& g)
{
    const int n = juce::jmin (artists.size(), 10);
    if (n == 0)
        return;
    // A paint may come before the first tick has sized the array, and after setArtists has emptied
    // it.
    if (hoverAmounts.size() != n)
        hoverAmounts.resize (n);
    juce::Array<int> raised;
    for (int i = 0; i < n; ++i)
    {
        if (hoverAmounts[i] <= 0.0f)
            drawArtistCell (g, i, 0.0f);
        else
            raised.add (i);
    }
    // Raised tiles overlap their neighbours, so they are drawn after the resting ones, and in
    // rising order of hover, which puts the most raised tile on top while another is still sinking
    // back.
    std::sort (raised.begin(), raised.end(), [this] (int a, int b) { return hoverAmounts[a] < hoverAmounts[b]; });
    for (int i : raised)
        drawArtistCell (g, i, hoverAmounts[i]);
}

void AllMusicArtistGrid::drawArtistCell (juce::Graphics& g, int i, float h)
{
    const auto& artist = artists.getReference (i);
    const auto r = getHoveredBounds (i, h);
    if (h > 0.0f)
    {
        g.setColour (Theme::Colours::black.withAlpha (h * 0.25f));
        g.fillRect (r.translated (h, 2.0f * h));
    }
    if (artist.image.isValid())
    {
        // A wide or tall picture overflows the square it covers: cut it to the tile.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (r.toNearestInt());
        drawCoverCovering (g, artist.image, r);
    }
    else
    {
        g.setColour (Theme::Colours::placeholderGray);
        g.fillRect (r);
        if (artist.name.isNotEmpty())
        {
            g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x4C));
            g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dMedium, 22.0f));
            g.drawText (artist.name.substring (0, 1).toUpperCase(), r, juce::Justification::centred, false);
        }
    }
    if (h > 0.0f)
    {
        g.setColour (Theme::Colours::white.withAlpha (h * 0.2f));
        g.drawRect (r, 1.0f);
    }
    if (artist.name.isNotEmpty())
    {
        const float band = juce::jmin (r.getWidth(), 22.0f);
        const float top = r.getBottom() - band;
        g.setGradientFill (juce::ColourGradient (Theme::Colours::black.withAlpha (0.0f), 0.0f, top,
                                                 Theme::Colours::black.withAlpha ((juce::uint8) 0xB2), 0.0f, top + band, false));
        g.fillRect (juce::Rectangle<float> (r.getX(), top, r.getWidth(), band));
        g.setColour (Theme::Colours::white);
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 12.0f));
        g.drawText (artist.name, juce::Rectangle<float> (r.getX() + 5.0f, top, juce::jmax (r.getWidth() - 10.0f, 0.0f), band),
                    juce::Justification::centred, true);
    }
}

void AllMusicArtistGrid::mouseMove (const juce::MouseEvent& e)
{
    if (artists.isEmpty())
        return;
    int found = -1;
    // Only the first ten artists are drawn, so no more than those can be hit. Over a gap the
    // result stays -1, which lets the raised tile sink back.
    for (int i = juce::jmin (artists.size(), 10); --i >= 0;)
        if (getCellBounds (i).contains (e.getPosition()))
        {
            found = i;
            break;
        }
    setHovered (*this, found);
}

void AllMusicArtistGrid::mouseExit (const juce::MouseEvent&)
{
    setHovered (*this, -1);
}

void AllMusicArtistGrid::mouseDown (const juce::MouseEvent&)
{
    // Relies on the index left by the last mouse move; the range test turns down -1 and an index
    // past the end.
    if (juce::isPositiveAndBelow (hoveredIndex, artists.size()) && onArtistClicked)
        onArtistClicked (artists.getReference (hoveredIndex));
}

void AllMusicArtistGrid::startAnimTimer()
{
    startHoverAnimation (*this, hoverAnimator, animatorUpdater);
}

bool AllMusicArtistGrid::tick()
{
    return stepHover (*this, juce::jmin (artists.size(), 10), hoverAnimator);
}

//==================================================================================================
AllMusicAlbumCarousel::AllMusicAlbumCarousel()
{
    setOpaque (false);
}

// Emptying the slots makes the next paint lay the cards out for the new number of albums. Empty
// appear amounts are read as 1, which is a card in its final place.
void AllMusicAlbumCarousel::setAlbums (const juce::Array<AllMusicAlbumItem>& items)
{
    albums = items;
    hoverAmounts.clearQuick();
    appearAmounts.clearQuick();
    slots.clearQuick();
    hoveredIndex = -1;
    repaint();
}

// Places up to ten cards around the middle of the component, scaled to fit. At 580 x 260 the scale
// is 1: cards are 115 px, the centre point is 290, 77, and the first card's corner is at 232.5,
// 19.5. Above 1.3 times that size the fan grows no further.
void AllMusicAlbumCarousel::rebuildPositions()
{
    slots.clearQuick();
    if (albums.isEmpty())
        return;
    // Per card: offset right and down from the centre point at scale 1, resting angle, hovered
    // angle and hovered shear. It needs a row for each of the ten cards that can be shown.
    static const float table[10][5] = {
        { 0, 0, -2, 1, 0.02f },       { -120, 5, -8, -1.5f, 0.03f }, { 120, 5, 6, 1.5f, -0.03f },
        { -65, 65, -5, 1, 0.02f },    { 65, 65, 4, -1, -0.02f },     { 0, 125, 0, 0.5f, 0.01f },
        { -125, 120, -7, -1.5f, 0.03f }, { 125, 120, 5, 1, -0.02f }, { -185, 55, -12, 2, 0.04f },
        { 185, 55, 10, -2, -0.04f },
    };
    const float s = juce::jmin ((float) getWidth() / 580.0f, (float) getHeight() / 260.0f, 1.3f);
    cardSize = juce::roundToInt (s * 115.0f);
    const int cx = getWidth() / 2;
    const int cy = juce::roundToInt (s * 20.0f) + cardSize / 2;
    for (int i = 0; i < juce::jmin (albums.size(), 10); ++i)
    {
        CarouselSlot slot;
        slot.x = (float) cx + table[i][0] * s - (float) cardSize / 2.0f;
        slot.y = (float) cy + table[i][1] * s - (float) cardSize / 2.0f;
        slot.restAngle = table[i][2];
        slot.hoverAngle = table[i][3];
        slot.hoverShear = table[i][4];
        slot.depthY = slot.y;
        slots.add (slot);
    }
}

juce::Array<int> AllMusicAlbumCarousel::paintOrder() const
{
    juce::Array<int> order;
    const int n = juce::jmin (albums.size(), 10, slots.size());
    for (int i = 0; i < n; ++i)
        order.add (i);
    // Lower cards are painted later and so lie over the higher ones. The sort is stable, so cards
    // at equal height, such as the second and third, keep their order in the table and do not swap
    // between frames.
    std::stable_sort (order.begin(), order.end(), [this] (int a, int b) { return slots[a].depthY < slots[b].depthY; });
    // The first three cards sit high in the fan, under the others, so the hovered one is moved to
    // the end and painted on top. Later cards keep their place in the order and get a lift in
    // paint instead.
    if (juce::isPositiveAndBelow (hoveredIndex, juce::jmin (3, n)))
    {
        order.removeFirstMatchingValue (hoveredIndex);
        order.add (hoveredIndex);
    }
    return order;
}

void AllMusicAlbumCarousel::paint (juce::Graphics& g)
{
    const int n = juce::jmin (albums.size(), 10);
    if (n == 0)
        return;
    if (slots.size() != n)
        rebuildPositions();
    if (hoverAmounts.size() != n)
        hoverAmounts.resize (n);
    const float height = (float) getHeight();

    for (int i : paintOrder())
    {
        const auto& slot = slots.getReference (i);
        const float h = hoverAmounts[i];
        const float a = i < appearAmounts.size() ? appearAmounts[i] : 1.0f;
        // An appear amount of 0 puts the card 1.2 component heights above its place, and 1 puts it
        // there exactly; in a height of 260, 0.5 is 156 px up.
        const float y = slot.y - (1.0f - a) * 1.2f * height;
        const float k = 1.0f + 0.12f * h;
        const float size = k * (float) cardSize;
        const juce::Point<float> c (slot.x + size / 2.0f, y + size / 2.0f);
        // Blends from the resting to the hovered angle: the fourth card goes from -5 to 1 degrees
        // and stands at -2 halfway.
        const float tilt = slot.restAngle * (1.0f - h) + slot.hoverAngle * h;
        const float lift = i >= 3 ? 20.0f * h : 0.0f;
        // The steps apply in the order written. Tilt and hover shear happen around the origin, so
        // the card's centre is moved there first and back afterwards, together with the lift;
        // swapping them would swing the card around the component's corner. The last shear belongs
        // to the resting pose and fades out with the hover.
        auto t = juce::AffineTransform::translation (-c.x, -c.y)
                     .rotated (juce::degreesToRadians (tilt))
                     .sheared (slot.hoverShear * h, 0.0f)
                     .translated (c.x, c.y - lift)
                     .sheared (0.15f * std::sin (slot.restAngle) * (1.0f - h), 0.0f);
        if (h > 0.0f)
            t = t.scaled (k, k, c.x, c.y);

        juce::Graphics::ScopedSaveState save (g);
        g.addTransform (t);
        const juce::Rectangle<float> r (slot.x, y, (float) cardSize, (float) cardSize);
        g.setColour (Theme::Colours::black.withAlpha ((juce::uint8) 0x4C));
        g.fillRoundedRectangle (r.translated (2.0f, 3.0f), 8.0f);
        const auto& album = albums.getReference (i);
        if (album.cover.isValid())
        {
            juce::Graphics::ScopedSaveState clip (g);
            juce::Path p;
            p.addRoundedRectangle (r, 8.0f);
            g.reduceClipRegion (p);
            drawCoverCovering (g, album.cover, r);
        }
        else
        {
            g.setColour (Theme::Colours::placeholderGray);
            g.fillRoundedRectangle (r, 8.0f);
            g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x4C));
            g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f));
            g.drawText (album.name.substring (0, 1).toUpperCase(), r, juce::Justification::centred, false);
        }
        g.setColour (Theme::Colours::white.withAlpha (0.3f + 0.4f * h));
        g.drawRoundedRectangle (r, 8.0f, 1.0f);
    }
}

// Tests the upright square of each card, without its tilt, lift or growth, but moved up by the
// same appear offset as in paint. The search runs from the last card down and takes the first hit.
// Before the first paint there are no slots, and nothing is hit.
void AllMusicAlbumCarousel::mouseMove (const juce::MouseEvent& e)
{
    int found = -1;
    const float height = (float) getHeight();
    for (int i = juce::jmin (slots.size(), albums.size()); --i >= 0;)
    {
        const auto& slot = slots.getReference (i);
        const float a = i < appearAmounts.size() ? appearAmounts[i] : 1.0f;
        const juce::Rectangle<int> r ((int) slot.x, (int) (slot.y - (1.0f - a) * 1.2f * height), cardSize, cardSize);
        if (r.contains (e.getPosition()))
        {
            found = i;
            break;
        }
    }
    setHovered (*this, found);
}

void AllMusicAlbumCarousel::mouseExit (const juce::MouseEvent&)
{
    setHovered (*this, -1);
}

void AllMusicAlbumCarousel::mouseDown (const juce::MouseEvent&)
{
    // Uses the card found by the last mouse move, so a press with no card under the pointer does
    // nothing.
    if (juce::isPositiveAndBelow (hoveredIndex, albums.size()) && onAlbumClicked)
        onAlbumClicked (albums.getReference (hoveredIndex));
}

void AllMusicAlbumCarousel::startAnimTimer()
{
    startHoverAnimation (*this, hoverAnimator, animatorUpdater);
}

// Called by the hover run at each refresh. The limit of ten matches paint, so both keep
// hoverAmounts at the same length instead of resizing it back and forth.
bool AllMusicAlbumCarousel::tick()
{
    return stepHover (*this, juce::jmin (albums.size(), 10), hoverAnimator);
}
