/*
 * Builds the play-history page and keeps it up to date: plays are gathered per path, filtered,
 * sorted and shown in a table below the cards and panels. Data runs from loadRangeItems into
 * allItems, then through filterAndSort into filteredItems and playbackFiles, whose leading rows
 * match index by index. A dirty flag says that the range must be read again; refresh does so at
 * once, while refreshInBackground uses loadPool and hands the result back on the message thread.
 * There loadGeneration decides whether a late result still counts. Teardown must empty the pool
 * before any member it uses goes.
 */
#include "UI/History/HistoryPageComponent.h"

#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "UI/Controls/BandedPicture.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"

#include <unordered_map>

namespace C = Theme::Colours;
namespace F = Theme::Fonts;

namespace historypage_detail
{
std::unique_ptr<juce::Drawable> cardIcon (std::unique_ptr<juce::Drawable> (*factory) (float, juce::Colour, juce::uint8))
{
    return factory (20.0f, C::acidLime, 212);
}

// The position is the sort mode: the box gives entry i the ID i + 1, selectedSortMode takes the 1
// off again, and sortRows switches on the result. "TitleAZ" stands at 4, has ID 5 and is sorted by
// case 4, so a new order here needs the same one there.
const char* const sortKeys[] = { "SortLastPlayedNewest", "SortLastPlayedOldest", "MostPlayed", "LeastPlayed", "TitleAZ",
                                 "TitleZA", "ArtistAZ", "ArtistZA", "AlbumAZ", "AlbumZA" };
// A tab's position is cast to FilterMode, so the order has to follow that enum.
const char* const rangeKeys[] = { "All", "Today", "Week", "Month" };

// The id is what ties a column together: paintCell picks the text by it and resized sets the width
// by it. The width given here holds only until the first layout with a real size.
struct Column
{
    int id;
    const char* title;
    int width, minimum, maximum;
};
const Column columns[] = { { 1, "Title", 300, 50, 2000 }, { 2, "Artist", 120, 50, 500 }, { 3, "Album", 120, 50, 500 },
                           { 4, "Last Played", 80, 50, 300 }, { 5, "Count", 40, 30, 200 } };
} // namespace historypage_detail

using namespace historypage_detail;

