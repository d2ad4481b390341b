// Layout, ranking and clicks of the search results canvas.
#include "UI/Search/SearchResultsComponent.h"

#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

using Content = SearchResultsComponent::Content;

// The strips are members, so they are passed with false: the viewports must not delete them.
// addChildComponent leaves both viewports hidden, and resized() shows one when the All filter has
// albums or artists for it.
Content::Content (SearchResultsComponent& o) : owner (&o)
{
    artistsStrip.owner = &o;
    albumsStrip.owner = &o;
    albumsStrip.isAlbumStrip = true;
    artistsViewport.setViewedComponent (&artistsStrip, false);
    albumsViewport.setViewedComponent (&albumsStrip, false);
    addChildComponent (artistsViewport);
    addChildComponent (albumsViewport);
}

Content::~Content()
{
    stopTimer();
}

void Content::alphaChanged()
{
    if (auto* parent = getParentComponent())
        parent->repaint (getBoundsInParent());
}

// The canvas reads the mode through a pointer to its owner's state, so it follows a change there
// without being told. While no pointer is set it counts as Empty.
int Content::currentMode() const noexcept
{
    return viewMode != nullptr ? *viewMode : SearchResultsComponent::Empty;
}

// The order of calls matters: mouseDown acts on the first region that contains the click. Where
// two regions overlap, the one that should win has to be added earlier.
void Content::addRegion (int kind, int index, juce::Rectangle<int> bounds, const juce::String& text)
{
    hitRegions.add ({ kind, index, bounds, text });
}

//==================================================================================================
// Best match

double Content::scoreMatch (const juce::String& query, const juce::String& candidate)
{
    // An empty side scores 0, below the 10 that two texts with nothing in common get.
    if (query.isEmpty() || candidate.isEmpty())
        return 0.0;
    // Case and spaces are taken out of both sides first, so "Day Light" and "daylight" are an
    // exact match worth 100.
    const auto q = StringUtil::foldedCase (query).removeCharacters (" ");
    const auto c = StringUtil::foldedCase (candidate).removeCharacters (" ");
    if (q == c)
        return 100.0;
    // A prefix match loses half a point for each extra character: "sun" against "sunday" gives 80
    // - 0.5 * 3 = 78.5. With more than 40 extra characters it drops below 60, so a long title that
    // starts with the query can rank under a short one that merely contains it.
    if (c.startsWith (q))
        return 80.0 - 0.5 * (double) (c.length() - q.length());
    // A match at position 0 was caught as a prefix above, so the position here is at least 1 and
    // the score at most 59.5. A match at position 4 gives 58.
    const int at = c.indexOf (q);
    if (at >= 0)
        return 60.0 - 0.5 * (double) at;
    return 10.0;
}

// Takes the first entry of each non-empty list as that kind's candidate, scores its name or title
// against the query and puts the highest score first. A best-match click calls this again and uses
// the region's index in the result, so the order must depend on nothing but the lists and the
// query.
juce::Array<Content::BestMatchItem> Content::buildBestMatchItems() const
{
    juce::Array<BestMatchItem> items;
    if (! artists.isEmpty())
    {
        const auto& a = artists.getReference (0);
        items.add ({ SearchResultsComponent::Artist, a.name,
                     TRANS ("Artist") + " \xc2\xb7 " + StringUtil::formatCount (a.trackCount, " track", " tracks"), a.cover,
                     a.coverFilePath, a.coverKey, scoreMatch (query, a.name) });
    }
    if (! albums.isEmpty())
    {
        const auto& a = albums.getReference (0);
        items.add ({ SearchResultsComponent::Album, a.name, TRANS ("Album") + " \xc2\xb7 " + a.artist, a.cover, a.coverFilePath,
                     a.coverKey, scoreMatch (query, a.name) });
    }
    if (! tracks.isEmpty())
    {
        const auto& t = tracks.getReference (0);
        items.add ({ SearchResultsComponent::Track, t.title,
                     TRANS ("Track") + " \xc2\xb7 " + StringUtil::formatAlbumArtist (t.artist, t.album), t.cover, t.filePath,
                     t.coverKey, scoreMatch (query, t.title) });
    }
    // Exchange sort: equal scores keep the order artist, album, track.
    for (int i = 0; i < items.size(); ++i)
        for (int j = i + 1; j < items.size(); ++j)
            if (items.getReference (j).score > items.getReference (i).score)
                items.swap (i, j);
    while (items.size() > 3)
        items.removeLast();
    return items;
}

