#include "UI/AllMusic/AllMusicTrackDetailView.h"

#include "UI/Controls/CachedText.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/TrackListPageComponent.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"

AllMusicTrackDetailView::AllMusicTrackDetailView (AsyncRowCoverLoader::LoadFunction loadCover) : covers (2, std::move (loadCover))
{
    setOpaque (false);
    backButton.setButtonText (juce::String::fromUTF8 ("\xe2\x80\xb9 ") + TRANS ("Back"));
    backButton.onClick = [this] { if (onBack) onBack(); };
    addAndMakeVisible (backButton);
    // File sizes are no order for a list of one album or artist: they are not offered.
    const char* sortKeys[] = { "DefaultSort", "SortDateAddedAsc", "SortDateAddedDesc", "TitleAZ", "TitleZA", "ArtistAZ", "ArtistZA", "AlbumAZ",
                               "AlbumZA", "FileAZ", "FileZA", "SortDurationAsc", "SortDurationDesc", "MostPlayed", "Random" };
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

    list.setRowHeight (56);
    list.setColour (juce::ListBox::backgroundColourId, Theme::Colours::transparent);
    list.setOutlineThickness (0);
    addAndMakeVisible (list);

    juce::Component::SafePointer<AllMusicTrackDetailView> safe (this);
    covers.onLoaded = [safe] (int row, const juce::String&, const juce::String&, const juce::Image&)
    {
        if (safe != nullptr)
            safe->list.repaintRow (row);
    };
}

AllMusicTrackDetailView::~AllMusicTrackDetailView()
{
    covers.onLoaded = nullptr;
}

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

void AllMusicTrackDetailView::setTracks (const juce::Array<MusicFile>& newTracks, bool isLoading)
{
    tracks = newTracks;
    loading = isLoading;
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

    auto header = getLocalBounds().reduced (16, 12).removeFromTop (56).withTrimmedLeft (96).withTrimmedRight (182);
    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 24.0f));
    g.drawText (title, header.removeFromTop (32), juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::textSecondary);
    g.setFont (Theme::Fonts::getBodyFont (14.0f));
    g.drawText (subtitle, header, juce::Justification::centredLeft, true);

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
}

void AllMusicTrackDetailView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (row, tracks.size()))
        return;
    const auto& t = tracks.getReference (row);
    const bool playing = t.filePath == playingPath && playingPath.isNotEmpty();
    if (selected || playing)
    {
        g.setColour (selected ? Theme::Colours::accent.withAlpha (0.25f) : Theme::Colours::backgroundHeader);
        g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 2.0f, (float) width, (float) height - 4.0f), 6.0f);
    }

    // Row texts come from pictures of their glyphs: rasterising them again was most of a frame.
    const auto body = Theme::Fonts::getBodyFont (13.0f);
    drawCachedText (g, juce::String (row + 1), body, Theme::Colours::textSecondary, juce::Rectangle<int> (0, 0, 36, height), juce::Justification::centred, true);

    const auto key = TrackListPageComponent::rowCoverKey (t);
    auto cover = covers.getLoaded (key);
    if (! cover.isValid())
    {
        if (key.isNotEmpty())
            covers.request (row, t.filePath, key);
        cover = AssetsManager::getInstance().musicNoteImage;
    }
    if (cover.isValid())
        g.drawImageAt (roundedCover (key, cover), 40, (height - coverSide) / 2);

    const int textX = 96, durationWidth = 64;
    const int textWidth = juce::jmax (0, width - textX - durationWidth - 8);
    drawCachedText (g, t.title.isNotEmpty() ? t.title : t.fileName, Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f),
                    playing ? Theme::Colours::accentHover : Theme::Colours::textPrimary, juce::Rectangle<int> (textX, 6, textWidth, 22),
                    juce::Justification::centredLeft, true);
    drawCachedText (g, StringUtil::formatAlbumArtist (t.album, t.artist), body, Theme::Colours::cardSubtitle, juce::Rectangle<int> (textX, 28, textWidth, 20),
                    juce::Justification::centredLeft, true);
    drawCachedText (g, StringUtil::formatDuration (t.duration), body, Theme::Colours::textSecondary,
                    juce::Rectangle<int> (width - durationWidth - 8, 0, durationWidth, height), juce::Justification::centredRight, true);
}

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
    entry.image = juce::Image (juce::Image::ARGB, coverSide, coverSide, true);
    juce::Graphics g (entry.image);
    const juce::Rectangle<float> box (0.0f, 0.0f, (float) coverSide, (float) coverSide);
    juce::Path clip;
    clip.addRoundedRectangle (box, 6.0f);
    g.reduceClipRegion (clip);
    g.drawImage (cover, box, juce::RectanglePlacement::fillDestination);
    return entry.image;
}

void AllMusicTrackDetailView::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (juce::isPositiveAndBelow (row, tracks.size()) && onTrackClicked)
        onTrackClicked (tracks.getReference (row), row);
}

void AllMusicTrackDetailView::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() && juce::isPositiveAndBelow (row, tracks.size()) && onTrackContextMenu)
        onTrackContextMenu (tracks.getReference (row), row, e);
}