HistoryPageComponent::HistoryPageComponent()
    : refreshButton (TRANS ("Refresh"), [] (float size, juce::Colour c) { return SvgIcons::createRefreshIcon (size, c); }, 16.0f),
      clearButton (TRANS ("Clear"), [] (float size, juce::Colour c) { return SvgIcons::createDeleteIcon (size, c); }, 16.0f),
      totalPlaysCard (cardIcon (&SvgIcons::createMusicNoteIcon), TRANS ("TotalPlays"), "0"),
      totalDurationCard (cardIcon (&SvgIcons::createHistoryIcon), TRANS ("Total Duration"), "0m"),
      tracksCard (cardIcon (&SvgIcons::createPlaylistIcon), TRANS ("TracksHeading"), "0"),
      lastPlayedCard (cardIcon (&SvgIcons::createFireIcon), TRANS ("Last Played"), "-"),
      completedPlaysCard (cardIcon (&SvgIcons::createCheckIcon), TRANS ("CompletedPlays"), "0"),
      tracksArtistsCard (cardIcon (&SvgIcons::createArtistIcon), TRANS ("TracksArtists"), "0 / 0")
{
    // The page asks this hook for the time, both for the start of a range and for the "Generated"
    // label, so replacing it moves both together.
    now = [] { return juce::Time::getCurrentTime(); };
    // The box does not block: the call returns at once and answer runs later, with true only for
    // OK, which reports 1. Whoever passes answer must allow for the page being gone by then.
    confirmClear = [] (std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, TRANS ("ClearHistory"),
                                            TRANS ("AreYouSureYouWantToClearAllPlaybackHistory"), TRANS ("OK"), TRANS ("Cancel"), nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int result) { answer (result == 1); }));
    };

    setOpaque (false);
    // With true the page also hears the mouse events of its nested children; mouseMove and
    // mouseDown would otherwise miss whatever happens over a card, a field or the table.
    addMouseListener (this, true);

    header.setTitle (TRANS ("History"), {});
    header.setHeaderFontSize (28.0f);
    addAndMakeVisible (header);

    refreshButton.gradientStart = refreshButton.gradientEnd = C::acidLime;
    refreshButton.cornerRadius = 14.0f;
    refreshButton.setColour (juce::TextButton::buttonColourId, C::acidLime);
    refreshButton.setColour (juce::TextButton::textColourOffId, C::stoneBlack);
    refreshButton.setColour (juce::TextButton::textColourOnId, C::stoneBlack);
    refreshButton.onClick = [this] { runRefreshAction(); };
    scrollContent.addAndMakeVisible (refreshButton);

    clearButton.gradientStart = clearButton.gradientEnd = C::warmCharcoal;
    clearButton.cornerRadius = 14.0f;
    clearButton.setColour (juce::TextButton::buttonColourId, C::warmCharcoal);
    clearButton.setColour (juce::TextButton::textColourOffId, C::stoneText);
    clearButton.setColour (juce::TextButton::textColourOnId, C::stoneText);
    clearButton.onClick = [this] { runClearAction(); };
    scrollContent.addAndMakeVisible (clearButton);

    searchField.setFieldColours (C::black, C::fieldWhite, C::scrimBlack10, juce::Colours::transparentBlack);
    searchField.setFont (F::getBodyFont (15.0f));
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.setIndents (12, 0);
    searchField.setPlaceholder (TRANS ("SearchTitleArtistAlbum"), C::placeholderGray);
    // Each keystroke filters the items already loaded; the database is not asked for the range
    // again.
    searchField.onTextChange = [this]
    {
        searchText = searchField.getText();
        applyFilterAndSort();
    };
    scrollContent.addAndMakeVisible (searchField);

    for (int i = 0; i < 4; ++i)
    {
        auto* tab = new CategoryTabButton (TRANS (rangeKeys[i]), i == 0);
        tab->setSelectedColours (C::acidLime, C::acidLime);
        tab->setNormalColours (C::stoneText, C::stoneText.withAlpha ((juce::uint8) 0x26));
        tab->onClick = [this, i] { selectRange ((FilterMode) i); };
        scrollContent.addAndMakeVisible (tab);
        rangeTabs.add (tab);
    }

    // The content is a member of the page, so the viewport is told not to delete it.
    scrollViewport.setViewedComponent (&scrollContent, false);
    // Scrolling copies the page's kept bands; a card, row or field that changes marks its own area.
    // Sixteen bands hold the whole page (at most fifty rows) while it is shown.
    scrollContent.setCachedComponentImage (new BandedPicture (scrollContent, 256, 16));
    scrollViewport.setScrollBarsShown (true, false, false, false);
    scrollViewport.setScrollBarThickness (6);
    addAndMakeVisible (scrollViewport);

    for (int i = 0; i < 3; ++i)
        scrollContent.addAndMakeVisible (dividers.add (new PerforatedDivider()));
    for (auto* card : { &totalPlaysCard, &totalDurationCard, &tracksCard, &lastPlayedCard })
        scrollContent.addAndMakeVisible (card);

    auto label = [this] (juce::Label& l, const juce::String& text, juce::Font font, juce::Colour colour, juce::Justification j)
    {
        l.setText (text, juce::dontSendNotification);
        l.setFont (font);
        l.setColour (juce::Label::textColourId, colour);
        l.setJustificationType (j);
        scrollContent.addAndMakeVisible (l);
    };
    label (recentTitleLabel, TRANS ("RecentPlays"), F::makeOpts (F::notoSerif, 17.0f), C::stoneText, juce::Justification::centredLeft);
    label (recentCountLabel, {}, F::makeOpts (F::tRegular, 11.0f), C::stoneText, juce::Justification::centredRight);
    scrollContent.addAndMakeVisible (recentCarousel);
    label (analyticsTitleLabel, TRANS ("LISTENINGANALYTICS"), F::makeOpts (F::notoSerif, 17.0f), C::stoneText,
           juce::Justification::centredLeft);
    label (analyticsGeneratedLabel, {}, F::makeOpts (F::tRegular, 10.0f), C::textSecondary.withAlpha ((juce::uint8) 0x99),
           juce::Justification::centredRight);
    scrollContent.addAndMakeVisible (completedPlaysCard);
    scrollContent.addAndMakeVisible (tracksArtistsCard);
    scrollContent.addAndMakeVisible (analyticsPanel);
    label (historyTitleLabel, TRANS ("PlaybackHistory"), F::makeOpts (F::notoSerif, 17.0f), C::stoneText, juce::Justification::centredLeft);
    label (historyCountLabel, {}, F::makeOpts (F::tRegular, 13.0f), C::textSecondary, juce::Justification::centredLeft);

    // IDs start at 1 because a ComboBox uses 0 for "nothing selected".
    for (int i = 0; i < 10; ++i)
        sortBox.addItem (TRANS (sortKeys[i]), i + 1);
    sortBox.setSelectedId (1, juce::dontSendNotification);
    sortBox.setColour (juce::ComboBox::backgroundColourId, C::fieldWhite);
    sortBox.setColour (juce::ComboBox::outlineColourId, C::scrimBlack10);
    sortBox.setColour (juce::ComboBox::textColourId, C::black);
    sortBox.setColour (juce::ComboBox::arrowColourId, C::black);
    sortBox.onChange = [this] { applyFilterAndSort(); };
    scrollContent.addAndMakeVisible (sortBox);

    historyTable.setModel (this);
    juce::WeakReference<HistoryPageComponent> weak (this);
    // The row may hold another track by the time a cover arrives. That cannot put a picture on the
    // wrong track, as the row number only says what to repaint and paintCell looks the cover up by
    // key.
    coverLoader.onLoaded = [weak] (int row, const juce::String&, const juce::String&, const juce::Image&)
    {
        if (auto* page = weak.get())
            page->historyTable.repaintRow (row);
    };
    historyTable.setColour (juce::ListBox::backgroundColourId, C::transparent);
    // resized multiplies the row count by the same 52 to find the table's height, so the two must
    // change together.
    historyTable.setRowHeight (52);
    historyTable.getViewport()->setSingleStepSizes (20, 52);
    historyTable.setHeaderHeight (historyTable.getHeader().getHeight() > 0 ? historyTable.getHeader().getHeight() : 28);
    for (const auto& c : columns)
        historyTable.getHeader().addColumn (TRANS (c.title), c.id, c.width, c.minimum, c.maximum);
    historyTable.setMultipleSelectionEnabled (false);
    historyTable.setClickingTogglesRowSelection (true);
    // The table is laid out at its full height and scrolled by the page, so it needs no bars of
    // its own.
    historyTable.getViewport()->setScrollBarsShown (false, false);
    historyTable.addMouseListener (this, true);
    scrollContent.addAndMakeVisible (historyTable);
}

HistoryPageComponent::~HistoryPageComponent()
{
    // A running load stops at its next row; its result is posted to a page that is gone and dropped.
    closing = true;
    // The -1 waits without a time limit, because a job holds raw pointers to the history, the
    // library and the closing flag. The flag has to be set first, or the wait would last for the
    // whole load.
    loadPool.removeAllJobs (true, -1);
    hoverTimer.stopTimer();
    // The engine keeps a raw pointer to its listeners: a replaced page must not be called.
    attachEngine (nullptr);
    coverLoader.onLoaded = nullptr;
    // The table must not call a model that is being taken down while the members are destroyed.
    historyTable.setModel (nullptr);
}

