/*
 * Builds the tabs of the all-music page and moves between them. The container keeps five tabs as
 * children and shows one; a switch pictures the tabs involved, slides the pictures on a layer
 * above, then restores visibility, alpha and transforms. The overview copies the shared data and
 * fills a card row once its sub-tab is the active one. The grid tabs swap their cards for a track
 * list and back, while the songs tab steers one embedded page through the library's view. Clicks
 * on cards and listed tracks leave through callbacks.
 */
#include "UI/AllMusic/AllMusicTabs.h"

#include "Library/MusicLibrary.h"
#include "UI/Controls/Buttons.h"
#include "UI/Controls/DisplaySnapshot.h"
#include "UI/DspWindow/TabPicture.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "UI/TrackList/TrackListPageComponent.h"

#include <set>

//==================================================================================================
AllMusicTabSection::AllMusicTabSection (const juce::String& t) : title (t)
{
    setOpaque (false);
}

// Names, icons and grids are parallel lists, so a tab has the same index in all three. The grid
// must not be null; the section takes ownership of it.
void AllMusicTabSection::addTab (const juce::String& name, std::unique_ptr<AllMusicCardGrid> grid, IconFactory icon)
{
    names.add (name);
    icons.push_back (icon);
    grid->setSingleRow (true);
    addChildComponent (*grid);
    // Before the push_back the list's size is the index this grid is about to get.
    grid->setVisible ((int) grids.size() == activeTab);
    grids.push_back (std::move (grid));
    resized();
}

// The active index and any index without a grid are ignored, so the callback runs only on a real
// change.
void AllMusicTabSection::setActiveTab (int index, bool notify)
{
    if (index == activeTab || ! juce::isPositiveAndBelow (index, (int) grids.size()))
        return;
    // Both animations read the new activeTab or the old index, so the old one is kept before it is
    // overwritten.
    const int previous = activeTab;
    activeTab = index;
    // A user's pick slides the highlight and the rows over; a tab set from code shows in place.
    if (notify)
    {
        startIndicatorAnimation();
        startSlideAnimation (previous, index);
    }
    else
    {
        // The animator goes first, since its steps write the same indicatorPosition that is set
        // here.
        indicatorAnimator.reset();
        indicatorPosition = (float) activeTab;
        showOnlyActiveGrid();
    }
    repaint();
    // Told after the slide has started: a row built now is built where it slides in.
    if (notify && onTabChanged)
        onTabChanged (index);
}

// Puts every row back in place, including one left part way by a slide. The animator is dropped
// before that because its callbacks move the same rows.
void AllMusicTabSection::showOnlyActiveGrid()
{
    slideAnimator.reset();
    for (size_t i = 0; i < grids.size(); ++i)
    {
        grids[i]->setBounds (contentBounds);
        grids[i]->setVisible ((int) i == activeTab);
    }
}

void AllMusicTabSection::startSlideAnimation (int from, int to)
{
    if (grids.size() < 2)
    {
        showOnlyActiveGrid();
        return;
    }
    // A slide cut short leaves only the row it was bringing in, which now goes out.
    for (size_t i = 0; i < grids.size(); ++i)
        if ((int) i != from && (int) i != to)
        {
            grids[i]->setVisible (false);
            grids[i]->setBounds (contentBounds);
        }

    // The callbacks hold plain pointers. The section owns the grids by unique_ptr, so a growing
    // vector does not move them.
    auto* outgoing = juce::isPositiveAndBelow (from, (int) grids.size()) ? grids[(size_t) from].get() : nullptr;
    auto* incoming = grids[(size_t) to].get();
    // A later pill brings its row in from the right, an earlier one from the left.
    const int d = from < to ? contentBounds.getWidth() : -contentBounds.getWidth();
    incoming->setBounds (contentBounds.translated (d, 0));
    incoming->setVisible (true);
    incoming->toBack();

    // The bounds are read at every step, so a resize mid-slide goes on from the new ones.
    slideAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (250.0)
                        .withEasing (korvo::anim::Easings::createCubicBezier (0.0f, 0.0f, 0.0f, 1.0f))
                        .withValueChangedCallback ([this, outgoing, incoming, d] (float v)
                        {
                            // With a width of 600 and a later pill, d is 600. At v = 0 the old row
                            // is at 0 and the new one at 600; at 0.5 they are at -300 and 300; at
                            // 1 they are at -600 and 0. The rows stay exactly one width apart, and
                            // the new one ends on contentBounds.
                            const int b = (int) ((1.0f - v) * (float) d);
                            if (outgoing != nullptr)
                                outgoing->setBounds (contentBounds.translated (b - d, 0));
                            incoming->setBounds (contentBounds.translated (b, 0));
                        })
                        // The finished animator stays until the next slide: it is running this.
                        .withOnCompleteCallback ([this, outgoing, incoming]
                        {
                            // The old row is hidden before it returns to contentBounds, where the
                            // new row now lies.
                            if (outgoing != nullptr)
                            {
                                outgoing->setVisible (false);
                                outgoing->setBounds (contentBounds);
                            }
                            incoming->setBounds (contentBounds);
                        })
                        .build();
    animatorUpdater.addAnimator (*slideAnimator);
    slideAnimator->start();
}