//==================================================================================================
// Shared layout rules

SearchResultsComponent::BestMatchBlock SearchResultsComponent::bestMatchBlock (int wanted, int trackCount)
{
    // Sizes the block in which best-match cards stand beside the first tracks. resized() and
    // getContentHeight() both take its height, so a change here moves the canvas and the popup
    // together.
    BestMatchBlock b;
    const int shown = juce::jmin (trackCount, 10);
    // At most 10 rows of 62 plus 40 above them: 4 tracks give 288, and 10 or more give 660.
    // Without tracks the column takes no height at all.
    b.tracksHeight = trackCount > 0 ? shown * 62 + 40 : 0;
    int cardsHeight = 0;
    if (wanted > 0)
    {
        // With no track column to match, all the wanted cards are kept at the full 200. Two cards
        // then need 2 * 216 + 24 = 456.
        if (b.tracksHeight == 0)
        {
            b.cardHeight = 200;
            b.cardCount = wanted;
        }
        else
        {
            // Finds the largest number of cards, up to 3, that can share the height of the rows
            // with gaps of 16 and still be at least 170 high each. Ten rows are 620 high: three
            // cards get (620 - 32) / 3 = 196, so k is 3. Four rows are 248 high: two cards would
            // get 116, so k stays 1. One card is kept even when the rows are too short for it.
            const int rowsHeight = shown * 62;
            int k = 1;
            for (int c = 1; c <= juce::jmin (wanted, 3); ++c)
                if ((rowsHeight - 16 * (c - 1)) / c >= 170)
                    k = c;
            // Makes the stack of cards end level with the tracks where the limits allow it. With
            // 10 tracks and k = 3 a card is (660 - 48 - 24) / 3 = 196 high, and the stack is 3 *
            // 212 + 24 = 660, the same as the track column. With 4 tracks the 248 on offer is cut
            // to 200.
            b.cardHeight = juce::jlimit (170, 200, (b.tracksHeight - 16 * k - 24) / k);
            b.cardCount = juce::jmin (wanted, k);
        }
        cardsHeight = b.cardCount * (b.cardHeight + 16) + 24;
    }
    // The taller column sets the height, and 20 separates the block from the next section.
    b.height = juce::jmax (cardsHeight, b.tracksHeight) + 20;
    return b;
}

SearchResultsComponent::Grid SearchResultsComponent::gridFor (int n, int width)
{
    Grid g;
    // A column is 152 wide, a card of 140 and a gap of 12. The count is also capped at half the
    // cards, rounded up, but not below 2, so three or more cards fill at least two rows. Five
    // cards at width 800 have room for 5 columns but get 3, in 2 rows. The lower bound of 1 keeps
    // a narrow view from dividing by zero below.
    g.columns = juce::jmin (juce::jmax ((width - 20) / 152, 1), juce::jmax ((n + 1) / 2, 2));
    // Rounds up, and counts one row even for no cards, so that Grid::height() stays positive.
    g.rows = juce::jmax ((n + g.columns - 1) / g.columns, 1);
    return g;
}

