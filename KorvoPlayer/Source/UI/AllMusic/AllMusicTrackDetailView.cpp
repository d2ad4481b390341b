/*
 * Shows a track list as cards, several to a row, under a header with a back button and a sort box.
 * The list box itself has one column: each of its rows paints a run of cards, so everything here
 * converts between list row and card with index = row * columns + column. resized picks the column
 * count, while painting, hovering and clicking share cardWidthFor so that they agree on where a
 * card lies. Covers arrive later: painting a card requests its cover, and the loader's callback
 * repaints that row. Sorting is only reported through onSortChanged; the order shown is that of
 * the array given to setTracks.
 */
#include "UI/AllMusic/AllMusicTrackDetailView.h"

#include "UI/Controls/CachedText.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/AssetsManager.h"

AllMusicTrackDetailView::AllMusicTrackDetailView (AsyncRowCoverLoader::LoadFunction loadCover) : covers (2, std::move (loadCover))
{
    setOpaque (false);
    backButton.setButtonText (juce::String::fromUTF8 ("\xe2\x80\xb9 ") + TRANS ("Back"));
    backButton.onClick = [this] { if (onBack) onBack(); };
    addAndMakeVisible (backButton);
    // File sizes are no order for a list of one album or artist: they are not offered.
    const char* sortKeys[] = { "DefaultSort", "SortDateAddedAsc", "SortDateAddedDesc", "TitleAZ", "TitleZA", "ArtistAZ", "ArtistZA", "AlbumAZ",
                               "AlbumZA", "FileAZ", "FileZA", "SortDurationAsc", "SortDurationDesc", "MostPlayed", "Random" };
    // Ids start at 1 because a ComboBox keeps 0 for "nothing selected". The order must match the
    // modes array in sortModeForItem: "TitleAZ" is entry 3, gets id 4 and maps back to modes[3],
    // TitleAsc.
    for (int i = 0; i < 15; ++i)
        sortBox.addItem (TRANS (sortKeys[i]), i + 1);
    sortBox.setSelectedId (1, juce::dontSendNotification);
    sortBox.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::transparent);
    sortBox.setColour (juce::ComboBox::outlineColourId, Theme::Colours::tabOutline);
    sortBox.setColour (juce::ComboBox::textColourId, Theme::Colours::textPrimary);
    sortBox.setColour (juce::ComboBox::arrowColourId, Theme::Colours::textSecondary);
    sortBox.onChange = [this]
    {
        sortMode = sortModeForItem (sortBox.getSelectedId());
        if (onSortChanged)
            onSortChanged (sortMode);
    };
    addAndMakeVisible (sortBox);

    // The row includes the gap, but cards are painted only cardHeight tall from its top, which
    // leaves the space between rows.
    list.setRowHeight (cardHeight + cardGap);
    list.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    list.setOutlineThickness (0);
    addAndMakeVisible (list);
    // The true also passes on events from the list's nested row components; without it mouseMove
    // and mouseExit would hear nothing while the pointer is over a card.
    list.addMouseListener (this, true);

    // A load can finish after the view is gone, when the safe pointer reads null. The index is the
    // card's, so it is divided by the current column count: card 7 in 3 columns repaints row 2.
    juce::Component::SafePointer<AllMusicTrackDetailView> safe (this);
    covers.onLoaded = [safe] (int index, const juce::String&, const juce::String&, const juce::Image&)
    {
        if (safe != nullptr)
            safe->list.repaintRow (index / safe->columns);
    };
}

AllMusicTrackDetailView::~AllMusicTrackDetailView()
{
    list.removeMouseListener (this);
    covers.onLoaded = nullptr;
}

// Ids outside 1 to 15, including the 0 of an empty selection, fall back to Default.
TrackSortMode AllMusicTrackDetailView::sortModeForItem (int itemId)
{
    static const TrackSortMode modes[] = { TrackSortMode::Default,     TrackSortMode::DateAddedAsc, TrackSortMode::DateAddedDesc,
                                           TrackSortMode::TitleAsc,    TrackSortMode::TitleDesc,    TrackSortMode::ArtistAsc,
                                           TrackSortMode::ArtistDesc,  TrackSortMode::AlbumAsc,     TrackSortMode::AlbumDesc,
                                           TrackSortMode::FileNameAsc, TrackSortMode::FileNameDesc, TrackSortMode::DurationAsc,
                                           TrackSortMode::DurationDesc, TrackSortMode::MostPlayed,  TrackSortMode::Random };
    return itemId >= 1 && itemId <= 15 ? modes[itemId - 1] : TrackSortMode::Default;
}

void AllMusicTrackDetailView::setHeader (const juce::String& t, const juce::String& s)
{
    title = t;
    subtitle = s;
    repaint();
}