// Moves the listener from the old engine to the new one, and null just detaches. Passing the same
// engine again changes nothing, so the page is never registered twice. An engine that goes before
// the page must be detached first.
void HistoryPageComponent::attachEngine (PlaybackEngine* newEngine)
{
    if (engine == newEngine)
        return;
    if (engine != nullptr)
        engine->removePlaybackListener (this);
    engine = newEngine;
    if (engine != nullptr)
        engine->addPlaybackListener (this);
}

//==================================================================================================
// Range items

juce::Time HistoryPageComponent::rangeStart (FilterMode mode, juce::Time t)
{
    // Today follows the calendar, while Week and Month are windows of 7 and 30 times 24 hours that
    // end at t. At 15:00, Today starts at midnight but Week starts seven full days back, also in
    // the afternoon. All starts at time zero.
    switch (mode)
    {
        case Today:
            // Local midnight of today's date; the system decides whether summer time applies.
            return juce::Time (t.getYear(), t.getMonth(), t.getDayOfMonth(), 0, 0, 0, 0, true);
        case Week: return juce::Time (t.toMilliseconds() - 604800000LL);
        case Month: return juce::Time (t.toMilliseconds() - 2592000000LL);
        case All:
        default: return juce::Time (0);
    }
}

// Moves on with the clock, so a load reads it once and uses that value throughout.
juce::Time HistoryPageComponent::currentFilterStart() const
{
    return rangeStart (filterMode, now());
}

namespace historyload_detail
{
// The columns of a track the page shows, read from `first` on in this order (the joined query
// below names the same columns).
constexpr const char* shownTrackColumns = "title, artist, album, format, bitrate, duration, cover_art_cache_key, "
                                          "audio_quality, video_width, video_height, is_video, is_hdr";

// Reads by position, so a change to the column list has to be made in the joined query and here as
// well. The duration is first + 5: column 6 in the batched lookup, where first is 1, and 13 in the
// joined query, where it is 8. Fields not listed keep their defaults.
std::shared_ptr<const MusicFile> readShownTrack (SqliteUtil::Statement& s, const juce::String& path, int first)
{
    auto f = std::make_shared<MusicFile>();
    f->filePath = path;
    f->title = s.getString (first);
    f->artist = s.getString (first + 1);
    f->album = s.getString (first + 2);
    f->format = s.getString (first + 3);
    f->bitrate = s.getString (first + 4);
    f->duration = s.getDouble (first + 5);
    f->coverArtCacheKey = s.getString (first + 6);
    f->audioQuality = s.getInt (first + 7);
    f->videoWidth = s.getInt (first + 8);
    f->videoHeight = s.getInt (first + 9);
    f->isVideo = s.getInt (first + 10) != 0;
    f->isHdr = s.getInt (first + 11) != 0;
    return f;
}
} // namespace historyload_detail

namespace historyload_detail
{
// Starts from what was stored with the plays and lays the library's tags over it, skipping empty
// ones. inLibrary is set only together with file, and summariseRange relies on that when it
// follows the pointer without a test.
HistoryPageComponent::AggregatedItem makeRangeItem (const LibraryDatabase::PlayEventAggregate& a, std::shared_ptr<const MusicFile> track)
{
    HistoryPageComponent::AggregatedItem item;
    item.filePath = a.filePath;
    item.title = StringUtil::fallbackTitle (a.title, a.filePath);
    item.artist = a.artist;
    item.album = a.album;
    item.lastPlayed = a.lastPlayedAt;
    item.playCount = a.playCount;
    item.listenedSeconds = a.totalDuration;
    if (track != nullptr)
    {
        if (track->title.isNotEmpty())
            item.title = track->title;
        if (track->artist.isNotEmpty())
            item.artist = track->artist;
        if (track->album.isNotEmpty())
            item.album = track->album;
        // Must be read before the next line, which moves the track away and leaves the pointer
        // null.
        item.coverKey = track->coverArtCacheKey;
        item.file = std::move (track);
        item.inLibrary = true;
    }
    return item;
}
} // namespace historyload_detail

void HistoryPageComponent::addRangeItem (const LibraryDatabase::PlayEventAggregate& a, std::shared_ptr<const MusicFile> track)
{
    allItems.add (historyload_detail::makeRangeItem (a, std::move (track)));
}

// Loads the range on the calling thread if it is marked dirty. The result tells refresh whether
// the panels need rebuilding; a clean range costs nothing.
bool HistoryPageComponent::ensureRangeItems()
{
    if (! rangeItemsDirty)
        return false;
    // A load still running on the worker is older than this one: it is dropped when it lands.
    ++loadGeneration;
    loadPending = false;
    allItems.clearQuick();
    ++rangeLoads;
    // Cleared before the test for a history: without one the list stays empty, and true still
    // makes the panels show zeros.
    rangeItemsDirty = false;
    if (playbackHistory == nullptr)
        return true;
    const auto since = currentFilterStart().toMilliseconds();
    // A loader that has been set takes the place of the database. The direct load has nobody to
    // interrupt it, so its stop test always says no.
    allItems = rangeLoader != nullptr ? rangeLoader (since)
                                      : loadRangeItems (playbackHistory, musicLibrary, since, [] { return false; });
    return true;
}