juce::Array<juce::Rectangle<int>> Content::layoutChips() const
{
    juce::Array<juce::Rectangle<int>> out;
    const int w = getWidth();
    int x = 16, rowY = 40;
    for (const auto& text : recentSearches)
    {
        // A chip is cut to the width between the two margins of 16. The first chip of a row
        // therefore fits, and the wrap below cannot leave an empty row behind.
        const int cw = juce::jmin (estimateChipWidth (text), w - 32);
        // At width 400 two chips of 200 do not share a row: the second would start at 224 and end
        // at 424, past 384, so it goes to x = 16 and y = 80.
        if (x + cw > w - 16)
        {
            x = 16;
            rowY += 40;
        }
        out.add ({ x, rowY, cw, 32 });
        x += cw + 8;
    }
    return out;
}

const juce::Array<SearchResultsComponent::TrackResult>& Content::shownTrackRows() const
{
    // The result is a reference, so the empty list has to outlive the call.
    static const juce::Array<TrackResult> none;
    // The recent view is painted whatever detail view was open before it (it keeps detailMode).
    switch (currentMode())
    {
        case SearchResultsComponent::Recent: return recentlyPlayed;
        case SearchResultsComponent::Results:
            // Detail tracks replace the found ones only while the flag is set and the list is
            // connected. mouseDown uses a row region's index in this list, so the rows must be
            // painted from the same one.
            return detailMode != nullptr && *detailMode && detailTracks != nullptr ? *detailTracks : tracks;
        default: return none;
    }
}

int Content::shownTrackRowsTop() const
{
    // The same places paintRecent, paintDetail and paintResults put the rows at.
    if (currentMode() == SearchResultsComponent::Recent)
    {
        const auto chips = layoutChips();
        // No chips and one row of chips give the same start, 152, because the last chip of a
        // single row is at y = 40. A second row moves the tracks down to 192.
        return (chips.isEmpty() ? 92 : chips.getLast().getY() + 52) + 60;
    }
    if (detailMode != nullptr && *detailMode)
        return 52 + 40;
    // With filter tabs this is the 44 that resized() reserves for them plus 40 above the rows.
    return filterTabs != nullptr && ! filterTabs->isEmpty() ? 84 : 40;
}

int Content::estimateChipWidth (const juce::String& text) const
{
    // Measures the text in the chip's font and rounds up, so that a fraction of a pixel does not
    // cut it. The text counts for at most 144 and 56 is added around it, which keeps the width
    // between 56 and 200.
    juce::GlyphArrangement ga;
    ga.addLineOfText (Theme::Fonts::getBodyFont (13.0f), text, 0.0f, 0.0f);
    const int w = (int) std::ceil (ga.getBoundingBox (0, -1, true).getWidth());
    return juce::jmin (w, 144) + 56;
}

namespace searchlayout_detail
{
float staggerAlpha (int i, int n, float p)
{
    // Without a count, or once the progress has reached 1, everything is opaque. This also covers
    // a view that never started a stagger, since staggerProgress begins at 1.
    if (n <= 0 || p >= 1.0f)
        return 1.0f;
    // Item i waits until the progress passes i / n, then uses the rest of the run, so later items
    // start later and move faster and all finish together. With n = 4 and p = 0.5, item 1 has t =
    // 0.25 / 0.75 = 0.33 and item 3 is still invisible. The index has to be below n, since i = n
    // makes the divisor zero.
    const float d = (float) i / (float) n;
    const float t = (p - d) / (1.0f - d);
    if (t < 0.0f)
        return 0.0f;
    // A cubic ease-out: the alpha rises quickly and then settles. A t of 0.33 already gives about
    // 0.70.
    const float u = 1.0f - juce::jmin (t, 1.0f);
    return 1.0f - u * u * u;
}
} // namespace searchlayout_detail

float Content::getSectionStaggerAlpha (int section) const
{
    // Sections and items share the owner's one progress value and differ in their counts, so both
    // finish at the same moment.
    return searchlayout_detail::staggerAlpha (section, staggerSectionCount, owner->staggerProgress);
}

float Content::getItemStaggerAlpha (int item) const
{
    return searchlayout_detail::staggerAlpha (item, staggerItemCount, owner->staggerProgress);
}

//==================================================================================================
// Canvas layout

