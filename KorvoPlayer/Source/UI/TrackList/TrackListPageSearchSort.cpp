#include "TrackListPageComponent.h"

#include "Utils/StringUtil.h"

TrackSortMode TrackListPageComponent::sortModeForBoxId (int id)
{
    static const TrackSortMode modes[] = { TrackSortMode::Default,      TrackSortMode::DateAddedDesc, TrackSortMode::MostPlayed,
                                           TrackSortMode::TitleAsc,     TrackSortMode::TitleDesc,     TrackSortMode::ArtistAsc,
                                           TrackSortMode::ArtistDesc,   TrackSortMode::AlbumAsc,      TrackSortMode::AlbumDesc,
                                           TrackSortMode::FileNameAsc,  TrackSortMode::FileNameDesc,  TrackSortMode::DurationAsc,
                                           TrackSortMode::DurationDesc, TrackSortMode::FileSizeAsc,   TrackSortMode::FileSizeDesc };
    return juce::isPositiveAndNotGreaterThan (id, 15) && id > 0 ? modes[id - 1] : TrackSortMode::Default;
}

void TrackListPageComponent::showSortMode (TrackSortMode mode)
{
    int boxId = 0;
    for (int id = 1; id <= 15 && boxId == 0; ++id)
        if (sortModeForBoxId (id) == mode)
            boxId = id;
    sortBox.setSelectedId (boxId, juce::dontSendNotification);

    // The columns whose header sorts (the inverse of sortOrderChanged); other orders mark none.
    std::pair<int, bool> column { 0, true };
    switch (mode)
    {
        case TrackSortMode::TitleAsc:     column = { 1, true }; break;
        case TrackSortMode::TitleDesc:    column = { 1, false }; break;
        case TrackSortMode::AlbumAsc:     column = { 2, true }; break;
        case TrackSortMode::AlbumDesc:    column = { 2, false }; break;
        case TrackSortMode::FileNameAsc:  column = { 3, true }; break;
        case TrackSortMode::FileNameDesc: column = { 3, false }; break;
        case TrackSortMode::DurationAsc:  column = { 5, true }; break;
        case TrackSortMode::DurationDesc: column = { 5, false }; break;
        case TrackSortMode::FileSizeAsc:  column = { 7, true }; break;
        case TrackSortMode::FileSizeDesc: column = { 7, false }; break;
        default: break;
    }
    auto& header = table.getHeader();
    if (header.getSortColumnId() == column.first && header.isSortedForwards() == column.second)
        return;
    shownHeaderSort = column;
    header.setSortColumnId (column.first, column.second);
}

void TrackListPageComponent::setSearchText (const juce::String& text)
{
    // The field posts its change notification; an owner setting the text wants it applied now.
    searchField.setText (text, false);
    rebuildSearchFilter();
}

juce::String TrackListPageComponent::getSearchText() const
{
    return searchField.getText();
}

//==================================================================================================
void TrackListPageComponent::rebuildSearchFilter()
{
    const auto text = searchField.getText().trim();
    matchedRows.clear();
    matchedRows.minimiseStorageOverheads();
    filterActive = false;
    table.anchorRow = -1;

    if (text.isEmpty())
    {
        searchTimer.stopTimer();
        ++searchGeneration;
        table.updateContent();
        resized();
        return;
    }

    pendingSearchText = text;
    if (! searchTimer.isTimerRunning())
        searchTimer.startTimer (150);
}

// The same list read again (its tracks edited or rescanned) under a search the user typed: the
// rows found stay until the search over the new list replaces them, and it runs at once, as the
// field did not change. Showing the whole list meanwhile made it flash.
void TrackListPageComponent::refreshSearchFilter()
{
    const auto text = searchField.getText().trim();
    if (text.isEmpty() || ! filterActive)
        return rebuildSearchFilter();
    const int total = library.getViewPlaylistTotalCount();
    matchedRows.removeIf ([total] (int row) { return row >= total; });
    table.anchorRow = -1;
    searchTimer.stopTimer();
    pendingSearchText = text;
    table.updateContent();
    runSearchFilterAsync (text);
}

void TrackListPageComponent::SearchDebounceTimer::timerCallback()
{
    stopTimer();
    page.runSearchFilterAsync (page.pendingSearchText);
}