// Needs activeTab to be set already. The position is a fraction in units of segments: a slide from
// 0 to 2 that is cut at 1.2 by a click on the first pill runs from 1.2 back to 0.
void AllMusicTabSection::startIndicatorAnimation()
{
    const float from = indicatorPosition, to = (float) activeTab;
    // A running slide is dropped where it stands, so the next one starts from there.
    indicatorAnimator = korvo::anim::ValueAnimatorBuilder()
                            .withDurationMs (250.0)
                            .withEasing (korvo::anim::Easings::createCubicBezier (0.55f, 0.55f, 0.0f, 1.0f))
                            .withValueChangedCallback ([this, from, to] (float v)
                            {
                                indicatorPosition = from + (to - from) * v;
                                repaint();
                            })
                            .build();
    animatorUpdater.addAnimator (*indicatorAnimator);
    indicatorAnimator->start();
}

juce::Font AllMusicTabSection::pillFont()
{
    return Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 12.0f);
}

// The control sits at the right edge, and paint, hit testing and the title's width all derive from
// it, so they stay in step when a name or icon changes its size.
juce::Rectangle<int> AllMusicTabSection::getControlBounds() const
{
    const int n = names.size();
    if (n == 0)
        return {};
    // Every segment takes the widest one's text with 14 px on each side (16 more with an icon).
    float widest = 0.0f;
    for (int i = 0; i < n; ++i)
        widest = juce::jmax (widest, pillFont().getStringWidthFloat (names[i]) + 28.0f
                                         + (icons[(size_t) i] != nullptr ? 16.0f : 0.0f));
    // Three tabs with icons whose widest text is 40 need 40 + 28 + 16 = 84 each, 252 together; in
    // a section 800 wide the control starts at 548. Very short names still get 90 in total.
    const int w = juce::jmax ((int) std::ceil (widest * (float) n), 90);
    return { getWidth() - w, 5, w, 26 };
}

juce::Rectangle<int> AllMusicTabSection::getPillBounds (int index) const
{
    const auto control = getControlBounds();
    const int n = names.size();
    if (n == 0 || ! juce::isPositiveAndBelow (index, n))
        return {};
    const float s = (float) control.getWidth() / (float) n;
    // Both edges are rounded from the exact position, not the width, so neighbours share an edge.
    // A control of 100 with three pills has edges 0, 33, 67 and 100: widths 33, 34 and 33, with no
    // gap or overlap to swallow a click.
    const int x0 = control.getX() + juce::roundToInt (s * (float) index);
    const int x1 = control.getX() + juce::roundToInt (s * (float) (index + 1));
    return { x0, control.getY(), x1 - x0, control.getHeight() };
}

void AllMusicTabSection::paint (juce::Graphics& g)
{
    g.setColour (Theme::Colours::white);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 24.0f));
    g.drawText (title, getTitleBounds(), juce::Justification::centredLeft, true);

    const int n = names.size();
    if (n == 0)
        return;
    const auto control = getControlBounds().toFloat();
    const float s = control.getWidth() / (float) n;
    g.setColour (Theme::Colours::backgroundSurface);
    g.fillRoundedRectangle (control, 13.0f);
    g.setColour (Theme::Colours::accent);
    // The highlight is inset by 2 on each side, hence 22 high in a control of 26. At position 1.5
    // it lies halfway between the second and third segments.
    g.fillRoundedRectangle (control.getX() + s * indicatorPosition + 2.0f, control.getY() + 2.0f, juce::jmax (s - 4.0f, 0.0f), 22.0f, 11.0f);

    const auto font = pillFont();
    g.setFont (font);
    for (int i = 0; i < n; ++i)
    {
        // The text colour follows activeTab at once, while the highlight is still sliding over.
        const auto colour = i == activeTab ? Theme::Colours::white : Theme::Colours::textSecondary;
        const float left = control.getX() + s * (float) i;
        std::unique_ptr<juce::Drawable> icon;
        // A tab without a factory, or whose factory returns null, falls back to its text alone,
        // centred.
        if (auto* factory = icons[(size_t) i])
            icon = factory (12.0f, colour, 255);
        g.setColour (colour);
        if (icon == nullptr)
        {
            g.drawText (names[i], juce::Rectangle<float> (left, control.getY(), s, 26.0f), juce::Justification::centred, false);
            continue;
        }
        // The icon and its text centred in the segment as one group.
        const float t = font.getStringWidthFloat (names[i]);
        // The group is the 12 px icon, 4 px of space and the text. With a text of 40 in a segment
        // of 84 it is 56 wide and starts 14 from the left; the text ends 14 before the right edge,
        // the same padding getControlBounds allows.
        const float x0 = left + s / 2.0f - (t + 16.0f) / 2.0f;
        icon->drawWithin (g, { x0, control.getY() + 7.0f, 12.0f, 12.0f }, juce::RectanglePlacement::centred, 1.0f);
        g.setColour (colour);
        g.drawText (names[i], juce::Rectangle<float> (x0 + 16.0f, control.getY(), std::ceil (t), 26.0f), juce::Justification::centredLeft, false);
    }
}

