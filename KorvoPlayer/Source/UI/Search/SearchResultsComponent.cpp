/*
 * Holds and paints the body of the search popup, switching between loading, suggestions, results,
 * no results and recent items. The state setters update viewMode, put their data on the component
 * and on the content canvas that paints it, and end in refreshContent, which lays the canvas out
 * and repaints it. Cards open a detail list that reuses the Results mode, with the full lists
 * saved for the way back. Covers are looked up by key, requested from a loader when absent, then
 * cut to shape and cached by size. Animation and loader callbacks reach the component through safe
 * pointers, so one that arrives late does nothing.
 */
#include "UI/Search/SearchResultsComponent.h"

#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "UI/Controls/BandedPicture.h"

SearchResultsComponent::SearchResultsComponent()
{
    // Passing false leaves ownership with this class: content is a member, and a viewport that
    // owned it would delete it a second time.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    // A framework viewport takes the keyboard focus on a click; in the popup that would take it
    // from the search field, and the main window would later hand it to a stale component.
    viewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (viewport);

    // Scrolling copies the canvas's kept bands; while the loading placeholder pulses or the
    // sections fade and slide in, every frame differs and is painted straight.
    auto* picture = new BandedPicture (content);
    // The canvas repaints straight while one of these conditions holds, so staggerProgress has to
    // end at exactly 1.0 for the kept bands to be used again.
    picture->paintDirectly = [this]
    {
        return viewMode == Loading || staggerProgress < 1.0f || content.entranceAlpha < 1.0f
               || std::abs (content.entranceOffsetY) > 0.0f;
    };
    // The canvas takes ownership of the raw pointer and deletes it, so it must not be deleted here
    // as well. As content is a member, the `this` captured above outlives the picture.
    content.setCachedComponentImage (picture);

    // A loaded cover only needs a repaint; rows and cards look it up again while painting.
    juce::Component::SafePointer<SearchResultsComponent> safeThis (this);
    auto repaintAll = [safeThis] (int, const juce::String&, const juce::String&, const juce::Image&)
    {
        if (safeThis != nullptr)
            safeThis->content.repaint();
    };
    rowCoverLoader.onLoaded = repaintAll;
    cardCoverLoader.onLoaded = repaintAll;
}

SearchResultsComponent::~SearchResultsComponent()
{
    // The timer, the animators and the loader callbacks are all detached before the members go, so
    // nothing can call into a half-destroyed component.
    stopTimer();
    entranceAnimator.reset();
    staggerAnimator.reset();
    rowCoverLoader.onLoaded = nullptr;
    cardCoverLoader.onLoaded = nullptr;
}

// Copies the cover's key but no image: a result built here starts without a picture, which has to
// be looked up through the key.
SearchResultsComponent::TrackResult SearchResultsComponent::toTrackResult (const MusicFile& file)
{
    TrackResult t;
    t.title = file.title;
    t.artist = file.artist;
    t.album = file.album;
    t.filePath = file.filePath;
    t.coverKey = file.coverArtCacheKey;
    t.duration = file.duration;
    return t;
}

// Gives the canvas pointers to this component's own state, so later changes to the mode or the
// filter are seen without another copy. The lists are different: callers copy them into content
// themselves, and must do so before calling this. resized() is called directly because a canvas
// whose size has not changed would get no layout of its own for new content.
void SearchResultsComponent::refreshContent (bool scrollToTop)
{
    content.viewMode = &viewMode;
    content.filterTabs = &filterTabs;
    content.activeFilter = &activeFilter;
    content.detailMode = &detailMode;
    content.detailTitle = &detailTitle;
    content.detailTracks = &detailTracks;
    content.resized();
    content.repaint();
    if (scrollToTop)
        viewport.setViewPosition (0, 0);
}

//==================================================================================================
// States

void SearchResultsComponent::showLoading()
{
    // The earlier lists are left alone. The mode has to be set before the timer runs, because a
    // tick in any other mode stops the timer.
    viewMode = Loading;
    loadingPhase = 0.0f;
    startTimer (loadingTickMs);
    refreshContent (false);
}