// Hover and pending cover requests hold indices into the old array, so both are dropped before the
// list refreshes. isLoading matters only while the array is empty, where it chooses between the
// two messages in paint.
void AllMusicTrackDetailView::setTracks (const juce::Array<MusicFile>& newTracks, bool isLoading)
{
    tracks = newTracks;
    loading = isLoading;
    hoveredCard = -1;
    covers.cancelPending();
    list.updateContent();
    list.deselectAllRows();
    list.scrollToEnsureRowIsOnscreen (0);
    list.repaint();
    repaint();
}

void AllMusicTrackDetailView::setPlayingFilePath (const juce::String& path)
{
    if (path != playingPath)
    {
        playingPath = path;
        list.repaint();
    }
}

void AllMusicTrackDetailView::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::backgroundSurface);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);

    // Repeats the layout of resized: 96 is the 84 wide back button plus 12, and 182 is the 170
    // wide sort box plus 12. Change them together or the title runs under a control.
    auto header = getLocalBounds().reduced (16, 12).removeFromTop (56).withTrimmedLeft (96).withTrimmedRight (182);
    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 24.0f));
    g.drawText (title, header.removeFromTop (32), juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::textSecondary);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    g.drawText (subtitle, header, juce::Justification::centredLeft, true);

    // Painted behind the list, and visible through it because the list's background is
    // transparent.
    if (tracks.isEmpty())
    {
        g.setColour (Theme::Colours::textSecondary);
        g.setFont (Theme::Fonts::getBodyFont (15.0f));
        g.drawText (loading ? TRANS ("Loading...") : TRANS ("No tracks"), list.getBounds(), juce::Justification::centred, true);
    }
}

void AllMusicTrackDetailView::resized()
{
    auto area = getLocalBounds().reduced (16, 12);
    auto header = area.removeFromTop (56);
    backButton.setBounds (header.removeFromLeft (84).withSizeKeepingCentre (84, 30));
    sortBox.setBounds (header.removeFromRight (170).withSizeKeepingCentre (170, 28));
    area.removeFromTop (8);
    list.setBounds (area);
    // n cards need n widths but only n - 1 gaps, hence the extra gap added to the list's width.
    // With a minimum of 200 and a gap of 10, 630 gives 640 / 210 = 3. The floor of 1 matters
    // because other methods divide by columns.
    const int wanted = juce::jmax (1, (list.getWidth() + cardGap) / (minCardWidth + cardGap));
    if (wanted != columns)
    {
        columns = wanted;
        list.updateContent();
    }
    list.repaint();
}

int AllMusicTrackDetailView::cardWidthFor (int rowWidth) const noexcept
{
    return juce::jmax (1, (rowWidth - cardGap * (columns - 1)) / columns);
}

// Returns -1 for the gap between cards, for space right of the last column and for empty places in
// the last row. With cards 204 wide and a gap of 10 the stride is 214: x = 420 is 206 into column
// 1, so in the gap, while x = 430 is in column 2. Negative x is tested because division would
// round -5 to column 0.
int AllMusicTrackDetailView::cardIndexAt (int row, int x) const
{
    const int stride = cardWidthFor (list.getVisibleRowWidth()) + cardGap;
    const int column = x / stride;
    if (x < 0 || column >= columns || x - column * stride >= stride - cardGap)
        return -1;
    const int index = row * columns + column;
    return index < tracks.size() ? index : -1;
}

// Events come from this view as well as from the list's children, so the position is converted to
// the list's space first. The isParentOf test ignores those that did not start inside the list.
void AllMusicTrackDetailView::mouseMove (const juce::MouseEvent& e)
{
    const auto inList = e.getEventRelativeTo (&list).getPosition();
    const int row = list.getRowContainingPosition (inList.x, inList.y);
    setHoveredCard (row >= 0 && list.isParentOf (e.eventComponent) ? cardIndexAt (row, inList.x) : -1);
}

void AllMusicTrackDetailView::mouseExit (const juce::MouseEvent& e)
{
    // Moving from one row to the next leaves one row component and enters another.
    if (! list.getLocalBounds().contains (e.getEventRelativeTo (&list).getPosition()))
        setHoveredCard (-1);
    else
        mouseMove (e);
}

void AllMusicTrackDetailView::setHoveredCard (int index)
{
    if (index == hoveredCard)
        return;
    if (hoveredCard >= 0)
        list.repaintRow (hoveredCard / columns);
    hoveredCard = index;
    if (hoveredCard >= 0)
        list.repaintRow (hoveredCard / columns);
}

// The result is in this view's coordinates and follows the scroll position; an index out of range
// gives an empty rectangle.
juce::Rectangle<int> AllMusicTrackDetailView::getCardBounds (int index) const
{
    if (! juce::isPositiveAndBelow (index, tracks.size()))
        return {};
    const auto rowArea = list.getRowPosition (index / columns, true);
    const int width = cardWidthFor (list.getVisibleRowWidth());
    return juce::Rectangle<int> (rowArea.getX() + (index % columns) * (width + cardGap), rowArea.getY(), width, cardHeight) + list.getPosition();
}