juce::Rectangle<int> AllMusicTabSection::getTitleBounds() const
{
    const int h = juce::jmin (getHeight(), headerHeight);
    if (names.isEmpty())
        return { 0, 0, getWidth(), h };
    // Keeps 8 px free before the pills; a control as wide as the section leaves the title no width
    // rather than a negative one.
    return { 0, 0, juce::jmax (0, getControlBounds().getX() - 8), h };
}

void AllMusicTabSection::resized()
{
    // Each grid is one row of whole cards under the header, scrolled sideways to its last card.
    contentBounds = getLocalBounds().withTrimmedTop (headerHeight);
    for (auto& grid : grids)
        grid->setBounds (contentBounds);
}

// Only the point of release counts, so a press can be dragged off the pills to cancel it.
// Releasing on the active pill does nothing, as setActiveTab ignores it.
void AllMusicTabSection::mouseUp (const juce::MouseEvent& e)
{
    for (int i = 0; i < names.size(); ++i)
        if (getPillBounds (i).contains (e.getPosition()))
            setActiveTab (i);
}

//==================================================================================================
AllMusicOverviewTab::AllMusicOverviewTab()
    : recent (TRANS ("RecentActivity")), picks (TRANS ("RecommendForYou"))
{
    setOpaque (false);
    using Kind = AllMusicCardGrid::Kind;
    // The order of these calls fixes the sub-tab indices that ensureBuilt, the click handlers and
    // setData use.
    recent.addTab (TRANS ("Played"), std::make_unique<AllMusicCardGrid> (Kind::Tracks), &SvgIcons::createHistoryIcon);
    recent.addTab (TRANS ("Added"), std::make_unique<AllMusicCardGrid> (Kind::Tracks), &SvgIcons::createImportIcon);
    recent.addTab (TRANS ("Favorites"), std::make_unique<AllMusicCardGrid> (Kind::Tracks), &SvgIcons::createHeartIcon);
    picks.addTab (TRANS ("Track"), std::make_unique<AllMusicCardGrid> (Kind::Tracks), &SvgIcons::createMusicNoteIcon);
    picks.addTab (TRANS ("Artist"), std::make_unique<AllMusicCardGrid> (Kind::Artists), &SvgIcons::createArtistIcon);
    picks.addTab (TRANS ("Album"), std::make_unique<AllMusicCardGrid> (Kind::Albums), &SvgIcons::createPlaylistIcon);
    body.addAndMakeVisible (recent);
    body.addAndMakeVisible (picks);
    // The viewport must not delete the body, which is a member of this tab.
    scroller.setViewedComponent (&body, false);
    scroller.setScrollBarsShown (true, false);
    addAndMakeVisible (scroller);

    // Makes a click handler that keeps the address of a list, not a copy, so it finds the tracks
    // of the latest setData. Only member lists may be passed, since the handler lives as long as
    // the grid. The index is tested at the click because the list may have become shorter.
    auto trackClick = [this] (const juce::Array<AllMusicTrackItem>& list)
    {
        return [this, tracks = &list] (int index)
        {
            if (juce::isPositiveAndBelow (index, tracks->size()) && onTrackClicked)
                onTrackClicked (tracks->getReference (index).file);
        };
    };
    recent.getGrid (0).onItemClicked = trackClick (playedTracks);
    recent.getGrid (1).onItemClicked = trackClick (addedTracks);
    recent.getGrid (2).onItemClicked = trackClick (favoriteTracks);
    picks.getGrid (0).onItemClicked = trackClick (recommendedTracks);
    picks.getGrid (1).onItemClicked = [this] (int index)
    {
        if (juce::isPositiveAndBelow (index, recommendedArtists.size()) && onArtistClicked)
            onArtistClicked (recommendedArtists.getReference (index));
    };
    picks.getGrid (2).onItemClicked = [this] (int index)
    {
        if (juce::isPositiveAndBelow (index, recommendedAlbums.size()) && onAlbumClicked)
            onAlbumClicked (recommendedAlbums.getReference (index));
    };
    recent.onTabChanged = [this] (int index) { ensureBuilt (0, index); };
    picks.onTabChanged = [this] (int index) { ensureBuilt (1, index); };
}