// Empties the result lists on both sides, so nothing from an earlier full search remains behind
// the suggestions. A loading timer that is still running is not stopped here; its next tick sees
// the new mode and ends it.
void SearchResultsComponent::setSuggestions (const juce::Array<SuggestionResult>& list, const juce::String& query)
{
    artists.clear();
    albums.clear();
    tracks.clear();
    viewMode = Suggestions;
    selectedIndex = -1;
    detailMode = false;
    suggestions = list;
    content.suggestions = list;
    content.query = query;
    content.artists.clear();
    content.albums.clear();
    content.tracks.clear();
    refreshContent (true);
    startEntranceAnimation();
    if (! list.isEmpty())
        startStaggerAnimation (list.size(), 0);
}

void SearchResultsComponent::setResults (const juce::String& query, const juce::Array<ArtistResult>& newArtists,
                                         const juce::Array<AlbumResult>& newAlbums, const juce::Array<TrackResult>& newTracks)
{
    // Three empty lists never reach the Results mode, so the tabs and animations below can count
    // on at least one section.
    if (newArtists.isEmpty() && newAlbums.isEmpty() && newTracks.isEmpty())
    {
        setNoResults (query);
        return;
    }
    artists = newArtists;
    albums = newAlbums;
    tracks = newTracks;
    viewMode = Results;
    // The old index belonged to the previous lists and would now point at an unrelated entry.
    selectedIndex = -1;
    activeFilter = All;
    detailMode = false;
    // Must follow the three assignments above, since the tab counts are read from those lists.
    updateFilterTabs();
    content.artists = artists;
    content.albums = albums;
    content.tracks = tracks;
    content.query = query;
    refreshContent (true);
    // The covers are shaped right after the delivery, ahead of the first frames that show them.
    juce::Component::SafePointer<SearchResultsComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        // The call runs on a later turn of the message loop, when the component may already have
        // been deleted.
        if (safeThis != nullptr)
            safeThis->prepareShapedCovers();
    });
    startEntranceAnimation();
    // Empty sections take no time in the stagger. Artists and tracks without albums give 2, which
    // staggerDurationMs turns into 400 + 150 = 550 ms.
    const int sections = (artists.isEmpty() ? 0 : 1) + (albums.isEmpty() ? 0 : 1) + (tracks.isEmpty() ? 0 : 1);
    startStaggerAnimation (0, sections);
}

// Starts no fade or stagger, and stops the loading timer at once rather than waiting for its next
// tick.
void SearchResultsComponent::setNoResults (const juce::String& query)
{
    viewMode = NoResults;
    content.noResultsQuery = query;
    stopTimer();
    refreshContent (false);
}

void SearchResultsComponent::setRecentSearches (const juce::Array<juce::String>& newRecentSearches,
                                                const juce::Array<TrackResult>& newRecentlyPlayed)
{
    recentSearches = newRecentSearches;
    recentlyPlayed = newRecentlyPlayed;
    content.recentSearches = recentSearches;
    content.recentlyPlayed = recentlyPlayed;
    viewMode = Recent;
    selectedIndex = -1;
    refreshContent (true);
    startEntranceAnimation();
    // Only the recent searches are staggered; the recently played tracks add nothing to the item
    // count.
    if (! recentSearches.isEmpty())
        startStaggerAnimation (recentSearches.size(), 0);
}

// Walks the history in its own order and stops at 20 results, not 20 entries. If 3 of the first 23
// plays are no longer found in the library, those 3 are skipped and the other 20 fill the list.
juce::Array<SearchResultsComponent::TrackResult> SearchResultsComponent::performRecentlyPlayedSearch (const MusicLibrary& library,
                                                                                                       const PlaybackHistory& history)
{
    juce::Array<TrackResult> out;
    for (const auto& entry : history.getRecent())
    {
        if (out.size() >= 20)
            break;
        MusicFile file;
        if (! library.findFileByPath (entry.filePath, file))
            continue;
        TrackResult t;
        // The text stored with the play wins over the library's, and the file name is the last
        // resort for a title. The cover key and the duration come from the library alone.
        t.title = entry.title.isNotEmpty() ? entry.title : (file.title.isNotEmpty() ? file.title : file.fileName);
        t.artist = entry.artist.isNotEmpty() ? entry.artist : file.artist;
        t.album = entry.album.isNotEmpty() ? entry.album : file.album;
        t.filePath = entry.filePath;
        t.coverKey = file.coverArtCacheKey;
        t.duration = file.duration;
        out.add (t);
    }
    return out;
}