juce::Array<HistoryPageComponent::AggregatedItem> HistoryPageComponent::loadRangeItems (PlaybackHistory* history, MusicLibrary* library,
                                                                                        juce::int64 since,
                                                                                        const std::function<bool()>& stop)
{
    using namespace historyload_detail;
    // Touches no page member, so either thread may run it. It has two routes to the same items:
    // one joined query where that is possible, otherwise the plays first and their tracks after. A
    // stopped load returns an empty list, never half a range.
    juce::Array<AggregatedItem> items;
    if (history == nullptr)
        return items;

    auto* db = library != nullptr ? library->database.get() : nullptr;
    // A join needs both tables on one connection, so it is tried only when the history uses the
    // library's own database.
    if (db != nullptr && history->getDatabase() == db)
    {
        // Plays and tracks in one database: one query joins each path's plays to its track.
        const juce::ScopedLock sl (db->mutex);
        // Title, artist and album are neither grouped nor aggregated. SQLite takes such columns
        // from the row that supplies a query's single MAX, here the newest play, so the latest
        // tags win. The LEFT JOIN keeps plays whose track has left the library.
        auto statement = db->connection.prepare (
            juce::String ("SELECT a.file_path, a.n, a.total, a.last, a.title, a.artist, a.album, t.file_path IS NOT NULL, ")
            + "t.title, t.artist, t.album, t.format, t.bitrate, t.duration, t.cover_art_cache_key, t.audio_quality, "
              "t.video_width, t.video_height, t.is_video, t.is_hdr"
            + " FROM (SELECT file_path, COUNT(*) AS n, SUM(duration) AS total, MAX(played_at) AS last, title, artist, album"
              " FROM play_events WHERE played_at >= ? GROUP BY file_path) a LEFT JOIN tracks t ON t.file_path = a.file_path;");
        // If the statement cannot be prepared, control drops out of this block, which releases the
        // lock, and the slower route below does the work.
        if (statement.isValid())
        {
            statement.bindInt64 (1, since);
            while (statement.step())
            {
                // Asked on each row, so the destructor's wait is short even in a long range.
                if (stop())
                    return {};
                LibraryDatabase::PlayEventAggregate a;
                a.filePath = statement.getString (0);
                a.playCount = statement.getInt (1);
                a.totalDuration = statement.getDouble (2);
                a.lastPlayedAt = statement.getInt64 (3);
                a.title = statement.getString (4);
                a.artist = statement.getString (5);
                a.album = statement.getString (6);
                // Column 7 says whether a track was joined at all; the text columns could not tell
                // a missing track from one with empty tags.
                items.add (makeRangeItem (a, statement.getInt (7) != 0 ? readShownTrack (statement, a.filePath, 8) : nullptr));
            }
            return items;
        }
    }

    const auto aggregates = history->getAggregatesSince (juce::Time (since));
    items.ensureStorageAllocated (aggregates.size());

    // The library's tracks of the range in batched lookups rather than one query per path, and
    // only the columns the page shows.
    std::unordered_map<juce::String, std::shared_ptr<const MusicFile>> inLibrary;
    if (db != nullptr)
    {
        constexpr int batch = 200;
        const juce::ScopedLock sl (db->mutex);
        inLibrary.reserve ((size_t) aggregates.size());
        for (int start = 0; start < aggregates.size(); start += batch)
        {
            if (stop())
                return {};
            // The last batch takes the remainder: 450 paths make batches of 200, 200 and 50. Full
            // batches produce the same SQL text, so their statement comes from the cache, while a
            // shorter one is prepared on its own.
            const int count = juce::jmin (batch, aggregates.size() - start);
            juce::String sql ("SELECT file_path, ");
            sql << shownTrackColumns << " FROM tracks WHERE file_path IN (?";
            // One placeholder is in the text already, so the loop starts at 1: a count of 3 ends
            // up as "?, ?, ?". The number must equal the count, since one value is bound to each.
            for (int i = 1; i < count; ++i)
                sql << ", ?";
            sql << ");";
            // Paths are bound, not pasted, so no file name can change the statement.
            auto statement = count == batch ? db->connection.prepareCached (sql) : db->connection.prepare (sql);
            // A batch that fails is passed over; its paths are then treated as not in the library
            // and are still listed with the tags stored with their plays.
            if (! statement.isValid())
                continue;
            // SQLite numbers bound values from 1, but result columns from 0.
            for (int i = 0; i < count; ++i)
                statement.bindText (i + 1, aggregates.getReference (start + i).filePath);
            while (statement.step())
            {
                const auto path = statement.getString (0);
                inLibrary.emplace (path, readShownTrack (statement, path, 1));
            }
        }
    }
    // Goes through the plays, not the tracks found, so each path of the range gives exactly one
    // item whether or not the library knows it.
    for (const auto& a : aggregates)
    {
        if (stop())
            return {};
        std::shared_ptr<const MusicFile> track;
        if (db != nullptr)
        {
            if (const auto it = inLibrary.find (a.filePath); it != inLibrary.end())
                track = it->second;
        }
        else if (library != nullptr)
        {
            // A library without a database of its own is asked path by path.
            MusicFile found;
            if (library->findFileByPath (a.filePath, found))
                track = std::make_shared<const MusicFile> (std::move (found));
        }
        items.add (makeRangeItem (a, std::move (track)));
    }
    return items;
}

namespace
{
void sortRows (juce::Array<HistoryPageComponent::AggregatedItem>& rows, int mode)
{
    if (rows.isEmpty())
        return;
    // Natural order compares runs of digits by value, so "Track 2" comes before "Track 10"; the
    // false ignores case.
    auto text = [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false); };
    using Item = HistoryPageComponent::AggregatedItem;
    std::function<bool (const Item&, const Item&)> before;
    // The comparisons have to stay strict: std::sort breaks if two equal rows each claim to come
    // before the other. Rows that tie come in no fixed order.
    switch (mode)
    {
        case 1: before = [] (auto& a, auto& b) { return a.lastPlayed < b.lastPlayed; }; break;
        case 2: before = [] (auto& a, auto& b) { return a.playCount > b.playCount; }; break;
        case 3: before = [] (auto& a, auto& b) { return a.playCount < b.playCount; }; break;
        case 4: before = [text] (auto& a, auto& b) { return text (a.title, b.title) < 0; }; break;
        case 5: before = [text] (auto& a, auto& b) { return text (a.title, b.title) > 0; }; break;
        case 6: before = [text] (auto& a, auto& b) { return text (a.artist, b.artist) < 0; }; break;
        case 7: before = [text] (auto& a, auto& b) { return text (a.artist, b.artist) > 0; }; break;
        case 8: before = [text] (auto& a, auto& b) { return text (a.album, b.album) < 0; }; break;
        case 9: before = [text] (auto& a, auto& b) { return text (a.album, b.album) > 0; }; break;
        default: before = [] (auto& a, auto& b) { return a.lastPlayed > b.lastPlayed; }; break;
    }
    std::sort (rows.begin(), rows.end(), before);
}
} // namespace