// Fills one section in a later message. Step 0 fills the recent row and posts step 1, which fills
// the picks and posts nothing more. The weak reference covers a tab deleted meanwhile, and the
// generation covers newer data: after two quick setData calls the steps of the first return
// without doing anything.
void AllMusicOverviewTab::buildStep (int step, int generation)
{
    juce::WeakReference<AllMusicOverviewTab> weak (this);
    juce::MessageManager::callAsync ([weak, step, generation]
    {
        auto* tab = weak.get();
        if (tab == nullptr || generation != tab->buildGeneration)
            return;
        if (step == 0)
        {
            // The active sub-tab is read when the message runs, so a pick made since setData is
            // respected.
            tab->ensureBuilt (0, tab->recent.getActiveTab());
            tab->buildStep (1, generation);
        }
        else
        {
            tab->ensureBuilt (1, tab->picks.getActiveTab());
        }
    });
}

// Fills a row the first time it is needed after setData. The section must be 0 or 1, as it indexes
// the array directly; a sub-tab out of range is ignored. A posted step and a click may both ask
// for the same row, and the flag makes the second request return.
void AllMusicOverviewTab::ensureBuilt (int section, int subTab)
{
    if (! juce::isPositiveAndBelow (subTab, 3) || built[(size_t) section][(size_t) subTab])
        return;
    built[(size_t) section][(size_t) subTab] = true;
    auto& grid = (section == 0 ? recent : picks).getGrid (subTab);
    if (section == 0)
        grid.setTracks (subTab == 0 ? playedTracks : subTab == 1 ? addedTracks : favoriteTracks);
    else if (subTab == 0)
        grid.setTracks (recommendedTracks);
    else if (subTab == 1)
        grid.setArtists (recommendedArtists);
    else
        grid.setAlbums (recommendedAlbums);
    // A row filled late still has to mark the track that was set before its cards existed.
    grid.setPlayingFilePath (playingPath);
}

void AllMusicOverviewTab::setData (const AllMusicSharedData& data)
{
    playedTracks = data.recentlyPlayedTracks;
    addedTracks = data.recentlyAddedTracks;
    favoriteTracks = data.favoriteTracks;

    // Most played first, then favourites, each file once.
    recommendedTracks.clearQuick();
    std::set<juce::String> taken;
    // The limit of ten applies to the entries looked at in each list, not to those added. If four
    // of the first ten favourites are already among ten distinct most played tracks, the result
    // holds 16, not 20.
    for (auto* list : { &data.mostPlayedTracks, &data.favoriteTracks })
        for (int i = 0; i < juce::jmin (10, list->size()); ++i)
            if (taken.insert (list->getReference (i).file.filePath).second)
                recommendedTracks.add (list->getReference (i));

    recommendedArtists.clearQuick();
    for (int i = 0; i < juce::jmin (30, data.artists.size()); ++i)
        recommendedArtists.add (data.artists.getReference (i));
    recommendedAlbums.clearQuick();
    for (int i = 0; i < juce::jmin (30, data.albums.size()); ++i)
        recommendedAlbums.add (data.albums.getReference (i));

    // The old cards go at once; the new ones come a message at a time, so the page paints
    // between them.
    for (int i = 0; i < 3; ++i)
        recent.getGrid (i).setTracks ({});
    picks.getGrid (0).setTracks ({});
    picks.getGrid (1).setArtists ({});
    picks.getGrid (2).setAlbums ({});
    // Cleared before any step is posted; a flag left set would keep its row empty after the cards
    // were removed above.
    for (auto& section : built)
        section.fill (false);
    // With nothing played yet, the recent section opens on what was added.
    if (playedTracks.isEmpty() && recent.getActiveTab() == 0)
        recent.setActiveTab (1, false);
    // Raising the generation makes steps still waiting from an earlier call stale.
    buildStep (0, ++buildGeneration);
}

// The path is kept for rows filled later. Among the picks only the first row holds tracks, so the
// artist and album rows are left out.
void AllMusicOverviewTab::setPlayingFilePath (const juce::String& path)
{
    playingPath = path;
    for (int i = 0; i < recent.getNumTabs(); ++i)
        recent.getGrid (i).setPlayingFilePath (path);
    picks.getGrid (0).setPlayingFilePath (path);
}