void Content::resized()
{
    // Everything placed by an earlier layout is withdrawn first. The branches below put back what
    // the current mode and filter need, so a strip or cell of another view cannot linger.
    artistsViewport.setVisible (false);
    albumsViewport.setVisible (false);
    artistsStripShown = albumsStripShown = false;
    artistCellBounds.clearQuick();
    albumCellBounds.clearQuick();

    const int w = getWidth();
    const int mode = currentMode();
    const bool inDetail = detailMode != nullptr && *detailMode;
    int h = owner->getHeight();

    if (mode == SearchResultsComponent::Suggestions)
    {
        h = suggestions.size() * 44 + 20;
    }
    else if (mode == SearchResultsComponent::Recent)
    {
        const auto chips = layoutChips();
        // The row count is read back from the last chip: a chip at y = 80 means (80 - 40) / 40 + 1
        // = 2 rows. No chips still count as one row, in line with shownTrackRowsTop().
        const int rows = chips.isEmpty() ? 1 : (chips.getLast().getY() - 40) / 40 + 1;
        h = rows * 40 + (recentlyPlayed.isEmpty() ? 60 : recentlyPlayed.size() * 62 + 100) + 20;
    }
    else if (mode != SearchResultsComponent::Empty && mode != SearchResultsComponent::Loading
             && mode != SearchResultsComponent::NoResults && inDetail)
    {
        // The 116 is the 92 above the first row, as in shownTrackRowsTop(), and 24 below the last.
        h = (detailTracks != nullptr ? detailTracks->size() * 62 : 0) + 116;
    }
    else if (mode != SearchResultsComponent::Empty && mode != SearchResultsComponent::Loading
             && mode != SearchResultsComponent::NoResults)
    {
        // The plain numbers here and below are the FilterId values: 0 all, 1 artists, 2 albums, 3
        // tracks. Without a connected filter everything is shown.
        const int f = activeFilter != nullptr ? *activeFilter : 0;
        const bool showAll = f == 0;
        const bool showArtists = (f == 0 || f == 1) && ! artists.isEmpty();
        const bool showAlbums = (f == 0 || f == 2) && ! albums.isEmpty();
        const bool showTracks = (f == 0 || f == 3) && ! tracks.isEmpty();
        const bool anyResults = ! artists.isEmpty() || ! albums.isEmpty() || ! tracks.isEmpty();
        int y = (filterTabs != nullptr && ! filterTabs->isEmpty()) ? 44 : 0;

        if (showAll && anyResults)
        {
            // One best-match card is wanted for each kind with results, the same number that
            // buildBestMatchItems() returns.
            const int l = (artists.isEmpty() ? 0 : 1) + (albums.isEmpty() ? 0 : 1) + (tracks.isEmpty() ? 0 : 1);
            y += SearchResultsComponent::bestMatchBlock (l, tracks.size()).height;
        }
        else if (showTracks)
        {
            y += tracks.size() * 62 + 40;
        }

        if (showAlbums)
        {
            const int top = y + 40;
            int block = 0;
            if (showAll)
            {
                // The strip keeps its own copy of the list, so it has to be refreshed on every
                // layout.
                albumsStrip.albums = albums;
                albumsStrip.cardWidth = 92;
                albumsStrip.imageSize = 84;
                // An album takes 104, a card of 92 and a gap of 12, so 10 albums make the strip
                // 1056 wide. It is at least as wide as the view. Its position is passed back
                // unchanged because the viewport scrolls by moving the strip: a new layout keeps
                // the sideways scroll.
                albumsStrip.setBounds (albumsStrip.getX(), albumsStrip.getY(), juce::jmax (w, albums.size() * 104 + 16), 120);
                albumsViewport.setBounds (0, top, w, 120);
                albumsViewport.setVisible (true);
                albumsStripShown = true;
                block = 120;
            }
            else
            {
                // Under the Albums filter the cards become a grid of 140 by 176 cells, 12 apart.
                // At 3 columns card 4 lies in column 1 of row 1, at x = 168 and 188 below the top.
                const auto grid = SearchResultsComponent::gridFor (albums.size(), w);
                for (int i = 0; i < albums.size(); ++i)
                    albumCellBounds.add ({ 16 + (i % grid.columns) * 152, top + (i / grid.columns) * 188, 140, 176 });
                block = grid.height();
            }
            y = top + block + 20;
        }

        if (showArtists)
        {
            const int top = y + 40;
            int block = 0;
            if (showAll)
            {
                artistsStrip.artists = artists;
                artistsStrip.cardWidth = 88;
                artistsStrip.imageSize = 76;
                // The same scheme as the album strip with smaller steps: 100 for each artist, a
                // card of 88 and a gap of 12.
                artistsStrip.setBounds (artistsStrip.getX(), artistsStrip.getY(), juce::jmax (w, artists.size() * 100 + 16), 112);
                artistsViewport.setBounds (0, top, w, 112);
                artistsViewport.setVisible (true);
                artistsStripShown = true;
                block = 112;
            }
            else
            {
                const auto grid = SearchResultsComponent::gridFor (artists.size(), w);
                for (int i = 0; i < artists.size(); ++i)
                    artistCellBounds.add ({ 16 + (i % grid.columns) * 152, top + (i / grid.columns) * 188, 140, 176 });
                block = grid.height();
            }
            y = top + block + 20;
        }
        h = y + 20;
    }

    // This has to stay the last statement. A changed size makes JUCE call resized() again from
    // inside this call, and that inner pass lays everything out at the new width. It then asks for
    // bounds that no longer change, which ends the recursion. The canvas is at least as high as
    // its owner, so short content still fills the view.
    setBounds (getX(), getY(), owner->getWidth(), juce::jmax (h, owner->getHeight()));
}