void HistoryPageComponent::sortFilteredItems()
{
    sortRows (filteredItems, sortMode);
}

int HistoryPageComponent::selectedSortMode() const
{
    const int id = sortBox.getSelectedId();
    // IDs 2 to 10 become modes 1 to 9. ID 1, and the 0 of an empty selection, both mean newest
    // first.
    return id >= 2 && id <= 10 ? id - 1 : 0;
}

HistoryPageComponent::FilteredRows HistoryPageComponent::filterAndSort (const juce::Array<AggregatedItem>& all,
                                                                        const juce::String& text, int mode,
                                                                        const MusicLibrary* library)
{
    // Works on its arguments alone, so the worker can run it with the text and mode that held when
    // the load began.
    FilteredRows rows;
    for (const auto& item : all)
        if (text.isEmpty() || StringUtil::trackMatchesSearch (text, item.title, item.artist, item.album, item.filePath))
            rows.items.add (item);
    sortRows (rows.items, mode);

    // Only the rows that can be shown get a full record, which saves a library lookup for each of
    // the others. rows.items keeps them all, so the count label gives the true number of matches.
    const int n = juce::jmin (maxRows, rows.items.size());
    rows.files.ensureStorageAllocated (n);
    // Each pass adds exactly one file, whichever way it goes. The index therefore matches that of
    // rows.items, and playListFor counts on it when a row is played.
    for (int i = 0; i < n; ++i)
    {
        const auto& item = rows.items.getReference (i);
        MusicFile f;
        if (item.inLibrary && library != nullptr && library->findFileByPath (item.filePath, f))
        {
            rows.files.add (std::move (f));
            continue;
        }
        // Fills in the row's own path and tags, so that even with no library there is a record to
        // play.
        f.filePath = item.filePath;
        f.title = item.title;
        f.artist = item.artist;
        f.album = item.album;
        if (library != nullptr)
            library->findFileByPath (item.filePath, f);
        rows.files.add (f);
    }
    return rows;
}

void HistoryPageComponent::applyFilterAndSort()
{
    // The mode is read from the box each time, so it cannot lag behind what the user sees
    // selected.
    sortMode = selectedSortMode();
    showFilteredRows (filterAndSort (allItems, searchText, sortMode, musicLibrary));
}

void HistoryPageComponent::showFilteredRows (FilteredRows rows)
{
    // Both lists are replaced together, before the table is told, because a row number is used to
    // index either of them.
    filteredItems = std::move (rows.items);
    playbackFiles = std::move (rows.files);
    historyCountLabel.setText (StringUtil::formatTrackCount (filteredItems.size()), juce::dontSendNotification);
    historyTable.updateContent();
    historyTable.repaint();
    // The table's height depends on the number of rows, so the page is laid out again only when
    // that changes. Going from 80 matches to 60 leaves the capped count as it was, and a repaint
    // is enough.
    if (getNumRows() != lastRowCount)
    {
        lastRowCount = getNumRows();
        resized();
    }
}

void HistoryPageComponent::refresh()
{
    // The panels describe the whole range and are rebuilt only after a load; search and sorting
    // affect just the table.
    if (ensureRangeItems())
        rebuildAnalyticsPanels (allItems);
    applyFilterAndSort();
}

void HistoryPageComponent::refreshInBackground()
{
    // With a clean range there is nothing to load, and without a history nothing to load from, so
    // the direct route is quick in both cases.
    if (! rangeItemsDirty || playbackHistory == nullptr)
    {
        refresh();
        return;
    }
    // Cleared when the load starts, not when it lands: a play that comes in meanwhile sets it
    // again and so is not lost.
    rangeItemsDirty = false;
    ++rangeLoads;
    // The job keeps this number. If load 4 is still running when load 5 starts, 4 no longer equals
    // loadGeneration when it lands and is dropped, even if it finishes last.
    const auto generation = ++loadGeneration;
    loadPending = true;
    // Read here, once, so the items and the recent plays in the summary are cut off at the same
    // moment.
    const auto since = currentFilterStart().toMilliseconds();
    auto load = rangeLoader;
    if (load == nullptr)
    {
        // Copied into locals so that the lambda holds these pointers and not the page.
        auto* history = playbackHistory;
        auto* library = musicLibrary;
        auto* stopFlag = &closing;
        // The pool is emptied in the destructor before the flag goes, so the pointer stays valid.
        load = [history, library, stopFlag] (juce::int64 from)
        { return loadRangeItems (history, library, from, [stopFlag] { return stopFlag->load(); }); };
    }
    juce::WeakReference<HistoryPageComponent> weak (this);
    // The pool is emptied in the destructor, so the history and library outlive the job.
    loadPool.addJob ([weak, generation, since, load, history = playbackHistory, library = musicLibrary,
                      text = searchText, mode = selectedSortMode()]
    {
        // The slow work is done here in order, each step feeding on the items of the first; only
        // the finished values cross to the message thread.
        auto items = load (since);
        auto summary = summariseRange (items, history, library, since);
        auto rows = filterAndSort (items, text, mode, library);
        juce::MessageManager::callAsync ([weak, generation, items = std::move (items), summary = std::move (summary),
                                          rows = std::move (rows), text, mode]() mutable
        {
            // Runs on the message thread, where the page is also destroyed, so the pointer cannot
            // go stale between the test and the call.
            if (auto* page = weak.get(); page != nullptr && page->loadGeneration == generation && page->loadPending)
                page->applyLoadedRange (std::move (items), std::move (summary), std::move (rows), text, mode);
        });
    });
    // The first frame shows what the page already holds; the previous rows stay until the load lands.
    if (allItems.isEmpty())
        historyCountLabel.setText (TRANS ("Loading..."), juce::dontSendNotification);
}