void AllMusicOverviewTab::resized()
{
    // Recent activity above the picks, each half of the height less the 12 px between them. A tab
    // too short for two rows of whole cards keeps them whole and scrolls up and down instead.
    scroller.setBounds (getLocalBounds());
    // One recent row stands for both sections when the least height is worked out.
    const int least = AllMusicTabSection::headerHeight + recent.getGrid (0).getMinimumRowHeight();
    const bool tight = (getHeight() - 12) / 2 < least;
    const int bodyWidth = juce::jmax (getWidth() - (tight ? scroller.getScrollBarThickness() : 0), 0);
    // A height of 612 gives each section 300. If a section needs at least 320, both get 320 and
    // the body becomes 652 high, which the viewport scrolls; its width then also gives up the
    // scroll bar's thickness.
    const int half = tight ? least : juce::jmax ((getHeight() - 12) / 2, 0);
    body.setSize (bodyWidth, tight ? 2 * half + 12 : getHeight());
    const int width = juce::jmax (bodyWidth - 24, 0);
    recent.setBounds (12, 0, width, half);
    picks.setBounds (12, half + 12, width, half);
}

//==================================================================================================
AllMusicGridTab::AllMusicGridTab (const juce::String& t, AllMusicCardGrid::Kind kind) : grid (kind), title (t)
{
    setOpaque (false);
    header.setTitle (title, {});
    header.setHeaderFontSize (28.0f);
    addAndMakeVisible (header);
    addAndMakeVisible (grid);

    chevronRight = SvgIcons::createChevronRightIcon (16.0f, Theme::Colours::white);
    chevronDown = SvgIcons::createChevronDownIcon (16.0f, Theme::Colours::white);
    bannerToggle.setImages (chevronRight.get());
    bannerToggle.setColour (juce::TextButton::buttonColourId, Theme::Colours::black.withAlpha ((juce::uint8) 0x59));
    bannerToggle.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::black.withAlpha ((juce::uint8) 0x8C));
    bannerToggle.onClick = [this] { toggleBanner(); };
    addAndMakeVisible (bannerToggle);
}

// The header takes title and subtitle together, so the kept title is passed again.
void AllMusicGridTab::setSubtitle (const juce::String& text)
{
    header.setTitle (title, text);
}

// Changes only the state and the icon; the banner itself is left to the callback, which receives
// the new state.
void AllMusicGridTab::toggleBanner()
{
    bannerCollapsed = ! bannerCollapsed;
    bannerToggle.setImages (bannerCollapsed ? chevronDown.get() : chevronRight.get());
    if (onBannerToggled)
        onBannerToggled (bannerCollapsed);
}

// Opens the track list over the grid and returns the view so the caller can fill it. The view is
// made on the first call and reused, so its callbacks are wired once. Calling this while a list is
// open replaces that list without onDetailClosed.
AllMusicTrackDetailView& AllMusicGridTab::showDetail (const juce::String& name, const juce::String& artist, const juce::String& subtitle)
{
    if (detailView == nullptr)
    {
        detailView = std::make_unique<AllMusicTrackDetailView>();
        detailView->onBack = [this] { closeDetail(); };
        detailView->onTrackClicked = [this] (const MusicFile& f, int row) { if (onDetailTrackClicked) onDetailTrackClicked (f, row); };
        detailView->onTrackContextMenu = [this] (const MusicFile& f, int row, const juce::MouseEvent& e)
        {
            if (onDetailTrackMenu)
                onDetailTrackMenu (f, row, e);
        };
        // Another order loads the list again; the order stays for the next list opened.
        detailView->onSortChanged = [this] (TrackSortMode) { if (onDetailOrderChanged) onDetailOrderChanged(); };
        addChildComponent (*detailView);
    }
    detailShown = true;
    detailName = name;
    detailArtist = artist;
    detailView->setHeader (name, subtitle);
    // Removes the rows of the list shown before, so they do not stand under the new header.
    detailView->setTracks ({}, true);
    header.setVisible (false);
    grid.setVisible (false);
    detailView->setVisible (true);
    // Must follow detailShown, which decides whether the list or the grid is laid out.
    resized();
    return *detailView;
}

// Does nothing when no list is open, so onDetailClosed runs once for each close. The view is
// hidden and not deleted, because this can be running inside its own onBack callback.
void AllMusicGridTab::closeDetail()
{
    if (! detailShown)
        return;
    detailShown = false;
    if (detailView != nullptr)
    {
        detailView->setTracks ({});
        detailView->setVisible (false);
    }
    header.setVisible (true);
    grid.setVisible (true);
    if (onDetailClosed)
        onDetailClosed();
    // Runs after the callback, so the layout fits whatever the callback leaves showing.
    resized();
}

// Hiding the whole tab gives up the card images; opening a track list hides only the grid and does
// not come through here.
void AllMusicGridTab::visibilityChanged()
{
    if (! isVisible())
        grid.releaseCardImages();
}

void AllMusicGridTab::resized()
{
    bannerToggle.setVisible (! detailShown);
    if (detailShown && detailView != nullptr)
    {
        detailView->setBounds (getLocalBounds());
        return;
    }
    // The title line leaves the toggle its room at the right end.
    const int w = getWidth();
    // In a width of 800 the header runs from 8 to 758 and the toggle from 766 to 794, so a long
    // title cannot run under the button.
    header.setBounds (getLocalBounds().removeFromTop (44).reduced (8, 0).withTrimmedRight (34));
    bannerToggle.setBounds (w - 34, 6, 28, 28);
    grid.setBounds (getLocalBounds().withTrimmedTop (48));
}