int SearchResultsComponent::getContentHeight() const
{
    // Chip rows are estimated at five chips each instead of being measured as in layoutChips(): 7
    // searches count as 2 rows, and none as 0.
    if (viewMode == Recent)
        return ((recentSearches.size() + 4) / 5) * 40 + (recentlyPlayed.isEmpty() ? 60 : recentlyPlayed.size() * 62 + 100) + 20;
    if (viewMode == Suggestions)
        return suggestions.size() * 44 + 20;

    const bool any = ! artists.isEmpty() || ! albums.isEmpty() || ! tracks.isEmpty();
    int y = any ? 48 : 0;
    // Before the view has a width, the grids are measured at 33, which gives one column.
    const int w = juce::jmax (getWidth(), 33);
    if (activeFilter == All && any)
    {
        const int l = (artists.isEmpty() ? 0 : 1) + (albums.isEmpty() ? 0 : 1) + (tracks.isEmpty() ? 0 : 1);
        y += bestMatchBlock (l, tracks.size()).height;
    }
    else if (! tracks.isEmpty())
    {
        y += tracks.size() * 62 + 40;
    }

    if (! albums.isEmpty())
    {
        // These sums follow the sections in resized(): the album strip takes 40 + 120 + 20 = 180,
        // and the artist strip 40 above it and 112 + 20 = 132.
        if (activeFilter == All)
            y += artists.isEmpty() ? 180 : 180 + 40 + 132;
        else
        {
            // A grid is rows * 188 - 12 high. With 40 above and 20 below, that makes rows * 188 +
            // 48, so two rows need 424.
            y += gridFor (albums.size(), w).rows * 188 + 48;
            if (! artists.isEmpty())
                y += 40 + gridFor (artists.size(), w).rows * 188 + 8;
        }
    }
    else if (! artists.isEmpty())
    {
        y += 40;
        y += activeFilter == All ? 132 : gridFor (artists.size(), w).rows * 188 + 8;
    }
    return y + 20;
}

//==================================================================================================
// Mouse