void HistoryPageComponent::applyLoadedRange (juce::Array<AggregatedItem> items, RangeSummary summary, FilteredRows rows,
                                             const juce::String& rowsText, int rowsMode)
{
    loadPending = false;
    // The previous range's records (thousands) are freed on the worker: that alone took longer
    // than everything else done here when a range lands.
    struct Retired
    {
        juce::Array<AggregatedItem> all, shown;
        juce::Array<MusicFile> files;
    };
    // Swapping only exchanges the arrays' storage, however long they are. It leaves the page
    // without rows for a moment, but the rest of this method fills them again before the message
    // thread can paint.
    auto retired = std::make_shared<Retired>();
    retired->all.swapWith (allItems);
    retired->shown.swapWith (filteredItems);
    retired->files.swapWith (playbackFiles);
    loadPool.addJob ([retired]() mutable { retired.reset(); });

    allItems = std::move (items);
    applyRangeSummary (std::move (summary));
    // The user may have typed or picked another order during the load. The rows prepared on the
    // worker then answer an old question, and the new items are filtered again here.
    if (rowsText == searchText && rowsMode == selectedSortMode())
    {
        sortMode = rowsMode;
        showFilteredRows (std::move (rows));
    }
    else
    {
        applyFilterAndSort();
    }
}

void HistoryPageComponent::markAndRefresh()
{
    // Setting the mark forces a load even if the range was clean, and refresh carries it out
    // before returning.
    rangeItemsDirty = true;
    refresh();
}

void HistoryPageComponent::selectRange (FilterMode mode)
{
    // Has to be set before the refresh, which works out the start of the range from it.
    filterMode = mode;
    for (int i = 0; i < rangeTabs.size(); ++i)
        rangeTabs[i]->setSelected (i == (int) mode);
    markAndRefresh();
}

juce::Array<MusicFile> HistoryPageComponent::playListFor (const juce::String& path, int index, const MusicFile& track,
                                                         int& startIndex) const
{
    // An index counts only if the same path stands there. A recent card passes its place in the
    // carousel: card 2 rarely matches row 2, and then the track is played as a list of one. For a
    // real row the whole table becomes the list, starting at that row. startIndex is set either
    // way.
    if (index >= 0 && index < playbackFiles.size() && playbackFiles.getReference (index).filePath == path)
    {
        startIndex = index;
        return playbackFiles;
    }
    startIndex = 0;
    return { track };
}

//==================================================================================================
// Maintenance actions

void HistoryPageComponent::runRefreshAction()
{
    if (playbackHistory == nullptr)
        return;
    juce::StringArray missing;
    // Goes through the plays of all time, whatever range is selected. The path is tested for being
    // absolute first, because juce::File expects a full path.
    for (const auto& a : playbackHistory->getAggregatesSince (juce::Time (0)))
        if (a.filePath.isEmpty() || ! juce::File::isAbsolutePath (a.filePath) || ! juce::File (a.filePath).existsAsFile())
            missing.add (a.filePath);
    // The deletes and the stored counter change in one transaction of the history's.
    if (! missing.isEmpty())
        playbackHistory->removeEventsForPaths (missing);
    // Done even if nothing was missing, so the button always reads the range again.
    markAndRefresh();
}

void HistoryPageComponent::runClearAction()
{
    if (playbackHistory == nullptr)
        return;
    // The question stays open after this method has returned, and the page can be closed before it
    // is answered.
    juce::WeakReference<HistoryPageComponent> weak (this);
    confirmClear ([weak] (bool ok)
    {
        if (auto* page = weak.get(); page != nullptr && ok)
            page->clearConfirmed();
    });
}

void HistoryPageComponent::clearConfirmed()
{
    // Tested again, as the history may have been taken away while the question was open.
    if (playbackHistory == nullptr)
        return;
    playbackHistory->clearAll();
    markAndRefresh();
}

//==================================================================================================
// Listener

void HistoryPageComponent::onCurrentFileChanged (const MusicFile& file, int)
{
    // paintRowBackground compares each row with this path to mark the one playing.
    currentPlayingPath = file.filePath;
    // Hidden, only the mark: the page reloads when it is shown next.
    rangeItemsDirty = true;
    if (isShowing())
        refreshInBackground();
}

void HistoryPageComponent::onPlaybackStopped()
{
    // Marked like a change of track: a hidden page loads nothing, however many tracks go by, and
    // one load covers them all later.
    rangeItemsDirty = true;
    if (isShowing())
        refreshInBackground();
}

//==================================================================================================
// Layout and painting

void HistoryPageComponent::paint (juce::Graphics& g)
{
    g.fillAll (C::transparent);
}

void HistoryPageComponent::visibilityChanged()
{
    // The kept bands of a page that is not shown are memory for nothing.
    if (! isVisible())
        if (auto* picture = scrollContent.getCachedComponentImage())
            picture->releaseResources();
}