//==================================================================================================
AllMusicSongsTab::AllMusicSongsTab()
{
    setOpaque (false);
    pillTitles = { TRANS ("AllTracks"), TRANS ("Favorites"), TRANS ("RecentlyAdded"), TRANS ("MostPlayed") };
    // A pill's index is also its index in pillTitles and in the sort orders of selectPill, so the
    // three must keep the same order.
    for (int j = 0; j < pillTitles.size(); ++j)
    {
        auto* pill = pills.add (new CategoryTabButton (pillTitles[j], j == 0));
        pill->setSelectedColours (Theme::Colours::accentOrange, Theme::Colours::accentOrange);
        pill->setNormalColours (Theme::Colours::textPrimary, Theme::Colours::textPrimary.withAlpha ((juce::uint8) 0x4C));
        pill->onClick = [this, j] { selectPill (j); };
        addAndMakeVisible (pill);
    }
}

// Takes ownership of the page but not of the library, which must stay valid while it is set here.
// The old page leaves the child list before the assignment destroys it. Null is accepted and
// leaves the pills alone.
void AllMusicSongsTab::setPage (std::unique_ptr<TrackListPageComponent> p, MusicLibrary* lib)
{
    if (page != nullptr)
        removeChildComponent (page.get());
    page = std::move (p);
    library = lib;
    if (page != nullptr)
    {
        addAndMakeVisible (*page);
        resized();
    }
}

void AllMusicSongsTab::selectPill (int index, bool keepSearch)
{
    // A search survives only when the same pill is selected again, as for a reload; moving to
    // another pill drops it even if the caller asked to keep it.
    keepSearch = keepSearch && index == selectedPill;
    for (int j = 0; j < pills.size(); ++j)
        if (pills[j]->isSelected() != (j == index))
            pills[j]->setSelected (j == index);
    // Stored before the null tests, so a pick made without a page is remembered.
    selectedPill = index;
    if (page != nullptr && juce::isPositiveAndBelow (index, pillTitles.size()))
        page->setTitle (pillTitles[index], keepSearch);
    if (page == nullptr || library == nullptr)
        return;

    if (index == 1)
    {
        // The library's favourites view; a library without one changes only the pill and title.
        const auto items = library->getPlaylistItems();
        // The favourites are found by id, as their position among the playlists is not assumed.
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).id == "favorites")
            {
                // The library's view and the page's index must name the same playlist before the
                // page refreshes.
                library->updateViewPlaylist (i);
                page->currentPlaylistIndex = i;
                page->refreshFromLibrary();
                return;
            }
        return;
    }

    // The whole library in the pill's order; the sort box and the header show that order
    // without sorting again.
    const TrackSortMode orders[] = { TrackSortMode::Default, {}, TrackSortMode::DateAddedDesc, TrackSortMode::MostPlayed };
    if (! juce::isPositiveAndBelow (index, 4))
        return;
    // Leaves a favourites view chosen earlier; the sort must come after it to work on the whole
    // library.
    library->updateViewPlaylist (0);
    page->currentPlaylistIndex = 0;
    page->performSort (orders[index]);
    page->showSortMode (orders[index]);
}

// Runs on showing and on hiding alike, so the page gets the request in both cases.
void AllMusicSongsTab::visibilityChanged()
{
    if (page != nullptr)
        page->requestVisibleGridCovers();
}

void AllMusicSongsTab::resized()
{
    // Pills left to right from x = 8, each as wide as its text wants (64 at least), 4 px apart;
    // one that does not fit entirely is hidden.
    const int w = getWidth(), h = getHeight();
    const int strip = juce::jmin (h, 40);
    const int right = 8 + juce::jmax (w - 16, 0);
    const int y = 4 + (juce::jmax (strip - 8, 0) - 32) / 2;
    int x = 8;
    for (int j = 0; j < pills.size(); ++j)
    {
        // A title of 9 characters wants 10 * 9 + 32 = 122, and one of 2 characters gets the
        // minimum of 64. With 80 left before the right margin, a pill wanting 122 shrinks to 80
        // and stays visible; with 50 left it keeps 64, passes the margin and is hidden, and so are
        // those after it.
        const int wanted = juce::jmax (64, 10 * pillTitles[j].length() + 32);
        const int width = juce::jmin (juce::jmax (64, right - x), wanted);
        pills[j]->setBounds (x, y, width, 32);
        pills[j]->setVisible (x + width <= right);
        x += width + 4;
    }
    if (page != nullptr)
        page->setBounds (0, strip, w, h - strip);
}