// The last row may be partly filled: 7 tracks in 3 columns leave only card 6 in row 2.
void AllMusicTrackDetailView::paintListBoxItem (int row, juce::Graphics& g, int width, int, bool)
{
    const int cardWidth = cardWidthFor (width);
    for (int column = 0; column < columns; ++column)
    {
        const int index = row * columns + column;
        if (index >= tracks.size())
            break;
        paintCard (g, index, { column * (cardWidth + cardGap), 0, cardWidth, cardHeight });
    }
}

void AllMusicTrackDetailView::paintCard (juce::Graphics& g, int index, juce::Rectangle<int> card)
{
    const auto& t = tracks.getReference (index);
    // Keeps the hover's scaling from carrying over to the next card painted in the same row.
    juce::Graphics::ScopedSaveState hoverState (g);
    if (index == hoveredCard)
    {
        const auto centre = card.toFloat().getCentre();
        g.addTransform (juce::AffineTransform::scale (1.05f, 1.05f, centre.x, centre.y).translated (0.0f, -2.0f));
        g.setColour (Theme::Colours::accent.withAlpha (0.06f));
        g.fillRoundedRectangle (card.toFloat(), 6.0f);
    }
    // The second test stops tracks without a path from being marked while no playing path is set.
    if (t.filePath == playingPath && playingPath.isNotEmpty())
    {
        g.setColour (Theme::Colours::backgroundHeader);
        g.fillRoundedRectangle (card.toFloat(), 6.0f);
        g.setColour (Theme::Colours::accent.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (card.withWidth (4).toFloat(), 2.0f);
    }

    const int inset = (cardHeight - coverSide) / 2;
    const auto key = TrackListPageComponent::rowCoverKey (t);
    auto cover = covers.getLoaded (key);
    // Until the cover is loaded the note image stands in. A track with an empty key requests
    // nothing and keeps it.
    if (! cover.isValid())
    {
        if (key.isNotEmpty())
            covers.request (index, t.filePath, key);
        cover = AssetsManager::getInstance().musicNoteImage;
    }
    if (cover.isValid())
    {
        g.setOpacity (1.0f);  // an image takes the opacity of the last colour: the glow's or the playing bar's
        g.drawImageAt (roundedCover (key, cover), card.getX() + inset, card.getY() + inset);
    }

    // Card texts come from pictures of their glyphs: rasterising them again was most of a frame.
    const int textX = card.getX() + inset + 48;
    const int textWidth = juce::jmax (0, card.getRight() - textX - 4);
    drawCachedText (g, t.title.isNotEmpty() ? t.title : t.fileName, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f),
                    Theme::Colours::textPrimary, juce::Rectangle<int> (textX, card.getY() + 8, textWidth, 22), juce::Justification::centredLeft, true);
    drawCachedText (g, t.artist, Theme::Fonts::getBodyFont (13.0f), Theme::Colours::cardSubtitle,
                    juce::Rectangle<int> (textX, card.getY() + 28, textWidth, 18), juce::Justification::centredLeft, true);
}

// Caches the clipped cover per key. The source is compared too, since the note image may have been
// stored under that key before the real cover arrived. The returned reference lasts only until the
// cache is next cleared, so draw with it at once.
const juce::Image& AllMusicTrackDetailView::roundedCover (const juce::String& key, const juce::Image& cover)
{
    auto found = roundedCovers.find (key);
    if (found != roundedCovers.end() && found->second.source == cover)
        return found->second.image;
    // A screenful of rows holds a few dozen; a long scroll must not keep every cover it passed.
    if (roundedCovers.size() > 400)
        roundedCovers.clear();
    auto& entry = roundedCovers[key];
    entry.source = cover;
    // Starts fully transparent, so the corners outside the clip let the card show through.
    entry.image = juce::Image (juce::Image::ARGB, coverSide, coverSide, true);
    juce::Graphics g (entry.image);
    const juce::Rectangle<float> box (0.0f, 0.0f, (float) coverSide, (float) coverSide);
    juce::Path clip;
    clip.addRoundedRectangle (box, 6.0f);
    g.reduceClipRegion (clip);
    g.drawImage (cover, box, juce::RectanglePlacement::fillDestination);
    return entry.image;
}

void AllMusicTrackDetailView::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // One click plays a card; the second click of a double click would start it over.
    const int index = cardIndexAt (row, e.x);
    if (index < 0 || e.getNumberOfClicks() > 1)
        return;
    // The track is passed by reference into tracks: a handler that leads to setTracks must copy it
    // first.
    if (e.mods.isPopupMenu())
    {
        if (onTrackContextMenu)
            onTrackContextMenu (tracks.getReference (index), index, e);
    }
    else if (onTrackClicked)
    {
        onTrackClicked (tracks.getReference (index), index);
    }
}