// Places the header and the viewport in page coordinates and everything else in those of
// scrollContent, at fixed heights. Only the table grows, so the content's height is set last, from
// the table's bottom edge.
void HistoryPageComponent::resized()
{
    const int pageW = getWidth(), H = getHeight();
    header.setBounds (12, 12, pageW - 24, 32);
    scrollViewport.setBounds (12, 54, pageW - 24, H - 58);
    // The content is 24 narrower than the page: the controls are placed from its width plus 24,
    // so that the right-hand ones keep their 12-pixel margin inside it instead of being cut.
    const int W = pageW - 24;

    int x = 24;
    for (int i = 0; i < rangeTabs.size(); ++i)
    {
        // The width is estimated from the number of characters: 9 each, at least 28, plus 28 of
        // padding. Four characters give 36 + 28 = 64, and the next tab starts 68 further on, which
        // leaves a gap of 4.
        const int L = TRANS (rangeKeys[i]).length();
        const int t = 9 * L > 28 ? 9 * L : 28;
        rangeTabs[i]->setBounds (x, 0, t + 28, 32);
        x += t + 32;
    }
    refreshButton.setBounds (W - 246, 2, 110, 28);
    clearButton.setBounds (W - 128, 2, 100, 28);
    // Four cards with gaps of 10, and two with one gap, between margins of 12. With W = 1000, d is
    // 946 / 4 = 236; the last card starts at 750 and gets 238, so it takes up the rounding and
    // ends at 988, right on the margin.
    const int d = (W - 54) / 4, e = (W - 34) / 2;
    totalPlaysCard.setBounds (12, 40, d, 80);
    totalDurationCard.setBounds (d + 22, 40, d, 80);
    tracksCard.setBounds (2 * d + 32, 40, d, 80);
    lastPlayedCard.setBounds (3 * d + 42, 40, W - 54 - 3 * d, 80);
    dividers[0]->setBounds (12, 134, W - 48, 3);
    recentTitleLabel.setBounds (12, 144, 150, 22);
    recentCountLabel.setBounds (W - 112, 144, 100, 20);
    recentCarousel.setBounds (12, 166, W - 24, 150);
    dividers[1]->setBounds (12, 330, W - 48, 3);
    analyticsTitleLabel.setBounds (12, 340, 300, 26);
    analyticsGeneratedLabel.setBounds (W - 212, 344, 200, 18);
    completedPlaysCard.setBounds (12, 370, e, 90);
    tracksArtistsCard.setBounds (e + 22, 370, W - 34 - e, 90);
    analyticsPanel.setBounds (12, 468, W - 24, 240);
    dividers[2]->setBounds (12, 722, W - 48, 3);
    historyTitleLabel.setBounds (12, 732, 200, 22);
    historyCountLabel.setBounds (172, 732, 200, 20);
    searchField.setBounds (W - 438, 730, 232, 28);
    sortBox.setBounds (W - 200, 730, 170, 28);
    const int R = getNumRows();
    // The 32 is added for the header above the rows, and the floor of 68 keeps a short table from
    // collapsing: no rows and one row both give 100, two rows give 136.
    historyTable.setBounds (12, 756, W - 24, juce::jmax (52 * R, 68) + 32);
    // Tall enough for the whole table with a margin under it: an empty table keeps its own
    // height, so the content may not shrink with the rows below two.
    scrollContent.setBounds (0, 0, pageW - 24, historyTable.getBottom() + 12);

    const int T = historyTable.getWidth();
    if (T > 0)
    {
        auto& h = historyTable.getHeader();
        // The shares are cut to whole pixels and the title gets the rest, so the columns add up to
        // the table's width. At 976 they are 97, 58 and twice 195, which leaves 431 for the title.
        const int c4 = (int) (0.1 * T), c5 = (int) (0.06 * T), c2 = (int) (0.2 * T);
        h.setColumnWidth (4, c4);
        h.setColumnWidth (5, c5);
        h.setColumnWidth (2, c2);
        h.setColumnWidth (3, c2);
        h.setColumnWidth (1, T - c4 - c5 - 2 * c2);
    }
}

//==================================================================================================
// Table

int HistoryPageComponent::getNumRows()
{
    // filteredItems can be longer than what is shown; the methods that take a row test it against
    // this capped number, not against the list.
    return juce::jmin (filteredItems.size(), maxRows);
}

void HistoryPageComponent::paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected)
{
    // The list may have become shorter since the table last asked for its rows.
    if (row < 0 || row >= getNumRows())
        return;
    const auto& item = filteredItems.getReference (row);
    const float p = rowHoverAnimator.getValue (row);
    // Selection wins over the striping; odd rows stay unfilled and show what lies behind.
    if (selected)
        g.fillAll (C::acidLime.withAlpha ((juce::uint8) 0x29));
    else if (row % 2 == 0)
        g.fillAll (C::warmCharcoal);
    // The empty path is ruled out, or items without a path would be marked while nothing has been
    // played. The bar widens from 3 to 5 once the hover is past its half.
    if (item.filePath == currentPlayingPath && currentPlayingPath.isNotEmpty())
    {
        g.setColour (C::acidLime);
        g.fillRect (0, 0, p > 0.5f ? 5 : 3, height);
    }
    if (! selected && p > 0.01f)
    {
        g.setGradientFill (juce::ColourGradient (C::acidLime.withAlpha (0.06f * p), 0, 0, C::acidLime.withAlpha (0.015f * p),
                                                 (float) width, 0, false));
        g.fillRect (0, 0, width, height);
    }
}