//==================================================================================================
// Above the tabs, it paints the two snapshots of a running slide; clicks pass to the tabs.
struct AllMusicTabContainer::SlideLayer : public juce::Component
{
    explicit SlideLayer (AllMusicTabContainer& o) : owner (o)
    {
        setOpaque (false);
        setInterceptsMouseClicks (false, false);
    }
    void paint (juce::Graphics& g) override { owner.paintSlide (g); }
    AllMusicTabContainer& owner;
};

AllMusicTabContainer::AllMusicTabContainer()
    : albumsTab (TRANS ("AllAlbums"), AllMusicCardGrid::Kind::Albums),
      artistsTab (TRANS ("AllArtists"), AllMusicCardGrid::Kind::Artists),
      genresTab (TRANS ("AllGenre"), AllMusicCardGrid::Kind::Genres)
{
    setOpaque (false);
    for (auto* tab : std::initializer_list<juce::Component*> { &overviewTab, &songsTab, &albumsTab, &artistsTab, &genresTab })
        addChildComponent (tab);
    // The tabs are added hidden and the overview alone is shown. The layer is added after them, so
    // it lies on top.
    overviewTab.setVisible (true);
    slideLayer = std::make_unique<SlideLayer> (*this);
    addChildComponent (*slideLayer);
}

AllMusicTabContainer::~AllMusicTabContainer()
{
    // The animator's callbacks use this object and its tabs, so it goes before any member is
    // destroyed.
    tabAnimator.reset();
}

juce::Component* AllMusicTabContainer::componentFor (AllMusicTabId id)
{
    switch (id)
    {
        case AllMusicTabId::Overview: return &overviewTab;
        case AllMusicTabId::Songs:    return &songsTab;
        case AllMusicTabId::Albums:   return &albumsTab;
        case AllMusicTabId::Artists:  return &artistsTab;
        case AllMusicTabId::Genres:   return &genresTab;
    }
    return nullptr;
}

// Hidden tabs are sized too, so a tab already has its real size when its picture is taken for a
// slide.
void AllMusicTabContainer::resized()
{
    for (auto* tab : std::initializer_list<juce::Component*> { &overviewTab, &songsTab, &albumsTab, &artistsTab, &genresTab })
        tab->setBounds (getLocalBounds());
    slideLayer->setBounds (getLocalBounds());
}

// A tab without an area gets an invalid image, which paintSlide skips. The scale is stored with
// the image, both to draw it at the right size and to notice a later change of display scale.
void AllMusicTabContainer::takeSnapshot (SlidePart& part)
{
    if (part.tab == nullptr || part.tab->getWidth() <= 0 || part.tab->getHeight() <= 0)
    {
        part.image = {};
        return;
    }
    part.pixelsPerUnit = DisplaySnapshot::pixelsPerUnitFor (*part.tab);
    // The snapshot ignores the component's own alpha, so a tab made invisible by setSlide is still
    // pictured in full.
    part.image = part.tab->createComponentSnapshot (part.tab->getLocalBounds(), true, part.pixelsPerUnit);
    ++snapshotsTaken;
}

// The part must have a tab. At a scale of 1.5 a tab of 800 x 600 needs a picture of 1200 x 900.
// Only scale and size are compared: a change inside the tab does not renew the picture and shows
// once the slide has settled.
bool AllMusicTabContainer::snapshotIsCurrent (const SlidePart& part)
{
    const float pixels = DisplaySnapshot::pixelsPerUnitFor (*part.tab);
    return part.image.isValid() && part.pixelsPerUnit == pixels
           && part.image.getWidth() == juce::roundToInt ((float) part.tab->getWidth() * pixels)
           && part.image.getHeight() == juce::roundToInt ((float) part.tab->getHeight() * pixels);
}

void AllMusicTabContainer::paintSlide (juce::Graphics& g)
{
    for (auto* part : { &slideOut, &slideIn })
    {
        // Skips the side that is fully faded, the incoming tab at the first step and the outgoing
        // one at the last, and an outgoing side without a tab.
        if (part->tab == nullptr || part->alpha <= 0.0f)
            continue;
        // A resize mid-slide: the tab is drawn again at its new size.
        if (! snapshotIsCurrent (*part))
            takeSnapshot (*part);
        if (! part->image.isValid())
            continue;
        // Whole pixels: the copy stays a plain blend, never a resampling. The gaps between cards
        // are transparent and cost nothing.
        g.setOpacity (part->alpha);
        const int x = juce::roundToInt (part->offset.x), y = juce::roundToInt (part->offset.y);
        if (part->pixelsPerUnit == 1.0f)
            TabPicture::blendSparse (g, part->image, x, y);
        else
            g.drawImageTransformed (part->image, juce::AffineTransform::scale (1.0f / part->pixelsPerUnit)
                                                     .translated ((float) x, (float) y));
    }
}