//==================================================================================================
// Detail lists

void SearchResultsComponent::showArtistDetail (const juce::String& artist)
{
    // Without a library or a cover manager a click on a card leaves the current view as it is.
    if (library == nullptr || coverManager == nullptr)
        return;
    showDetailFromTracks (library->getTracksByArtist (artist, TrackSortMode::Default, 100000), artist);
}

void SearchResultsComponent::showAlbumDetail (const juce::String& album, const juce::String& artist)
{
    if (library == nullptr || coverManager == nullptr)
        return;
    showDetailFromTracks (library->getTracksByAlbum (album, artist, TrackSortMode::Default, 100000), album);
}

void SearchResultsComponent::showDetailFromTracks (const juce::Array<MusicFile>& list, const juce::String& title)
{
    // Kept for goBackToResults. The detail view replaces only the canvas's lists, never artists,
    // albums and tracks themselves, so opening a second detail from the first saves the same full
    // results again.
    savedArtists = artists;
    savedAlbums = albums;
    savedTracks = tracks;
    detailTracks.clearQuick();
    detailTracks.ensureStorageAllocated (list.size());
    for (const auto& f : list)
        detailTracks.add (toTrackResult (f));
    // Copied before the canvas lists are touched: the title arrives by reference, and after a
    // click on a card it refers to a string inside the strip's own list.
    detailTitle = title;
    detailMode = true;
    viewMode = Results;
    // With no artists or albums on the canvas, the Results mode has only the detail tracks to
    // show.
    content.artists.clear();
    content.albums.clear();
    content.tracks = detailTracks;
    selectedIndex = -1;
    refreshContent (true);
}

void SearchResultsComponent::goBackToResults()
{
    detailMode = false;
    detailTracks.clear();
    detailTitle = {};
    artists = savedArtists;
    albums = savedAlbums;
    tracks = savedTracks;
    // The mode is worked out again from the restored lists, as a detail may have been opened when
    // there were no results to return to.
    viewMode = (artists.isEmpty() && albums.isEmpty() && tracks.isEmpty()) ? NoResults : Results;
    // Also sets the filter back to All, so a filter chosen before the detail was opened is not
    // restored.
    updateFilterTabs();
    content.artists = artists;
    content.albums = albums;
    content.tracks = tracks;
    selectedIndex = -1;
    refreshContent (true);
}

// Rebuilds the tabs from the current lists and resets the filter. With 2 artists, 3 albums and 10
// tracks the counts are 15, 2, 3 and 10. Call it after the lists change, never before.
void SearchResultsComponent::updateFilterTabs()
{
    filterTabs.clearQuick();
    filterTabs.add ({ All, TRANS ("All"), artists.size() + albums.size() + tracks.size() });
    filterTabs.add ({ Artists, TRANS ("Artists"), artists.size() });
    filterTabs.add ({ Albums, TRANS ("Albums"), albums.size() });
    // Not "Tracks": the case-blind language table would give it the text of "tracks".
    filterTabs.add ({ Tracks, TRANS ("TracksHeading"), tracks.size() });
    activeFilter = All;
    content.filterTabs = &filterTabs;
    content.activeFilter = &activeFilter;
}

//==================================================================================================
// Covers and animations