void Content::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // This part gives the pressed tab its shrink, which the timer then eases back. The filter
    // itself changes through the tab's hit region further down. The per-tab arrays hold 8 entries,
    // hence the limit.
    for (int k = 0; k < juce::jmin (tabBounds.size(), 8); ++k)
    {
        if (tabBounds.getReference (k).contains (p))
        {
            tabPressed[k] = true;
            tabScale[k] = 0.92f;
            startTimer (16);
            repaint();
            break;
        }
    }

    for (const auto& r : hitRegions)
    {
        if (r.kind > BestMatch || ! r.bounds.contains (p))
            continue;
        switch (r.kind)
        {
            case TrackRow:
            {
                const auto& list = shownTrackRows();
                // The regions date from the last paint and the lists may have changed since, so an
                // index is checked before use.
                if (r.index >= 0 && r.index < list.size() && owner->onTrackSelected)
                    owner->onTrackSelected (list.getReference (r.index).filePath);
                break;
            }
            case Back:
                owner->goBackToResults();
                break;
            case RecentChip:
                if (r.index >= 0 && r.index < recentSearches.size() && owner->onRecentSearchSelected)
                    owner->onRecentSearchSelected (recentSearches[r.index]);
                break;
            case ClearAll:
                if (owner->onClearRecentSearches)
                    owner->onClearRecentSearches();
                break;
            case Suggestion:
                if (r.index >= 0 && r.index < suggestions.size() && owner->onSuggestionSelected)
                    owner->onSuggestionSelected (suggestions.getReference (r.index));
                break;
            case RemoveRecent:
                // The search to remove is named by the region's text rather than by an index, so a
                // list that has changed since the paint cannot make it hit another entry.
                if (owner->onRemoveRecentSearch)
                    owner->onRemoveRecentSearch (r.text);
                break;
            case Tab:
            case ViewAll:
                // For both kinds the region's index is a filter id, not a position in a list. The
                // id is written through the pointer into the owner's state, and the entrance fade
                // and slide start over.
                if (activeFilter != nullptr)
                {
                    *activeFilter = r.index;
                    entranceAlpha = 0.0f;
                    entranceOffsetY = 12.0f;
                    startTimer (16);
                    // Called directly because the new filter needs new cells and strips even when
                    // the canvas keeps its size.
                    resized();
                    repaint();
                    owner->viewport.setViewPosition (0, 0);
                }
                break;
            case ArtistCard:
                if (r.index >= 0 && r.index < artists.size())
                    owner->showArtistDetail (artists.getReference (r.index).name);
                break;
            case AlbumCard:
                if (r.index >= 0 && r.index < albums.size())
                    owner->showAlbumDetail (albums.getReference (r.index).name, albums.getReference (r.index).artist);
                break;
            case BestMatch:
            {
                // The index counts in sorted order, so the list is built again to learn which kind
                // stands there. Each card shows the first entry of its list, which is why entry 0
                // is opened below.
                const auto items = buildBestMatchItems();
                if (r.index < 0 || r.index >= items.size())
                    break;
                const int kind = items.getReference (r.index).kind;
                if (kind == SearchResultsComponent::Artist && ! artists.isEmpty())
                    owner->showArtistDetail (artists.getReference (0).name);
                else if (kind == SearchResultsComponent::Album && ! albums.isEmpty())
                    owner->showAlbumDetail (albums.getReference (0).name, albums.getReference (0).artist);
                else if (kind == SearchResultsComponent::Track && ! tracks.isEmpty() && owner->onTrackSelected)
                    owner->onTrackSelected (tracks.getReference (0).filePath);
                break;
            }
            default:
                break;
        }
        return; // the first containing region decides, even when it refused
    }
}