// Places both sides for progress v from 0 to 1. The direction depends on the tab being entered, so
// currentTab must already be the new one. For albums with a width of 1000 and v = 0.25 the old tab
// is at -250 and the new one at 750; for artists they are at 250 and -750. Genres moves upwards in
// the same way by the height, and the overview only cross-fades in place.
void AllMusicTabContainer::setSlide (float v)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    juce::Point<float> out, in;
    switch (currentTab)
    {
        case AllMusicTabId::Songs:
        case AllMusicTabId::Albums:   out = { -w * v, 0.0f }; in = { w * (1.0f - v), 0.0f }; break;
        case AllMusicTabId::Artists:  out = { w * v, 0.0f };  in = { -w * (1.0f - v), 0.0f }; break;
        case AllMusicTabId::Genres:   out = { 0.0f, -h * v }; in = { 0.0f, h * (1.0f - v) }; break;
        case AllMusicTabId::Overview: break;
    }
    slideOut.alpha = 1.0f - v;
    slideOut.offset = out;
    slideIn.alpha = v;
    slideIn.offset = in;
    // The tabs move as drawn (clicks land where they are seen) but are not painted themselves.
    for (auto* part : { &slideOut, &slideIn })
        if (part->tab != nullptr)
        {
            // Alpha 0 stops the tab from being painted twice, while it stays visible to the mouse.
            part->tab->setAlpha (0.0f);
            part->tab->setTransform (juce::AffineTransform::translation (part->offset.x, part->offset.y));
        }
    slideLayer->repaint();
}

// For ending a slide from outside. The completion callback calls settleTabs directly instead,
// because it runs inside the animator that is deleted here.
void AllMusicTabContainer::endSlide()
{
    tabAnimator.reset();
    settleTabs();
}

void AllMusicTabContainer::settleTabs()
{
    // Read before the parts are cleared, as it tells whether a slide was under way.
    const bool slid = slideIn.tab != nullptr;
    slideOut = {};
    slideIn = {};
    slideLayer->setVisible (false);
    for (auto* tab : std::initializer_list<juce::Component*> { &overviewTab, &songsTab, &albumsTab, &artistsTab, &genresTab })
    {
        // Restores all five tabs, not just the two that moved, so no alpha or transform is left
        // from a slide that was cut short.
        tab->setVisible (tab == componentFor (currentTab));
        tab->setAlpha (1.0f);
        tab->setTransform ({});
    }
    // Comes last, so the callback finds the tabs at rest. A change that shows its tab without a
    // slide is not reported.
    if (slid && onTabSettled)
        onTabSettled (currentTab);
}

void AllMusicTabContainer::switchToTab (AllMusicTabId id)
{
    if (id == currentTab)
        return;
    auto* from = componentFor (currentTab);
    auto* to = componentFor (id);
    // Set before endSlide and setSlide, which both read it: one to choose the tab left visible,
    // the other for the direction.
    currentTab = id;

    // A tab asked for mid-slide: the slide ends where it stands and the next starts; a snapshot
    // of either tab already taken is used again.
    SlidePart previous[] = { std::move (slideOut), std::move (slideIn) };
    slideOut = {};
    slideIn = {};
    endSlide();

    // Back from the track list the overview is simply there.
    if (from == &songsTab && id == AllMusicTabId::Overview)
        return;

    // The track list does not slide out; every other tab does.
    slideOut.tab = from == &songsTab ? nullptr : from;
    slideIn.tab = to;
    for (auto* part : { &slideOut, &slideIn })
    {
        if (part->tab == nullptr)
            continue;
        // settleTabs has left only the new tab visible; the outgoing one must be shown again to
        // take part.
        part->tab->setVisible (true);
        for (auto& p : previous)
            if (p.tab == part->tab)
            {
                part->image = p.image;
                part->pixelsPerUnit = p.pixelsPerUnit;
            }
        // A tab with no earlier picture has an invalid image and fails this test too, so it is
        // drawn here, before the movement starts.
        if (! snapshotIsCurrent (*part))
            takeSnapshot (*part);
    }
    slideLayer->setVisible (true);
    slideLayer->toFront (false);
    // Puts both sides at their starting places before the first animation step; otherwise the new
    // tab could appear in its final place for a moment.
    setSlide (0.0f);

    tabAnimator = korvo::anim::ValueAnimatorBuilder()
                      .withDurationMs (300.0)
                      .withEasing (korvo::anim::Easings::createEaseOut())
                      .withValueChangedCallback ([this] (float v) { setSlide (v); })
                      // The finished animator stays until the next slide: it is running this.
                      .withOnCompleteCallback ([this] { settleTabs(); })
                      .build();
    animatorUpdater.addAnimator (*tabAnimator);
    tabAnimator->start();
}