juce::Image SearchResultsComponent::resolveCover (const juce::Image& cover, const juce::String& filePath, const juce::String& coverKey)
{
    // Tries the cheapest source first: the image carried by the result, then what the loader
    // already has. Only then is a load requested and an empty image returned; onLoaded repaints
    // the canvas, and the next lookup finds the cover.
    if (cover.isValid())
        return cover;
    if (coverKey.isEmpty())
        return {};
    auto loaded = cardCoverLoader.getLoaded (coverKey);
    if (loaded.isValid())
        return loaded;
    cardCoverLoader.request (-1, filePath, coverKey);
    return {};
}

juce::Image SearchResultsComponent::shapedCover (const juce::Image& cover, int pixelSize, CoverShape shape, float cornerRadius)
{
    if (! cover.isValid() || pixelSize <= 0)
        return {};
    // The pixel data's address stands for the cover, so the same picture at another size, shape or
    // radius gets its own entry. The radius is kept in tenths: 8.0 becomes 80, and 8.04 shares
    // that entry.
    const ShapedCoverKey key { cover.getPixelData(), pixelSize, (int) shape, juce::roundToInt (cornerRadius * 10.0f) };
    if (const auto it = shapedCovers.find (key); it != shapedCovers.end())
        return it->second.shaped;
    // Bounded: a long session of searches does not keep every cover it showed.
    if (shapedCovers.size() >= 200)
        shapedCovers.clear();

    const float size = (float) pixelSize;
    const float iw = (float) cover.getWidth(), ih = (float) cover.getHeight();
    // The larger ratio fills the whole square and crops the overhang evenly. A 600 x 400 cover at
    // size 100 gets a scale of 0.25, becomes 150 x 100 and is moved 25 pixels to the left.
    const float scale = juce::jmax (size / iw, size / ih);
    juce::Path clip;
    if (shape == CoverShape::Circle)
        clip.addEllipse (0.0f, 0.0f, size, size);
    else
        clip.addRoundedRectangle (0.0f, 0.0f, size, size, cornerRadius);
    // Cleared to transparent, so the corners outside the clip stay see-through.
    juce::Image shaped (juce::Image::ARGB, pixelSize, pixelSize, true);
    {
        // The inner block ends the drawing context before the image is stored and returned.
        juce::Graphics g (shaped);
        g.reduceClipRegion (clip);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (cover, juce::AffineTransform::scale (scale).translated ((size - iw * scale) / 2.0f, (size - ih * scale) / 2.0f));
    }
    // The source cover is stored along with the shaped one on purpose. It keeps the pixel data
    // alive, so its address cannot be reused by a different cover while the key exists; without
    // it, a lookup could return the wrong picture.
    shapedCovers[key] = { cover, shaped };
    return shaped;
}

void SearchResultsComponent::drawShapedCover (juce::Graphics& g, const juce::Image& cover, float x, float y, float size, CoverShape shape,
                                              float cornerRadius)
{
    // Shapes at physical pixels and draws back at logical size, which keeps the edges sharp on
    // scaled displays. A 52 unit cover with radius 8 at a scale of 1.5 is made 78 pixels wide with
    // radius 12.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pixels = juce::roundToInt (size * pixelScale);
    const auto shaped = shapedCover (cover, pixels, shape, cornerRadius * pixelScale);
    if (shaped.isValid())
        g.drawImage (shaped, { x, y, size, size });
}

// The returned images are dropped; the calls are made to fill the cache that drawShapedCover
// reads. Tracks are limited to the first 10 and use only the image they carry, while albums and
// artists go through resolveCover and so also request covers not yet loaded.
void SearchResultsComponent::prepareShapedCovers()
{
    // The sizes the painters use at a pixel scale of one; other scales are made on first paint.
    for (int i = 0; i < juce::jmin (tracks.size(), 10); ++i)
        shapedCover (tracks.getReference (i).cover, 52, CoverShape::Rounded, 8.0f);
    const auto cardSize = content.albumsStrip.imageSize;
    for (const auto& a : albums)
    {
        const auto image = resolveCover (a.cover, a.coverFilePath, a.coverKey);
        shapedCover (image, 140, CoverShape::Rounded, 10.0f);
        // At equal sizes a second call would only find the entry made just above.
        if (cardSize != 140)
            shapedCover (image, cardSize, CoverShape::Rounded, 10.0f);
    }
    const auto artistSize = content.artistsStrip.imageSize;
    for (const auto& a : artists)
    {
        const auto image = resolveCover (a.cover, a.coverFilePath, a.coverKey);
        shapedCover (image, 140, CoverShape::Circle, 0.0f);
        if (artistSize != 140)
            shapedCover (image, artistSize, CoverShape::Circle, 0.0f);
    }
}