void HistoryPageComponent::paintCell (juce::Graphics& g, int row, int columnId, int w, int h, bool)
{
    if (row < 0 || row >= getNumRows())
        return;
    auto& item = filteredItems.getReference (row);
    // A negative value means the disk has not been asked yet. The answer is kept in the item, so
    // repaints and hover frames do not touch the file system; new rows from a filter or a load ask
    // again.
    if (item.fileExists < 0)
        item.fileExists = item.filePath.isNotEmpty() && juce::File::isAbsolutePath (item.filePath)
                                  && juce::File (item.filePath).existsAsFile() ? 1 : 0;
    const float p = rowHoverAnimator.getValue (row);
    juce::Graphics::ScopedSaveState save (g);
    // Hovering slides the cell's contents up to 4 pixels to the right. The saved state above takes
    // the shift back at the end, on the early returns too.
    if (p * 4.0f > 0.01f)
        g.addTransform (juce::AffineTransform::translation (4.0f * p, 0.0f));

    if (columnId == 1)
    {
        // Looked up by key on each paint. On a miss the note is shown and the cover requested;
        // when it arrives, onLoaded repaints the row and this lookup finds it.
        auto image = coverLoader.getLoaded (item.coverKey);
        if (! image.isValid())
        {
            image = AssetsManager::getInstance().musicNoteImage;
            if (item.coverKey.isNotEmpty())
                coverLoader.request (row, item.filePath, item.coverKey);
        }
        const juce::Rectangle<float> square (6.0f, (float) ((h - 36) / 2), 36.0f, 36.0f);
        g.setColour (C::warmCharcoal);
        g.fillRoundedRectangle (square, 4.0f);
        if (image.isValid())
        {
            g.setColour (juce::Colours::white);
            g.drawImage (image, square, juce::RectanglePlacement::centred);
        }
        const auto colour = item.fileExists == 1 ? C::stoneText : C::textSecondary;
        g.setColour (colour);
        g.setFont (F::makeOpts (F::tBold, 16.0f));
        // Starts 10 after the picture, which covers 6 to 42, and ends 10 before the edge, hence w
        // - 62.
        g.drawText (item.title, juce::Rectangle<int> (52, (h - 20) / 2, w - 62, 20).toFloat(), juce::Justification::centredLeft, true);
        // Strikes the title through when its file is gone. The line runs from 52 to w - 10, so it
        // needs a width of 63 to be at least one pixel long.
        if (item.fileExists != 1 && w >= 63)
            g.fillRect (52, (h - 20) / 2 + 9, w - 10 - 52, 1);
        return;
    }
    juce::String text;
    auto colour = C::stoneText;
    auto font = F::makeOpts (F::tRegular, 14.0f);
    switch (columnId)
    {
        case 2: text = item.artist; break;
        case 3: text = item.album; break;
        case 4: text = StringUtil::formatRelativeDate (juce::Time (item.lastPlayed)); break;
        case 5: text = juce::String (item.playCount); break;
        default: return;
    }
    // The date and the count are set smaller and slightly fainter than artist and album.
    if (columnId >= 4)
    {
        colour = colour.withAlpha ((juce::uint8) 0xD9);
        font = F::makeOpts (F::tRegular, 13.0f);
    }
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<int> (8, (h - 16) / 2, w - 16, 16).toFloat(), juce::Justification::centredLeft, true);
}

void HistoryPageComponent::cellClicked (int row, int, const juce::MouseEvent& e)
{
    // The later clicks of a double click belong to its first one, which has acted already: the
    // track it started has moved to the top of the table, so the row holds another one by now.
    if (e.getNumberOfClicks() > 1)
        return;
    if (row < 0 || row >= getNumRows())
        return;
    const auto& path = filteredItems.getReference (row).filePath;
    if (e.mods.isRightButtonDown())
    {
        if (onContextMenuRequested)
            onContextMenuRequested (path, row, e);
    }
    else if (onPlayRequested)
        onPlayRequested (path, row);
}

void HistoryPageComponent::cellDoubleClicked (int row, int columnId, const juce::MouseEvent& e)
{
    // Acts as a click: its first click has played the row already.
    cellClicked (row, columnId, e);
}

juce::String HistoryPageComponent::getCellTooltip (int, int)
{
    return {};
}

//==================================================================================================
// Hover and focus

void HistoryPageComponent::setHoveredRow (int row)
{
    // Moves within a row end here, so a fade is started only when the row changes. The old row
    // fades out while the new one fades in, and -1 stands for no row at all.
    if (row == hoveredRow)
        return;
    if (hoveredRow != -1)
        rowHoverAnimator.animateRow (hoveredRow, 0.0f);
    hoveredRow = row;
    if (hoveredRow != -1)
        rowHoverAnimator.animateRow (hoveredRow, 1.0f);
    // One timer at about 60 frames a second serves every row that is fading; it is started only if
    // it is not already running, as it stops itself when all is still.
    if (! hoverTimer.isTimerRunning())
        hoverTimer.startTimer (16);
}

void HistoryPageComponent::mouseMove (const juce::MouseEvent& e)
{
    // The event can come from any child of the page, each with its own origin, so the position is
    // restated for the table first.
    const auto p = e.getEventRelativeTo (&historyTable).getPosition();
    int row = -1;
    if (historyTable.getLocalBounds().contains (p))
    {
        row = historyTable.getRowContainingPosition (p.x, p.y);
        // A position past the last shown row counts as none, so no index beyond the list reaches
        // the hover animation.
        if (row >= getNumRows())
            row = -1;
    }
    setHoveredRow (row);
}

void HistoryPageComponent::mouseExit (const juce::MouseEvent&)
{
    // Exits are reported for nested children too, so going from one cell to the next also lands
    // here. The hover is cleared only once the pointer is off the table.
    if (historyTable.getScreenBounds().contains (juce::Desktop::getMousePosition()))
        return;
    setHoveredRow (-1);
}

void HistoryPageComponent::mouseDown (const juce::MouseEvent& e)
{
    // A click outside a focused text field takes the focus from it, so typing stops going to the
    // search. Screen coordinates are compared, because the field and the clicked component have
    // different origins.
    if (auto* focused = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()))
        if (! focused->getScreenBounds().contains (e.getScreenPosition()))
            focused->giveAwayKeyboardFocus();
}

void HistoryPageComponent::HoverAnimTimer::timerCallback()
{
    // Each tick moves all fades on a step and then repaints the whole table, since more than one
    // row may be changing.
    if (owner.rowHoverAnimator.tick().stillAnimating)
        owner.historyTable.repaint();
    else
        stopTimer();
}