void Content::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    int suggestion = -1, removeChip = -1;
    // Unlike a click, a move looks at all the regions: a remove button is then found even when it
    // lies inside another region.
    for (const auto& r : hitRegions)
    {
        if (! r.bounds.contains (p))
            continue;
        if (r.kind == Suggestion)
            suggestion = r.index;
        else if (r.kind == RemoveRecent)
            removeChip = r.index;
    }
    bool tabChanged = false;
    for (int k = 0; k < juce::jmin (tabBounds.size(), 8); ++k)
    {
        const bool inside = tabBounds.getReference (k).contains (p);
        if (inside != tabHovered[k])
        {
            tabHovered[k] = inside;
            tabChanged = true;
            startTimer (16);
        }
    }
    // The Back and Clear all buttons light up under the mouse: the kept picture has to change.
    const bool onBack = backButtonBounds.contains (p), onClearAll = clearAllBounds.contains (p);
    // Mouse moves arrive in quick succession, so the canvas is repainted only when some highlight
    // differs from what was last painted.
    if (tabChanged || suggestion != highlightedSuggestion || removeChip != hoveredRemoveChip || onBack != backHovered
        || onClearAll != clearAllHovered)
    {
        highlightedSuggestion = suggestion;
        hoveredRemoveChip = removeChip;
        backHovered = onBack;
        clearAllHovered = onClearAll;
        repaint();
    }
}

void Content::mouseUp (const juce::MouseEvent&)
{
    for (int k = 0; k < juce::jmin (tabBounds.size(), 8); ++k)
    {
        if (tabPressed[k])
        {
            tabPressed[k] = false;
            repaint();
        }
    }
}

void Content::mouseExit (const juce::MouseEvent&)
{
    // Whether a tab was lit is noted before the flags are cleared. The timer then fades that tab
    // out, and the early return below spares a repaint when nothing was highlighted.
    bool anyHovered = false;
    for (auto& h : tabHovered)
    {
        anyHovered = anyHovered || h;
        h = false;
    }
    if (anyHovered)
        startTimer (16);
    if (! anyHovered && highlightedSuggestion == -1 && hoveredRemoveChip == -1 && ! backHovered && ! clearAllHovered)
        return;
    highlightedSuggestion = -1;
    hoveredRemoveChip = -1;
    backHovered = clearAllHovered = false;
    repaint();
}

void Content::timerCallback()
{
    // One tick for the tab highlights, the tab press and the entrance. Each value covers a fixed
    // share of its remaining distance, which alone would not end, so it snaps to its target once
    // it is close enough. A value added here must set both flags while it moves, or the timer can
    // stop too early.
    bool animating = false, changed = false;
    for (int k = 0; k < 8; ++k)
    {
        const float target = tabHovered[k] ? 1.0f : 0.0f;
        if (std::abs (tabHover[k] - target) > 0.005f)
        {
            // From 0 towards 1 this goes 0.18, 0.33, 0.45 and so on, and snaps after 27 ticks.
            tabHover[k] += (target - tabHover[k]) * 0.18f;
            animating = changed = true;
        }
        else if (tabHover[k] != target)
        {
            tabHover[k] = target;
            changed = true;
        }
        if (std::abs (tabScale[k] - 1.0f) > 0.001f)
        {
            tabScale[k] += (1.0f - tabScale[k]) * 0.25f;
            animating = changed = true;
        }
        else if (tabScale[k] != 1.0f)
        {
            tabScale[k] = 1.0f;
            changed = true;
        }
    }
    if (std::abs (entranceAlpha - 1.0f) > 0.001f)
    {
        entranceAlpha += (1.0f - entranceAlpha) * 0.18f;
        animating = changed = true;
    }
    else if (entranceAlpha != 1.0f)
    {
        entranceAlpha = 1.0f;
        changed = true;
    }
    if (std::abs (entranceOffsetY) > 0.05f)
    {
        entranceOffsetY -= entranceOffsetY * 0.18f;
        repaint();
        // Leaving here skips the stop check, so the timer runs on while the slide lasts. From 12
        // that is 28 ticks.
        return;
    }
    if (entranceOffsetY != 0.0f)
    {
        entranceOffsetY = 0.0f;
        changed = true;
    }
    if (changed)
        repaint();
    // A tick that merely snaps values still repaints but does not count as animating, so the timer
    // ends on it. The mouse handlers start it again when needed.
    if (! animating)
        stopTimer();
}