void TrackListPageComponent::runSearchFilterAsync (const juce::String& text)
{
    const juce::int64 generation = ++searchGeneration;
    launchWorker ([safe = juce::WeakReference<TrackListPageComponent> (this), &lib = library, text, generation]
                  {
                      juce::Array<int> result;
                      const int total = lib.getViewPlaylistTotalCount();
                      juce::Array<MusicFile> rows;
                      for (int offset = 0; offset < total; offset += 256)
                      {
                          lib.loadViewPlaylistRange (offset, juce::jmin (256, total - offset), rows);
                          for (int i = 0; i < rows.size(); ++i)
                          {
                              const auto& r = rows.getReference (i);
                              if (StringUtil::trackMatchesSearch (text, r.title, r.artist, r.album, r.fileName))
                                  result.add (offset + i);
                          }
                          if (rows.isEmpty())
                              break;
                      }
                      juce::MessageManager::callAsync ([safe, result = std::move (result), generation, text]() mutable
                                                       {
                                                           if (auto* page = safe.get())
                                                               page->applySearchResult (std::move (result), generation, text);
                                                       });
                  });
}

void TrackListPageComponent::applySearchResult (juce::Array<int> rows, juce::int64 generation, const juce::String& text)
{
    if (generation != searchGeneration.load())
        return;
    invalidateRowCache();
    matchedRows = std::move (rows);
    // An empty result is still a filter: a search without hits shows no tracks.
    filterActive = text.isNotEmpty();
    table.updateContent();
    if (! tracksToReselect.isEmpty())
        reselectTracks (std::exchange (tracksToReselect, {}));
    resized();
    repaint();
}

//==================================================================================================
void TrackListPageComponent::sortOrderChanged (int columnId, bool isForwards)
{
    // The header telling of a state showSortMode gave it; a click since then is the user's.
    if (const auto shown = std::exchange (shownHeaderSort, std::nullopt); shown == std::pair { columnId, isForwards })
        return;
    int boxId = 1;
    switch (columnId)
    {
        case 1: boxId = isForwards ? 4 : 5; break;
        case 2: boxId = isForwards ? 8 : 9; break;
        case 3: boxId = isForwards ? 10 : 11; break;
        case 5: boxId = isForwards ? 12 : 13; break;
        case 7: boxId = isForwards ? 14 : 15; break;
        default: break;
    }
    sortBox.setSelectedId (boxId, juce::dontSendNotification);
    performSort (sortModeForBoxId (boxId));
}

void TrackListPageComponent::performSort (TrackSortMode mode)
{
    if (sortInProgress.load())
    {
        // Keep only the newest request; it runs when the running sort is applied, so the box
        // never shows an order that was not applied.
        queuedSortMode = mode;
        return;
    }

    sortInProgress = true;
    launchWorker ([safe = juce::WeakReference<TrackListPageComponent> (this), &lib = library, mode]
                  {
                      lib.setViewPlaylistSortMode (mode);
                      juce::MessageManager::callAsync ([safe]
                                                       {
                                                           if (auto* page = safe.get())
                                                               page->finishSort();
                                                       });
                  });
}

void TrackListPageComponent::finishSort()
{
    sortInProgress = false;

    if (queuedSortMode.has_value())
    {
        const auto next = *queuedSortMode;
        queuedSortMode.reset();
        if (next != library.getViewPlaylistSortMode())
        {
            performSort (next);
            return;
        }
    }

    refreshFromLibrary();
    if (onSortFinished)
        onSortFinished();
}

//==================================================================================================
void TrackListPageComponent::listWasScrolled()
{
    startTimer (150);
}

void TrackListPageComponent::timerCallback()
{
    stopTimer();
    if (onScrollSettled)
        onScrollSettled();
}

void TrackListPageComponent::animateEntrance()
{
    if (entranceAnimator != nullptr)
        entranceAnimator->complete();
    setAlpha (0.0f);
    setTransform (juce::AffineTransform::translation (0.0f, 16.0f));

    entranceAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (250.0)
                           .withEasing (korvo::anim::Easings::createEaseOut())
                           .withValueChangedCallback ([this] (float p)
                                                      {
                                                          setAlpha (p);
                                                          setTransform (juce::AffineTransform::translation (0.0f, (1.0f - p) * 16.0f));
                                                      })
                           .withOnCompleteCallback ([this] { setTransform ({}); setAlpha (1.0f); })
                           .build();
    animatorUpdater.addAnimator (*entranceAnimator);
    entranceAnimator->start();
}