void SearchResultsComponent::startEntranceAnimation()
{
    if (entranceAnimator != nullptr)
        entranceAnimator->complete();
    juce::Component::SafePointer<SearchResultsComponent> safeThis (this);
    entranceAnimator = korvo::anim::ValueAnimatorBuilder()
                           .withDurationMs (200.0)
                           .withEasing (korvo::anim::Easings::createEaseOut())
                           .withValueChangedCallback ([safeThis] (float v)
                                                      {
                                                          if (safeThis != nullptr)
                                                              safeThis->content.setAlpha (v);
                                                      })
                           .build();
    // Made transparent before the start, so the new content does not flash at full strength before
    // the first animation step.
    content.setAlpha (0.0f);
    entranceUpdater.addAnimator (*entranceAnimator);
    entranceAnimator->start();
}

// Items take precedence over sections. 5 items take 300 + 30 * 4 = 420 ms whatever the section
// count; no items and 3 sections take 400 + 150 * 2 = 700 ms. A section count of zero is treated
// as one.
int SearchResultsComponent::staggerDurationMs (int itemCount, int sectionCount)
{
    if (itemCount >= 1)
        return 300 + 30 * (itemCount - 1);
    return 400 + 150 * (juce::jmax (sectionCount, 1) - 1);
}

void SearchResultsComponent::startStaggerAnimation (int itemCount, int sectionCount)
{
    // An abandoned stagger must not finish (and reset the progress) in the middle of the new one.
    if (staggerAnimator != nullptr)
    {
        staggerAnimator->complete();
        staggerAnimator.reset();
    }
    content.staggerItemCount = itemCount;
    content.staggerSectionCount = sectionCount;
    // Reset only after the old animator is gone, because its completion callback sets the progress
    // to 1.0 and would make the new stagger look finished.
    staggerProgress = 0.0f;

    juce::Component::SafePointer<SearchResultsComponent> safeThis (this);
    staggerAnimator = korvo::anim::ValueAnimatorBuilder()
                          .withDurationMs ((double) staggerDurationMs (itemCount, sectionCount))
                          .withEasing (korvo::anim::Easings::createLinear())
                          .withValueChangedCallback ([safeThis] (float v)
                                                     {
                                                         if (safeThis == nullptr)
                                                             return;
                                                         safeThis->staggerProgress = v;
                                                         safeThis->content.repaint();
                                                     })
                          .withOnCompleteCallback ([safeThis]
                                                   {
                                                       if (safeThis == nullptr)
                                                           return;
                                                       // Set outright rather than left to the last step's
                                                       // value, as anything below 1.0 would keep the canvas
                                                       // painting directly.
                                                       safeThis->staggerProgress = 1.0f;
                                                       safeThis->content.repaint();
                                                       // Released after this callback returns.
                                                       juce::MessageManager::callAsync ([safeThis]
                                                       {
                                                           // A new stagger may have taken this pointer since
                                                           // the call was posted; the isComplete check keeps
                                                           // one that is still running from being destroyed.
                                                           if (safeThis != nullptr && safeThis->staggerAnimator != nullptr
                                                               && safeThis->staggerAnimator->isComplete())
                                                               safeThis->staggerAnimator.reset();
                                                       });
                                                   })
                          .build();
    staggerUpdater.addAnimator (*staggerAnimator);
    staggerAnimator->start();
}

void SearchResultsComponent::advanceLoadingPhase()
{
    // Several setters leave Loading without stopping the timer, so this check is what ends it
    // after them.
    if (viewMode != Loading)
    {
        stopTimer();
        return;
    }
    // Wraps by subtracting instead of going back to zero, so the pulse keeps its pace: 1.98 goes
    // to 2.01 and then to 0.01.
    loadingPhase += 0.03f;
    if (loadingPhase > 2.0f)
        loadingPhase -= 2.0f;
    content.repaint();
}

void SearchResultsComponent::timerCallback()
{
    advanceLoadingPhase();
}

void SearchResultsComponent::visibilityChanged()
{
    // A hidden popup does not tick. If it is shown again while still loading, the pulse goes on
    // from the phase it had, since only showLoading resets it.
    if (! isVisible())
        stopTimer();
    else if (viewMode == Loading && ! isTimerRunning())
        startTimer (loadingTickMs);
}

void SearchResultsComponent::resized()
{
    // Leaves 2 pixels free at the bottom, so a height of 300 gives 298. The jmax keeps a height of
    // 0 or 1 from turning negative.
    viewport.setBounds (0, 0, getWidth(), juce::jmax (getHeight(), 2) - 2);
    // Before its first layout the canvas has no height and borrows the component's. Its position
    // is kept below, so resizing does not lose the scroll offset.
    const int h = content.getHeight() > 0 ? content.getHeight() : getHeight();
    content.setBounds (content.getX(), content.getY(), getWidth(), h);
    // The popup is sized after its content was laid out: modes that fill the view (loading, no
    // results) take the new height.
    content.resized();
}

void SearchResultsComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The base implementation passes the event on to the parent. Wheel events that started at
    // another component end here.
    if (e.eventComponent == &viewport)
        juce::Component::mouseWheelMove (e, wheel);
}

//==================================================================================================
// Card strips

void SearchResultsComponent::CardStrip::mouseDown (const juce::MouseEvent& e)
{
    // Finds the card by arithmetic, as the cards are not components of their own. Clicks more than
    // 36 pixels below the image miss.
    const int x = e.x, y = e.y;
    if (owner == nullptr || y < 0 || y >= imageSize + 36)
        return;
    const int count = isAlbumStrip ? albums.size() : artists.size();
    for (int i = 0; i < count; ++i)
    {
        // Cards begin 16 pixels in, with gaps of 12. For a card width of 140, card 2 starts at 16
        // + 2 * 152 = 320 and takes x from 320 to 459; 460 to 471 is gap and opens nothing.
        const int left = 16 + i * (cardWidth + 12);
        if (x >= left && x < left + cardWidth)
        {
            if (isAlbumStrip)
                owner->showAlbumDetail (albums.getReference (i).name, albums.getReference (i).artist);
            else
                owner->showArtistDetail (artists.getReference (i).name);
            // Leaves at once, because opening a detail has just replaced the canvas's lists.
            return;
        }
    }
}

SearchResultsComponent::Content::HorizontalScrollViewport::HorizontalScrollViewport()
{
    setScrollBarsShown (false, false);
    setWantsKeyboardFocus (false); // the search field keeps the focus, as for the outer viewport
    // With the scroll bars hidden, dragging with the mouse as well as by touch is a way to move
    // the strip besides the wheel.
    setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    setSingleStepSizes (10, 0);
    setVisible (false);
}

void SearchResultsComponent::Content::HorizontalScrollViewport::mouseWheelMove (const juce::MouseEvent&,
                                                                                const juce::MouseWheelDetails& wheel)
{
    // Consumed always: a wheel over a card strip never scrolls the outer list.
    auto* viewed = getViewedComponent();
    if (viewed == nullptr)
        return;
    // The stronger axis wins, so an ordinary vertical wheel moves the strip sideways.
    const float d = std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    // Zero when all cards fit, which pins the strip at its start.
    const int maxX = juce::jmax (0, viewed->getWidth() - getViewWidth());
    // A delta of -0.5 moves the view 40 pixels to the right. A delta of +0.5 at position 0 would
    // give -40 and is held at 0.
    const int newX = juce::jlimit (0, maxX, getViewPositionX() - juce::roundToInt (d * 80.0f));
    setViewPosition (newX, getViewPositionY());
}
